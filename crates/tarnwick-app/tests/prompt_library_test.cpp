// The prompt library: its jobs against a real prompts folder and real
// transcripts, the window's handling of their answers, its close gesture in
// headless frames, and the Workspace's opening, saving, export and import
// (zenity stood in for by a script on PATH) and insertion into a real tmux
// pane.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/settings/prompts_loader.hpp>
#include <tarnwick_app/settings/prompts_window.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace fs = std::filesystem;
namespace pl = prompts_loader;
namespace pw = prompts_window;
using pw::ActionKind;

// Reads in binary so that "\r\n" comes back as written. A file that cannot be opened gives an
// empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first and replaces what the file held. The stream is a temporary, so it
// is flushed and closed before the function returns and the next job reads the whole text.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Polls `done` until it holds, for at most 30 seconds.
template <typename F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The steady clock keeps the limit right when the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // `done` is asked before the deadline is, so it runs at least once. It may also do work of its
  // own: the loader test polls for answers inside it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Calls the jobs through pl::run, which hands back the result directly, so these tests need no
// polling. The prompts folder is named here but not made; the first test depends on its absence.
class PromptJobs : public ::testing::Test {
 protected:
  // The tests compare whole English messages, so the language must be fixed before each of them.
  void SetUp() override { platform::lang::set_spanish(false); }
  tw_test::TempHome tmp_;
  // Declared after tmp_, because members are built in order of declaration and this path comes
  // from tmp_.
  pl::PromptStore store_{tmp_.path() / "prompts"};
};

TEST_F(PromptJobs, AMissingFolderListsNothingAndTheFirstSaveMakesIt) {
  // A folder that does not exist is an empty library, not a failure. The Create below then makes
  // it.
  auto listed = pl::run(store_, pl::List{});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(std::get<pl::Listed>(*listed).prompts.empty());
  auto made = pl::run(store_, pl::Create{"Review", "Look at the diff"});
  ASSERT_TRUE(made) << made.error();
  const auto& saved = std::get<pl::Saved>(*made);
  EXPECT_EQ(saved.id, "review");
  ASSERT_EQ(saved.prompts.size(), 1u);
  // The file is "# ", the title, an empty line and the body. No line end is added after the body.
  EXPECT_EQ(read_file(store_.dir / "review.md"), "# Review\n\nLook at the diff");
}

TEST_F(PromptJobs, SavingAgainUpdatesTheSameFileAfterTheTitleChanged) {
  ASSERT_TRUE(pl::run(store_, pl::Create{"Review", "one"}));
  // The id comes from the title at creation and then stays: the new title changes the heading
  // inside review.md, but neither renames the file nor makes a second one.
  auto again = pl::run(store_, pl::Update{"review", "Careful review", "two"});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(std::get<pl::Saved>(*again).id, "review");
  EXPECT_EQ(read_file(store_.dir / "review.md"), "# Careful review\n\ntwo");
  EXPECT_FALSE(fs::exists(store_.dir / "careful-review.md"));
}

TEST_F(PromptJobs, StoreRefusalsComeBackAsTheirTexts) {
  ASSERT_TRUE(pl::run(store_, pl::Create{"Review", "one"}));
  write_file(tmp_.path() / "taken.md", "already here");
  struct Case {
    pl::Job job;
    std::string text;
  };
  // One refusal for each kind of bad request: a title of nothing but white space, an export onto
  // an existing file, an id the store does not have, and an id that would lead out of the prompts
  // folder. The error has to contain the text, so the store may put more words around it.
  for (const auto& c : std::vector<Case>{
           {pl::Create{"  \n ", "body"}, "the prompt title is empty"},
           {pl::Export{"review", tmp_.path() / "taken.md"}, "already exists"},
           {pl::Update{"gone", "t", "b"}, "gone"},
           {pl::Delete{"../review"}, "../review"},
       }) {
    auto r = pl::run(store_, c.job);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
  }
  // The refused export must also have left the file in its way untouched.
  EXPECT_EQ(read_file(tmp_.path() / "taken.md"), "already here");
}

