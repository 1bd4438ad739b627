// The agents pane's installer rows, each in the real `pemma` under a private
// X server and through its window's own input: the row found by the
// sidebar's search, Install, the review box and Write; the installed row's
// Update and Write again; Remove and Write. The group, its buttons and the
// review box's Write are found by the texts the window shows, and the wheel
// brings a box that opens below the pane's end into view; the pane's last
// two groups and Claude Code's outdated install are led the same way. Each
// step is checked in the agent's own file in the test's home, and nothing
// is written before Write.
// Screenshots:
// build/screenshots/pemma-agent-row-*.png.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "SettingsPemma.hpp"

namespace {

using namespace pemma_test;

struct AgentRow {
  const char* title;
  const char* words;  // typed into the search field: the row's group comes first
  const char* file;   // under the home
  const char* mark;   // what an installed relay leaves in the file ("" : the file is the relay's own)
};

const AgentRow ROWS[] = {
    // Claude Code's group offers Install and Remove at all times: Install on
    // an installed relay is its update.
    {"Claude Code", "claude code hooks", ".claude/settings.json", "lk-hook"},
    {"Gemini CLI", "gemini cli hooks", ".gemini/settings.json", "--agent gemini"},
    {"Antigravity", "antigravity", ".gemini/config/hooks.json", "--agent antigravity"},
    {"Codex", "codex hooks", ".codex/hooks.json", "--agent codex"},
    {"Copilot CLI", "copilot cli hooks", ".copilot/hooks/pemma.json", "--agent copilot"},
    {"Muse Code", "muse code", ".config/muse/settings.json", "--agent muse"},
    {"OpenCode", "opencode", ".config/opencode/plugins/pemma.js", ""},
    {"Amp", "amp plug", ".config/amp/plugins/pemma.ts", ""},
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/// The screenshots of a group's step, without ".png": "pemma-agent-row-plan-usage-install".
std::string shotStem(const char* title, const std::string& step) {
  std::string name = "pemma-agent-row-";
  for (const char* c = title; *c; ++c) name += *c == ' ' ? '-' : char(std::tolower(*c));
  return name + "-" + step;
}

std::string shotName(const char* title, const std::string& step) { return shotStem(title, step) + ".png"; }

/// A group's title as a test's name ("Plan usage": "Planusage").
std::string testName(const char* title) {
  std::string name;
  for (const char* c = title; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

using ShownText = PemmaOnX::ShownText;

// A control pressed, its review box brought into view with the wheel and
// checked (it shows `review`, Cancel beside Write, `file` as it was), then
// its Write; `done` holds after it and the box closes. `inReview` adds the
// caller's checks while the box waits. Screenshots: `shots` + "-review.png".
void pressReviewAndWrite(SettingsPemma& pemma, const std::function<std::optional<ShownText>()>& control,
                         const fs::path& file, const std::string& review, const std::string& shots,
                         const std::function<bool()>& done, const std::function<void()>& inReview = {}) {
  const auto read = [&] { return fs::exists(file) ? slurp(file) : std::string("(none)"); };
  const std::string before = read();
  const auto button = pemma.stillText(control);
  ASSERT_TRUE(button) << shots << ": the control in:\n" << pemma.windowTextList() << (pemma.shot(shots + "-failed.png"), "");
  pemma.clickOn(*button);
  const auto write = pemma.scrollTo([&] { return SettingsPemma::labelIn(pemma.windowTexts(), "Write"); });
  ASSERT_TRUE(write) << shots << ": the review box's Write in:\n"
                     << pemma.windowTextList() << (pemma.shot(shots + "-failed.png"), "");
  EXPECT_TRUE(pemma.showsWords(review)) << shots << ": the review shows " << review << " in:\n" << pemma.windowTextList();
  EXPECT_TRUE(SettingsPemma::labelIn(pemma.windowTexts(), "Cancel")) << shots;
  ASSERT_TRUE(pemma.shot(shots + "-review.png")) << pemma.shotError;
  EXPECT_EQ(read(), before) << shots << ": nothing is written before Write";
  if (inReview) inReview();
  pemma.clickOn(*write);
  EXPECT_TRUE(pemma.waitFor(done, 60s)) << shots << (pemma.shot(shots + "-failed.png"), "") << "\n"
                                        << pemma.windowTextList() << pemma.log();
  EXPECT_TRUE(pemma.waitFor([&] { return !SettingsPemma::labelIn(pemma.windowTexts(), "Write"); }, 60s))
      << shots << ": the box closes after its Write";
}

// One row's three steps in its own Pemma and home, each control found by
// the texts the window shows.
struct RowRun {
  const AgentRow& row;
  SettingsPemma pemma;
  fs::path file() const { return pemma.home.path() / row.file; }

  bool installed() const {
    if (!fs::exists(file())) return false;
    return *row.mark == 0 || count(slurp(file()), row.mark) > 0;
  }

  // The group's `label` button, then the review box's Write.
  void pressAndWrite(const char* label, const std::string& step, const std::function<bool()>& done) {
    pressReviewAndWrite(pemma, [&] { return pemma.labelInGroup(row.title, label); }, file(),
                        "Review the change below, then press Write.", shotStem(row.title, step), done);
  }

  void run() {
    if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
    pemma.keepWindowTexts();
    pemma.writeDefaults(R"({"hotkeyEnabled": true})");
    ASSERT_TRUE(pemma.openSettings()) << pemma.log();
    ASSERT_TRUE(pemma.revealGroup(row.words, row.title))
        << "the group revealed in:\n" << pemma.windowTextList() << (pemma.shot(shotName(row.title, "search-failed")), "");
    ASSERT_TRUE(pemma.sectionStored("agents")) << pemma.defaultsText();
    ASSERT_FALSE(fs::exists(file()));
    ASSERT_TRUE(pemma.shot(shotName(row.title, "found"))) << pemma.shotError;

    pressAndWrite("Install", "install", [&] { return installed(); });
    if (::testing::Test::HasFatalFailure() || !installed()) return;
    const std::string first = slurp(file());
    ASSERT_TRUE(pemma.shot(shotName(row.title, "installed"))) << pemma.shotError;
    if (*row.mark) EXPECT_GE(count(first, row.mark), 1) << first;

    // Installed, the first button reads Update (Claude Code's group offers
    // Install at all times: Install again is its update). Written again, the
    // file holds the relay once per event, as after the first install.
    const auto before = fs::last_write_time(file());
    pressAndWrite(std::string_view(row.title) == "Claude Code" ? "Install" : "Update", "update",
                  [&] { return fs::last_write_time(file()) != before; });
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(count(slurp(file()), row.mark), count(first, row.mark)) << slurp(file());

    pressAndWrite("Remove", "remove", [&] { return !installed(); });
    ASSERT_TRUE(pemma.shot(shotName(row.title, "removed"))) << pemma.shotError;
  }
};

class PemmaAgentRows : public ::testing::TestWithParam<AgentRow> {};

TEST_P(PemmaAgentRows, InstallUpdateAndRemoveEachGoThroughTheReviewBoxIntoTheAgentsFile) {
  RowRun run{GetParam(), {}};
  run.run();
}

INSTANTIATE_TEST_SUITE_P(Each, PemmaAgentRows, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return testName(info.param.title); });

// The pane's last two groups offer the one step that applies: Install while
// nothing is installed, then Remove in its place. Their review box opens
// below the pane's end, so the window's shown texts lead the pointer and
// the wheel brings the box and its Write into view.
struct LastGroup {
  const char* title;
  const char* words;      // typed into the search field
  const char* file;       // under the home
  const char* mark;       // what the installed relay leaves in the file
  const char* installed;  // the group's line once installed
  const char* review;     // what the install's review box shows
  const char* removal;    // what the removal's review box shows
  const char* done;       // the status line after the install's Write
};

const LastGroup LAST_GROUPS[] = {
    {"Hermes", "hermes plug-in", ".hermes/plugins/pemma/__init__.py", "lk-hook", "Hermes plug-in installed",
     "# Olvane hook plugin for Hermes Agent", "(will delete", "Hermes plug-in installed."},
    {"Plan usage", "plan usage", ".claude/settings.json", "--statusline", "Plan usage status line installed",
     "Before:", "After:", "Claude status-line relay installed."},
};

struct LastGroupRun {
  const LastGroup& group;
  SettingsPemma pemma;
  fs::path file() const { return pemma.home.path() / group.file; }
  bool installed() const { return fs::exists(file()) && count(slurp(file()), group.mark) > 0; }
  std::string name(const std::string& step) const { return shotName(group.title, step); }

  void pressAndWrite(const char* label, const std::string& step, const std::string& review,
                     const std::function<bool()>& done) {
    pressReviewAndWrite(pemma, [&] { return pemma.labelInGroup(group.title, label); }, file(), review,
                        shotStem(group.title, step), done);
  }

  void run() {
    if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
    pemma.keepWindowTexts();
    pemma.writeDefaults(R"({"hotkeyEnabled": true})");
    ASSERT_TRUE(pemma.openSettings()) << pemma.log();
    ASSERT_TRUE(pemma.revealGroup(group.words, group.title))
        << pemma.windowTextList() << (pemma.shot(name("search-failed")), "");
    ASSERT_TRUE(pemma.sectionStored("agents")) << pemma.defaultsText();
    ASSERT_FALSE(fs::exists(file()));
    ASSERT_TRUE(pemma.shot(name("found"))) << pemma.shotError;

    pressAndWrite("Install", "install", group.review, [&] { return installed(); });
    if (::testing::Test::HasFatalFailure() || !installed()) return;
    EXPECT_TRUE(pemma.waitFor([&] { return pemma.showsWords(group.installed) && pemma.showsWords(group.done); }, 60s))
        << pemma.windowTextList();
    ASSERT_TRUE(pemma.shot(name("installed"))) << pemma.shotError;

    pressAndWrite("Remove", "remove", group.removal, [&] { return !installed(); });
    EXPECT_TRUE(pemma.waitFor([&] { return pemma.labelInGroup(group.title, "Install").has_value(); }, 60s))
        << "Install is offered again:\n" << pemma.windowTextList();
    ASSERT_TRUE(pemma.shot(name("removed"))) << pemma.shotError;
  }
};

class PemmaAgentLastGroups : public ::testing::TestWithParam<LastGroup> {};

TEST_P(PemmaAgentLastGroups, InstallAndRemoveGoThroughTheReviewBoxBelowThePanesEnd) {
  LastGroupRun run{GetParam(), {}};
  run.run();
}

INSTANTIATE_TEST_SUITE_P(Each, PemmaAgentLastGroups, ::testing::ValuesIn(LAST_GROUPS),
                         [](const auto& info) { return testName(info.param.title); });

// A Claude Code settings file of the older layout (a 60 s permission wait,
// no question hook): the group warns and asks for its Update, which goes
// through the review box and leaves the current layout and the user's own
// settings in the file.
TEST(PemmaClaudeCodeRow, AnOutdatedInstallAsksForItsUpdateAndTheUpdateWritesTheCurrentLayout) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  const fs::path settings = pemma.home.path() / ".claude" / "settings.json";
  const std::string relay = (pemma.folder() / "lk-hook").string();
  fs::create_directories(settings.parent_path());
  const nlohmann::json old = {
      {"theme", "dark"},
      {"hooks",
       {{"PermissionRequest", {{{"hooks", {{{"type", "command"}, {"command", relay}, {"timeout", 60}}}}}}}}}};
  std::ofstream(settings) << old.dump(2);
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.revealGroup("claude code hooks", "Claude Code")) << pemma.windowTextList();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.showsWords("The installed hooks are outdated."); }, 60s))
      << pemma.windowTextList();
  ASSERT_TRUE(pemma.shot("pemma-agent-row-claude-code-outdated.png")) << pemma.shotError;
  const std::string before = slurp(settings);

  pressReviewAndWrite(
      pemma, [&] { return pemma.labelInGroup("Claude Code", "Update"); }, settings, "Notification",
      "pemma-agent-row-claude-code-update", [&] { return slurp(settings) != before; },
      [&] { EXPECT_TRUE(pemma.showsWords("The installed hooks are outdated.")) << "until the update is written"; });
  if (::testing::Test::HasFatalFailure()) return;
  const auto now = nlohmann::json::parse(slurp(settings), nullptr, false);
  ASSERT_TRUE(now.is_object()) << slurp(settings);
  EXPECT_EQ(now.value("theme", ""), "dark") << "the user's own settings stay";
  const auto& permission = now["hooks"]["PermissionRequest"];
  ASSERT_EQ(permission.size(), 1u) << permission.dump() << ": the old entry is replaced, not kept beside the new";
  EXPECT_EQ(permission[0]["hooks"][0]["timeout"], 120);
  int questions = 0;
  for (const auto& group : now["hooks"]["PreToolUse"])
    questions += group.value("matcher", "") == "AskUserQuestion";
  EXPECT_EQ(questions, 1) << now["hooks"]["PreToolUse"].dump();
  EXPECT_TRUE(pemma.waitFor([&] {
    return pemma.showsWords("Claude Code hooks installed.") && !pemma.showsWords("The installed hooks are outdated.");
  }, 60s)) << pemma.windowTextList();
  ASSERT_TRUE(pemma.shot("pemma-agent-row-claude-code-updated.png")) << pemma.shotError;
}

