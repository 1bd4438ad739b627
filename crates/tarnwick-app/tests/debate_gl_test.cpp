// The debate bar, the automatic offer and the sidebar's debate dialog drawn
// for real under Xvfb, saved as <build>/screenshots/debate-*.png to be looked at.

#include <filesystem>

#include <gtest/gtest.h>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/debate_auto/debate_auto.hpp>
#include <tarnwick_app/debate_bar/debate_bar.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/sidebar/debate_menu.hpp>

namespace {

namespace fs = std::filesystem;
namespace db = tarnwick_core::debate;
using platform::lang::Lang;
using tarnwick_core::model::Agent;

// No model is named for either reviewer, so each goes by its agent alone.
const db::ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const db::ReviewerSpec GROK{Agent::Grok, std::nullopt};

// Codex comes before Grok in the debates built here; a test passes the phase and then overwrites
// the fields its picture needs.
db::Debate debate(db::Phase phase) {
  db::Debate d;
  d.author = "aaaaaaaa-1111";
  d.reviewers = {CODEX, GROK};
  d.folder = "docs/plans/debate-aaaaaaaa";
  d.phase = std::move(phase);
  return d;
}

class DebateGl : public tw_test::GlWindow {
 protected:
  // The window leaves a margin of 20 around the panel that draw() places: 20 + 860 + 20 = 900 and
  // 20 + 380 + 20 = 420.
  DebateGl() : GlWindow(900, 420) {}
  void SetUp() override {
    GlWindow::SetUp();
    // A skip or a fatal failure in the base SetUp() only leaves that function, so it is looked for
    // here, before the ImGui style is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    // visuals() takes no theme argument, so the theme has to be chosen before the style is built.
    tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
    ImGui::GetStyle() = tarnwick::theme::visuals();
  }
  template <typename F>
  void draw(F body, bool fixed = true) {
    // ImGui sizes an auto-resizing window from content measured in an earlier frame, so a single
    // frame would not show it settled. The body therefore runs three times and must bear being
    // repeated.
    for (int i = 0; i < 3; ++i)
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        if (fixed) ImGui::SetNextWindowSize(ImVec2(860, 380));
        ImGui::Begin("debate", nullptr,
                     ImGuiWindowFlags_NoDecoration | (fixed ? 0 : ImGuiWindowFlags_AlwaysAutoResize));
        body();
        ImGui::End();
      });
  }
  // A failed write ends save() and marks the test failed, but the caller goes on to its next
  // picture.
  void save(const std::string& name) {
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }
};

TEST_F(DebateGl, BarInItsStatesInBothLanguages) {
  db::Debate done = debate(db::Phase::done());
  // One accepted, two rejected and none in dispute.
  done.tally = db::Resolution{1, 2, 0};
  const std::pair<const char*, db::Debate> states[] = {
      {"round2", debate(db::Phase::reviewing(1))},
      {"blocked", debate(db::Phase::halted("Grok, report of round 1: line 3: unknown label `Major`", db::Phase::reviewing(0)))},
      {"resolved", done},
  };
  for (Lang lang : {Lang::En, Lang::Es}) {
    platform::lang::OverrideGuard in(lang);
    for (const auto& [name, d] : states) {
      // Round two waits for Grok alone once Codex's round-two set is empty.
      db::Debate shown = d;
      // Rounds count from 0, so reviewing(1) is round two. Grok's Important finding 1 was rejected
      // and Codex has filed nothing, which leaves Grok as the sole speaker. The name is turned
      // into a std::string because comparing two char pointers would compare addresses.
      if (std::string(name) == "round2") {
        shown.answers = std::vector<db::Answer>{{{GROK, 1}, db::Verdict::Rejected, "e", "m"}};
        shown.filed = {{db::Report{{{1, db::Label::Important, "t", "p", "e", "pr", "c"}}}, GROK, 0}};
      }
      const auto bar = tarnwick::debate_bar::bar_of(shown, std::chrono::seconds(75));
      ASSERT_TRUE(bar);
      if (std::string(name) == "round2") {
        // Only the start is compared; the text after it is left to the picture.
        EXPECT_TRUE(bar->text.starts_with(lang == Lang::En ? "Round 2 · speaks: Grok ·" : "Ronda 2 · habla: Grok ·"))
            << bar->text;
      }
      draw([&] { tarnwick::debate_bar::show(*bar, 840); });
      save(std::string("debate-bar-") + name + (lang == Lang::En ? "-en.png" : "-es.png"));
    }
  }
}

TEST_F(DebateGl, OfferAndDialog) {
  // The guard lasts for the whole test, since the labels looked for below are the English ones.
  platform::lang::OverrideGuard english(Lang::En);
  draw([&] { tarnwick::debate_auto::show(tarnwick::debate_auto::offer_text({Agent::Codex, Agent::Grok})); }, false);
  for (const char* shown : {"Plan ready. Debate with Codex, Grok?", "Debate", "Not now"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << " in:\n" << tw_test::drawn_text();
  save("debate-offer.png");
  tarnwick_core::model::Session author;
  author.id = "aaaaaaaa-1111-4111-8111-111111111111";
  author.agent = Agent::ClaudeCode;
  tarnwick::sidebar::SidebarView view;
  view.installed_agents = {Agent::ClaudeCode, Agent::Codex, Agent::Gemini, Agent::Grok, Agent::Antigravity};
  view.plan_session = author.id;
  view.saved_reviewers = {Agent::Codex, Agent::Grok};
  draw([&] { tarnwick::sidebar::debate_dialog(view, author); }, false);
  // The saved reviewers come back in the draft, under the topic's choices.
  for (const char* shown : {"Topic", "Session plan", "Free question", "Reviewers", "Codex", "Grok", "Add reviewer",
                            "Suggested pair", "Start debate"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << " in:\n" << tw_test::drawn_text();
  save("debate-dialog.png");
}

}  // namespace
