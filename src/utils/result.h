// Error values and results: every operation that can fail returns one of
// these instead of throwing across a module boundary.
//
// A small stand-in for std::expected, because the fuzz build uses clang 14,
// whose concepts level hides libstdc++'s <expected>.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace utils {

// What kind of failure an error is, for the few callers that steer by it.
enum class ErrorKind {
  kGeneric,
  kNotFound,  // a settings file that does not exist (start-up creates it)
};

// An error value. `text` is what logs and the page show.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kGeneric;
  // Grouped errors; a log record lists them under "<key>Causes".
  std::vector<std::string> causes;

  Error() = default;
  Error(std::string t, ErrorKind k = ErrorKind::kGeneric) : text(std::move(t)), kind(k) {}
  Error(const char* t) : text(t) {}

  bool IsNotFound() const { return kind == ErrorKind::kNotFound; }
};

// Wraps an error so that a Result can be built from it unambiguously.
struct Unexpected {
  Error error;
  explicit Unexpected(Error e) : error(std::move(e)) {}
  explicit Unexpected(std::string text) : error(std::move(text)) {}
  explicit Unexpected(const char* text) : error(text) {}
};

// Either a value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected u) : data_(std::in_place_index<1>, std::move(u.error)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Unexpected>)
  Result(U&& value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(data_); }
  Error& error() { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

// An operation that either succeeds with nothing or fails.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected u) : error_(std::move(u.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const Error& error() const { return error_; }
  Error& error() { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace utils
