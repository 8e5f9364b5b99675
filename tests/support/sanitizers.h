#pragma once
// Which sanitizer this test binary is built with. GCC says so with
// __SANITIZE_*__, clang only through __has_feature.

#if defined(__SANITIZE_THREAD__)
#define ZC_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZC_UNDER_TSAN 1
#endif
#endif
#ifndef ZC_UNDER_TSAN
#define ZC_UNDER_TSAN 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define ZC_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZC_UNDER_ASAN 1
#endif
#endif
#ifndef ZC_UNDER_ASAN
#define ZC_UNDER_ASAN 0
#endif
