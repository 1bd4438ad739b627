#pragma once
// The debate bar: one line above the central area that tells where the
// running debate stands (phase, round, who writes next and for how long, why
// it is blocked, what the resolution decided) with the buttons that steer
// it. Rebuilt from the debate every frame; it keeps nothing of its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/debate/debate.hpp>

namespace tarnwick::debate_bar {

using tarnwick_core::debate::Debate;
using tarnwick_core::debate::Phase;
using tarnwick_core::debate::ReviewerSpec;

/// What a clicked button asks for.
struct BarAction {
  enum class Kind : std::uint8_t { ShowGrid, Cancel, ContinueWithout, Retry, ViewResolution, ApplyToPlan, Discard };
  Kind kind = Kind::ShowGrid;
  ReviewerSpec reviewer;  ///< ContinueWithout: the reviewer to drop
  bool operator==(const BarAction&) const = default;
};

/// One button of the bar.
struct BarButton {
  std::string label;
  BarAction action;
  bool strong = false;  ///< filled with the accent colour
  bool operator==(const BarButton&) const = default;
};

/// One frame's bar.
struct Bar {
  std::string text;
  std::vector<BarButton> buttons;  ///< left to right
  bool operator==(const Bar&) const = default;
};

/// "59s", "1m 0s", "59m 59s", "1h 0m".
std::string elapsed_text(std::chrono::seconds elapsed);

/// The phase's label: "Topic", "Starting", "Round {n}", "Author's reply",
/// "Resolution" (the phase looked at as it stands, not through a halt).
std::string phase_label(const Phase& phase);

/// "Continue without {}" for each reviewer `phase` waits for; none with
/// fewer than two reviewers.
std::vector<BarButton> continue_buttons(const Debate& debate, const Phase& phase);

/// The bar of the debate, `since_phase` after its phase began (negative
/// counts as zero); none for a cancelled debate.
std::optional<Bar> bar_of(const Debate& debate, std::chrono::nanoseconds since_phase);

/// The bar kept from frame to frame, made again only when what it shows
/// changed: the phase, the reviewers, the filed reports, the reply, the
/// tally, the whole seconds of the phase or the language.
struct Prepared {
  struct Key {
    Phase phase;
    std::size_t reviewers = 0;
    std::size_t filed = 0;
    bool answers = false;
    bool tally = false;
    long long seconds = 0;
    bool spanish = false;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key;
  std::optional<Bar> bar;
};

/// `bar_of`, taken from `kept` while nothing it shows changed.
const std::optional<Bar>& prepared(Prepared& kept, const Debate& debate, std::chrono::nanoseconds since_phase);

/// Draws the bar across `width` points at the cursor: its frame, the row and
/// the bottom line; the button clicked in this frame.
std::optional<BarAction> show(const Bar& bar, float width);

/// The row alone: the text, then the buttons right-aligned.
std::optional<BarAction> content(const Bar& bar, float width);

}  // namespace tarnwick::debate_bar
