#pragma once
// The automatic debate offer: once per plan, when the selected session has
// just written a plan and its agent went idle, a prompt asks "Plan ready.
// Debate with …?". The plans already answered, the background check of the
// session's debate folder ("tarnwick-debate-auto") and the prompt's body.

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::debate_auto {

/// One offered plan: the author session and its plan (relative to its folder).
struct PlanKey {
  std::string session;
  std::filesystem::path plan;
  bool operator==(const PlanKey& other) const {
    return session == other.session && plan.lexically_normal() == other.plan.lexically_normal();
  }
  bool operator<(const PlanKey& other) const {
    if (session != other.session) return session < other.session;
    return plan.lexically_normal() < other.plan.lexically_normal();
  }
};

/// What the folder check found: the folder exists, or not; or why it failed.
enum class Folder : std::uint8_t { Absent, Present };
using Measured = std::expected<Folder, std::string>;

/// The answer of the prompt.
enum class PromptAction : std::uint8_t { Debate, NotNow };

/// The plans already answered and the folder check in flight.
struct AutoDebate {
  std::set<PlanKey> answered;
  std::optional<std::pair<PlanKey, platform::window::task::Task<Measured>>> pending;

  /// Starts checking whether `folder` exists, on "tarnwick-debate-auto"; a
  /// check already pending is dropped. The error of starting the thread.
  std::expected<void, std::string> measure(PlanKey key, std::filesystem::path folder);
  /// Adds the key to the answered plans.
  void settle(const PlanKey& key);
  /// The pending check's result once it has come, for this key (a result for
  /// another key is dropped); the error's text for a failed check.
  std::optional<Measured> take_measure(const PlanKey& key);
};

/// "Plan ready. Debate with {}?" with the reviewers' names joined by ", ".
std::string offer_text(const std::vector<tarnwick_core::model::Agent>& reviewers);

/// The prompt's body: the text as a heading, 12 points, then the buttons.
std::optional<PromptAction> show(const std::string& text);

/// "Debate" (accent) and "Not now"; "Not now" is looked at first.
std::optional<PromptAction> buttons();

}  // namespace tarnwick::debate_auto
