/*
 * Decodes, repairs and trims UTF-8 on top of one strict decoder. decodeUtf8 moves the caller's
 * index past what it read, and the repairing functions use that distance to tell a malformed byte
 * (one byte) from a genuine U+FFFD (three). Trimming decodes from both ends and returns a view
 * into the caller's text, which must outlive it.
 */
#include "common/text.h"

namespace zc {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// i must be below s.size(), since s[i] is read without a check. Every path advances i, so a loop
// over a string always ends.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t r = 0;
  char32_t min = 0;
  // C0 and C1 could begin only overlong forms, and F5 upward only values past U+10FFFF, so none of
  // them is a lead byte. min is the smallest value that needs this length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 B3 starts with r = 3 and ends at 0xF3.
    r = (r << 6) | (b & 0x3F);
  }
  // E0 80 80 has the right shape but yields 0, below its min of 0x800, so it is refused as
  // overlong.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return r;
}

void appendUtf8(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t r = decodeUtf8(s, i);
    if (r == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
      appendUtf8(out, r);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string latin1WhereNotUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t r = decodeUtf8(text, i);
    if (r == 0xFFFD && i - start == 1) {
      appendUtf8(out, static_cast<unsigned char>(text[start]));  // a Latin-1 byte is its own code point
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

namespace {

// Decodes the code point that ends at s[end-1], returning its first byte's index.
size_t lastRuneStart(std::string_view s, size_t end) {
  // Goes back over at most three continuation bytes, the most a sequence can have. end must be
  // above 0.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  size_t i = start;
  decodeUtf8(s, i);
  // A malformed tail decodes as one byte: step back over that byte only.
  return i == end ? start : end - 1;
}

template <class Pred>
std::string_view trimFunc(std::string_view s, Pred pred) {
  size_t b = 0;
  while (b < s.size()) {
    size_t i = b;
    if (!pred(decodeUtf8(s, i))) break;
    b = i;
  }
  size_t e = s.size();
  while (e > b) {
    const size_t start = lastRuneStart(s, e);
    size_t i = start;
    if (!pred(decodeUtf8(s, i))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::string_view trimSpace(std::string_view s) { return trimFunc(s, isSpaceRune); }

std::string_view trimCutset(std::string_view s, std::u32string_view cutset) {
  // Malformed bytes decode to U+FFFD, so excluding it keeps them from being trimmed even if the
  // cutset lists it.
  return trimFunc(s, [cutset](char32_t r) { return r != 0xFFFD && cutset.find(r) != cutset.npos; });
}

}  // namespace zc
