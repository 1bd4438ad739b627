// The cloud sign-in dialog in the Workspace's frames: its terminal runs
// `claude auth login` through ssh with a terminal asked for (an `ssh` of the
// test's own on PATH stands for the host), the keyboard reaches it, the
// dialog stays once the connection ended, and closing it checks the login.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <tarnwick_app/workspace/dialogs.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;

std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class CloudLogin : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    // The stand-in host: its arguments one a line, then one key read raw.
    std::ofstream(bin / "ssh") << "#!/bin/sh\n"
                               << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (tmp_.path() / "args").string()
                               << ".tmp'\n"
                               << "mv '" << (tmp_.path() / "args").string() << ".tmp' '" << (tmp_.path() / "args").string()
                               << "'\n"
                               << "printf 'Paste the code: '\n"
                               << "stty raw -echo\n"
                               << "key=$(dd bs=1 count=1 2>/dev/null)\n"
                               << "printf '%s' \"$key\" > '" << (tmp_.path() / "key").string() << "'\n";
    ::chmod((bin / "ssh").c_str(), 0755);
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
    tarnwick_core::settings::CloudHost host;
    host.id = "h1";
    host.name = "box";
    host.ssh_host = "127.0.0.1";
    host.ssh_user = "ana";
    host.ssh_port = 2222;
    ws_->store.state.settings.cloud_hosts = {host};
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    WorkspaceFrame::TearDown();
  }
  CloudLoginDialog* login() { return ws_->dialog ? std::get_if<CloudLoginDialog>(&*ws_->dialog) : nullptr; }
  // A click on the dialog's one button, at the foot of its content. The
  // dialog sizes itself to the terminal, so the pointer follows it each frame.
  void click_close() {
    ImGuiIO& io = ImGui::GetIO();
    auto aim = [&] {
      ImGuiWindow* modal = ImGui::FindWindowByName("###dialog-cloud-login");
      ASSERT_NE(modal, nullptr);
      io.MousePos = ImVec2(modal->Pos.x + 30, modal->Pos.y + modal->Size.y - ImGui::GetStyle().WindowPadding.y - 6);
    };
    for (const bool down : {false, false, true, false}) {
      aim();
      io.MouseDown[0] = down;
      frame();
    }
  }

  std::string old_path_;
};

TEST_F(CloudLogin, TheTerminalRunsTheLoginOnTheHostAndClosingChecksIt) {
  ws_->dialog = CloudLoginDialog{"h1", std::nullopt, std::make_shared<SettingsDialog>()};
  frame();
  ASSERT_TRUE(login());
  ASSERT_FALSE(login()->message) << *login()->message;
  const fs::path args = tmp_.path() / "args";
  ASSERT_TRUE(until([&] { return fs::exists(args); }));
  const std::string words = read_file(args);
  EXPECT_NE(words.find("-t\n"), std::string::npos) << words;
  EXPECT_NE(words.find("ana@127.0.0.1\n"), std::string::npos) << words;
  EXPECT_NE(words.find("2222\n"), std::string::npos) << words;
  EXPECT_TRUE(words.ends_with("-t\nana@127.0.0.1\n'claude' 'auth' 'login'\n")) << words;
  // A key typed in the dialog reaches the program; then it ends.
  ASSERT_TRUE(until([&] {
    ImGui::GetIO().AddInputCharacter('y');
    return fs::exists(tmp_.path() / "key");
  }));
  EXPECT_EQ(read_file(tmp_.path() / "key"), "y");
  ASSERT_TRUE(until([&] { return !ws_->pane_attached("login:h1"); }));
  frame();
  ASSERT_TRUE(login()) << "the dialog stays after the connection ended";
  EXPECT_FALSE(ws_->cloud.host_checks.contains("h1"));
  click_close();
  EXPECT_TRUE(ws_->dialog && std::holds_alternative<SettingsDialog>(*ws_->dialog));
  EXPECT_TRUE(ws_->cloud.host_checks.contains("h1")) << "closing starts the login check";
}

// Closing while the login still runs ends its terminal.
TEST_F(CloudLogin, ClosingEndsARunningLogin) {
  ws_->dialog = CloudLoginDialog{"h1", std::nullopt, std::make_shared<SettingsDialog>()};
  ASSERT_TRUE(until([&] { return fs::exists(tmp_.path() / "args"); }));
  EXPECT_TRUE(ws_->pane_attached("login:h1"));
  click_close();
  EXPECT_FALSE(login());
  EXPECT_FALSE(ws_->pane_attached("login:h1"));
}

// A host whose record cannot make an ssh command shows why, in place of the
// terminal, and can still be closed.
TEST_F(CloudLogin, AHostThatCannotBeReachedSaysWhy) {
  ws_->store.state.settings.cloud_hosts.front().ssh_host = "-oProxyCommand=touch";
  ws_->dialog = CloudLoginDialog{"h1", std::nullopt, std::make_shared<SettingsDialog>()};
  frame();
  ASSERT_TRUE(login() && login()->message);
  EXPECT_NE(login()->message->find("invalid cloud host"), std::string::npos) << *login()->message;
  EXPECT_FALSE(ws_->pane_attached("login:h1"));
  frame();
  EXPECT_FALSE(fs::exists(tmp_.path() / "args")) << "nothing ran";
  click_close();
  EXPECT_TRUE(ws_->dialog && std::holds_alternative<SettingsDialog>(*ws_->dialog));
  EXPECT_TRUE(ws_->cloud.host_checks.contains("h1")) << "closing still checks the login";
}

}  // namespace
}  // namespace tarnwick::app