TEST_F(PromptJobs, DeleteExportAndImport) {
  // The body mixes "\r\n" and "\n" and ends in a line end, so that any tidying on the way through
  // save, export and import would show in the last check.
  ASSERT_TRUE(pl::run(store_, pl::Create{"Review", "line one\r\nline two\n"}));
  auto out = pl::run(store_, pl::Export{"review", tmp_.path() / "out.md"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::get<pl::Exported>(*out).destination, tmp_.path() / "out.md");
  EXPECT_EQ(read_file(tmp_.path() / "out.md"), read_file(store_.dir / "review.md"));
  // The imported file is out.md, yet the new id follows its heading "# Review". As "review" is
  // taken, the store picks "review-2" and overwrites nothing.
  auto in = pl::run(store_, pl::Import{tmp_.path() / "out.md"});
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(std::get<pl::Saved>(*in).id, "review-2");
  auto gone = pl::run(store_, pl::Delete{"review"});
  ASSERT_TRUE(gone) << gone.error();
  const auto& left = std::get<pl::Deleted>(*gone).prompts;
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "review-2");
  // This is the imported copy, read back after the original was deleted: its line ends are the
  // ones first saved.
  EXPECT_EQ(left[0].body, "line one\r\nline two\n");
}

TEST(PromptTranscriptSource, OnlyClaudeCodeAndCodexWithAConversationId) {
  tarnwick_core::session::SessionEnv env;
  env.claude_projects = "/p/claude";
  env.codex_sessions = "/p/codex";
  struct Case {
    tarnwick_core::model::Agent agent;
    std::optional<std::string> id;
    bool source;
  };
  using tarnwick_core::model::Agent;
  // An empty conversation id counts like a missing one, and an agent of another kind gives no
  // source even when it has an id.
  for (const Case& c : {Case{Agent::ClaudeCode, "c1", true}, Case{Agent::Codex, "x1", true},
                        Case{Agent::ClaudeCode, std::nullopt, false}, Case{Agent::Codex, "", false},
                        Case{Agent::Shell, "s1", false}, Case{Agent::Gemini, "g1", false}}) {
    tarnwick_core::model::Session s;
    s.agent = c.agent;
    s.agent_session_id = c.id;
    s.cwd = "/work/site";
    auto source = pl::transcript_source(s, env);
    // ASSERT rather than EXPECT: the block below reads *c.id, which holds a value only in the rows
    // that expect a source.
    ASSERT_EQ(source.has_value(), c.source) << static_cast<int>(c.agent);
    if (source) {
      EXPECT_EQ(source->session_id, *c.id);
      EXPECT_EQ(source->cwd, "/work/site");
      EXPECT_EQ(source->claude_projects, "/p/claude");
      EXPECT_EQ(source->codex_sessions, "/p/codex");
    }
  }
}

