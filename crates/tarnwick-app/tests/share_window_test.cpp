// Sharing as a user meets it, in headless frames of the Workspace: "Share…"
// on a session opens the share window with its turns and the secret
// warning, an edit is applied and rescanned, "Export…" writes the package
// through the save panel, "Create link" shows the link once and "Copy link"
// copies it, "My links" lists and deletes it; on the receiving side the link
// window takes the link from the clipboard, downloads it and the import
// window adds the session to the project.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/settings/prompts_window.hpp>
#include <tarnwick_app/share/share_feature.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/metrics/claude.hpp>

#include "share_relay_fixture.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace sd = share_dialog;
using SK = sd::ShareAction::Kind;

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class ShareFrame : public WorkspaceFrame {
 protected:
  // The relay's variables are new to the environment: they are set before
  // the window's threads start and taken away after they end, as a thread
  // reading the environment while it grows can read freed memory.
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ASSERT_TRUE(relay_.running());
    relay_.use();
    WorkspaceFrame::SetUp();
  }
  void TearDown() override {
    WorkspaceFrame::TearDown();
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("TARNWICK_SHARE_HOST");
    unsetenv("TARNWICK_SHARE_CA_FILE");
  }
  template <class F>
  bool until_true(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void stub_zenity(const fs::path& answer) {
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    write_text(bin / "zenity", "#!/bin/sh\necho '" + answer.string() + "'\n");
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  }
  // Session A gets a Claude Code conversation of two turns, the first with a key id.
  void give_a_conversation() {
    ws_->store.state.sessions[0].agent_session_id = "conv-1";
    const auto& s = ws_->store.state.sessions[0];
    write_text(tarnwick_core::metrics::claude::transcript_path_in(ws_->env->claude_projects, s.cwd, "conv-1"),
               R"({"type":"user","message":{"role":"user","content":"deploy with AKIAIOSFODNN7EXAMPLE please"}})"
               "\n"
               R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"deployed"}]}})"
               "\n");
  }
  ShareFeature& share() { return ws_->share_feature(); }
  // "Create link" takes a press once the window has loaded and no link job
  // (the list the window asks for when it opens) still runs.
  bool until_linkable() {
    return until_true([&] { return window().loaded && !share().links.busy(); });
  }
  sd::ShareWindow& window() { return share().window; }

  share_test::ShareRelay relay_;
  std::string saved_path_;
};

