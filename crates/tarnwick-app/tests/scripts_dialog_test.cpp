/*
 * Checks how a project's script file is loaded, approved and overridden in the scripts dialog. A
 * RepoLoad holds the outcome of reading the file, and the approval line and buttons follow from it
 * and the approved hash. Separately, save_event turns the edited stages into an override or an
 * error. Loading runs as a job, so its state changes only as the caller polls.
 */
#include <tarnwick_app/session/scripts_dialog.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <platform/sha256.hpp>

#include "imgui_headless.hpp"

namespace {

using namespace tarnwick::scripts_dialog;
namespace fs = std::filesystem;

// A load that has already finished, with a chosen hash, so approval can be tested without touching
// the disk.
RepoLoad loaded(const std::string& hash) {
  scripts::RepoFile f;
  f.scripts.setup = {"make"};
  f.hash = hash;
  return RepoLoad::with_state("p", f);
}

TEST(ScriptsDialog, ApprovalLineAndButtons) {
  std::optional<std::string> none;
  auto no_file = RepoLoad::with_state("p", RepoLoad::NoFile{});
  EXPECT_EQ(approval_line(no_file, none), "The project has no .tarnwick/config.json.");
  EXPECT_FALSE(approve_enabled(no_file, none));
  // An approval can be withdrawn even when the file is gone.
  EXPECT_TRUE(withdraw_enabled(no_file, std::string("h")));
  auto l = loaded("h");
  EXPECT_EQ(approval_line(l, none), ".tarnwick/config.json is not approved: its scripts do not run.");
  EXPECT_TRUE(approve_enabled(l, none));
  EXPECT_FALSE(withdraw_enabled(l, none));
  EXPECT_EQ(approval_line(l, std::string("h")), "You approved this version of .tarnwick/config.json: its scripts run.");
  EXPECT_FALSE(approve_enabled(l, std::string("h")));
  // Approval belongs to one hash: after the file changes, the older approval no longer counts and
  // can be given anew.
  EXPECT_TRUE(approve_enabled(l, std::string("older")));
  auto failed = RepoLoad::with_state("p", RepoLoad::Failed{"Error: x"});
  EXPECT_EQ(approval_line(failed, none), "Error: x");
  EXPECT_FALSE(approve_enabled(failed, none));
}

TEST(ScriptsDialog, StagesConvertToAnOverride) {
  ScriptsDialog d{RepoLoad::with_state("p", RepoLoad::NoFile{}), "p", "App", {}, {}, {}, {}};
  auto s = save_event(d);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->scripts);
  // An own but empty list differs from no override: setup is saved as an empty list, while the
  // untouched run stays unset.
  d.setup = field_from(std::vector<std::string>{});
  EXPECT_TRUE(d.setup.own);
  s = save_event(d);
  ASSERT_TRUE(s && s->scripts);
  EXPECT_EQ(s->scripts->setup, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_FALSE(s->scripts->run);
  // Lines are trimmed, the carriage return included, and blank ones dropped, so five lines leave
  // two commands.
  d.run = FieldEdit{"  make run  \r\n\n   \nnpm test\n", true};
  s = save_event(d);
  EXPECT_EQ(s->scripts->run, std::optional<std::vector<std::string>>(std::vector<std::string>{"make run", "npm test"}));
  // A tab inside a command cannot be trimmed away, so the whole save is refused.
  d.run.text = "a\tb";
  auto bad = save_event(d);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Error: a script command must be one non-empty line without control characters: \"a\\tb\"");
}

TEST(ScriptsDialog, LoadReadsTheFileOnAJob) {
  fs::path dir = fs::temp_directory_path() / ("tw-scripts-dialog-" + std::to_string(::getpid()));
  fs::create_directories(dir / ".tarnwick");
  std::ofstream(dir / ".tarnwick/config.json") << R"({"run":["serve"]})";
  auto load = RepoLoad::spawn("p", dir);
  // Gives the job up to 500 polls 10 ms apart, about five seconds, so a stuck load fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && std::holds_alternative<RepoLoad::Loading>(load.state()); ++i) {
    load.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(load.file(), nullptr);
  EXPECT_EQ(load.file()->scripts.run, std::vector<std::string>{"serve"});
  // The hash covers the file's exact text, so even a change of spacing asks for a new approval.
  EXPECT_EQ(load.file()->hash, platform::sha256::hex(R"({"run":["serve"]})"));
  // A folder that does not exist counts as having no file, not as a failed read.
  auto missing = RepoLoad::spawn("q", dir / "none");
  for (int i = 0; i < 500 && std::holds_alternative<RepoLoad::Loading>(missing.state()); ++i) {
    missing.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::holds_alternative<RepoLoad::NoFile>(missing.state()));
  fs::remove_all(dir);
}

TEST(ScriptsDialog, DrawsHeadless) {
  tw_test::HeadlessImGui ui;
  ScriptsDialog d{loaded("h"), "p", "App", field_from(std::vector<std::string>{"x"}), {}, {}, {}};
  std::optional<ScriptsEvent> event;
  for (int i = 0; i < 3; ++i) ui.frame(1.0f / 60, [&] { event = show(d, std::nullopt); });
  EXPECT_FALSE(event);
}

}  // namespace
