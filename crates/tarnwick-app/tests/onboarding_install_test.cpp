// The wizard's install step against a local HTTPS server: the installer is
// downloaded whole into a private file and only then run with bash; a
// failed download or a plain-HTTP address runs nothing.

#include <tarnwick_core/settings/onboarding_run.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include "https_server.hpp"
#include "temp_home.hpp"

namespace {

namespace ob = tarnwick_core::onboarding;
namespace orun = tarnwick_core::onboarding_run;
namespace fs = std::filesystem;
using Kind = ob::StepStatus::Kind;

constexpr const char* INSTALLER = R"(#!/bin/bash
mkdir -p "$HOME/.local/bin"
printf '#!/bin/sh\necho "{\"loggedIn\": false}"\n' > "$HOME/.local/bin/claude"
chmod +x "$HOME/.local/bin/claude"
echo "Claude Code installed"
)";

class OnboardingInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.running()) FAIL() << "openssl s_server did not start (scripts/deps installs openssl)";
    std::ofstream(home_.path() / ".profile") << "";
    server_.serve("install.sh", INSTALLER);
    // The private file the download goes into, as the window makes it.
    int fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  fs::path file() const { return home_.path() / "installer.sh"; }
  // Runs the wizard like the frame: the silent checks, then the install.
  orun::Wizard install(const std::string& url) { return install(url, server_); }
  // The same, trusting `from`'s certificate.
  orun::Wizard install(const std::string& url, const tw_test::HttpsServer& from) {
    orun::Wizard w;
    const auto command_for = [&](const orun::Run& run) {
      auto c = ob::login_shell(orun::script(run, {url, file()}));
      c.clear_env = true;
      c.env_set = {{"HOME", home_.path().string()}, {"PATH", "/usr/bin:/bin"}, {"CURL_CA_BUNDLE", from.cert().string()}};
      return c;
    };
    const auto settle = [&] {
      for (int i = 0; i < 3000 && (w.running || !w.queue.empty()); ++i) {
        w.tick(command_for, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    settle();
    EXPECT_TRUE(w.request(orun::Run::Kind::Install));
    settle();
    return w;
  }
  tw_test::HttpsServer server_;
  tw_test::TempHome home_;
};

TEST_F(OnboardingInstall, AWholeDownloadIsRunAndTheCheckFindsClaude) {
  auto w = install("https://" + server_.host() + "/install.sh");
  EXPECT_EQ(w.progress.steps[ob::Step::Install].kind, Kind::Done) << w.progress.steps[ob::Step::Install].error;
  EXPECT_EQ(w.found_path, (home_.path() / ".local/bin/claude").string());
  EXPECT_NE(std::find(w.output_lines.begin(), w.output_lines.end(), "Claude Code installed"), w.output_lines.end());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(w.progress.current(), ob::Step::Login);  // installed, not signed in
}

TEST_F(OnboardingInstall, AMissingInstallerRunsNothingAndSaysWhy) {
  auto w = install("https://" + server_.host() + "/nope.sh");
  const auto& step = w.progress.steps[ob::Step::Install];
  EXPECT_EQ(step.kind, Kind::Failed);
  EXPECT_TRUE(step.error.starts_with("The installation ended with an error (exit code ")) << step.error;
  EXPECT_FALSE(fs::exists(home_.path() / ".local/bin/claude"));
  EXPECT_FALSE(w.output_lines.empty());
}

// The connection ends before the length the server announced: the part
// that came is never run.
TEST_F(OnboardingInstall, ACutDownloadRunsNothing) {
  tw_test::HttpsServer cutting(true);
  if (!cutting.running()) FAIL() << "openssl s_server did not start (scripts/deps installs openssl)";
  cutting.serve("cut.sh", "HTTP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n#!/bin/bash\ntouch \"$HOME/ran\"\n");
  auto w = install("https://" + cutting.host() + "/cut.sh", cutting);
  const auto& step = w.progress.steps[ob::Step::Install];
  EXPECT_EQ(step.kind, Kind::Failed);
  EXPECT_TRUE(step.error.starts_with("The installation ended with an error (exit code 18)")) << step.error;
  EXPECT_FALSE(fs::exists(home_.path() / "ran"));
  EXPECT_FALSE(w.output_lines.empty());
}

TEST_F(OnboardingInstall, PlainHttpIsRefused) {
  auto w = install("http://" + server_.host() + "/install.sh");
  EXPECT_EQ(w.progress.steps[ob::Step::Install].kind, Kind::Failed);
  EXPECT_FALSE(fs::exists(home_.path() / ".local/bin/claude"));
}

}  // namespace
