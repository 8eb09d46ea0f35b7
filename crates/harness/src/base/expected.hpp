// base/: what every folder of the engine may include, below all of them;
// it includes only the standard library. It holds this one header.
//
// The engine's result type: a value or the reason there is none, read as
// std::expected is. The harness builds at C++20, whose library lacks
// std::expected, so the engine keeps this small form of its own: what the
// engine uses and nothing more (no monadic members, no exceptions).
//
// Thread-safety: a value type; const members may be called concurrently.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorbel::harness {

// The error side of an Expected, as std::unexpected wraps it.
template <class E>
class Unexpected {
 public:
  template <class F = E>
  requires std::is_constructible_v<E, F&&>
  constexpr explicit Unexpected(F&& error) : error_(std::forward<F>(error)) {}

  [[nodiscard]] constexpr const E& error() const& noexcept { return error_; }
  [[nodiscard]] constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// A T, or an E that says why there is none.
template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = Unexpected<E>;

  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>) constexpr Expected(U&& value)
      : held_(std::in_place_index<0>, std::forward<U>(value)) {}

  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& error) : held_(std::in_place_index<1>, error.error()) {}

  template <class G>
  requires std::is_constructible_v<E, G&&>
  constexpr Expected(Unexpected<G>&& error)
      : held_(std::in_place_index<1>, std::move(error).error()) {}

  [[nodiscard]] constexpr bool has_value() const noexcept { return held_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] constexpr T& value() & { return checked_value(*this); }
  [[nodiscard]] constexpr const T& value() const& { return checked_value(*this); }
  [[nodiscard]] constexpr T&& value() && { return std::move(checked_value(*this)); }
  [[nodiscard]] constexpr T& operator*() & { return value(); }
  [[nodiscard]] constexpr const T& operator*() const& { return value(); }
  [[nodiscard]] constexpr T&& operator*() && { return std::move(*this).value(); }
  [[nodiscard]] constexpr T* operator->() { return &value(); }
  [[nodiscard]] constexpr const T* operator->() const { return &value(); }

  // Equal to a value when it holds an equal one, as std::expected is.
  template <class U>
  friend constexpr bool operator==(const Expected& held, const U& value) {
    return held.has_value() && *held == value;
  }

  [[nodiscard]] constexpr const E& error() const& { return checked_error(*this); }
  [[nodiscard]] constexpr E& error() & { return checked_error(*this); }
  [[nodiscard]] constexpr E&& error() && { return std::move(checked_error(*this)); }

 private:
  template <class Self>
  static constexpr auto& checked_value(Self& self) {
    assert(self.has_value());
    return *std::get_if<0>(&self.held_);
  }
  template <class Self>
  static constexpr auto& checked_error(Self& self) {
    assert(!self.has_value());
    return *std::get_if<1>(&self.held_);
  }

  std::variant<T, E> held_;
};

// Success with nothing to carry, or an E.
template <class E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = Unexpected<E>;

  constexpr Expected() noexcept = default;

  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr Expected(const Unexpected<G>& error) : error_(error.error()) {}

  template <class G>
  requires std::is_constructible_v<E, G&&>
  constexpr Expected(Unexpected<G>&& error) : error_(std::move(error).error()) {}

  [[nodiscard]] constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] constexpr const E& error() const& {
    assert(error_);
    return *error_;
  }
  [[nodiscard]] constexpr E& error() & {
    assert(error_);
    return *error_;
  }
  [[nodiscard]] constexpr E&& error() && {
    assert(error_);
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace quorbel::harness
