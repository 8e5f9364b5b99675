#pragma once

// What can still be read from a settings file that is not well-formed JSON:
// one cut short by a full disk or a crash, a stray character typed by hand, a
// number beyond any double (1e400) that makes the strict parser refuse the
// whole text. Only for text the strict parser refused.

#include <string_view>

#include <nlohmann/json.hpp>

namespace zc {

// The object that `text` begins with, member by member: a member whose key
// or value is damaged is left out and the members after it are still read; a
// damaged array keeps the elements before the damage (those after it may have
// shifted); a container cut short keeps what came before the cut, and a
// string or number cut short is left out (45 cut to 4 is not 4). Text that
// does not begin with an object gives an empty one. `text` is valid UTF-8.
nlohmann::ordered_json salvageJsonObject(std::string_view text);

}  // namespace zc