TEST_F(ShareFrame, ShareExportAndLinkAsAUserMeetsThem) {
  // Without a conversation id there is nothing to read.
  ws_->handle_sidebar(sidebar::ShareSession{A});
  ASSERT_TRUE(window().open);
  EXPECT_TRUE(ws_->any_window_open());
  EXPECT_EQ(window().error, "This agent has no transcript that tarnwick can read.");
  frame();
  EXPECT_FALSE(window().loaded);
  ws_->act_share({.kind = SK::Close});
  EXPECT_FALSE(window().open);

  ASSERT_TRUE(ws_->env);
  give_a_conversation();
  ws_->handle_sidebar(sidebar::ShareSession{A});
  ASSERT_TRUE(until_true([&] { return window().loaded; })) << window().error.value_or("");
  ASSERT_EQ(window().turns.size(), 2u);
  EXPECT_EQ(sd::secrets_line(window().secrets),
            "⚠ 1 turn looks like it holds secrets. Review it before you export. The scan does not find every secret.");
  EXPECT_EQ(std::get<std::string>(window().code), "The project has no git: only the conversation travels.");
  EXPECT_FALSE(window().include_code);
  // An edit keeps the list shut until applied; applying rescans the turn.
  ws_->act_share({.kind = SK::Select, .index = 0});
  window().editor = "deploy please";
  EXPECT_TRUE(window().dirty());
  ws_->act_share({.kind = SK::Select, .index = 1});
  EXPECT_EQ(window().selected, 0u);
  ws_->act_share({.kind = SK::Apply});
  EXPECT_FALSE(sd::secrets_line(window().secrets));
  EXPECT_EQ(window().turns[0].text, "deploy please");

  // Export… through the save panel: a name without the extension gets it, and may not replace.
  const fs::path chosen = tmp_.path() / "out";
  stub_zenity(chosen);
  ws_->act_share({.kind = SK::Export});
  ASSERT_TRUE(until_true([&] { return window().notice || window().error; }));
  EXPECT_EQ(window().notice, "Exported to " + chosen.string() + ".tarnwick.");
  EXPECT_TRUE(fs::exists(chosen.string() + ".tarnwick"));

  // Create link: shown once, copied, then listed under My links without its key.
  ASSERT_TRUE(until_linkable());
  ws_->act_share({.kind = SK::CreateLink});
  ASSERT_TRUE(until_true([&] { return window().links.created || window().links.link_error; }))
      << window().links.link_error.value_or("");
  ASSERT_TRUE(window().links.created) << window().links.link_error.value_or("");
  const std::string link = window().links.created->link.format();
  EXPECT_TRUE(link.starts_with("https://" + relay_.host() + "/s/"));
  ImGui::SetClipboardText("before");
  ws_->act_share({.kind = SK::CopyLink});
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), link);
  ASSERT_EQ(window().links.entries.size(), 1u);
  EXPECT_EQ(window().links.entries[0].name, "session a");
  ws_->act_share({.kind = SK::Close});
  ws_->handle_sidebar(sidebar::ShareSession{A});
  ASSERT_TRUE(until_true([&] { return window().loaded && !window().links.entries.empty(); }));
  EXPECT_FALSE(window().links.created);
  // Delete link.
  const std::string id = window().links.entries[0].id;
  ws_->act_share({.kind = SK::DeleteLink, .id = id});
  ASSERT_TRUE(until_true([&] { return window().links.entries.empty() && !share().links.busy(); }));
  EXPECT_EQ(relay_.requests().back(), "DELETE /v1/shares/" + id + " token");
  ws_->act_share({.kind = SK::Close});

  // The receiving side, here in the same workspace: the clipboard fills the link window.
  ws_->act_share({.kind = SK::Close});
  give_a_conversation();
  ws_->handle_sidebar(sidebar::ShareSession{A});
  ASSERT_TRUE(until_linkable());
  ws_->act_share({.kind = SK::CreateLink});
  ASSERT_TRUE(until_true([&] { return window().links.created || window().links.link_error; }));
  ASSERT_TRUE(window().links.created) << window().links.link_error.value_or("");
  const std::string second = window().links.created->link.format();
  ws_->act_share({.kind = SK::Close});
  ImGui::SetClipboardText(("  " + second + "\n").c_str());
  ws_->open_link_import();
  ASSERT_TRUE(share().link_window.open);
  EXPECT_EQ(share().link_window.text, second);
  // A fake agent to start in the imported session.
  const fs::path bin = tmp_.path() / "bin";
  write_text(bin / "claude", "#!/bin/sh\nsleep 30\n");
  fs::permissions(bin / "claude", fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  ws_->act_link(link_dialog::LinkAction::Download);
  ASSERT_TRUE(until_true([&] { return !share().import_window.closed() && !share().link_window.open &&
                                      std::holds_alternative<import_dialog::Ready>(share().import_window.state); }))
      << (std::holds_alternative<import_dialog::Failed>(share().import_window.state)
              ? std::get<import_dialog::Failed>(share().import_window.state).message
              : share().link_window.error.value_or(""));
  auto& ready = std::get<import_dialog::Ready>(share().import_window.state);
  EXPECT_EQ(ready.inspected->manifest.session_name, "session a");
  EXPECT_TRUE(share().link_scratch);
  ready.selected = "p1";
  const std::size_t before = ws_->store.state.sessions.size();
  // While a debate has a step to take, the import waits for it.
  {
    const Session& author = ws_->store.state.sessions[0];
    auto runner = debate_runner::DebateRunner::create(author.cwd.string(),
                                                      {author.id, author.tmux_name, author.name, author.agent});
    ASSERT_TRUE(runner);
    tarnwick_core::debate::Debate debate{.author = author.id, .folder = "docs/plans/debate-aaaaaaaa"};
    (*runner)->submit(debate, {{tarnwick_core::debate::Effect::WriteText{"docs/plans/debate-aaaaaaaa/tema.md", "Why?"}}});
    ASSERT_TRUE((*runner)->busy());
    ws_->debates().run = debate_run::DebateRun{.debate = debate, .runner = std::move(*runner)};
    ws_->act_import(import_dialog::ImportAction::Import);
    EXPECT_EQ(ready.error, "Wait for the debate to finish its current step.");
    // No link is made meanwhile either, and the window says so as for any job.
    EXPECT_EQ(ws_->share_blocker(), "Wait for the job in progress to finish.");
    EXPECT_EQ(ws_->store.state.sessions.size(), before);
    ws_->debates().run.reset();
  }
  ws_->act_import(import_dialog::ImportAction::Import);
  ASSERT_TRUE(until_true([&] { return share().import_window.closed(); }));
  ASSERT_EQ(ws_->store.state.sessions.size(), before + 1);
  EXPECT_EQ(ws_->store.state.sessions.back().name, "session a");
  EXPECT_EQ(ws_->selected_id, ws_->store.state.sessions.back().id);
  EXPECT_FALSE(share().link_scratch);
  (void)tmux({"kill-session", "-t", ws_->store.state.sessions.back().tmux_name});
}

