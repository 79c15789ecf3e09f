// Failures as values: Error carries the text shown to the user and what kind
// of failure it was, Result<T> a value or an Error. Result's interface is a
// subset of std::expected's.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korvel {

// What went wrong, for callers that act differently on different failures;
// the message alone is for people.
enum class ErrorKind {
  kLocal,       // on this machine: files, settings, bad input read locally
  kUsage,       // the command line asks for something the command cannot do
  kTransport,   // no usable answer: connection, TLS, time-out, redirect limits
  kHttpStatus,  // the server answered, but not with what was asked for
  kRedirect,    // a redirect answer where redirects are not followed
};

// A failure: its message is shown to the user as it stands. An answer's
// status code is kept with kHttpStatus and kRedirect, the address a redirect
// points to with kRedirect.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kLocal;
  int status = 0;
  std::string address;

  explicit Error(std::string text) : message(std::move(text)) {}
  Error(ErrorKind errorKind, std::string text) : message(std::move(text)), kind(errorKind) {}

  static Error Transport(std::string text) { return {ErrorKind::kTransport, std::move(text)}; }
  static Error HttpStatus(int code, std::string text) {
    Error err(ErrorKind::kHttpStatus, std::move(text));
    err.status = code;
    return err;
  }
  static Error Redirect(int code, std::string target, std::string text) {
    Error err(ErrorKind::kRedirect, std::move(text));
    err.status = code;
    err.address = std::move(target);
    return err;
  }
};

// A value of T, or the Error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  const Error& error() const { return error_; }

 private:
  Error error_{""};
  bool failed_ = false;
};

// The success value of Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace korvel

// Evaluates expr, a Result, and returns its Error from the enclosing function
// when it failed; the value, if any, is dropped.
#define KORVEL_TRY(expr)                                         \
  do {                                                           \
    if (auto korvel_try_result_ = (expr); !korvel_try_result_) { \
      return korvel_try_result_.error();                         \
    }                                                            \
  } while (false)

// Declares name as the Result of expr and returns its Error from the
// enclosing function when it failed; after it, name holds the value (*name).
// NOLINTBEGIN(bugprone-macro-parentheses): a declared name cannot stand in parentheses.
#define KORVEL_TRY_ASSIGN(name, expr) \
  auto name = (expr);                 \
  if (!(name)) return (name).error()
// NOLINTEND(bugprone-macro-parentheses)