TEST_F(PromptJobs, TheTranscriptJobTakesTheNewestMessageOfThePerson) {
  pl::TranscriptSource claude{"c1", tmp_.path() / "site", tmp_.path() / "projects", tmp_.path() / "codex",
                              tarnwick_core::model::Agent::ClaudeCode};
  // The path comes from the same function the metrics code offers, so the test need not repeat how
  // a working folder maps to a transcript folder.
  const fs::path path = tarnwick_core::metrics::claude::transcript_path_in(claude.claude_projects, claude.cwd, "c1");
  // Folds success and failure into one string, so that each step below is a single comparison.
  auto text_of = [&](const pl::TranscriptSource& s) {
    auto r = pl::run(store_, pl::Transcript{s});
    return r ? std::get<pl::TranscriptText>(*r).text : "error: " + r.error();
  };
  EXPECT_EQ(text_of(claude), "error: The session has no transcript yet.");
  // Each raw string is one JSON line and the separate "\n" ends it. The \n inside "second\nask"
  // stays a JSON escape, which the job must decode to a real line end. An assistant line comes
  // last, so taking simply the last line would give "done".
  write_file(path,
             R"({"type":"user","message":{"role":"user","content":"first ask"}})"
             "\n"
             R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"answer"}]}})"
             "\n"
             R"({"type":"user","message":{"role":"user","content":"second\nask"}})"
             "\n"
             R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"done"}]}})"
             "\n");
  EXPECT_EQ(text_of(claude), "second\nask");
  // Replaces the whole transcript, so the earlier messages of the person are gone and only an
  // assistant line is left.
  write_file(path, R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"hi"}]}})"
                   "\n");
  EXPECT_EQ(text_of(claude), "error: The transcript has no message from the person.");
  // The same source with another agent: the Claude transcript still exists, but the job now looks
  // among the Codex sessions, where this test has written nothing.
  pl::TranscriptSource codex = claude;
  codex.agent = tarnwick_core::model::Agent::Codex;
  EXPECT_EQ(text_of(codex), "error: The session has no transcript yet.");
}

TEST(PromptInsertText, OnlyTheLineEndsAtTheEndGo) {
  struct Case {
    std::string body, pasted;
  };
  // Only "\r" and "\n" at the very end are cut, in any mix, so "\r\n\n\r" becomes empty. Spaces
  // stop the cutting: "end \n" gives "end " with its space. Line ends at the start or in the
  // middle stay.
  for (const Case& c : {Case{"hello\r\n\r\n", "hello"}, Case{"\r\n\n\r", ""}, Case{"", ""}, Case{"  ", "  "},
                        Case{"a\nb\n", "a\nb"}, Case{"end \n", "end "}, Case{"\nstart", "\nstart"}}) {
    EXPECT_EQ(pw::insert_text(c.body), c.pasted) << c.body;
  }
}

pl::Prompt prompt(std::string id, std::string title, std::string body) {
  return pl::Prompt{std::move(id), std::move(title), std::move(body)};
}

TEST(PromptsWindowReceive, AnswersChangeTheListFormAndLines) {
  platform::lang::set_spanish(false);
  const std::vector<pl::Prompt> both = {prompt("a", "A", "body a"), prompt("b", "B", "body b")};
  const std::vector<pl::Prompt> only_b = {prompt("b", "B", "body b")};
  // Every field that receive could touch starts with a value of its own, so a reset that should
  // not happen shows as clearly as one that is missing.
  pw::PromptsWindow editing;
  editing.prompts = both;
  editing.selected = "a";
  editing.title = "A edited";
  editing.body = "unsaved";
  editing.confirm_delete = true;
  editing.error = "old error";
  editing.notice = "old notice";
  struct Case {
    const char* name;
    pl::Result result;
    // From here on the fields are what the window must hold after the result, not input.
    std::optional<std::string> selected;
    std::string title, body;
    std::optional<std::string> error, notice;
    std::size_t listed;
    bool confirm;
  };
  // A fresh list leaves unsaved edits alone while the selected id is still in it; with only_b the
  // id "a" is gone, so form, selection and delete question are cleared. A transcript text starts a
  // new unselected draft but keeps the list. Each success clears the old error, and a failure
  // clears the old notice while leaving the form as typed.
  const std::vector<Case> cases = {
      {"list keeps the edits", pl::Listed{both}, "a", "A edited", "unsaved", std::nullopt, "old notice", 2, true},
      {"list without the selected", pl::Listed{only_b}, std::nullopt, "", "", std::nullopt, "old notice", 1, false},
      {"saved selects", pl::Saved{both, "b"}, "b", "B", "body b", std::nullopt, "Saved.", 2, false},
      {"deleted clears", pl::Deleted{only_b}, std::nullopt, "", "", std::nullopt, "old notice", 1, false},
      {"exported", pl::Exported{"/x/a.md"}, "a", "A edited", "unsaved", std::nullopt, "Exported to /x/a.md.", 2, true},
      {"transcript", pl::TranscriptText{"typed"}, std::nullopt, "", "typed", std::nullopt, "old notice", 2, false},
      {"error", std::unexpected(std::string("broken")), "a", "A edited", "unsaved", "broken", std::nullopt, 2, true},
  };
  for (const Case& c : cases) {
    // A copy for each case, so no result sees the effect of the one before.
    pw::PromptsWindow w = editing;
    pw::receive(w, c.result);
    EXPECT_EQ(w.selected, c.selected) << c.name;
    EXPECT_EQ(w.title, c.title) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    EXPECT_EQ(w.error, c.error) << c.name;
    EXPECT_EQ(w.notice, c.notice) << c.name;
    EXPECT_EQ(w.prompts.size(), c.listed) << c.name;
    EXPECT_EQ(w.confirm_delete, c.confirm) << c.name;
  }
}

