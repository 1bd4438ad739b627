#pragma once
// The quota bar: a 22-point strip over the main area with every rate-limit
// window of Claude and Codex, its used share and the time left until it
// resets, and a button that asks the quota reader for a fresh read.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/usage/quota_loader.hpp>

namespace tarnwick::quota_bar {

/// The bar's one request.
enum class QuotaBarAction { Refresh };

/// The colour role of an item.
enum class Tone { Secondary, Danger };

/// One label of a provider, with its hover text.
struct Item {
  std::string text;
  std::string hover;
  Tone tone = Tone::Secondary;
  bool operator==(const Item&) const = default;
};

/// "2d 5h", "3h 0m", "59m", "<1m".
std::string short_duration(std::int64_t seconds);

/// A provider's items for what its slot holds, at `now`.
std::vector<Item> items(const quota_loader::Slot& slot, tarnwick_core::quota::Provider provider,
                        std::chrono::system_clock::time_point now);

/// Draws the bar, right-aligned in the current 22-point strip; `Refresh`
/// when the button was clicked.
std::optional<QuotaBarAction> show(const quota_loader::Slot& claude, const quota_loader::Slot& codex,
                                   std::chrono::system_clock::time_point now);

}  // namespace tarnwick::quota_bar
