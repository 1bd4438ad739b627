// The share, link and import windows' own rules: the proposed file name and
// the chosen path, expiry texts, turn labels, the import window's states
// and its view of a long conversation, the link field's prefill; and each
// window drawn in headless frames.

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>

#include <tarnwick_app/share/import_dialog.hpp>
#include <tarnwick_app/share/link_dialog.hpp>
#include <tarnwick_app/share/share_dialog.hpp>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"

namespace {

namespace sd = tarnwick::share_dialog;
namespace id = tarnwick::import_dialog;
namespace ld = tarnwick::link_dialog;
using tarnwick_core::handoff::Role;
using tarnwick_core::handoff::Turn;

TEST(ShareDialog, FileNamesAndChosenPaths) {
  // Slash, backslash and colon each become a hyphen and the blanks around a title are trimmed. A
  // title of blanks alone leaves nothing, so the name falls back to "session".
  EXPECT_EQ(sd::export_file_name("a/b:c"), "a-b-c.tarnwick");
  EXPECT_EQ(sd::export_file_name("a\\b"), "a-b.tarnwick");
  EXPECT_EQ(sd::export_file_name("   "), "session.tarnwick");
  EXPECT_EQ(sd::export_file_name("  Login  "), "Login.tarnwick");
  // The flag tells whether the chosen path already had the ending and was left as it is. The match
  // is case-sensitive and another ending is kept, so out.zip becomes out.zip.tarnwick with the
  // flag false.
  EXPECT_EQ(sd::export_target("/x/out"), (std::pair<std::filesystem::path, bool>{"/x/out.tarnwick", false}));
  EXPECT_EQ(sd::export_target("/x/out.tarnwick"), (std::pair<std::filesystem::path, bool>{"/x/out.tarnwick", true}));
  EXPECT_EQ(sd::export_target("/x/out.TARNWICK"), (std::pair<std::filesystem::path, bool>{"/x/out.TARNWICK.tarnwick", false}));
  EXPECT_EQ(sd::export_target("/x/out.zip"), (std::pair<std::filesystem::path, bool>{"/x/out.zip.tarnwick", false}));
}

TEST(ShareDialog, ExpiryTurnLabelsAndTheSecretLine) {
  // The arguments are the expiry and the present, in seconds. Whole days are counted downwards: 36
  // hours are a day and a half and read as 1 day. An expiry already past, 10 against 1000, reads
  // as less than a day and not as a negative count.
  EXPECT_EQ(sd::expiry_text(1000 + 3600, 1000), "Expires in less than a day");
  EXPECT_EQ(sd::expiry_text(1000 + 36 * 3600, 1000), "Expires in 1 day");
  EXPECT_EQ(sd::expiry_text(1000 + 7 * 86400, 1000), "Expires in 7 days");
  EXPECT_EQ(sd::expiry_text(10, 1000), "Expires in less than a day");
  // The index counts from 0 and the label from 1. Only the turn's first line is shown, without the
  // blanks around it or the carriage return before the line break.
  EXPECT_EQ(sd::row_label({Role::User, "  first line  \r\nsecond"}, 0, false), "1. Person: first line");
  // One character over the limit: 71 are cut to 70 and an ellipsis, while the 70 further down stay
  // whole. The true flag puts the warning sign in front.
  const std::string long_line(71, 'x');
  EXPECT_EQ(sd::row_label({Role::Agent, long_line}, 4, true), "⚠ 5. Agent: " + std::string(70, 'x') + "…");
  EXPECT_EQ(sd::row_label({Role::Agent, std::string(70, 'x')}, 0, false), "1. Agent: " + std::string(70, 'x'));
  using K = sd::SecretKind;
  EXPECT_FALSE(sd::secrets_line({{}, {}}));
  // The number counts turns, not secrets: of these three turns the first and the last have a list
  // that is not empty, so it says 2. When every list is empty there is no line at all.
  EXPECT_EQ(sd::secrets_line({{K::Jwt}, {}, {K::AwsAccessKey}}),
            "⚠ 2 turns look like they hold secrets. Review them before you export. The scan does not find every secret.");
}

TEST(ShareDialog, TheWindowsOwnActions) {
  // One window goes through all the steps below, and each starts from what the last one left, so
  // their order matters.
  auto w = sd::fresh("S", "c", tarnwick_core::model::Agent::ClaudeCode);
  w.turns = {{Role::User, "a"}, {Role::Agent, "ghp_" + std::string(36, 'a')}};
  // This list runs parallel to the turns, one entry for each. Deleting a turn has to remove its
  // entry too, or the warnings would move to the wrong turns; the two size checks below hold that.
  w.secrets = {{}, {sd::SecretKind::GitHubToken}};
  w.loaded = true;
  w.code = std::string("note");
  EXPECT_FALSE(w.export_request("/x", false)->git);
  sd::act(w, {.kind = sd::ShareAction::Kind::IncludeCode, .flag = true});
  EXPECT_FALSE(w.include_code);  // a note: the code cannot travel
  sd::act(w, {.kind = sd::ShareAction::Kind::Select, .index = 1});
  w.editor = "removed the token";
  // An edit not yet applied blocks the export, so the text sent cannot differ from the text in the
  // editor. Revert puts the turn's own text back, and the window is no longer dirty.
  EXPECT_FALSE(w.can_export(false));
  sd::act(w, {.kind = sd::ShareAction::Kind::Revert});
  EXPECT_FALSE(w.dirty());
  w.editor = "removed the token";
  sd::act(w, {.kind = sd::ShareAction::Kind::Apply});
  // The applied text holds no token any more, so the turn's warning goes with it.
  EXPECT_TRUE(w.secrets[1].empty());
  // This acts on the selected turn and clears the selection, which is why another turn has to be
  // selected before the second deletion.
  sd::act(w, {.kind = sd::ShareAction::Kind::DeleteTurn});
  EXPECT_EQ(w.turns.size(), 1u);
  EXPECT_EQ(w.secrets.size(), 1u);
  EXPECT_FALSE(w.selected);
  sd::act(w, {.kind = sd::ShareAction::Kind::Select, .index = 0});
  sd::act(w, {.kind = sd::ShareAction::Kind::DeleteTurn});
  EXPECT_FALSE(w.can_export(false));  // no turns left
  // A failed link job shows the relay's message, a success clears it.
  tarnwick::link_loader::LinkJobError e{.kind = tarnwick::link_loader::LinkJobErrorKind::Relay};
  e.relay.kind = tarnwick_core::share::relay::RelayErrorKind::RateLimited;
  sd::apply_link(w, std::unexpected(e));
  EXPECT_EQ(w.links.link_error,
            "This network created too many links in the last hour, so try again later or use Export.");
  sd::apply_link(w, tarnwick::link_loader::Outcome(tarnwick::link_loader::Listed{{{"id", "n", 1, 99, "t"}}}));
  EXPECT_FALSE(w.links.link_error);
  ASSERT_EQ(w.links.entries.size(), 1u);
  // Of the five listed values the window keeps three: the id, the name and 99, the expiry.
  EXPECT_EQ(w.links.entries[0], (sd::LinkEntry{"id", "n", 99}));
}

TEST(ImportDialog, StatesAndTheContextView) {
  id::ImportWindow w;
  // A new window is closed, and a failure that reaches a closed window does not open it.
  w.fail("dropped");
  EXPECT_TRUE(w.closed());
  w.state = id::Loading{};
  auto package = std::make_shared<tarnwick::import_loader::Inspected>();
  w.inspected({{"p1"}, package});
  // This pointer looks into the variant, so it holds only while the state stays Ready. The failure
  // further down must therefore set the error inside Ready and not replace the state, or the
  // checks after it would read a destroyed object.
  auto* ready = std::get_if<id::Ready>(&w.state);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->selected, "p1");
  auto started = w.start_import();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->second, "p1");
  EXPECT_FALSE(w.start_import());  // one import at a time
  // A failed import clears the importing mark and leaves the project chosen, so the window stays
  // ready for another try.
  w.fail("no base commit");
  EXPECT_FALSE(ready->importing);
  EXPECT_EQ(ready->error, "no base commit");
  w.inspected({{}, package});  // not loading: dropped
  EXPECT_EQ(std::get<id::Ready>(w.state).selected, "p1");
  id::ImportWindow two;
  two.state = id::Loading{};
  two.inspected({{"p1", "p2"}, package});
  // With one project the choice is made for the user, as with p1 above; with two it is left open.
  EXPECT_FALSE(std::get<id::Ready>(two.state).selected);
  // 70,000 bytes with a two-byte character across the cut.
  std::string context(65535, 'a');
  // The character takes bytes 65535 and 65536, counted from 0, so a cut at 64 KiB (65536 bytes)
  // would split it. The view steps back to 65535 bytes and stays valid UTF-8.
  context += "\xc3\xa9";
  context += std::string(70000 - context.size(), 'b');
  auto [shown, note] = id::context_view(context);
  EXPECT_EQ(shown.size(), 65535u);
  // Sizes are rounded up: 70000 / 1024 is about 68.4 and shows as 69 KiB.
  EXPECT_EQ(note, "The view shows the first 64 KiB of 69 KiB. The import uses the whole file.");
  EXPECT_FALSE(id::context_view("short").second);
  EXPECT_EQ(id::project_hint(true, 1), "tarnwick chose the project with the git remote of the package.");
  EXPECT_EQ(id::project_hint(false, 0), "The package has no code. Choose the project where the session runs.");
}