TEST(PromptsWindowSelect, AnUnknownIdChangesNothing) {
  pw::PromptsWindow w;
  w.prompts = {prompt("a", "A", "body a")};
  w.title = "typed";
  w.notice = "Saved.";
  const pw::PromptsWindow before = w;
  // Compared as a whole window, so an id that is not in the list may not even clear the typed
  // title or the notice.
  pw::select(w, "zzz");
  EXPECT_EQ(w, before);
  // A known id fills the form from the list, replacing what was typed, and drops the notice, which
  // spoke of the earlier state.
  pw::select(w, "a");
  EXPECT_EQ(w.selected, "a");
  EXPECT_EQ(w.title, "A");
  EXPECT_EQ(w.body, "body a");
  EXPECT_FALSE(w.notice);
}

TEST(PromptsWindowShow, TheCloseGestureWaitsForStoreChanges) {
  platform::lang::set_spanish(false);
  tw_test::HeadlessImGui imgui;
  struct Case {
    pw::Flags flags;
    bool close;
    ActionKind kind;
  };
  // Reading the list does not hold the window open, since closing loses nothing by it. A running
  // write or an open file picker does: the same gesture then gives None. The last row shows that
  // no Close comes without the gesture.
  for (const Case& c : {Case{{}, true, ActionKind::Close}, Case{{.loading = true}, true, ActionKind::Close},
                        Case{{.writing = true}, true, ActionKind::None}, Case{{.picking = true}, true, ActionKind::None},
                        Case{{}, false, ActionKind::None}}) {
    pw::PromptsWindow w;
    w.open = true;
    pw::PromptsAction action;
    // show only reports what was asked for; the window itself stays open until the caller applies
    // the action.
    imgui.frame(0.016f, [&] { action = pw::show(w, 800, 300, c.flags, c.close); });
    EXPECT_EQ(action.kind, c.kind) << c.flags.writing << c.flags.picking << c.close;
  }
}

// The chosen row stands out from the window in every theme: its fill is
// drawn, and in a colour other than the window's own.
// A title is shown whole, "##" and all (a Markdown heading taken as the title).
TEST(PromptsWindowShow, ATitleWithHashesIsShownWhole) {
  platform::lang::set_spanish(false);
  tw_test::HeadlessImGui imgui;
  // Draws one frame with a single prompt and returns how many vertices its list took, or -1 when
  // no list was drawn. The count stands in for the visible text, which the draw data does not hold
  // as characters.
  const auto list_vertices = [&](const std::string& title) {
    pw::PromptsWindow w;
    w.open = true;
    w.prompts = {prompt("a", title, "body")};
    imgui.frame(0.016f, [&] { (void)pw::show(w, 800, 300, {}, false); });
    // ImGui builds a child window's name from its parent's name, its own and an id, hence the
    // search for a part of it. Windows of earlier frames stay in this array, so Active picks the
    // one drawn just now.
    for (ImGuiWindow* window : GImGui->Windows)
      if (std::string_view(window->Name).find("##prompts-list") != std::string_view::npos && window->Active)
        return window->DrawList->VtxBuffer.Size;
    return -1;
  };
  // The vertices of an empty title are the part that does not depend on text; taking them off
  // leaves the glyphs of the title.
  const int none = list_vertices("");
  ASSERT_GE(none, 0);
  // ImGui hides the part of a label from "##" on, so a title passed as a label would lose its
  // glyphs here. "#" and "%" each take one quad, so equal counts mean that both hashes and the
  // word after them are drawn.
  EXPECT_EQ(list_vertices("## Notes") - none, list_vertices("%% Notes") - none);
  // Equal counts alone would also hold if neither title were drawn.
  EXPECT_GT(list_vertices("## Notes"), none);
}

