#include "media/tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

#include "common/fd.h"
#include "common/text.h"
#include "media/id3.h"

namespace zc {

namespace {

constexpr size_t kHeaderSize = 10;
// A tag of 64 MiB or more is not worth reading: it is damage, not metadata.
constexpr uint32_t kMaxTagSize = 67'108'863;
constexpr uint64_t kId3v1Size = 128;

// The size of a regular file; nullopt when the file did not open or is
// something else (a FIFO, a device, a folder), which carries no tags.
std::optional<uint64_t> regularSize(const UniqueFd& fd) {
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// Reads exactly out.size() bytes at offset; false on an error or an early end.
bool readAt(const UniqueFd& fd, uint64_t offset, std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

uint32_t bigEndian32(std::span<const uint8_t> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// Undoes ID3 unsynchronisation in place: every FF 00 pair becomes FF.
void removeUnsync(std::vector<uint8_t>& b) {
  size_t out = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    b[out++] = b[i];
    if (b[i] == 0xFF && i + 1 < b.size() && b[i + 1] == 0x00) ++i;
  }
  b.resize(out);
}

bool isUtf16(uint8_t encoding) { return encoding == 1 || encoding == 2; }

void appendUtf16(std::string& out, std::span<const uint8_t> b, bool bigEndian) {
  const size_t units = b.size() / 2;  // an odd last byte is ignored
  auto unit = [&](size_t k) -> char16_t {
    const uint8_t hi = bigEndian ? b[2 * k] : b[2 * k + 1];
    const uint8_t lo = bigEndian ? b[2 * k + 1] : b[2 * k];
    return static_cast<char16_t>((hi << 8) | lo);
  };
  for (size_t k = 0; k < units; ++k) {
    const char16_t u = unit(k);
    if (u == 0) break;
    if (u >= 0xD800 && u < 0xDC00 && k + 1 < units) {
      const char16_t next = unit(k + 1);
      if (next >= 0xDC00 && next < 0xE000) {
        appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{next} - 0xDC00));
        ++k;
        continue;
      }
    }
    appendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
  }
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The number at the start of `text` (after an optional '+', which
// from_chars does not take) and what follows it, trimmed.
std::optional<std::pair<double, std::string_view>> leadingNumber(std::string_view text) {
  text = trimSpace(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double v = 0;
  // Only the plain fixed form: hexadecimal floats, "inf" and "nan" are not
  // what a tagger writes.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return std::pair{v, trimSpace(text.substr(static_cast<size_t>(end - text.data())))};
}

// A TXXX frame (TXX in 2.2): encoding, a description, then the value, both
// in that encoding. Only the ReplayGain track values are kept; the first
// readable one of each wins.
void readUserText(std::span<const uint8_t> data, Tags& tags) {
  if (data.empty()) return;
  const auto value = skipString(data.subspan(1), data[0]);
  if (!value) return;
  const std::string description = decodeText(data);  // stops at its terminator
  std::vector<uint8_t> valueData{data[0]};
  valueData.insert(valueData.end(), value->begin(), value->end());
  const std::string text = decodeText(valueData);
  if (!tags.trackGain && equalsNoCase(description, "REPLAYGAIN_TRACK_GAIN")) {
    tags.trackGain = replayGainDb(text);
  } else if (!tags.trackPeak && equalsNoCase(description, "REPLAYGAIN_TRACK_PEAK")) {
    tags.trackPeak = replayPeak(text);
  }
}

}  // namespace

std::optional<double> replayGainDb(std::string_view text) {
  const auto n = leadingNumber(text);
  if (!n || std::abs(n->first) > 60) return std::nullopt;
  if (!n->second.empty() && !equalsNoCase(n->second, "dB")) return std::nullopt;
  return n->first;
}

std::optional<double> replayPeak(std::string_view text) {
  const auto n = leadingNumber(text);
  if (!n || !n->second.empty() || n->first < 0 || n->first > 10) return std::nullopt;
  return n->first;
}

uint32_t syncsafe(std::span<const uint8_t, 4> b) {
  return (uint32_t{b[0] & 0x7Fu} << 21) | (uint32_t{b[1] & 0x7Fu} << 14) | (uint32_t{b[2] & 0x7Fu} << 7) |
         uint32_t{b[3] & 0x7Fu};
}

std::string_view trimNul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string latin1(std::span<const uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  for (const uint8_t c : b) {
    if (c == 0) break;
    appendUtf8(out, c);
  }
  return std::string(trimSpace(out));
}

std::string decodeText(std::span<const uint8_t> data) {
  if (data.empty()) return "";
  const uint8_t encoding = data[0];
  std::span<const uint8_t> text = data.subspan(1);
  std::string out;
  if (encoding == 0) {
    out = latin1(text);
  } else if (isUtf16(encoding)) {
    bool bigEndian = encoding == 2;
    if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
      bigEndian = false;
      text = text.subspan(2);
    } else if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
      bigEndian = true;
      text = text.subspan(2);
    }
    appendUtf16(out, text, bigEndian);
  } else {
    const auto end = std::find(text.begin(), text.end(), uint8_t{0});
    out.assign(text.begin(), end);
  }
  return std::string(trimSpace(trimNul(out)));
}

std::optional<std::span<const uint8_t>> skipString(std::span<const uint8_t> data, uint8_t encoding) {
  if (isUtf16(encoding)) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      if (data[i] == 0 && data[i + 1] == 0) return data.subspan(i + 2);
    }
    return std::nullopt;
  }
  const auto zero = std::find(data.begin(), data.end(), uint8_t{0});
  if (zero == data.end()) return std::nullopt;
  return data.subspan(static_cast<size_t>(zero - data.begin()) + 1);
}