// The plan group's switch, turned on while Claude Code's status line has no
// relay: the relay's install is reviewed first, and its Write both installs
// it and turns the plan on.
TEST(PemmaPlanUsageRow, TheClaudePlanSwitchWithoutTheRelayInstallsItAfterReviewAndTurnsThePlanOn) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  const fs::path settings = pemma.home.path() / ".claude" / "settings.json";
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.revealGroup("plan usage", "Plan usage")) << pemma.windowTextList();
  const auto planOn = [&] {
    return nlohmann::json::parse(pemma.defaultsText(), nullptr, false).value("showPlanInNotch", false);
  };
  pressReviewAndWrite(
      pemma, [&] { return pemma.labelInGroup("Plan usage", "Show the Claude plan in the island"); }, settings,
      "Before:", "pemma-plan-switch", [&] { return fs::exists(settings) && count(slurp(settings), "--statusline") == 1; },
      [&] { EXPECT_FALSE(planOn()) << "the plan waits for the relay: " << pemma.defaultsText(); });
  EXPECT_TRUE(pemma.waitFor(planOn, 60s)) << pemma.defaultsText();
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.showsWords("Plan usage status line installed"); }, 60s))
      << pemma.windowTextList();
  ASSERT_TRUE(pemma.shot("pemma-plan-switch-on.png")) << pemma.shotError;
}