// Draws the same two prompts before and after a selection, in each of three themes, and looks for
// the fill colour in the finished vertices.
TEST(PromptsWindowShow, TheChosenRowIsFilled) {
  platform::lang::set_spanish(false);
  tw_test::HeadlessImGui imgui;
  // Whether any vertex of the last frame has exactly `colour`.
  const auto drawn = [](ImU32 colour) {
    // The draw data stays valid after a frame until the next one begins, so this may run outside
    // the frame.
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if (v.col == colour) return true;
      }
    }
    return false;
  };
  for (theme::UiTheme look : {theme::UiTheme::Mono, theme::UiTheme::Glass, theme::UiTheme::Solar}) {
    theme::set(look);
    // Setting the theme does not by itself stand in for ImGui's own style, which GetColorU32 below
    // reads, so the style is replaced too.
    ImGui::GetStyle() = theme::visuals();
    const ImU32 fill = ImGui::ColorConvertFloat4ToU32(theme::current().pressed.vec4());
    // Without this, a fill in the window's own colour would be found by `drawn` and still be
    // invisible.
    EXPECT_NE(fill, ImGui::GetColorU32(ImGuiCol_WindowBg));
    pw::PromptsWindow w;
    w.open = true;
    w.prompts = {prompt("a", "A", "body a"), prompt("b", "B", "body b")};
    imgui.frame(0.016f, [&] { (void)pw::show(w, 800, 300, {}, false); });
    // With nothing selected the colour may appear nowhere in the frame. Only then does finding it
    // after the selection prove that the chosen row drew it.
    EXPECT_FALSE(drawn(fill)) << int(look);
    pw::select(w, "b");
    imgui.frame(0.016f, [&] { (void)pw::show(w, 800, 300, {}, false); });
    EXPECT_TRUE(drawn(fill)) << int(look);
  }
  // The theme outlives this test, so the loop's last one is not left for the tests that follow in
  // the same process.
  theme::set(theme::UiTheme::Mono);
}

TEST(PromptLoaderThreads, AnswersOfAnEarlierOpeningAreDropped) {
  tw_test::TempHome tmp;
  pl::PromptsLoader loader;
  loader.store.dir = tmp.path() / "prompts";
  ASSERT_TRUE(loader.request(pl::Create{"Old", "body"}));
  ASSERT_TRUE(loader.writing());
  // Stands for closing and opening the library again: answers to requests made under the old
  // number are no longer wanted, though their jobs run on.
  ++loader.generation;
  EXPECT_FALSE(loader.loading());
  ASSERT_TRUE(loader.request(pl::List{}));
  EXPECT_TRUE(loader.loading());
  std::vector<pl::Result> kept;
  // Waits for both jobs, not just the first answer: `pending` has to empty even though the answer
  // of the old Create is never handed out.
  ASSERT_TRUE(eventually([&] {
    for (auto& r : loader.poll()) kept.push_back(std::move(r));
    return loader.pending.empty();
  }));
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0]);
  EXPECT_TRUE(std::holds_alternative<pl::Listed>(*kept[0]));
  EXPECT_TRUE(fs::exists(loader.store.dir / "old.md"));  // the dropped job still did its work
}