TEST(LinkDialog, TheClipboardFillsTheFieldOnlyWithALink) {
  // A host left in the environment must not decide which links count here.
  unsetenv("TARNWICK_SHARE_HOST");
  const std::string link = "https://share.tarnwick.app/s/AAECAwQFBgcICQoLDA0ODw#q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s";
  EXPECT_EQ(ld::prefill("  " + link + "\n"), link);
  EXPECT_EQ(ld::prefill("hello"), "");
  EXPECT_EQ(ld::prefill(""), "");
}

TEST(ShareWindows, EachIsDrawnInHeadlessFrames) {
  // Declared first, so that the ImGui context outlives the windows drawn in it.
  tw_test::HeadlessImGui gui;
  auto w = sd::fresh("S", "c", tarnwick_core::model::Agent::ClaudeCode);
  w.loaded = true;
  w.turns = {{Role::User, "a"}};
  w.secrets = {{sd::SecretKind::Jwt}};
  w.selected = 0;
  w.editor = "a";
  w.links.entries = {{"id", "n", 99}};
  ld::LinkWindow link{.text = "word", .error = std::string("failed"), .open = true};
  id::ImportWindow import;
  import.state = id::Failed{"bad"};
  // What each shows once laid out: the secret found and the links of the
  // share window, the link window's error, the import's failure.
  const auto shows = [](std::initializer_list<const char*> texts) {
    for (const char* text : texts) EXPECT_TRUE(tw_test::drew(text)) << text << " in:\n" << tw_test::drawn_text();
  };
  // Here the three windows take turns, one to a frame, so each is missing from the two frames
  // between its own. Only the returned actions are checked: nobody clicks, so none may report one.
  for (int i = 0; i < 3; ++i) {
    gui.frame(1.0f / 60, [&] {
      EXPECT_FALSE(w.show(sd::ShowInputs{.width = 900, .column_height = 200, .blocker = std::string("wait")}));
    });
    gui.frame(1.0f / 60, [&] { EXPECT_EQ(link.show(false, std::nullopt), ld::LinkAction::None); });
    gui.frame(1.0f / 60, [&] { EXPECT_EQ(import.show({}, false, 700, 200), id::ImportAction::Stay); });
  }
  // Then each in three frames in a row: a modal opened again is laid out in
  // its first frame and drawn from the next.
  for (int i = 0; i < 3; ++i)
    gui.frame(1.0f / 60, [&] {
      EXPECT_FALSE(w.show(sd::ShowInputs{.width = 900, .column_height = 200, .blocker = std::string("wait")}));
    });
  // The texts are checked right after the window's own three frames, before another window is
  // drawn in its place.
  shows({"JWT", "My links", "Delete link", "Create link", "Close"});
  for (int i = 0; i < 3; ++i) gui.frame(1.0f / 60, [&] { EXPECT_EQ(link.show(false, std::nullopt), ld::LinkAction::None); });
  shows({"failed"});
  for (int i = 0; i < 3; ++i) gui.frame(1.0f / 60, [&] { EXPECT_EQ(import.show({}, false, 700, 200), id::ImportAction::Stay); });
  shows({"bad"});
}

}  // namespace
