#pragma once
// A value kept on the heap that reads like `std::optional`, so that a header
// holding one needs only the value's declaration (the Workspace's one modal
// dialog is held so).

#include <memory>
#include <type_traits>
#include <utility>

namespace tarnwick::app {

/// An optional value kept on the heap: the header that holds one needs only
/// the value's declaration. Reads like `std::optional`.
template <typename T>
class Slot {
 public:
  Slot() = default;
  Slot(Slot&&) noexcept = default;
  Slot& operator=(Slot&&) noexcept = default;
  ~Slot() = default;
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Slot>)
  Slot& operator=(U&& value) {
    value_ = std::make_unique<T>(std::forward<U>(value));
    return *this;
  }
  explicit operator bool() const { return value_ != nullptr; }
  bool has_value() const { return value_ != nullptr; }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace tarnwick::app
