#pragma once

// The steps of the ID3 reader behind ReadTags, declared here so that the tests
// can reach each one. Nothing in them reads files or throws; all of them accept
// any bytes at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/tags.h"

namespace zc {

// The 28-bit value of four sync-safe bytes: the low 7 bits of each, most
// significant byte first (the top bit of each byte is ignored).
uint32_t syncsafe(std::span<const uint8_t, 4> b);

// s up to its first NUL character.
std::string_view trimNul(std::string_view s);

// ISO-8859-1 bytes up to the first zero byte, as UTF-8, white space trimmed.
std::string latin1(std::span<const uint8_t> b);

// A text frame's data (encoding byte, then the text) as trimmed UTF-8.
// Encoding 0 is ISO-8859-1, 1 UTF-16 with a byte-order mark (little-endian
// without one), 2 UTF-16 big-endian (a mark still decides), 3 and above UTF-8
// taken as stored. Unpaired UTF-16 surrogates become U+FFFD.
std::string decodeText(std::span<const uint8_t> data);

// The bytes after an encoded, terminated string: for encodings 1 and 2 the
// terminator is a zero pair at an even offset, otherwise a zero byte. Without
// a terminator there is nothing after it (nullopt); a terminator at the very
// end gives an empty span.
std::optional<std::span<const uint8_t>> skipString(std::span<const uint8_t> data, uint8_t encoding);

// The picture bytes of an APIC frame's data, copied; empty when the frame is
// malformed or its picture has 7 bytes or fewer.
std::vector<uint8_t> apicData(std::span<const uint8_t> data);

// A ReplayGain value as taggers write it: a decimal number with a point,
// an optional sign, and for the gain an optional "dB" in any letter case
// ("-6.20 dB", "+1.5dB"). nullopt for anything else, and for values no
// tagger writes (a gain beyond ±60 dB, a peak below 0 or above 10).
std::optional<double> replayGainDb(std::string_view text);
std::optional<double> replayPeak(std::string_view text);

// Walks the frames of an ID3v2 tag body (header, whole-tag unsynchronisation
// and extended header already dealt with) of the given major version. Stops
// quietly at padding, a zero-size frame or a frame that runs past the body.
// Artist and title come back trimmed but may be empty.
Tags parseID3v2(std::span<const uint8_t> body, int version, bool wantPicture);

}  // namespace zc
