// Shared building blocks that know nothing of the client: results, text, JSON and YAML, time, files, processes and
// the HTTP transport.
//
// Result<T, E>: a value or a failure, the return type of every fallible operation in the client.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tv {

template <class E>
struct Failure {
  E error;
};

// fail("text") makes a failure that converts to any Result<T, std::string>.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}
inline Failure<std::string> fail(const char* error) { return Failure<std::string>{error}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // A value of another type that converts to T (one conversion, as `return x;` expects).
  template <class U, class = std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              std::is_convertible_v<U, T>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Failure<U> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT
  // A result of another value type whose value converts to T (e.g. JSON flavours).
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T> && std::is_convertible_v<U, T>>>
  Result(Result<U, E> other)  // NOLINT
      : v_(other.ok() ? std::variant<T, E>(std::in_place_index<0>, T(std::move(other).value()))
                      : std::variant<T, E>(std::in_place_index<1>, std::move(other).error())) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  T value_or(T other) const& { return ok() ? value() : std::move(other); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U, class = std::enable_if_t<std::is_convertible_v<U, E>>>
  Result(Failure<U> f) : error_(E(std::move(f.error))) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;  // E need not be default-constructible
};

using Status = Result<void, std::string>;

}  // namespace tv
