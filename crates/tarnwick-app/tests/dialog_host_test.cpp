// The dialog host in headless ImGui frames against a real store: the close
// rule of every variant (Escape, the backdrop, a busy dialog), the one-dialog
// rule of the openers, a dialog that a closing one opens staying open, the
// palette's keys and actions, and the force-reload, room and rename
// dialogs with their refusals and failed writes.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
using K = Dialog::Kind;

// Indices into ImGui's KeysDown array, which SetUp ties to ImGui's own keys through KeyMap. They
// must differ from each other and lie inside the array; the numbers mean nothing else.
constexpr int ESCAPE = 300, UP = 301, DOWN = 302, ENTER = 303;

// Drives dialogs by writing raw input into ImGuiIO and running frames, because ImGui recognises a
// press or a click from the change between one frame and the next. The helpers draw the workspace
// by default and take a draw function when a test makes its own window.
class DialogHost : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = ESCAPE;
    io.KeyMap[ImGuiKey_UpArrow] = UP;
    io.KeyMap[ImGuiKey_DownArrow] = DOWN;
    io.KeyMap[ImGuiKey_Enter] = ENTER;
  }
  // One frame with `keys` held down (pressed in this frame), released after
  // it; the frames are the Workspace's unless `draw` makes them.
  void press(std::vector<int> keys, const std::function<void()>& draw = nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    for (int k : keys) io.KeysDown[k] = true;
    draw ? draw() : frame();
    // The release gets a frame of its own. Without it a second press of the same key would look
    // like one key held down, and no new press would be seen.
    for (int k : keys) io.KeysDown[k] = false;
    draw ? draw() : frame();
  }
  // A click of the primary button at a point of the window.
  void click(ImVec2 at, const std::function<void()>& draw = nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    // The pointer moves one frame before the button goes down, so ImGui already knows what is
    // hovered when the press arrives.
    draw ? draw() : frame();
    io.MouseDown[0] = true;
    draw ? draw() : frame();
    io.MouseDown[0] = false;
    draw ? draw() : frame();
  }
  // Queues the text byte by byte, each byte as one character, so it suits ASCII only: a multi-byte
  // UTF-8 character would arrive as several wrong ones. The one frame afterwards hands the queue
  // to whichever text field is active.
  void type(const std::string& text) {
    for (char c : text) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
    frame();
  }
  // False for an empty slot as well as for another variant. Tests assert it before std::get, which
  // throws when the variant holds a different dialog.
  bool open_kind(K kind) const { return ws_->dialog && ws_->dialog->kind() == kind; }
};

// Row i must describe the kind whose enum value is i, so a kind inserted in the middle needs its
// row at the same place. The fixed count makes a new kind fail here until this test is updated
// too.
TEST(DialogTable, RowsFollowTheVariantOrder) {
  for (std::size_t i = 0; i < DIALOGS.size(); ++i) EXPECT_EQ(std::size_t(DIALOGS[i].kind), i);
  EXPECT_EQ(DIALOGS.size(), 25u);
}

TEST_F(DialogHost, EscapeAndTheBackdropActAsCancelUnlessTheDialogIgnoresThem) {
  struct Case {
    const char* name;
    // A factory and not a ready dialog, because each case runs twice, once for Escape and once for
    // the backdrop, and each run needs a fresh one.
    std::function<Dialog()> make;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"delete", [] { return Dialog(DeleteDialog{.id = A, .name = "x"}); }, true},
      {"force reload", [] { return Dialog(ForceReloadDialog{.id = A, .name = "x"}); }, true},
      {"rename", [] { return Dialog(RenameDialog{.id = A, .name = "x"}); }, true},
      {"room", [] { return Dialog(RoomDialog{.project_id = "p1"}); }, true},
      {"onboarding", [] { return Dialog(OnboardingDialog{}); }, true},
      {"settings", [] { return Dialog(SettingsDialog{}); }, true},
      {"build cache", [] { return Dialog(BuildCacheDialog{build_cache_dialog::Ready{}}); }, true},
      {"resume", [] { return Dialog(ResumePickerDialog{.picker = {.project_id = "p1"}}); }, true},
      {"model", [] { return Dialog(model_dialog::DialogState{.session_id = A, .label = "Claude Code"}); }, true},
      {"mode chooser", [] { return Dialog(ModeChooserDialog{}); }, false},
      {"cloud login", [] { return Dialog(CloudLoginDialog{.host_id = "h"}); }, false},
      {"resume while creating", [] { return Dialog(ResumePickerDialog{.picker = {.project_id = "p1", .creating = true}}); }, false},
      {"guided", [] { return Dialog(guided_new::GuidedNewForm{}); }, true},
      {"guided while creating", [] {
         // The form counts as creating while its job runs, so the job only has to outlast the few
         // frames of the case; its result is an error and creates nothing. If the spawn failed,
         // the form would equal the plain guided one above, which closes, and the case would fail.
         guided_new::GuidedNewForm form;
         auto job = platform::window::task::Task<std::expected<guided_new::Guided, std::string>>::spawn("guided", [] {
           std::this_thread::sleep_for(std::chrono::milliseconds(500));  // longer than the case's frames
           return std::expected<guided_new::Guided, std::string>(std::unexpected("stopped"));
         });
         if (job) form.job = std::move(*job);
         return Dialog(std::move(form));
       }, false},
  };
  for (const Case& c : cases) {
    for (bool escape : {true, false}) {
      ws_->dialog = c.make();
      // Draws the dialog once before any input, so the key or click meets a dialog that is already
      // on screen.
      frame();
      if (escape) press({ESCAPE});
      else click(ImVec2(3, 790));
      EXPECT_EQ(!ws_->dialog, c.closes) << c.name << (escape ? " (Escape)" : " (backdrop)");
      // Dialogs that ignore the input are still open here. Emptying the slot and drawing one frame
      // without a dialog keeps a case from leaking into the next.
      ws_->dialog.reset();
      frame();
    }
  }
}

