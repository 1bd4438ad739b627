// The agent-facing executable that launches write into agents' files, and
// the modes a build leaves out. The whole test program gets a stand-in
// `tarnwick` (one that blocks everything, as a floor that failed would) in
// TARNWICK_EXE, since no `tarnwick` is built beside it.

#include <tarnwick_core/agent/agent_exe.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "hook_test_util.hpp"
#include <tarnwick_core/lang/lang.hpp>

namespace {

namespace fs = std::filesystem;
namespace ae = tarnwick_core::agent_exe;

// Runs before the first test. The script lives in a member folder, so it exists as long as the
// environment object does, which is the whole test run.
class StandInTarnwick : public ::testing::Environment {
 public:
  void SetUp() override {
    // A value given from outside wins; an empty one counts as unset.
    if (const char* set = std::getenv("TARNWICK_EXE"); set && *set) return;
    fs::path exe = dir_.path / "tarnwick";
    // The execute bit has to follow, as path() refuses a file without it.
    hook_test::write(exe, "#!/bin/sh\necho 'tarnwick stand-in' >&2\nexit 2\n");
    ::chmod(exe.c_str(), 0755);
    ::setenv("TARNWICK_EXE", exe.c_str(), 1);
  }

 private:
  hook_test::TempDir dir_;
};

// The variable exists only so that the call runs during static initialisation, before main starts
// the tests. GoogleTest owns the object and deletes it.
const auto* const STAND_IN = ::testing::AddGlobalTestEnvironment(new StandInTarnwick);

// Sets TARNWICK_EXE for one scope and puts the earlier value back.
class ExeVar {
 public:
  explicit ExeVar(const char* value) {
    // Copied into a string at once, because setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TARNWICK_EXE")) old_ = old;
    if (value) ::setenv("TARNWICK_EXE", value, 1);
    else ::unsetenv("TARNWICK_EXE");
  }
  ~ExeVar() {
    if (old_) ::setenv("TARNWICK_EXE", old_->c_str(), 1);
    else ::unsetenv("TARNWICK_EXE");
  }

 private:
  // Empty means the variable was not set, which is restored as unset and not as an empty value.
  std::optional<std::string> old_;
};

TEST(AgentExe, TheOverrideWinsWhenItCanRun) {
  ExeVar var("/bin/true");
  EXPECT_EQ(ae::path().value_or(""), "/bin/true");
}

TEST(AgentExe, WithoutTheOverrideItIsTarnwickBesideTheRunningProgram) {
  ExeVar var(nullptr);
  fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "tarnwick";
  auto found = ae::path();
  // Both outcomes are valid, depending on whether a tarnwick was built next to the test program.
  // If not, the error must name the place that was tried.
  if (fs::exists(beside)) {
    EXPECT_EQ(found.value_or(""), beside.string());
  } else {
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find(beside.string()), std::string::npos) << found.error();
  }
}

TEST(AgentExe, AProgramThatCannotRunIsRefusedWithItsPath) {
  hook_test::TempDir dir;
  hook_test::write(dir.path / "plain", "not a program");
  fs::create_directories(dir.path / "folder");
  // The messages are compared word for word, so the language is fixed.
  tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
  struct Case {
    fs::path exe;
    std::string why;
  };
  // The folder case matters because folders normally carry execute bits, so a permission check
  // alone would let one through.
  for (const Case& c : {Case{dir.path / "missing", "No such file or directory"}, Case{dir.path / "plain", "Permission denied"},
                        Case{dir.path / "folder", "not a file"}}) {
    ExeVar var(c.exe.c_str());
    auto found = ae::path();
    ASSERT_FALSE(found) << c.exe;
    EXPECT_EQ(found.error(), "the agent program " + c.exe.string() + " cannot be run (" + c.why +
                                 "); build it beside Tarnwick or set TARNWICK_EXE");
  }
  // 0xFF is not valid UTF-8, so the path is refused for its spelling, and the message shows U+FFFD
  // in place of the byte.
  ExeVar bad("/tmp/\xff");
  EXPECT_EQ(ae::path().error(), "the agent program's path is not UTF-8: /tmp/\xEF\xBF\xBD");
}

TEST(AgentExe, ModesAndWhatALaunchLeavesOut) {
  tarnwick_core::lang::OverrideGuard english(tarnwick_core::lang::Lang::En);
  EXPECT_TRUE(ae::built(ae::Mode::Hook));
  EXPECT_TRUE(ae::built(ae::Mode::DangerHook));
  EXPECT_EQ(ae::mode_name(ae::Mode::DangerHook), "danger-hook");
  EXPECT_EQ(ae::not_built_notice(ae::Mode::Control),
            "`tarnwick control` is not available in this build: the agent gets no desktop control (MCP server "
            "`tarnwick-control`).");
  EXPECT_EQ(ae::not_built_log(ae::Mode::Kb),
            "`tarnwick kb` is not available in this build: the agent gets no knowledge-base rule or `tarnwick kb` "
            "commands");
  tarnwick_core::control::ControlSet all{true, true, true, true};
  // With the mode marked as not built, offered() clears the fourth flag and keeps the other three.
  ae::set_built_for_tests(ae::Mode::Control, false);
  EXPECT_EQ(ae::offered(all), (tarnwick_core::control::ControlSet{true, true, true, false}));
  ae::set_built_for_tests(ae::Mode::Control, true);
  EXPECT_EQ(ae::offered(all), all);
  // Clearing the override matters because it outlasts this test: later ones would see the forced
  // value and not that of the build.
  ae::set_built_for_tests(ae::Mode::Control, std::nullopt);
  EXPECT_TRUE(ae::built(ae::Mode::Control));
}

}  // namespace
