// Pemma replacing itself, the whole way: a copy of the real program in a
// prefix of its own (bin/pemma beside share/pemma) started under Xvfb with
// the user's consent, a local HTTPS release server in GitHub's shape, the
// update card's "Install and restart" pressed through the X server. A
// signed archive is installed and the same process runs the new file
// (/proc/<pid>/exe); a tampered one is refused, and the old program keeps
// running from its untouched file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Updater/MacUpdate.hpp>
#include <platform/text.hpp>

#include "PemmaOnX.hpp"
#include "RoutesServer.hpp"

namespace {

using namespace pemma_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string SEED = std::string(62, '3') + "c4";
constexpr const char* VERSION = "99.0.0";
/// Put at the end of the new program, so its bytes tell it from the old one.
constexpr std::string_view NEW_BUILD_MARK = "\n# the release's own build\n";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct PemmaSelfUpdate : ::testing::Test {
  PemmaOnX on;
  RoutesServer server{{"127.0.0.1"}, "Update Test CA"};
  fs::path prefix = on.home.path() / "prefix";
  fs::path program = prefix / "bin" / "pemma";
  std::string origin;
  std::string publicKey;

  void SetUp() override {
    if (!on.x.ok()) GTEST_FAIL() << "no X server";
    ASSERT_TRUE(server.running());
    origin = "https://127.0.0.1:" + std::to_string(server.port());
    const std::string copied = PemmaOnX::installCopy(prefix);
    ASSERT_EQ(copied, "");
  }

  void run(std::vector<std::string> argv) {
    if (!argv[0].starts_with("/")) {
      auto found = platform::process::find_program(argv[0]);
      ASSERT_TRUE(found) << argv[0];
      argv[0] = found->string();
    }
    platform::process::Command c{.argv = argv};
    c.timeout = std::chrono::seconds(120);
    auto done = platform::process::run(c);
    ASSERT_TRUE(done && done->ok()) << argv[0] << ": " << (done ? done->err : done.error().text());
    if (argv[0].ends_with("python3")) publicKey = std::string(platform::text::trim(done->out));
  }

  /// The server offers VERSION: the release list, the archive holding a new
  /// build of the program (`kind` "tampered": a byte changed after signing)
  /// and its signature.
  void offer(const char* kind) {
    const fs::path newBuild = server.folder() / "new-pemma";
    fs::copy_file(program, newBuild, fs::copy_options::overwrite_existing);
    std::ofstream(newBuild, std::ios::app | std::ios::binary) << NEW_BUILD_MARK;
    run({"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/make_release.py").string(),
         server.folder().string(), VERSION, SEED, kind, newBuild.string()});
    const std::string tag = std::string("v") + VERSION;
    const std::string download = "/tarnwick/pemma/releases/download/" + tag + "/pemma-linux-x86_64.zip";
    const auto zipSize = fs::file_size(server.folder() / "pemma-linux-x86_64.zip");
    const json list = json::array(
        {{{"tag_name", "v100.0.0"}, {"draft", true}, {"prerelease", false}, {"assets", json::array()}},
         {{"tag_name", tag},
          {"draft", false},
          {"prerelease", false},
          {"html_url", "https://github.com/tarnwick/pemma/releases/tag/" + tag},
          {"body", "## What's new\n- **Updates that install themselves**\n"},
          {"assets",
           {{{"name", "pemma-linux-x86_64.zip"}, {"size", zipSize}, {"browser_download_url", origin + download}},
            {{"name", "pemma-linux-x86_64.zip.sig"}, {"size", 89}, {"browser_download_url", origin + download + ".sig"}},
            {{"name", "pemma-macos.zip"}, {"size", 10}, {"browser_download_url", origin + "/other.zip"}}}}}});
    server.config["routes"][pemma::MacUpdate::releasesURL(origin).substr(origin.size())] = {
        {"body", list.dump()}, {"type", "application/json"}};
    server.config["routes"][download] = {{"file", "pemma-linux-x86_64.zip"}};
    server.config["routes"][download + ".sig"] = {{"file", "pemma-linux-x86_64.zip.sig"}};
    server.write();
  }

