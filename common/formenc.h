#pragma once

// Form encoding of query strings, as the streaming servers' administration
// requests expect them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zc {

// ASCII letters, digits and - _ . ~ stay; a space becomes '+'; every other
// byte (each byte of a UTF-8 sequence on its own) becomes %XX in upper case.
std::string formEncode(std::string_view text);

// key=value pairs, both form-encoded, sorted by key and joined by '&'.
// Pairs with equal keys keep their given order.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace zc
