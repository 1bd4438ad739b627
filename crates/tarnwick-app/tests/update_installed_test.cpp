// A copy installed with `cmake --install` updates itself from a local HTTPS
// server: a tampered archive is refused and changes nothing, the signed one
// replaces the three programs (the old ones kept in the cache) and the new
// copy starts from the new files under Xvfb, its log's first line naming
// its version. Its window is saved as <build>/screenshots/update-restarted.png.

#include <tarnwick_app/update/install.hpp>

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include "https_server.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"

using namespace tarnwick::updater;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A zip of (name, file) pairs made with Python's zipfile.
std::string zip_files(const std::vector<std::pair<std::string, fs::path>>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, path] : entries) list.push_back({name, path.string()});
  platform::process::Command py;
  py.argv = {"python3", "-c", R"PY(
import io, json, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name, path in json.load(sys.stdin):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = 0o100755 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as f:
            z.writestr(info, f.read())
sys.stdout.buffer.write(out.getvalue())
)PY"};
  py.stdin_data = list.dump();
  py.max_output = 1u << 30;
  py.timeout = 300s;
  auto ran = platform::process::run(py);
  EXPECT_TRUE(ran && ran->ok()) << (ran ? ran->err : ran.error().text());
  return ran ? ran->out : std::string();
}

// The processes whose executable is `exe`.
std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

TEST(UpdateInstalled, AnInstalledCopyReplacesItselfAndStartsAgain) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  tarnwick_core::lang::OverrideGuard english{tarnwick_core::lang::Lang::En};
  tw_test::HttpsServer server;
  ASSERT_TRUE(server.running());
  tw_test::TempHome home;
  const fs::path prefix = home.path() / "prefix";
  platform::process::Command install_cmd;
  // Stripped, as a packaged copy is: the window program with its debugging
  // sections is most of a gigabyte, which the zip, the download and the
  // swap below would each copy.
  install_cmd.argv = {"cmake", "--install", TW_BINARY_DIR, "--prefix", prefix.string(), "--strip"};
  install_cmd.timeout = 300s;
  auto installed = platform::process::run(install_cmd);
  ASSERT_TRUE(installed && installed->ok()) << (installed ? installed->out + installed->err : installed.error().text());
  const fs::path bin = prefix / "bin";
  auto programs = bundle_at(bin / "tarnwick-window", nullptr);
  ASSERT_TRUE(programs.has_value()) << programs.error();
  // The release: the same programs with a mark of their own at the end
  // (bytes after an ELF image are never loaded), as version 0.2.0.
  const fs::path release = home.path() / "release";
  fs::create_directories(release);
  for (const char* name : {"tarnwick", "tarnwick-window", "pemma"}) {
    fs::copy_file(bin / name, release / name);
    std::ofstream(release / name, std::ios::binary | std::ios::app) << "\ntarnwick-release-0.2.0\n";
  }
  std::ofstream(release / "VERSION") << "0.2.0\n";
  const std::string zip = zip_files({{ZIP_VERSION, release / "VERSION"},
                                     {ZIP_TARNWICK, release / "tarnwick"},
                                     {ZIP_WINDOW, release / "tarnwick-window"},
                                     {ZIP_PEMMA, release / "pemma"}});
  ASSERT_GT(zip.size(), 1000u);
  ASSERT_GE(sodium_init(), 0);
  PublicKey pk{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk.data(), sk);
  auto sign = [&](const std::string& bytes) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return std::string(b64);
  };
  InstallConfig config{.cache = home.path() / "cache" / "tarnwick", .version = "0.1.46",
                       .ca_file = server.cert().string(), .key = pk};
  Manifest m;
  m.version = "0.2.0";
  m.zip_url = fmt::format("https://{}/tarnwick-0.2.0.zip", server.host());
  const std::string old_window = platform::sha256::hex(slurp(bin / "tarnwick-window"));

  // Tampered after signing, its digest made to match: refused, nothing changes.
  std::string tampered = zip;
  tampered[tampered.size() / 3] ^= 0x20;
  server.serve("tarnwick-0.2.0.zip", tampered);
  m.zip_sha256 = platform::sha256::hex(tampered);
  m.signature = sign(zip);
  auto refused = install(m, *programs, config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "the download did not pass verification: the zip ed25519 signature is not valid. Not installing.");
  EXPECT_EQ(platform::sha256::hex(slurp(bin / "tarnwick-window")), old_window);
  EXPECT_FALSE(fs::exists(config.cache / "previous"));

  // The signed one. The new copy inherits this environment: a home of its own.
  server.serve("tarnwick-0.2.0.zip", zip);
  m.zip_sha256 = platform::sha256::hex(zip);
  m.signature = sign(zip);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TARNWICK_HOME",
                           "TARNWICK_UPDATE_HOST", "TARNWICK_PEMMA_APP"}) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  const fs::path user = home.path() / "user";
  setenv("HOME", user.c_str(), 1);
  setenv("XDG_DATA_HOME", (user / "data").c_str(), 1);
  setenv("XDG_STATE_HOME", (user / "state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (user / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (user / "config").c_str(), 1);
  setenv("TARNWICK_HOME", (user / "tarnwick").c_str(), 1);
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:1", 1);
  unsetenv("TARNWICK_PEMMA_APP");
  auto done = install(m, *programs, config);
  for (const auto& [name, value] : saved) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ASSERT_TRUE(done.has_value()) << done.error();
  for (const char* name : {"tarnwick", "tarnwick-window", "pemma"}) {
    EXPECT_EQ(slurp(bin / name), slurp(release / name)) << name;
    EXPECT_TRUE(slurp(config.cache / "previous" / "tarnwick" / name).size() > 0) << name;
  }
  EXPECT_EQ(platform::sha256::hex(slurp(config.cache / "previous" / "tarnwick" / "tarnwick-window")), old_window);
  // The new copy runs from the new files and says so in its log.
  const fs::path log = user / "state" / "tarnwick" / "tarnwick.log";
  std::vector<pid_t> windows;
  bool up = tw_test::window_driver::wait_until(
      [&] {
        windows = processes_of(bin / "tarnwick-window");
        return !windows.empty() && slurp(log).find("tarnwick 0.1.46 started") != std::string::npos;
      },
      120s);
  std::string first_line = slurp(log).substr(0, slurp(log).find('\n'));
  EXPECT_TRUE(up) << slurp(log);
  EXPECT_NE(first_line.find("tarnwick 0.1.46 started"), std::string::npos) << first_line;
  if (!windows.empty()) {
    std::optional<std::string> id;
    tw_test::window_driver::wait_until([&] {
      id = tw_test::window_driver::tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(windows[0])});
      return id && !id->empty();
    }, 60s);
    if (id && !id->empty()) {
      std::this_thread::sleep_for(3s);  // the splash and the first frames
      fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
      tw_test::window_driver::tool({"import", "-window", id->substr(0, id->find('\n')),
                                    (fs::path(TW_BINARY_DIR) / "screenshots" / "update-restarted.png").string()});
    }
  }
  // The programs this test started end here.
  // The programs this test started end here; the window program (the
  // started tarnwick, after its exec) is this process's child and is reaped.
  for (const char* name : {"tarnwick-window", "pemma", "tarnwick"})
    for (pid_t pid : processes_of(bin / name)) ::kill(pid, SIGKILL);
  for (pid_t pid : windows) ::waitpid(pid, nullptr, 0);
}