  /// Starts the prefix's copy with consent to check, and waits for the
  /// update card: it opens by itself when the check ends with the island
  /// free, else (the greeting was showing) the island opened by a click
  /// offers it, as the hint says.
  void startAndSeeTheCard() {
    on.writeDefaults(R"({"updateCheckConsent": true})");
    on.extraEnv = {{"PEMMA_UPDATE_API", origin},
                   {"PEMMA_UPDATE_CA_FILE", server.caFile().string()},
                   {"PEMMA_UPDATE_PUBLIC_KEY", publicKey},
                   {"XDG_CACHE_HOME", (on.home.path() / "cache").string()}};
    ASSERT_TRUE(on.start(program.string())) << on.log();
    ASSERT_TRUE(on.waitFor([&] { return on.log().find(std::string("[Update] ") + VERSION + " is out") != std::string::npos; },
                           60s))
        << on.log();
    ASSERT_TRUE(on.waitFor([&] {
      if (on.primaryButton()) return true;
      if (on.shapeExtents(ShapeBounding).h <= 40) on.click(800, 12);
      return false;
    }, 60s)) << "the card never showed its button";
    std::this_thread::sleep_for(500ms);  // the card's frame, for the picture and the button's place
  }

  void pressThePrimaryButton() {
    const auto at = on.primaryButton();
    ASSERT_TRUE(at) << "no primary button on the card";
    on.click(at->first, at->second);
  }

  std::string runningFile() const {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(on.pid) + "/exe", ec).string();
  }
};

TEST_F(PemmaSelfUpdate, ASignedReleaseIsInstalledAndTheSameProcessRunsTheNewFile) {
  offer("");
  const std::string oldBytes = slurp(program);
  const ino_t oldInode = inode(program);
  startAndSeeTheCard();
  ASSERT_TRUE(on.screenshot("pemma_update_card.png", 400, 0, 800, 200)) << on.shotError;
  const pid_t pid = on.pid;
  pressThePrimaryButton();
  ASSERT_TRUE(on.waitFor([&] { return on.log().find("[Update] installed 99.0.0, restarting") != std::string::npos; }, 120s))
      << on.log();
  // The same process started again (the X server may give its new window
  // the old one's id), its window mapped once more.
  auto starts = [&] {
    const std::string log = on.log();
    std::size_t n = 0;
    for (std::size_t at = log.find("Pemma started"); at != std::string::npos; at = log.find("Pemma started", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(on.waitFor([&] { return starts() == 2; }, 60s)) << on.log();
  ASSERT_TRUE(on.waitForIsland(60s)) << on.log();
  EXPECT_EQ(on.pid, pid);
  EXPECT_EQ(runningFile(), program.string()) << "the running file is the one at the program's path, not a deleted one";
  EXPECT_NE(inode(program), oldInode);
  EXPECT_EQ(inode("/proc/" + std::to_string(pid) + "/exe"), inode(program));
  const std::string running = slurp("/proc/" + std::to_string(pid) + "/exe");
  EXPECT_TRUE(running.ends_with(NEW_BUILD_MARK)) << "the process runs the release's build";
  EXPECT_EQ(slurp(on.home.path() / "cache/Pemma/previous/pemma"), oldBytes) << "the old program is kept";
  EXPECT_FALSE(fs::exists(on.home.path() / "cache/Pemma/update/pemma-99.0.0.zip")) << "the download is not kept";
  // It runs, and ends as a program does.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(on.screenshot("pemma_update_restarted.png", 400, 0, 800, 200)) << on.shotError;
  ::kill(on.pid, SIGTERM);
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
}

TEST_F(PemmaSelfUpdate, ATamperedArchiveIsRefusedAndTheOldProgramKeepsRunning) {
  offer("tampered");
  const std::string oldBytes = slurp(program);
  const ino_t oldInode = inode(program);
  startAndSeeTheCard();
  pressThePrimaryButton();
  ASSERT_TRUE(on.waitFor([&] {
    return on.log().find("[Update] failed: The download did not pass verification. Not installing.") != std::string::npos;
  }, 120s)) << on.log();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(on.screenshot("pemma_update_refused.png", 400, 0, 800, 200)) << on.shotError;
  EXPECT_EQ(::kill(on.pid, 0), 0) << "the program still runs";
  EXPECT_EQ(runningFile(), program.string());
  EXPECT_EQ(inode(program), oldInode);
  EXPECT_EQ(slurp(program), oldBytes);
  EXPECT_FALSE(fs::exists(on.home.path() / "cache/Pemma/previous")) << "nothing was kept: nothing was replaced";
  EXPECT_TRUE(fs::is_empty(on.home.path() / "cache/Pemma/update")) << "the refused download is not kept";
  EXPECT_EQ(on.log().find("Pemma started", on.log().find("Pemma started") + 1), std::string::npos) << "no restart";
  ::kill(on.pid, SIGTERM);
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
}

}  // namespace
