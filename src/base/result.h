/*
 * Carries either a value or an Error out of a call; callers test ok() before reading either side.
 * The general template keeps both in one variant, while the void specialisation pairs an Error
 * with a flag.
 */
#pragma once
// Fallible operations return a value or an error text, checked at each step.
#include <string>
#include <utility>
#include <variant>

namespace zvk {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Alternatives are chosen by index, not type, because ok() takes index 0 as success.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Throws std::bad_variant_access when the result holds an error.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& error_text() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // On success this returns an Error with an empty message, where the general template would
  // throw.
  const Error& error() const { return error_; }
  const std::string& error_text() const { return error_.message; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace zvk
