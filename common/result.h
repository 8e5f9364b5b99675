#pragma once

// A value or an error, for every operation that can fail across a subsystem
// boundary. g++ 12 / clang 14 have no std::expected, hence this small type.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zc {

// An error carries the sentence shown to the presenter (Spanish, verbatim)
// and, where another program answered, that program's own words for the log
// (empty otherwise).
struct Error {
  std::string text;
  std::string detail{};  // braced: `Error{text}` stays free of missing-initializer warnings
};

inline Error Fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace zc
