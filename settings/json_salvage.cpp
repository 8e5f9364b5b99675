#include "settings/json_salvage.h"

#include <optional>

namespace zc {

namespace {

using SalvagedJson = nlohmann::ordered_json;

// Far deeper than any settings record; a container below it is stepped over
// as damaged, so hostile nesting cannot run the stack out.
constexpr int kSalvageDepth = 16;

// One pass over the text, left to right. Every step moves forward by at least
// one byte or returns, so garbage of any shape ends.
class Salvager {
 public:
  explicit Salvager(std::string_view s) : s_(s) {}

  SalvagedJson top() {
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;  // a byte-order mark, as the strict parser allows
    skipBlank();
    if (atEnd() || s_[i_] != '{') return SalvagedJson::object();
    return object(1);
  }

 private:
  bool atEnd() const { return i_ >= s_.size(); }

  void skipBlank() {
    while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // At '"': past the closing quote, or to the end when there is none.
  void skipString() {
    ++i_;
    while (!atEnd()) {
      if (s_[i_] == '\\') {
        i_ += 2;
      } else if (s_[i_++] == '"') {
        return;
      }
    }
    i_ = s_.size();
  }

  // Past the rest of a damaged member or element: to the next ',' of this
  // level (consumed when `atComma`), else to the bracket that closes this
  // level (left for the caller). Strings and nested brackets are stepped over.
  void skipRest(bool atComma) {
    int nest = 0;
    while (!atEnd()) {
      const char c = s_[i_];
      if (c == '"') {
        skipString();
        continue;
      }
      if (c == '{' || c == '[') {
        ++nest;
      } else if (c == '}' || c == ']') {
        if (nest == 0) return;
        --nest;
      } else if (c == ',' && nest == 0 && atComma) {
        ++i_;
        return;
      }
      ++i_;
    }
  }

  // Past the bracket that closes this level.
  void skipToClose() {
    skipRest(false);
    if (!atEnd()) ++i_;
  }

  // A string, number or literal, checked by the strict parser on its own.
  std::optional<SalvagedJson> scalar() {
    const size_t start = i_;
    if (s_[i_] == '"') {
      skipString();
    } else {
      auto tokenChar = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
               c == '-' || c == '.';
      };
      while (!atEnd() && tokenChar(s_[i_])) ++i_;
      if (i_ == start) {
        ++i_;  // a stray character
        return std::nullopt;
      }
      if (atEnd()) return std::nullopt;  // cut short: 45 would read as 4
    }
    SalvagedJson v = SalvagedJson::parse(s_.substr(start, i_ - start), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

  std::optional<SalvagedJson> value(int depth) {
    skipBlank();
    if (atEnd()) return std::nullopt;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      if (depth < kSalvageDepth) return c == '{' ? object(depth + 1) : array(depth + 1);
      ++i_;
      skipToClose();
      return std::nullopt;
    }
    if (c == '}' || c == ']' || c == ',') return std::nullopt;  // no value: the caller's to handle
    return scalar();
  }

  // At '{'.
  SalvagedJson object(int depth) {
    SalvagedJson obj = SalvagedJson::object();
    ++i_;
    for (;;) {
      skipBlank();
      if (atEnd()) return obj;
      const char c = s_[i_];
      if (c == '}' || c == ']') {
        ++i_;
        return obj;
      }
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c != '"') {
        // A stray character, or a container with no key: stepped over alone,
        // so that the member after it still reads.
        ++i_;
        if (c == '{' || c == '[') skipToClose();
        continue;
      }
      const std::optional<SalvagedJson> key = scalar();
      skipBlank();
      if (key && !atEnd() && s_[i_] == ':') {
        ++i_;
        if (std::optional<SalvagedJson> v = value(depth)) {
          // As the strict parser does: a repeated key keeps its first place and takes the later value.
          obj[key->get<std::string>()] = std::move(*v);
          continue;
        }
      }
      skipRest(true);
    }
  }

  // At '['.
  SalvagedJson array(int depth) {
    SalvagedJson arr = SalvagedJson::array();
    ++i_;
    for (;;) {
      skipBlank();
      if (atEnd()) return arr;
      if (s_[i_] == ']' || s_[i_] == '}') {
        ++i_;
        return arr;
      }
      std::optional<SalvagedJson> v = value(depth);
      if (v) {
        arr.push_back(std::move(*v));
        skipBlank();
        if (!atEnd() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (atEnd() || s_[i_] == ']' || s_[i_] == '}') continue;
      }
      // Damaged: the elements after it may not be where they belong.
      skipToClose();
      return arr;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

nlohmann::ordered_json salvageJsonObject(std::string_view text) { return Salvager(text).top(); }

}  // namespace zc