std::vector<uint8_t> apicData(std::span<const uint8_t> data) {
  if (data.size() <= 3) return {};
  // The MIME type starts after the encoding byte and ends at a zero byte.
  const auto mimeEnd = std::find(data.begin() + 1, data.end(), uint8_t{0});
  if (mimeEnd == data.end() || mimeEnd + 1 == data.end()) return {};
  const size_t descStart = static_cast<size_t>(mimeEnd - data.begin()) + 2;  // after the picture type
  const auto picture = skipString(data.subspan(descStart), data[0]);
  if (!picture || picture->size() <= 7) return {};
  return std::vector<uint8_t>(picture->begin(), picture->end());
}

Tags parseID3v2(std::span<const uint8_t> body, int version, bool wantPicture) {
  Tags tags;
  // PIC counts as found even when its picture is empty, so it is tracked apart
  // from tags.picture.
  bool havePicture = false;
  const bool v22 = version == 2;
  const size_t headerSize = v22 ? 6 : 10;
  const size_t idSize = v22 ? 3 : 4;
  size_t pos = 0;
  while (body.size() - pos >= headerSize) {
    const std::span<const uint8_t> header = body.subspan(pos, headerSize);
    if (header[0] == 0) break;  // padding after the last frame
    uint64_t size = 0;
    if (v22) {
      size = (uint64_t{header[3]} << 16) | (uint64_t{header[4]} << 8) | header[5];
    } else if (version == 4) {
      size = syncsafe(header.subspan<4, 4>());
    } else {
      size = bigEndian32(header.subspan(4, 4));
    }
    if (size == 0 || size > body.size() - pos - headerSize) break;
    const std::string_view id(reinterpret_cast<const char*>(header.data()), idSize);
    std::span<const uint8_t> data = body.subspan(pos + headerSize, static_cast<size_t>(size));
    pos += headerSize + static_cast<size_t>(size);

    const bool isPic = id == "PIC";
    const bool isApic = id == "APIC";
    const bool isArtist = id == "TPE1" || id == "TPE2" || id == "TP1" || id == "TP2";
    const bool isTitle = id == "TIT2" || id == "TT2";
    const bool isAlbum = id == "TALB" || id == "TAL";
    const bool isIsrc = id == "TSRC" || id == "TRC";
    const bool isUserText = id == "TXXX" || id == "TXX";
    const bool wanted = ((isPic || isApic) && wantPicture && !havePicture) ||
                        (isArtist && tags.artist.empty()) || (isTitle && tags.title.empty()) ||
                        (isAlbum && tags.album.empty()) || (isIsrc && tags.isrc.empty()) ||
                        (isUserText && (!tags.trackGain || !tags.trackPeak));
    if (!wanted) continue;

    // Only 2.4 has per-frame flags that change the stored bytes; older frames
    // are read as stored (a compressed or encrypted one simply yields noise).
    std::vector<uint8_t> unsynced;
    if (version == 4) {
      const uint8_t flags = header[9];
      if (flags & 0x02) {
        unsynced.assign(data.begin(), data.end());
        removeUnsync(unsynced);
        data = unsynced;
      }
      if ((flags & 0x01) && data.size() >= 4) data = data.subspan(4);  // data-length indicator
    }

    if (isPic) {
      if (data.size() > 5) {
        // encoding, three-letter image format, picture type, description
        if (const auto picture = skipString(data.subspan(5), data[0])) {
          tags.picture.assign(picture->begin(), picture->end());
          havePicture = true;
        }
      }
    } else if (isApic) {
      tags.picture = apicData(data);
      havePicture = !tags.picture.empty();
    } else if (isArtist) {
      tags.artist = decodeText(data);
    } else if (isAlbum) {
      tags.album = decodeText(data);
    } else if (isIsrc) {
      tags.isrc = decodeText(data);
    } else if (isUserText) {
      readUserText(data, tags);
    } else {
      tags.title = decodeText(data);
    }
  }
  return tags;
}

