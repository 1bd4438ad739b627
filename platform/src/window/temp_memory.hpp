#pragma once
// Values a panel keeps from frame to frame but never across a restart (an
// unfinished dialog's draft): kept per id in the current ImGui context and
// dropped with it. Nothing is written to disk.

#include <any>
#include <optional>
#include <string>
#include <utility>

#include <imgui.h>

namespace platform::window::temp_memory {

namespace detail {
/// The current context's entry for `id`, made empty when `make` is set; null otherwise.
std::any* slot(ImGuiID id, bool make);
}  // namespace detail

/// A copy of the value kept under `id`, when one of type `T` is there.
template <typename T>
std::optional<T> get(ImGuiID id) {
  std::any* held = detail::slot(id, false);
  if (!held) return std::nullopt;
  if (const T* value = std::any_cast<T>(held)) return *value;
  return std::nullopt;
}

/// Keeps `value` under `id`, replacing what was there.
template <typename T>
void insert(ImGuiID id, T value) {
  *detail::slot(id, true) = std::move(value);
}

/// Forgets what is kept under `id`.
void remove(ImGuiID id);

/// The id of a literal and a text, independent of the ID stack.
ImGuiID key(const char* literal, const std::string& text);

}  // namespace platform::window::temp_memory
