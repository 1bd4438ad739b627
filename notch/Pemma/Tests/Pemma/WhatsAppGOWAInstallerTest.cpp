// The GOWA installer against a release server on 127.0.0.1 that answers as
// GitHub does (the latest-release JSON, checksums.txt, redirects to the
// download), with zips made by Python's zipfile: a good install through a
// redirect (mode, settings, log, the restart), a checksum that disagrees, a
// redirect to a host that is not allowed, and archives whose only entry of
// the executable's name is a "../" path or a symlink — each leaving the
// executable there was in place and no unpack folder behind.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAInstaller.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <gtest/gtest.h>

#include <platform/sha256.hpp>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "WhatsAppFakes.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using namespace std::chrono_literals;
using Kind = WhatsAppGOWAInstaller::Step::Kind;
using nlohmann::json;

const std::string GATEWAY_SCRIPT = "#!/bin/sh\necho fake gateway\n";

using pemma_test::makeZip;

struct WhatsAppInstallerTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  KeychainStore keys;
  std::vector<std::pair<std::string, std::string>> saved;
  WhatsAppSettings settings{defaults, keys, [this](const std::string& a, const std::string& v) { saved.emplace_back(a, v); }};
  pemma_test::FakeGateway server;
  std::mutex lock;
  std::vector<std::string> logs;
  int restarts = 0;
  std::filesystem::path folder = home.path() / "data" / "tarnwick" / "GOWA";
  std::unique_ptr<WhatsAppGOWAInstaller> installer;
  const std::string archiveName = "whatsapp_7.1.0_linux_amd64.zip";

  void SetUp() override {
    ASSERT_TRUE(server.running());
    WhatsAppGOWAInstaller::Services s;
    s.latestURL = server.url() + "/repos/o/r/releases/latest";
    s.extraHost = "127.0.0.1";
    s.folder = folder;
    s.log = [this](std::string_view line) {
      std::lock_guard hold(lock);
      logs.emplace_back(line);
    };
    s.toMain = [](std::function<void()> job) { job(); };
    s.installed = [this] { ++restarts; };
    s.architecture = "amd64";
    installer = std::make_unique<WhatsAppGOWAInstaller>(settings, s);
    keys.setValue(K::URL_ACCOUNT, "http://127.0.0.1:4000");
  }

  // The release: the archive (through a redirect) and checksums.txt.
  void publish(const std::string& zip, std::optional<std::string> sum = std::nullopt,
               std::string redirectTo = "") {
    pemma_test::publishRelease(server, archiveName, zip, sum, redirectTo);
  }
  WhatsAppGOWAInstaller::Step finish() {
    installer->install();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && installer->step().busy()) std::this_thread::sleep_for(20ms);
    return installer->step();
  }
  std::string installed() {
    std::ifstream in(folder / "gowa", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool noUnpackLeft() {
    if (!std::filesystem::exists(folder)) return true;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().starts_with(".unpack-")) return false;
    return true;
  }
  void oldOne() {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "gowa") << "old";
  }
};

TEST_F(WhatsAppInstallerTest, InstallsThroughARedirect) {
  const std::string zip = makeZip(home.path(), {{"README.md", "hi"}, {"bin/linux-amd64", GATEWAY_SCRIPT}});
  ASSERT_FALSE(zip.empty());
  publish(zip);
  oldOne();
  const auto step = finish();
  EXPECT_EQ(step, (WhatsAppGOWAInstaller::Step{Kind::done, 0, "7.1.0"}));
  EXPECT_EQ(installed(), GATEWAY_SCRIPT);
  struct stat st {};
  ASSERT_EQ(::stat((folder / "gowa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(noUnpackLeft());
  EXPECT_EQ(defaults.stringValue(K::GOWA_VERSION), "7.1.0");
  EXPECT_EQ(defaults.stringValue(K::GATEWAY), "gowa");
  EXPECT_EQ(defaults.stringValue(K::GOWA_PATH), (folder / "gowa").string());
  EXPECT_EQ(defaults.boolValue(K::AUTO_START_GOWA), true);
  EXPECT_EQ(keys.value(K::URL_ACCOUNT), std::nullopt);
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{K::URL_ACCOUNT, ""}}));
  EXPECT_EQ(settings.url(), "http://127.0.0.1:3000");
  EXPECT_TRUE(WhatsAppGOWAInstaller::isInstalled(settings));
  EXPECT_EQ(restarts, 1);
  std::lock_guard hold(lock);
  EXPECT_EQ(logs, (std::vector<std::string>{"[WhatsApp] GOWA 7.1.0 installed (amd64)"}));
  const auto releaseAsk = server.requestsTo("GET", "/repos/o/r/releases/latest");
  ASSERT_EQ(releaseAsk.size(), 1u);
  EXPECT_EQ(releaseAsk[0]["headers"]["accept"], "application/vnd.github+json");
  EXPECT_EQ(server.requestsTo("GET", "/objects/archive").size(), 1u);
}