Tags ReadTags(const std::string& path, bool wantPicture) {
  // O_NONBLOCK so that a FIFO handed to us by mistake cannot stall the
  // caller in open(); it has no effect on regular files.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const std::optional<uint64_t> fileSize = regularSize(file);
  if (!fileSize) return {};

  Tags tags;
  std::array<uint8_t, kHeaderSize> header{};
  if (readAt(file, 0, header) && std::memcmp(header.data(), "ID3", 3) == 0) {
    const int version = header[3];
    const uint8_t flags = header[5];
    const uint32_t size = syncsafe(std::span<const uint8_t, 4>(header.data() + 6, 4));
    // A size past the end of the file is a short read; checking first spares a
    // large allocation for a damaged header.
    if (size >= 1 && size <= kMaxTagSize && kHeaderSize + uint64_t{size} <= *fileSize) {
      std::vector<uint8_t> body(size);
      if (readAt(file, kHeaderSize, body)) {
        if ((flags & 0x80) && version < 4) removeUnsync(body);  // 2.4 unsynchronises per frame
        std::span<const uint8_t> frames = body;
        if ((flags & 0x40) && frames.size() >= 4) {
          uint64_t skip = 0;
          if (version == 3) skip = uint64_t{bigEndian32(frames)} + 4;  // 2.3 excludes its size field
          if (version == 4) skip = syncsafe(frames.first<4>());
          if (skip < frames.size()) frames = frames.subspan(static_cast<size_t>(skip));
        }
        tags = parseID3v2(frames, version, wantPicture);
      }
    }
  }

  if ((tags.artist.empty() || tags.title.empty() || tags.album.empty()) && *fileSize > kId3v1Size) {
    std::array<uint8_t, kId3v1Size> v1{};
    if (readAt(file, *fileSize - kId3v1Size, v1) && std::memcmp(v1.data(), "TAG", 3) == 0) {
      const std::span<const uint8_t> fields(v1);
      if (tags.title.empty()) tags.title = latin1(fields.subspan(3, 30));
      if (tags.artist.empty()) tags.artist = latin1(fields.subspan(33, 30));
      if (tags.album.empty()) tags.album = latin1(fields.subspan(63, 30));
    }
  }

  tags.artist = std::string(trimSpace(tags.artist));
  tags.title = std::string(trimSpace(tags.title));
  return tags;
}

}  // namespace zc
