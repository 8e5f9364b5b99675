#pragma once

// Reading ahead: a source whose reads do I/O (a file decoded as it plays) is
// decoded on a reading thread into a ring of a few seconds, and Read only
// copies out of the ring. So a long file costs seconds of memory, not its
// length, and the render thread never waits for the disk.
//
// Threads: one reading thread, shared by every source read ahead in the
// process; it starts with the first such source and stops with the last.
// The ring has one writer (that thread) and one reader (whoever calls Read);
// Read with RealTime pacing neither locks, allocates nor waits.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/sample.h"
#include "media/source.h"

namespace zc {

// The ring: 10 s of the programme format (about 1.7 MB).
inline constexpr size_t kReadAheadSamples = size_t{10} * kSampleRate * 2;
// How much the ring holds before the source is handed out: the first 2 s.
inline constexpr size_t kPrimeSamples = size_t{2} * kSampleRate * 2;

// Wraps `inner` (any thread may open it; from now on only the reading thread
// reads it) and returns once the first kPrimeSamples are in the ring or the
// inner source has ended. TotalFrames and Notice are the inner source's.
// Destroying the result waits for a read of it in progress on the reading
// thread (one decoding step), then frees the inner source; never destroy it
// on the render thread.
std::unique_ptr<Source> readAhead(std::unique_ptr<Source> inner, Pacing pacing);

}  // namespace zc
