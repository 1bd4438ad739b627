// The guide rail above a guided session's chat: the stage pills, the
// preview's addresses and the plan's line for every stage and read, and the
// whole rail drawn in headless frames.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "imgui_headless.hpp"
#include <tarnwick_app/workspace/views/guide_rail.hpp>

namespace tarnwick::guide_rail {
namespace {

using tarnwick_core::guide::Stage;
using tarnwick_core::preview::Listener;
using tarnwick_core::progress::ItemState;

// Drops the tones so a table case can compare the wording of a whole list in one check; the tone
// is checked apart from it.
std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const Line& l : lines) out.push_back(l.text);
  return out;
}

TEST(GuideRail, PillsTickThePastStagesAndMarkTheCurrentOne) {
  // Deploy has stages on both sides, so this one row shows all three forms: ticked for the past, a
  // dot and the flag for the current stage, the bare name for those still to come.
  const std::vector<Pill> deploy = pill_row(Stage::Deploy);
  const std::vector<Pill> want = {{"✓ Idea", false, Tone::Secondary},   {"✓ Build", false, Tone::Secondary},
                                  {"✓ Preview", false, Tone::Secondary}, {"● Deploy", true, Tone::Highlight},
                                  {"Domain", false, Tone::Muted},        {"Mobile app", false, Tone::Muted}};
  EXPECT_EQ(deploy, want);
  // The two ends of the row: at Idea nothing is ticked yet, and at Mobile no muted pill is left.
  const std::vector<Pill> idea = pill_row(Stage::Idea);
  EXPECT_EQ(idea.front(), (Pill{"● Idea", true, Tone::Highlight}));
  EXPECT_EQ(idea.back(), (Pill{"Mobile app", false, Tone::Muted}));
  const std::vector<Pill> mobile = pill_row(Stage::Mobile);
  EXPECT_EQ(mobile.back(), (Pill{"● Mobile app", true, Tone::Highlight}));
  EXPECT_EQ(mobile.front().text, "✓ Idea");
}