// A drop-down list open over a dialog takes the Escape or the click on the
// backdrop that closes it, and the dialog stays open; the next one is the
// dialog's.
TEST_F(DialogHost, ADropDownListTakesTheEscapeOrClickThatClosesIt) {
  ImVec2 list_at;
  bool asked = false;  // in any frame since it was last cleared
  auto draw = [&] {
    // Draws a bare modal through the same begin_modal, close_requested and end_modal calls that
    // dialogs use, with a combo inside, so the rule is tested apart from any real dialog.
    imgui_.frame(0.016f, [&] {
      if (!begin_modal("##drop-down-test")) return;
      ImGui::SetNextItemWidth(200);
      if (ImGui::BeginCombo("##list", "one")) {
        ImGui::Selectable("one");
        ImGui::Selectable("two");
        ImGui::EndCombo();
      } else {
        // While the list is closed, the last item is the combo's box, so its centre is where a
        // click opens the list. An open list leaves the last recorded point in place.
        list_at = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                         (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
      }
      // Accumulates with |= because press draws two frames and click three, and the request may
      // show in any one of them; a plain assignment would keep only the last frame's answer.
      asked |= close_requested();
      end_modal();
    });
  };
  auto escape = [&] { press({ESCAPE}, draw); };
  const ImVec2 backdrop(3, 790);
  for (bool by_escape : {true, false}) {
    const char* how = by_escape ? "Escape" : "a click outside";
    // Drops the popups left from the previous round, so both rounds start alike and the stack
    // sizes checked below count only this round's popups.
    ImGui::GetCurrentContext()->OpenPopupStack.clear();
    draw();
    draw();
    click(list_at, draw);
    // Two open popups: the modal and the list on top of it. After the list closes, one remains,
    // the modal.
    ASSERT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 2) << "the list did not open";
    asked = false;
    by_escape ? escape() : click(backdrop, draw);
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1) << how << " left the list open";
    EXPECT_FALSE(asked) << how << " that closed the list also closed the dialog";
    // A few idle frames catch a close request that comes late, after the list has already gone.
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_FALSE(asked) << how;
    // The same gesture again, now with no list to take it, must reach the dialog. This also shows
    // that the earlier silence was not due to input that never arrived.
    by_escape ? escape() : click(backdrop, draw);
    EXPECT_TRUE(asked) << how << " with no list open";
  }
}

