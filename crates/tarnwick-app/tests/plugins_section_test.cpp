// The Plugins settings page over plug-in folders in Claude Code's layout:
// the search's groups, each row's status against the approvals, the review
// and the approval by the hash the search found, revoking, a failed write,
// and the page drawn in the Workspace's headless frames.

#include <gtest/gtest.h>

#include <fstream>

#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/settings/plugins_section.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace ps = plugins_section;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A plug-in folder with a manifest, one MCP server and one command.
void make_plugin(const fs::path& folder, const std::string& name) {
  put(folder / ".claude-plugin/plugin.json", R"({"name":")" + name + R"("})");
  put(folder / ".mcp.json", R"({"mcpServers":{"db":{"command":"node","args":["it's.js"],"env":{"LOG_LEVEL":"debug"}}}})");
  put(folder / "commands/fix.md", "---\ndescription: fix\n---\nFix it.\n");
}

class PluginsPage : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    platform::lang::set_spanish(false);
    make_plugin(state_dir() / "plugins/lint", "lint");
    put(state_dir() / "plugins/broken/readme.txt", "no manifest");
    make_plugin(tmp_.path() / ".tarnwick/plugins/deploy", "deploy");
  }
  ps::PluginsSection& section() {
    return *std::get<SettingsDialog>(*ws_->dialog).plugins_section;
  }
  void open_page() {
    ask_settings(*ws_, settings_dialog::SettingsPage::Plugins);
    ASSERT_TRUE(ws_->dialog);
    ASSERT_TRUE(until([&] { return std::holds_alternative<ps::Ready>(section().scan_state); }));
  }
  const std::vector<ps::Group>& groups() { return std::get<ps::Ready>(section().scan_state).groups; }
};

TEST_F(PluginsPage, TheSearchListsTheUsersAndEachProjectsPluginsWithTheirLoadErrors) {
  open_page();
  ASSERT_EQ(groups().size(), 2u);
  const ps::Group& user = groups()[0];
  EXPECT_EQ(user.project, std::nullopt);
  ASSERT_EQ(user.plugins.size(), 1u);
  EXPECT_EQ(user.plugins[0].name, "lint");
  ASSERT_EQ(user.errors.size(), 1u);
  const ps::Group& project = groups()[1];
  EXPECT_EQ(project.title, "site");
  EXPECT_EQ(project.project, "p1");
  ASSERT_EQ(project.plugins.size(), 1u);
  EXPECT_EQ(project.plugins[0].name, "deploy");
  EXPECT_TRUE(project.errors.empty());  // the user folder's error stays in the user group
  auto rs = ps::rows(user, section().user_approvals);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].status, ps::RowStatus::NotApproved);
  EXPECT_FALSE(rs[0].approved_before);
  EXPECT_EQ(rs[1].status, ps::RowStatus::Failed);
  EXPECT_EQ(rs[1].name, "broken");
  EXPECT_EQ(rs[1].problem, ".claude-plugin/plugin.json is missing");
}

TEST_F(PluginsPage, RowStatusesFollowTheStoredHash) {
  ps::Group g;
  tarnwick_core::plugin::Plugin p;
  p.name = "lint";
  p.hash = std::string(64, 'a');
  g.plugins.push_back(p);
  EXPECT_EQ(ps::rows(g, {{"lint", std::string(64, 'a')}})[0].status, ps::RowStatus::Approved);
  auto changed = ps::rows(g, {{"lint", std::string(64, 'b')}})[0];
  EXPECT_EQ(changed.status, ps::RowStatus::Changed);
  EXPECT_TRUE(changed.approved_before);
  g.project = "nowhere";
  ps::PluginsSection s;
  EXPECT_TRUE(ps::approvals_for(s, g).empty());
}

TEST_F(PluginsPage, ApprovingStoresTheHashTheSearchShowedAndRevokingRemovesOnlyThatMapsEntry) {
  open_page();
  const auto lint = groups()[0].plugins[0];
  const auto deploy = groups()[1].plugins[0];
  // Review and approve, as the buttons do.
  section().pending = ps::Pending{lint, tarnwick_core::plugin::review(lint), std::nullopt};
  EXPECT_EQ(section().pending->review.servers[0].second, "LOG_LEVEL='debug' 'node' 'it'\\''s.js'");
  // The folder changes after the search: the approval keeps the reviewed hash.
  put(state_dir() / "plugins/lint/commands/extra.md", "---\ndescription: x\n---\nMore.\n");
  section().action = ps::Approve{lint.name, lint.hash, std::nullopt};
  section().pending.reset();
  frame();
  EXPECT_EQ(stored().settings.plugins_trust.at("lint"), lint.hash);
  EXPECT_EQ(section().user_approvals.at("lint"), lint.hash);
  EXPECT_EQ(ps::rows(groups()[0], section().user_approvals)[0].status, ps::RowStatus::Approved);
  section().action = ps::Approve{deploy.name, deploy.hash, std::string("p1")};
  frame();
  EXPECT_EQ(stored().projects[0].plugins_trust.at("deploy"), deploy.hash);
  section().action = ps::Revoke{"deploy", std::string("p1")};
  frame();
  EXPECT_TRUE(stored().projects[0].plugins_trust.empty());
  EXPECT_EQ(stored().settings.plugins_trust.size(), 1u);
  section().scan_state = ps::Idle{};  // "Search again"
  ASSERT_TRUE(until([&] { return std::holds_alternative<ps::Ready>(section().scan_state); }));
  EXPECT_EQ(ps::rows(groups()[0], section().user_approvals)[0].status, ps::RowStatus::Changed);
}

// The approval is written off the frame: it holds, and a failed write is
// reported once the writer tried it. A refusal still shows on the page.
TEST_F(PluginsPage, AFailedWriteIsReportedAndTheApprovalHolds) {
  open_page();
  const auto lint = groups()[0].plugins[0];
  break_the_store();
  section().action = ps::Approve{lint.name, lint.hash, std::nullopt};
  frame();
  EXPECT_FALSE(ws_->store.state.settings.plugins_trust.empty());
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
  section().action = ps::Revoke{"x", std::string("missing")};
  frame();
  ASSERT_TRUE(section().notice);
  EXPECT_NE(section().notice->find("missing"), std::string::npos) << *section().notice;
}

}  // namespace
}  // namespace tarnwick::app
