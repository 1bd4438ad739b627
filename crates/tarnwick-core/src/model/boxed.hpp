#pragma once
// An optional record kept on the heap: one pointer wide when empty. For the
// rarely set parts of a row that is stored thousands of times (a session's
// worktree or cloud host), where `std::optional` would hold the whole record
// inline in every row. Reads like `std::optional`; copies are deep and `==`
// compares the contents.

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwick_core::model {

template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() noexcept = default;
  Boxed(std::nullopt_t) noexcept {}
  // A template, as in `std::optional`, so that `x = {}` still means "none".
  template <class U = T>
    requires std::same_as<std::remove_cvref_t<U>, T>
  Boxed(U&& v) : value_(std::make_unique<T>(std::forward<U>(v))) {}
  Boxed(const Boxed& o) : value_(o.value_ ? std::make_unique<T>(*o.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  ~Boxed() = default;

  auto operator=(const Boxed& o) -> Boxed& {
    if (this == &o) return *this;
    if (!o.value_) value_.reset();
    else *this = *o.value_;
    return *this;
  }
  auto operator=(Boxed&&) noexcept -> Boxed& = default;
  auto operator=(std::nullopt_t) noexcept -> Boxed& {
    value_.reset();
    return *this;
  }
  template <class U = T>
    requires std::same_as<std::remove_cvref_t<U>, T>
  auto operator=(U&& v) -> Boxed& {
    if (value_) *value_ = std::forward<U>(v);
    else value_ = std::make_unique<T>(std::forward<U>(v));
    return *this;
  }

  auto has_value() const noexcept -> bool { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  /// The record; only when there is one.
  auto operator*() & -> T& { return *value_; }
  auto operator*() const& -> const T& { return *value_; }
  auto operator*() && -> T&& { return std::move(*value_); }
  auto operator->() -> T* { return value_.get(); }
  auto operator->() const -> const T* { return value_.get(); }

  /// The record; throws `std::bad_optional_access` when there is none.
  auto value() & -> T& { return *checked(); }
  auto value() const& -> const T& { return *checked(); }
  auto value() && -> T&& { return std::move(*checked()); }

  template <class U>
  auto value_or(U&& fallback) const& -> T {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  auto value_or(U&& fallback) && -> T {
    return value_ ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }

  void reset() noexcept { value_.reset(); }
  template <class... A>
  auto emplace(A&&... args) -> T& {
    value_ = std::make_unique<T>(std::forward<A>(args)...);
    return *value_;
  }

  friend auto operator==(const Boxed& a, const Boxed& b) -> bool {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend auto operator==(const Boxed& a, std::nullopt_t) noexcept -> bool { return !a.value_; }
  friend auto operator==(const Boxed& a, const T& b) -> bool { return a.value_ && *a.value_ == b; }

 private:
  auto checked() const -> T* {
    if (!value_) throw std::bad_optional_access();
    return value_.get();
  }

  std::unique_ptr<T> value_;
};

}  // namespace tarnwick_core::model
