#pragma once

#include <string>
#include <utility>
#include <variant>

namespace forge {

// Engine failures travel as plain message texts (the bridge hands them to the app unchanged),
// so an error is just its text. No exceptions cross threads or the C boundary.
struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  Result(T value) : _value(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : _value(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(_value); }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<T>(_value); }
  const T& value() const& { return std::get<T>(_value); }
  T&& value() && { return std::get<T>(std::move(_value)); }
  const std::string& error() const { return std::get<Error>(_value).message; }

 private:
  std::variant<T, Error> _value;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : _error(std::move(error.message)), _failed(true) {}  // NOLINT

  bool ok() const { return !_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return _error; }

 private:
  std::string _error;
  bool _failed = false;
};

using Status = Result<void>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace forge
