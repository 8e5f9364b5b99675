/*
 * Builds a query string by sorting the pairs and passing each key and value through formEncode, so
 * that '=' or '&' inside them cannot be taken for a separator.
 */
#include "common/formenc.h"

#include <algorithm>

namespace zc {

std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three characters per byte is the worst case.
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Unsigned, so that c >> 4 stays within 0..15: 0xC3 gives %C3.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += formEncode(key);
    out += '=';
    out += formEncode(value);
  }
  return out;
}

}  // namespace zc