// Hermes's approvals switch, with a Hermes whose interpreter answers that it
// has the approval transport: the plug-in installed, the switch is offered,
// and turning it on writes Hermes's config.yaml only after its own review.
TEST(PemmaHermesRow, TheApprovalsSwitchWritesHermessConfigAfterItsReview) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  // The check runs the interpreter of the script's first line, which exits 0.
  const fs::path hermes = pemma.home.path() / ".local" / "bin" / "hermes";
  fs::create_directories(hermes.parent_path());
  std::ofstream(hermes) << "#!/bin/true\n";
  fs::permissions(hermes, fs::perms::owner_all);
  const fs::path plugin = pemma.home.path() / ".hermes" / "plugins" / "pemma" / "__init__.py";
  const fs::path config = pemma.home.path() / ".hermes" / "config.yaml";
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.revealGroup("hermes plug-in", "Hermes")) << pemma.windowTextList();
  pressReviewAndWrite(
      pemma, [&] { return pemma.labelInGroup("Hermes", "Install"); }, plugin, "Olvane hook plugin for Hermes Agent",
      "pemma-hermes-approvals-plugin", [&] { return fs::exists(plugin); });
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.showsWords("Off: Hermes asks in its own terminal."); }, 60s))
      << "the transport is found and the switch offered:\n" << pemma.windowTextList();
  pressReviewAndWrite(
      pemma, [&] { return pemma.labelInGroup("Hermes", "Approve Hermes"); }, config, "transport: pemma",
      "pemma-hermes-approvals-config", [&] { return fs::exists(config) && count(slurp(config), "transport: pemma") == 1; });
  EXPECT_NE(pemma.defaultsText().find("\"hermesApprovalsEnabled\": true"), std::string::npos) << pemma.defaultsText();
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.showsWords("On: Hermes asks the notch"); }, 60s)) << pemma.windowTextList();
  ASSERT_TRUE(pemma.shot("pemma-hermes-approvals-on.png")) << pemma.shotError;
}

}  // namespace
