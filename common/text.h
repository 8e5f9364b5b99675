#pragma once

// Small text helpers shared by the tag reader, the titles and the settings.
// Strings are UTF-8 throughout.

#include <cstdint>
#include <string>
#include <string_view>

namespace zc {

// Unicode White_Space (tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isSpaceRune(char32_t r);

// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

// Removes from both ends every code point that appears in `cutset` (UTF-8).
std::string_view trimCutset(std::string_view s, std::u32string_view cutset);

// Appends the UTF-8 encoding of r (U+FFFD for surrogates and values past U+10FFFF).
void appendUtf8(std::string& out, char32_t r);

// Decodes one code point at s[i]; advances i. Invalid bytes give U+FFFD and
// advance by one byte.
char32_t decodeUtf8(std::string_view s, size_t& i);

// s with every invalid UTF-8 sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);

// `text` with each byte that is not part of valid UTF-8 read as the Latin-1
// character it stands for (0xF3 becomes "ó"); valid UTF-8 is kept as it is.
std::string latin1WhereNotUtf8(std::string_view text);

}  // namespace zc