TEST_F(WhatsAppInstallerTest, InstallsThroughARelativeRedirect) {
  // A Location on the release server's own origin, read as libcurl reads
  // one: a path, or a path beside the download's.
  const std::string zip = makeZip(home.path(), {{"bin/linux-amd64", GATEWAY_SCRIPT}});
  ASSERT_FALSE(zip.empty());
  for (const char* location : {"/objects/archive", "../objects/archive"}) {
    publish(zip, std::nullopt, location);
    oldOne();
    EXPECT_EQ(finish().kind, Kind::done) << location;
    EXPECT_EQ(installed(), GATEWAY_SCRIPT) << location;
  }
}

TEST_F(WhatsAppInstallerTest, FailuresKeepTheExecutableThereWas) {
  const std::string good = makeZip(home.path(), {{"bin/linux-amd64", GATEWAY_SCRIPT}});
  struct Case {
    const char* what;
    std::string zip;
    std::optional<std::string> sum;
    std::string redirect;
    std::string message;
  };
  const Case cases[] = {
      {"a checksum that disagrees", good, std::string(64, 'a'), "", "The download does not match its checksum."},
      {"a redirect to a host not allowed", good, std::nullopt,
       "http://localhost:" + std::to_string(server.port()) + "/objects/archive", "The download failed."},
      {"a ../ entry", makeZip(home.path(), {{"../linux-amd64", GATEWAY_SCRIPT}}), std::nullopt, "",
       "The release has no build for this computer."},
      {"a symlink entry", makeZip(home.path(), {{"link:linux-amd64", "/bin/sh"}}), std::nullopt, "",
       "The release has no build for this computer."},
      {"no executable", makeZip(home.path(), {{"bin/darwin-amd64", GATEWAY_SCRIPT}}), std::nullopt, "",
       "The release has no build for this computer."},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.zip.empty()) << c.what;
    publish(c.zip, c.sum, c.redirect);
    oldOne();
    const auto step = finish();
    EXPECT_EQ(step, (WhatsAppGOWAInstaller::Step{Kind::failed, 0, c.message})) << c.what;
    EXPECT_EQ(installed(), "old") << c.what;
    EXPECT_TRUE(noUnpackLeft()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "linux-amd64")) << c.what;
  }
  EXPECT_EQ(defaults.stringValue(K::GATEWAY), std::nullopt);
  EXPECT_EQ(keys.value(K::URL_ACCOUNT), "http://127.0.0.1:4000");
  EXPECT_EQ(restarts, 0);
  std::lock_guard hold(lock);
  ASSERT_EQ(logs.size(), 5u);
  EXPECT_EQ(logs[0], "[WhatsApp] GOWA install failed: The download does not match its checksum.");
}

// A zip read as a stream (no end record, so its central directory is not
// found), whose only entry is the executable, deflated, its size stated
// nowhere but in the data descriptor after its bytes: `megabytes` of zeros.
std::string unsizedZip(const std::filesystem::path& dir, int megabytes) {
  std::ofstream(dir / "unsized.py") << R"PY(
import io, sys, zipfile
class Stream(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open(sys.argv[1], "wb") as f:
    with zipfile.ZipFile(Stream(f), "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("bin/linux-amd64", "w") as e:
            block = bytes(1 << 20)
            for _ in range(int(sys.argv[2])): e.write(block)
data = open(sys.argv[1], "rb").read()
open(sys.argv[1], "wb").write(data[:data.rfind(b"PK\x05\x06")])
)PY";
  platform::process::Command zip;
  zip.argv = {"python3", (dir / "unsized.py").string(), (dir / "unsized.zip").string(), std::to_string(megabytes)};
  zip.timeout = std::chrono::seconds(120);
  auto done = platform::process::run(zip);
  if (!done || !done->ok()) return {};
  std::ifstream in(dir / "unsized.zip", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(WhatsAppInstallerTest, TheCapCountsTheBytesAnEntryWithoutASizeHolds) {
  // Past the cap: refused while unpacking, nothing left behind.
  const std::string big = unsizedZip(home.path(), int(WhatsAppGOWAInstaller::MAX_EXECUTABLE >> 20) + 8);
  ASSERT_FALSE(big.empty());
  ASSERT_LT(big.size(), 2u << 20) << "zeros deflate small";
  publish(big);
  oldOne();
  EXPECT_EQ(finish(), (WhatsAppGOWAInstaller::Step{Kind::failed, 0, "The download could not be unpacked."}));
  EXPECT_EQ(installed(), "old");
  EXPECT_TRUE(noUnpackLeft());
  // Under it, the same kind of entry installs.
  publish(unsizedZip(home.path(), 1));
  EXPECT_EQ(finish().kind, Kind::done);
  EXPECT_EQ(std::filesystem::file_size(folder / "gowa"), 1u << 20);
}

TEST_F(WhatsAppInstallerTest, NoBuildOrNoChecksum) {
  server.route("GET", "/repos/o/r/releases/latest", 404, R"({"message":"Not Found"})");
  EXPECT_EQ(finish().text, "The release has no build for this computer.");
  const json release{{"tag_name", "v7.1.0"},
                     {"assets", {{{"name", archiveName}, {"browser_download_url", server.url() + "/a.zip"}, {"size", 10}}}}};
  server.route("GET", "/repos/o/r/releases/latest", 200, release.dump());
  EXPECT_EQ(finish().text, "The release has no checksum for its build.");
  EXPECT_TRUE(server.requestsTo("GET", "/a.zip").empty());
}

}  // namespace
}  // namespace pemma
