/*
 * Checks a debate folder in the background and draws the prompt that offers the debate. measure()
 * starts the check and keeps its key beside the task; take_measure() is polled until the result
 * arrives and hands it over once. settle() records a plan as answered.
 */
#include <tarnwick_app/debate_auto/debate_auto.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::debate_auto {
namespace {

using platform::lang::tr;
namespace fs = std::filesystem;

constexpr float WIDTH = 420;

}  // namespace

std::expected<void, std::string> AutoDebate::measure(PlanKey key, fs::path folder) {
  pending.reset();
  auto task = platform::window::task::Task<Measured>::spawn("debate-auto", [folder = std::move(folder)]() -> Measured {
    std::error_code error;
    (void)fs::status(folder, error);
    // Anything at that path counts as present, a plain file included; only a missing path counts
    // as absent.
    if (!error) return Folder::Present;
    if (error == std::errc::no_such_file_or_directory) return Folder::Absent;
    return std::unexpected(error.message());
  });
  if (!task) return std::unexpected(task.error().text());
  pending.emplace(std::move(key), std::move(*task));
  return {};
}

// Keys compare by normalized path, so a/./p.md and a/p.md settle as one plan.
void AutoDebate::settle(const PlanKey& key) { answered.insert(key); }

std::optional<Measured> AutoDebate::take_measure(const PlanKey& key) {
  if (!pending) return std::nullopt;
  auto polled = pending->second.poll();
  if (!polled) return std::nullopt;
  // Compared before the reset, which destroys the stored key.
  const bool ours = pending->first == key;
  pending.reset();
  if (!ours) return std::nullopt;
  // Two layers can fail: the task itself, reported here, and the folder check, whose error travels
  // inside the returned value.
  if (!*polled) return std::unexpected(polled->error().text());
  return std::move(**polled);
}

std::string offer_text(const std::vector<tarnwick_core::model::Agent>& reviewers) {
  std::string names;
  for (auto agent : reviewers) {
    if (!names.empty()) names += ", ";
    names += tarnwick_core::agent::agent_label(agent);
  }
  return fmt::format(fmt::runtime(tr("Plan ready. Debate with {}?", "Plan listo. ¿Debatir con {}?")), names);
}

std::optional<PromptAction> buttons() {
  const bool debate = theme::accent_button(fmt::format("{}###debate-offer-yes", tr("Debate", "Debatir")));
  ImGui::SameLine();
  const bool later =
      platform::window::widgets::button(fmt::format("{}###debate-offer-no", tr("Not now", "Ahora no")).c_str());
  // Both buttons are drawn before either answer is returned, so the row is complete on the frame
  // of a click.
  if (later) return PromptAction::NotNow;
  if (debate) return PromptAction::Debate;
  return std::nullopt;
}

std::optional<PromptAction> show(const std::string& text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  ImGui::TextColored(theme::current().text.vec4(), "%s", text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(WIDTH, 12));
  return buttons();
}

}  // namespace tarnwick::debate_auto