TEST(GuideRail, PreviewLinesByStageAndRead) {
  // Port 8080 listens on two addresses and comes after 30000, so the wanted lines prove both the
  // merging and the order. The order is by number: sorted as text, "30000" would come before
  // "8080".
  const stage_rail::Ports two = std::vector<Listener>{{"*", 1, 30000}, {"127.0.0.1", 2, 8080}, {"[::1]", 3, 8080}};
  // An empty list is a read that found no port. It differs from a null pointer, which stands for
  // no read yet, and from an error, which is a read that failed.
  const stage_rail::Ports none = std::vector<Listener>{};
  const stage_rail::Ports failed = std::unexpected(std::string("tmux: no server"));
  struct Case {
    const char* name;
    Stage stage;
    const stage_rail::Ports* ports;
    std::vector<std::string> want;
    std::optional<Tone> tone;  // of the first line
  };
  // Build stays silent while there is nothing to show, where Preview says that it is looking or
  // that the preview stopped. Idea and Deploy are given the two ports, so their empty answer comes
  // from the stage and not from a lack of ports.
  const std::vector<Case> cases = {
      {"build, not read", Stage::Build, nullptr, {}, {}},
      {"preview, not read", Stage::Preview, nullptr, {"Looking for a port in listen…"}, Tone::Muted},
      {"build, ports once and ascending", Stage::Build, &two, {"http://localhost:8080", "http://localhost:30000"}, Tone::Highlight},
      {"preview, ports", Stage::Preview, &two, {"http://localhost:8080", "http://localhost:30000"}, Tone::Highlight},
      {"build, no port", Stage::Build, &none, {}, {}},
      {"preview, no port", Stage::Preview, &none, {"Preview stopped: no port in listen."}, Tone::Secondary},
      {"build, failed", Stage::Build, &failed, {"Could not read the preview: tmux: no server"}, Tone::Error},
      {"idea", Stage::Idea, &two, {}, {}},
      {"deploy", Stage::Deploy, &two, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<Line> got = preview_lines(c.stage, c.ports);
    EXPECT_EQ(texts(got), c.want) << c.name;
    // A failed EXPECT_EQ above does not end the loop, so an empty answer can get here, and front()
    // needs at least one line.
    if (c.tone && !got.empty()) {
      EXPECT_EQ(got.front().tone, *c.tone) << c.name;
    }
  }
}

TEST(GuideRail, PlanLineAtTheBuildStageOnly) {
  const stage_rail::Plan failed = std::unexpected(std::string("permission denied"));
  // A successful read that found no plan: the outer value is set and the optional inside it is
  // empty.
  const stage_rail::Plan no_plan = std::optional<tarnwick_core::progress::PickedPlan>();
  const stage_rail::Plan plan = tarnwick_core::progress::PickedPlan{
      .path = "docs/plans/p.md", .checklist = {{{"read", ItemState::Done}, {"write", ItemState::InProgress}, {"ship"}}}};
  struct Case {
    Stage stage;
    const stage_rail::Plan* plan;
    std::optional<Line> want;
  };
  // The failed read appears at Build and at Idea; only the first gives a line, so an error does
  // not show at a stage that has no plan line.
  const std::vector<Case> cases = {
      {Stage::Build, nullptr, Line{"Reading the plan…", Tone::Muted}},
      {Stage::Build, &failed, Line{"Could not read the plan: permission denied", Tone::Error}},
      {Stage::Build, &no_plan, Line{"No plan yet.", Tone::Muted}},
      {Stage::Build, &plan, std::nullopt},  // the checklist stands instead
      {Stage::Preview, nullptr, std::nullopt},
      {Stage::Idea, &failed, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_line(c.stage, c.plan), c.want) << tarnwick_core::guide::stage_name(c.stage);
}

TEST(GuideRail, TheRailDrawsThePillsAndTheFoldedChecklist) {
  tw_test::HeadlessImGui ui;
  const stage_rail::Plan plan = tarnwick_core::progress::PickedPlan{
      .path = "docs/plans/p.md", .checklist = {{{"read", ItemState::Done}, {"write", ItemState::InProgress}, {"ship"}}}};
  const stage_rail::Ports ports = std::vector<Listener>{{"*", 1, 5173}};
  float folded = 0, unfolded = 0;
  ImGuiID header = 0;
  ui.frame(1.0f / 60, [&] { show(Stage::Build, &ports, &plan); });  // the window takes its size
  ui.frame(1.0f / 60, [&] {
    // The height of the rail is how far it moves the cursor down, so nothing else may be drawn
    // between the two reads of the position.
    const float top = ImGui::GetCursorPosY();
    show(Stage::Build, &ports, &plan);
    folded = ImGui::GetCursorPosY() - top;
    // Taken in the same window and ID scope as the rail. ImGui hashes a label only from "###" on,
    // so this matches the header whatever text stands before the mark.
    header = ImGui::GetID("###plan");
  });
  EXPECT_GT(folded, 3 * ImGui::GetTextLineHeight()) << "pills, an address and the plan's header";
  ui.frame(1.0f / 60, [&] {
    // ImGui keeps a header's open state as an integer in the window's storage under its ID. Set
    // before show(), it counts in this same frame; under a wrong ID the height would stay folded
    // and the check below would fail.
    ImGui::GetStateStorage()->SetInt(header, 1);  // the header unfolded
    const float top = ImGui::GetCursorPosY();
    show(Stage::Build, &ports, &plan);
    unfolded = ImGui::GetCursorPosY() - top;
  });
  EXPECT_GT(unfolded, folded + 2 * ImGui::GetTextLineHeight()) << "the three items under the header";
  // A narrow rail wraps the pills onto more lines rather than past its edge.
  float narrow = 0;
  ui.frame(1.0f / 60, [&] {
    ImGui::BeginChild("narrow", ImVec2(160, 400));
    const float top = ImGui::GetCursorPosY();
    // Drawn without the rest of the rail, so addresses and plan add nothing to the height.
    pills(Stage::Idea);
    narrow = ImGui::GetCursorPosY() - top;
    ImGui::EndChild();
  });
  EXPECT_GT(narrow, 2 * ImGui::GetFrameHeight());
}

}  // namespace
}  // namespace tarnwick::guide_rail