TEST_F(DialogHost, OpenersLeaveAnOpenDialogUntouched) {
  ws_->selected_id = A;
  ws_->statuses[A] = Status::Resumable;  // the room has a session to resume
  const std::vector<std::pair<const char*, std::function<void()>>> openers = {
      {"delete", [&] { ws_->ask_delete(A); }},
      {"force reload", [&] { ws_->ask_force_reload(); }},
      {"room", [&] { ws_->ask_room("p1", true); }},
      {"rename", [&] { ws_->ask_rename(A); }},
      {"model", [&] { ws_->ask_model(A); }},
      {"scripts", [&] { ws_->ask_scripts("p1"); }},
      // B has no status report yet: its agent may run, so the switch asks.
      {"switch", [&] { ws_->ask_switch(B, Agent::Codex, std::nullopt); }},
      {"new session", [&] { ws_->ask_new_session("p1"); }},
      {"palette", [&] { ws_->open_palette(); }},
  };
  for (const auto& [name, open] : openers) {
    // The kept dialog is for B with a name no opener would give. The rename opener asks for A, so
    // if it replaced the dialog the kind would still match and only the name would tell.
    ws_->dialog = RenameDialog{.id = B, .name = "kept"};
    open();
    ASSERT_TRUE(open_kind(K::Rename)) << name;
    EXPECT_EQ(std::get<RenameDialog>(*ws_->dialog).name, "kept") << name;
  }
  // Each opener on an empty slot opens its own variant.
  const std::vector<K> kinds = {K::Delete, K::ForceReload, K::Room, K::Rename, K::Model,
                                K::Scripts, K::SwitchAgent, K::NewSession, K::Palette};
  // Openers and kinds are paired by position, so an opener added to one list needs its kind at the
  // same index in the other.
  for (std::size_t i = 0; i < openers.size(); ++i) {
    ws_->dialog.reset();
    openers[i].second();
    EXPECT_TRUE(open_kind(kinds[i])) << openers[i].first;
  }
  // Missing targets open nothing.
  ws_->dialog.reset();
  ws_->ask_rename("nope");
  ws_->ask_room("nope", false);
  // The force reload takes no id and acts on the selected session, so its missing target is set up
  // through the selection.
  ws_->selected_id = "nope";
  ws_->ask_force_reload();
  EXPECT_FALSE(ws_->dialog);
}

TEST_F(DialogHost, TheCloudSendDialogOpensAndAClickAtItsFootCloses) {
  ws_->dialog = CloudSendDialog{.session_id = A};
  frame();
  // ImGui hashes a window's name from the "###" on, so the window is found whatever title is shown
  // before it.
  ImGuiWindow* modal = ImGui::FindWindowByName("###dialog-cloud-send");
  ASSERT_NE(modal, nullptr);
  EXPECT_TRUE(ws_->dialog);
  // The buttons are at the foot of its content; with no cloud host the
  // dialog can only be left.
  click(ImVec2(modal->Pos.x + 30, modal->Pos.y + modal->Size.y - ImGui::GetStyle().WindowPadding.y - 6));
  EXPECT_FALSE(ws_->dialog);
}

// A failed creation's text is git's output: long lines, a path. It wraps
// inside the form instead of widening the dialog past the window.
TEST_F(DialogHost, ALongCreationErrorWrapsInsideTheNewSessionForm) {
  ws_->ask_new_session("p1");
  // Several frames let the dialog settle at its own size, so the width recorded next is a fair
  // base for the comparison.
  for (int i = 0; i < 3; ++i) frame();
  ImGuiWindow* modal = ImGui::FindWindowByName("###new-session");
  ASSERT_NE(modal, nullptr);
  const float width = modal->Size.x;
  // Sets the error directly, without running a creation. The 120 x's hold no space, so the text
  // also covers a run far too long to be broken between words.
  std::get<new_session::NewSessionDialog>(*ws_->dialog).error =
      "Error: git -c core.fsmonitor=false -C /home/someone/app worktree add -b tarnwick/app-1c79-fe303504 failed (code 255): Preparing worktree (new branch 'tarnwick/app-1c79-fe303504')\n"
      "fatal: could not create leading directories of '/home/someone/.local/share/tarnwick/worktrees/" +
      std::string(120, 'x') + "': Permission denied";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_NEAR(modal->Size.x, width, 1.0f);
  EXPECT_TRUE(ws_->dialog);
}

TEST_F(DialogHost, ThePaletteRunsTheChosenEntryAndADialogItOpensStays) {
  ws_->selected_id = A;
  ws_->open_palette();
  ASSERT_TRUE(open_kind(K::Palette));
  // Draws the palette before typing, since characters reach the query only once its field is
  // active. The query check below confirms that they did.
  frame();
  frame();
  type("scripts");
  ASSERT_TRUE(open_kind(K::Palette));
  EXPECT_EQ(std::get<palette::Palette>(*ws_->dialog).query, "scripts");
  press({ENTER});
  // The palette closed and the scripts dialog its entry opened stays open.
  ASSERT_TRUE(open_kind(K::Scripts));
  EXPECT_EQ(std::get<scripts_dialog::ScriptsDialog>(*ws_->dialog).project_id, "p1");
}