TEST_F(ShareFrame, SaveAsPromptOpensTheLibraryOverTheWindowWhichKeepsItsEdits) {
  give_a_conversation();
  ws_->handle_sidebar(sidebar::ShareSession{A});
  ASSERT_TRUE(until_true([&] { return window().loaded; }));
  ws_->act_share({.kind = SK::Select, .index = 0});
  window().editor = "deploy please";
  // With the edit not yet applied there is nothing to keep.
  ws_->act_share({.kind = SK::SaveAsPrompt});
  EXPECT_EQ(ws_->prompt_window(), nullptr);
  ws_->act_share({.kind = SK::Apply});
  ws_->act_share({.kind = SK::SaveAsPrompt});
  ASSERT_NE(ws_->prompt_window(), nullptr);
  EXPECT_TRUE(ws_->prompt_window()->open);
  EXPECT_EQ(ws_->prompt_window()->body, "deploy please");
  // The library is a modal over the share window's modal: both stay on the
  // stack frame after frame, neither pushes the other out.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_TRUE(window().open);
  EXPECT_TRUE(ws_->prompt_window()->open);
  ASSERT_EQ(GImGui->OpenPopupStack.Size, 2);
  EXPECT_EQ(GImGui->OpenPopupStack[1].Window->Name, std::string("prompts_window"));
  // Escape closes the library alone; the share window is there with the edit.
  press_escape();
  frame();
  EXPECT_FALSE(ws_->prompt_window()->open);
  EXPECT_TRUE(window().open);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
  EXPECT_EQ(window().turns[0].text, "deploy please");
  EXPECT_EQ(window().selected, 0u);
  // A second Escape closes the share window.
  press_escape();
  EXPECT_FALSE(window().open);
}

TEST_F(ShareFrame, ALinkThatIsNotOneStartsNothingAndATamperedOneIsRefused) {
  ImGui::SetClipboardText("just some words");
  ws_->open_link_import();
  ASSERT_TRUE(share().link_window.open);
  EXPECT_EQ(share().link_window.text, "");
  share().link_window.text = "https://" + relay_.host() + "/s/AAECAwQFBgcICQoLDA0ODw#q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s";
  ws_->act_link(link_dialog::LinkAction::Download);
  ASSERT_TRUE(until_true([&] { return share().link_window.error.has_value(); }));
  EXPECT_EQ(share().link_window.error, "The link expired, was deleted or does not exist.");
  EXPECT_TRUE(share().link_window.open);
  ws_->act_link(link_dialog::LinkAction::Cancel);
  EXPECT_FALSE(share().link_window.open);
  EXPECT_FALSE(ws_->any_window_open());
}

}  // namespace
}  // namespace tarnwick::app::frame_test