// The Workspace with a prompts folder beside its state file.
class PromptLibraryFrame : public WorkspaceFrame {
 protected:
  void SetUp() override {
    // Set before the base class prepares its Workspace, so that all its texts are English from the
    // start.
    platform::lang::set_spanish(false);
    WorkspaceFrame::SetUp();
    // stub_zenity changes PATH for the whole process, so the value is kept here for TearDown to
    // put back.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    WorkspaceFrame::TearDown();
  }
  // prompt_window() is empty before the first opening, so call this only once the library has been
  // opened.
  pw::PromptsWindow& window() { return *ws_->prompt_window(); }
  // Unlike `eventually`, this draws a Workspace frame before every check, because the answers of
  // background jobs reach the window through frames. `done` is therefore never asked before one
  // frame has run.
  template <typename F>
  bool until_true(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Hands the action straight to the Workspace, as if show had returned it, so the tests need no
  // clicks on drawn buttons.
  void act(ActionKind kind) { ws_->apply_prompts_action(pw::PromptsAction{kind, {}}); }
  // A zenity that answers `answer` (nothing: the user cancelled).
  void stub_zenity(const std::optional<fs::path>& answer) {
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    // The script ignores its arguments, so one stub serves the save picker and the open picker
    // alike. The path stands between single quotes and so must not contain one.
    write_file(bin / "zenity", answer ? "#!/bin/sh\necho '" + answer->string() + "'\n" : "#!/bin/sh\nexit 1\n");
    // Without the execute permission the search through PATH would pass over the stub.
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    // The stub's folder goes first so that it wins over an installed zenity. It is joined to the
    // saved PATH, not the current one, so repeated calls do not pile up.
    setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
  }
  fs::path prompts_dir() const { return state_dir() / "prompts"; }
  std::string saved_path_;
};

TEST_F(PromptLibraryFrame, OpeningListsAndSaveCreatesThenUpdates) {
  write_file(prompts_dir() / "zeta.md", "# Zeta\n\nlast");
  EXPECT_FALSE(ws_->prompt_window());
  ASSERT_TRUE(ws_->open_prompts());
  EXPECT_TRUE(ws_->any_window_open());
  EXPECT_TRUE(ws_->keyboard_blocked());
  EXPECT_FALSE(ws_->open_prompts());  // already open
  ASSERT_TRUE(until_true([&] { return window().prompts.size() == 1; }));
  // Nothing is selected yet, so this Save creates. The answer then selects the new prompt, which
  // turns the next Save into an update.
  window().title = "Alpha";
  window().body = "first body";
  act(ActionKind::Save);
  ASSERT_TRUE(until_true([&] { return window().selected.has_value(); })) << window().error.value_or("");
  EXPECT_EQ(window().selected, "alpha");
  EXPECT_EQ(window().notice, "Saved.");
  ASSERT_EQ(window().prompts.size(), 2u);
  // The new prompt is listed before "zeta", which was there first: the list does not follow the
  // order of creation.
  EXPECT_EQ(window().prompts[0].id, "alpha");
  window().title = "Alpha renamed";
  // Cleared by hand, because the "Saved." of the first save would end the wait below before the
  // second save has answered.
  window().notice.reset();
  act(ActionKind::Save);
  ASSERT_TRUE(until_true([&] { return window().notice.has_value(); }));
  EXPECT_EQ(read_file(prompts_dir() / "alpha.md"), "# Alpha renamed\n\nfirst body");
  // Delete only raises the question; the file goes with ConfirmDelete. The list then falls from
  // two prompts to one, which is what the wait looks for.
  act(ActionKind::Delete);
  EXPECT_TRUE(window().confirm_delete);
  act(ActionKind::ConfirmDelete);
  ASSERT_TRUE(until_true([&] { return window().prompts.size() == 1; }));
  EXPECT_FALSE(fs::exists(prompts_dir() / "alpha.md"));
  EXPECT_FALSE(window().selected);
  act(ActionKind::Delete);  // nothing selected: nothing to confirm
  EXPECT_FALSE(window().confirm_delete);
  act(ActionKind::Close);
  EXPECT_FALSE(ws_->any_window_open());
  EXPECT_TRUE(ws_->open_prompts());
  // No frame has run since the opening, so the new list cannot have arrived. zeta.md is still in
  // the folder, and only a reset window can be empty here.
  EXPECT_TRUE(window().prompts.empty());  // reset at every opening
}

TEST_F(PromptLibraryFrame, ItDoesNotOpenOverADialog) {
  ws_->open_palette();
  ASSERT_TRUE(ws_->dialog);
  EXPECT_FALSE(ws_->open_prompts());
  EXPECT_FALSE(ws_->any_window_open());
}

// The mouse-wheel repair alert stays on screen after its update ended (its
// later stages wait for the user): nothing opens over it.
TEST_F(PromptLibraryFrame, NorOverTheWheelRepairAlert) {
  // Only the phase is set, with no update running, so the refusals below must come from the alert
  // being on screen.
  ws_->wheel.run.alert.phase = wheel_fix::Phase::NeedsConfirm;
  ASSERT_FALSE(ws_->wheel.run.update);
  EXPECT_TRUE(ws_->any_window_open());
  EXPECT_FALSE(ws_->open_prompts());
  ask_settings(*ws_);
  EXPECT_FALSE(ws_->dialog);
  // Hiding the alert is enough to let the same call through, which shows that nothing else was in
  // the way.
  ws_->wheel.run.alert.phase = wheel_fix::Phase::Hidden;
  EXPECT_TRUE(ws_->open_prompts());
}

// A shortcut or the notch asking for Settings while the library is open
// opens nothing over it.
TEST_F(PromptLibraryFrame, SettingsDoNotOpenOverIt) {
  ASSERT_TRUE(ws_->open_prompts());
  ask_settings(*ws_);
  ask_settings(*ws_, settings_dialog::SettingsPage::Notch);
  EXPECT_FALSE(ws_->dialog);
  act(ActionKind::Close);
  // The same request now opens the dialog, so it was the open library that held it back.
  ask_settings(*ws_);
  EXPECT_TRUE(ws_->dialog);
}

TEST_F(PromptLibraryFrame, SaveAsPromptTakesTheNewestMessageOfThePerson) {
  // The session menu's "Save as prompt", before the session has a conversation id.
  ws_->handle_sidebar(sidebar::ExtractPrompts{A});
  ASSERT_TRUE(ws_->any_window_open());
  // The window opens even when there is nothing to read, so that the reason can be shown in it.
  EXPECT_EQ(window().error, "This agent has no transcript that tarnwick can read.");
  act(ActionKind::Close);
  ASSERT_TRUE(ws_->env);
  ws_->store.state.sessions[0].agent_session_id = "conv-1";
  const auto& s = ws_->store.state.sessions[0];
  // Written where the transcript job will look for this session: under the environment's projects
  // folder, by the session's own working folder and the id given above.
  write_file(tarnwick_core::metrics::claude::transcript_path_in(ws_->env->claude_projects, s.cwd, "conv-1"),
             R"({"type":"user","message":{"role":"user","content":"make the page faster"}})"
             "\n");
  ws_->save_as_prompt(s.id);
  // An error ends the wait as well, so a failed job shows at once in the checks below instead of
  // after 30 seconds.
  ASSERT_TRUE(until_true([&] { return !window().body.empty() || window().error; }));
  EXPECT_EQ(window().body, "make the page faster");
  // The message arrives as a new draft with no title and no selection, so saving it would create a
  // prompt and not change an existing one.
  EXPECT_FALSE(window().selected);
  EXPECT_TRUE(window().title.empty());
}

TEST_F(PromptLibraryFrame, ExportAndImportGoThroughThePicker) {
  ASSERT_TRUE(ws_->open_prompts());
  window().title = "Plan";
  window().body = "make a plan";
  act(ActionKind::Save);
  ASSERT_TRUE(until_true([&] { return window().selected.has_value(); }));
  const fs::path out = tmp_.path() / "exported.md";
  stub_zenity(out);
  act(ActionKind::Export);
  // Several steps lie behind this wait: the picker's script has to end, its path has to become an
  // export job, and that job's answer has to come back as the notice.
  ASSERT_TRUE(until_true([&] { return window().notice && window().notice->starts_with("Exported"); }))
      << window().error.value_or("");
  EXPECT_EQ(*window().notice, "Exported to " + out.string() + ".");
  EXPECT_EQ(read_file(out), read_file(prompts_dir() / "plan.md"));
  // The same destination again: the store refuses to write over it.
  act(ActionKind::Export);
  ASSERT_TRUE(until_true([&] { return window().error.has_value(); }));
  EXPECT_NE(window().error->find("already exists"), std::string::npos) << *window().error;
  // The same path now answers the open picker. The file's heading gives the id "plan", which is
  // taken, so the copy becomes "plan-2" and is selected. This success also clears the error left
  // by the refused export.
  stub_zenity(out);
  act(ActionKind::Import);
  ASSERT_TRUE(until_true([&] { return window().selected == "plan-2"; })) << window().error.value_or("");
  EXPECT_FALSE(window().error);
  EXPECT_EQ(window().prompts.size(), 2u);
}

TEST_F(PromptLibraryFrame, ExportWithNothingSelectedOpensNoPicker) {
  // If a picker were opened it would answer with this path and an export could follow, so the
  // missing file is the sign that none did.
  stub_zenity(tmp_.path() / "never.md");
  ASSERT_TRUE(ws_->open_prompts());
  frame();
  act(ActionKind::Export);
  // An absence cannot be waited for, so a fixed number of frames gives a wrongly started picker
  // the chance to show itself.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_FALSE(fs::exists(tmp_.path() / "never.md"));
  EXPECT_FALSE(window().notice);
}

TEST_F(PromptLibraryFrame, InsertPastesIntoTheSelectedSessionsPane) {
  ASSERT_TRUE(ws_->open_prompts());
  window().body = "echo hi\r\n\r\n";
  act(ActionKind::Insert);  // no session selected: nothing happens
  EXPECT_TRUE(ws_->any_window_open());
  // The tmux session must bear the name the Workspace derives from A, so that selecting A attaches
  // to this pane. It runs cat, so pasted text appears on its screen and no command is started by
  // it.
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "cat"}));
  ws_->select_session(A);
  ASSERT_TRUE(until_true([&] { return !ws_->opening(A); }));
  ASSERT_TRUE(ws_->pane_attached(A)) << ws_->open_errors[A];
  // A line end inside the body is not cut by insert_text. For this pane such a body is refused:
  // the error is set and the window stays open with the text.
  window().body = "first\nsecond";
  act(ActionKind::Insert);
  EXPECT_TRUE(ws_->any_window_open());
  ASSERT_TRUE(window().error);
  // The line ends at the end are cut first, which leaves a single line. That is pasted, and the
  // library closes.
  window().body = "pasted text\r\n\r\n";
  act(ActionKind::Insert);
  EXPECT_FALSE(ws_->any_window_open());
  std::string screen;
  EXPECT_TRUE(until_true([&] {
    platform::process::Command c;
    // Asks tmux itself what the pane shows. -L names the server socket, -f /dev/null keeps the
    // user's configuration out, and TMUX is unset so that a tmux around the test run has no
    // influence.
    c.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null", "capture-pane", "-p", "-t", name};
    c.env_unset = {"TMUX"};
    c.timeout = std::chrono::seconds(10);
    auto r = platform::process::run(c);
    // Kept outside the lambda so that a timeout prints the last screen, or the reason tmux could
    // not be run.
    screen = r ? r->out + r->err : r.error().text();
    return r && r->out.find("pasted text") != std::string::npos;
  })) << screen;
}

}  // namespace
}  // namespace tarnwick::app