TEST_F(DialogHost, PaletteKeysMoveTheHighlightAndEnterWithoutRowsDoesNothing) {
  ws_->open_palette();
  frame();
  frame();
  press({DOWN});
  // Listing DOWN twice sets the same flag twice, so this is one press. With the one before, the
  // highlight goes 0, 1, 2, and UP then brings it back to 1.
  press({DOWN, DOWN});
  EXPECT_EQ(std::get<palette::Palette>(*ws_->dialog).selected, 2u);
  press({UP});
  EXPECT_EQ(std::get<palette::Palette>(*ws_->dialog).selected, 1u);
  type("zzzz");
  EXPECT_EQ(std::get<palette::Palette>(*ws_->dialog).selected, 0u) << "typing goes back to the first row";
  // The query "zzzz" matches no entry, so the highlight stands at 0 with no row behind it. Enter
  // must neither run anything nor close the palette.
  press({ENTER});
  ASSERT_TRUE(open_kind(K::Palette));
  press({ESCAPE});
  EXPECT_FALSE(ws_->dialog);
  EXPECT_FALSE(ws_->app_command_request);
}

TEST_F(DialogHost, PaletteActionsOfEachKind) {
  ws_->selected_id = A;
  struct Case {
    const char* name;
    palette::PaletteAction action;
    std::function<bool()> done;
  };
  const std::vector<Case> cases = {
      {"command", menu::AppCommand::ShowPalette,
       [&] { return ws_->app_command_request == menu::AppCommand::ShowPalette; }},
      {"shortcut", shortcuts::Shortcut{shortcuts::Kind::Sidebar, 0}, [&] { return !ws_->sidebar_shown; }},
      {"session", palette::GoToSession{B}, [&] { return ws_->selected_id == B; }},
      {"scripts", palette::ProjectScripts{"p1"}, [&] { return open_kind(K::Scripts); }},
      {"run from another project's session", palette::RunProject{"p2"},
       [&] { return ws_->notice == "Select a session of the project first"; }},
  };
  // The cases share one workspace and run in order, so the selection moved to B by the session
  // case still holds for the last one, where the project to run is p2 and the selected session is
  // not in it.
  for (const Case& c : cases) {
    ws_->dialog.reset();
    ws_->apply_palette(c.action);
    EXPECT_TRUE(c.done()) << c.name;
  }
}

TEST_F(DialogHost, ForceReloadIsRefusedWhileTheSessionOpensAndElseRelaunches) {
  ws_->select_session(A);
  ws_->ask_force_reload();
  ASSERT_TRUE(open_kind(K::ForceReload));
  EXPECT_EQ(std::get<ForceReloadDialog>(*ws_->dialog).name, "session a");
  // Opening runs in the background and may already be over, so the refusal is checked only if it
  // is still going on. The dialog stays open either way and is confirmed once the opening has
  // ended.
  if (ws_->opening(A)) {
    ws_->apply_force_reload();
    ASSERT_TRUE(open_kind(K::ForceReload));
    EXPECT_EQ(std::get<ForceReloadDialog>(*ws_->dialog).error, "Wait for the session to finish opening.");
  }
  ASSERT_TRUE(until([&] { return !ws_->opening(A); }));
  ws_->apply_force_reload();
  EXPECT_FALSE(ws_->dialog);
  EXPECT_TRUE(ws_->opening(A)) << "the relaunch runs";
}

TEST_F(DialogHost, TheRoomResumesOrInterruptsTheProjectsSessions) {
  // Both sessions are resumable for the first room and have busy agents for the second, which is
  // why each text counts 2.
  for (const char* id : {A, B}) {
    ws_->statuses[id] = Status::Resumable;
    ws_->agent_states[id] = tarnwick_core::agent_state::AgentState::Busy;
  }
  ws_->ask_room("p1", true);
  ASSERT_TRUE(open_kind(K::Room));
  // Refers into the dialog slot, so it is valid only until the confirm below empties it.
  const RoomDialog& resume = std::get<RoomDialog>(*ws_->dialog);
  EXPECT_EQ(resume.text.title, "Resume the sessions of site?");
  EXPECT_EQ(resume.text.body, "2 sessions open and their agents start.");
  EXPECT_EQ(resume.text.confirm, "Confirm");
  ws_->apply_room_confirm();
  EXPECT_FALSE(ws_->dialog);
  EXPECT_TRUE(ws_->opening(A) && ws_->opening(B));
  // Sets the statuses by hand instead of waiting for the relaunches, so that the interrupting room
  // finds two open sessions with working agents.
  for (const char* id : {A, B}) ws_->statuses[id] = Status::Active;
  ws_->ask_room("p1", false);
  ASSERT_TRUE(open_kind(K::Room));
  EXPECT_EQ(std::get<RoomDialog>(*ws_->dialog).text.body,
            "tarnwick sends Escape to 2 working agents. The sessions stay open.");
}

TEST_F(DialogHost, RenameTrimsAndSavesAndAFailedWriteIsReported) {
  ws_->ask_rename(A);
  frame();
  auto& d = std::get<RenameDialog>(*ws_->dialog);
  EXPECT_EQ(d.name, "session a");
  d.name = "   ";
  ws_->apply_rename();
  ASSERT_TRUE(open_kind(K::Rename)) << "a blank name keeps the dialog";
  EXPECT_FALSE(std::get<RenameDialog>(*ws_->dialog).error);
  // Fetches the dialog again instead of using the earlier reference, which would dangle once a
  // rename succeeds and the slot is emptied.
  std::get<RenameDialog>(*ws_->dialog).name = "  api work  ";
  ws_->apply_rename();
  EXPECT_FALSE(ws_->dialog);
  const auto state = stored();
  auto it = std::find_if(state.sessions.begin(), state.sessions.end(), [](const auto& s) { return s.id == A; });
  ASSERT_NE(it, state.sessions.end());
  EXPECT_EQ(it->name, "api work");
  // A name typed by the user no longer counts as an automatic one.
  EXPECT_FALSE(it->name_auto);
  // The store cannot be written: the new name holds and the write's failure
  // is reported once the writer tried it.
  break_the_store();
  ws_->ask_rename(A);
  std::get<RenameDialog>(*ws_->dialog).name = "other";
  ws_->apply_rename();
  EXPECT_FALSE(ws_->dialog);
  // The change in memory is not rolled back when the write fails: the dialog closes at once and
  // the failure arrives later as a notice.
  EXPECT_EQ(ws_->store.session(A)->name, "other");
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  // Only the start is compared, because the rest of the notice depends on the error of the failed
  // write.
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

TEST_F(DialogHost, RenameWithEscapeOrCancelChangesNothing) {
  ws_->ask_rename(A);
  frame();
  type("x");
  press({ESCAPE});
  EXPECT_FALSE(ws_->dialog);
  // The typed text belongs to the dialog's own copy of the name, so leaving it drops the edit and
  // the store keeps the old name.
  EXPECT_EQ(ws_->store.session(A)->name, "session a");
}

TEST(Refusals, StoreJobsAndTheLocalCopy) {
  struct Case {
    StoreJobs jobs;
    std::optional<std::string> text;
  };
  const std::string wait = "Wait for the job in progress to finish.";
  // One flag at a time, then two together: with both a cloud job and a scheduled task, the general
  // text wins over the scheduled one. No flags give no refusal.
  for (const Case& c : {Case{{}, std::nullopt}, Case{{.switching = true}, wait}, Case{{.removing = true}, wait},
                        Case{{.importing = true}, wait}, Case{{.cloud = true}, wait},
                        Case{{.scheduled = true}, "Wait for the scheduled task to create its session."},
                        Case{{.cloud = true, .scheduled = true}, wait},
                        Case{{.debate_step = true}, "Wait for the debate to finish its current step."}}) {
    EXPECT_EQ(store_job_refusal(c.jobs), c.text);
  }
  // The first argument takes precedence: with both true the answer is to wait, and the cloud text
  // appears only when the first is false.
  EXPECT_EQ(local_copy_refusal(true, true), wait);
  EXPECT_EQ(local_copy_refusal(false, true), "Error: the session is in the cloud: bring it back first");
  EXPECT_EQ(local_copy_refusal(false, false), std::nullopt);
}

TEST_F(DialogHost, DeleteIsRefusedWhileAnotherRemovalRuns) {
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  ASSERT_FALSE(ws_->dialog);
  // The first removal runs in the background and the dialog closes without waiting for it. If it
  // has already ended there is nothing to refuse the second delete, so the test is skipped instead
  // of failing on timing.
  if (ws_->removals().empty()) GTEST_SKIP() << "the first removal ended before the second delete";
  ws_->ask_delete(B);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  ASSERT_TRUE(open_kind(K::Delete));
  EXPECT_EQ(std::get<DeleteDialog>(*ws_->dialog).error, "Wait for the job in progress to finish.");
  // The refusal leaves the second session in the store; only the dialog's error changes.
  EXPECT_TRUE(ws_->store.session(B));
}

}  // namespace
}  // namespace tarnwick::app
