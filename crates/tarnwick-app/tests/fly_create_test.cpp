// Creating a Fly.io machine against scripted services: the steps in order,
// what a failure takes back and in which order, and the local files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include <platform/lang.hpp>
#include <tarnwick_app/fly/fly_create.hpp>

#include "temp_home.hpp"

namespace fc = tarnwick::fly_create;
namespace fly = tarnwick_core::fly;
namespace fs = std::filesystem;
using fc::FlyStep;

namespace {

// `create` passes this to every run, and one test puts it in an error text to see it replaced as a
// whole, comma included.
constexpr const char* TOKEN = "FlyV1 fm2_secretpart_one,fm2_secretpart_two";

// Answers each request by its method and the end of its path; records them.
struct FakeHttp : fc::Http {
  // Keyed by "METHOD /end-of-path". The last reply in a queue is not removed, so a single scripted
  // reply answers any number of retries.
  std::map<std::string, std::deque<std::expected<fly::HttpReply, std::string>>> replies;
  std::vector<std::string> sent;  ///< "METHOD /path"
  std::expected<fly::HttpReply, std::string> send(const fly::CurlRequest& r) override {
    const std::string path = r.url.substr(r.url.find("/v1") + 3);
    const std::string key = std::string(fly::method_name(r.method)) + " " + path;
    sent.push_back(key);
    for (auto& [suffix, queue] : replies) {
      // The key is split at its first space: the method must begin the request and the rest must
      // end it. So "POST /exec" answers "POST /apps/tarnwick-0a0b0c/machines/m_1/exec", while
      // "POST /machines" does not. Keys are tried in map order and the first match wins.
      if (key.starts_with(suffix.substr(0, suffix.find(' '))) && key.ends_with(suffix.substr(suffix.find(' ') + 1)) && !queue.empty()) {
        auto reply = queue.front();
        if (queue.size() > 1) queue.pop_front();
        return reply;
      }
    }
    // A request with no script succeeds with an empty object; the deletions of an undo rely on
    // this unless a test scripts them.
    return fly::HttpReply{"{}", 200};
  }
  // Replaces whatever was scripted under the same key, so a test can override one answer of
  // `SetUp` and keep the others.
  void on(const std::string& key, int status, std::string body) { replies[key] = {fly::HttpReply{std::move(body), std::uint16_t(status)}}; }
  // Stands for a request that got no HTTP answer at all, unlike `on` with an error status.
  void fail(const std::string& key, std::string text) { replies[key] = {std::unexpected(std::move(text))}; }
};

struct FakeLocal : fc::Local {
  std::vector<std::string> calls;
  bool probe_ok = true;
  // Writes both files, because the tests look at the private key's mode and check that an undo
  // removes the pair.
  std::expected<std::string, std::string> keygen(const fs::path& key, std::string_view comment) override {
    calls.push_back("keygen " + std::string(comment));
    std::ofstream(key) << "private";
    std::ofstream(key.string() + ".pub") << "ssh-ed25519 AAAApub tarnwick\n";
    return std::string("ssh-ed25519 AAAApub tarnwick\n");
  }
  std::expected<void, std::string> ssh_probe(const fc::CloudHost& host, const fs::path&) override {
    calls.push_back("probe " + host.ssh_host);
    if (probe_ok) return {};
    return std::unexpected(std::string("ssh ended with code 255: refused"));
  }
  // Records whole seconds without sleeping, so the retry tests can count the waits and still
  // finish at once.
  void pause(std::chrono::nanoseconds how_long) override {
    calls.push_back("pause " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(how_long).count()));
  }
};

class FlyCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::lang::OVERRIDE = platform::lang::Lang::En;
    // A value set in the developer's shell must not reach the code under test.
    unsetenv("TARNWICK_FLY_HOST");
    auto paths = fc::Paths::for_cloud_dir(home_.path() / "data/cloud");
    ASSERT_TRUE(paths);
    in_.paths = *paths;
    in_.org = "me";
    in_.app = "tarnwick-0a0b0c";
    in_.region = "iad";
    in_.image = "registry.example/owner/tarnwick-cloud:1";
    // From here on, the answers of a run in which everything succeeds. The org_slug has to equal
    // `in_.org`, or creation stops at its first check.
    http_.on("GET /tokens/current", 200, R"({"tokens":[{"organization":"Mine","org_slug":"me","token_id":"t"}]})");
    http_.on("POST /apps", 201, "");
    http_.on("POST /secrets", 200, R"({"version":4})");
    http_.on("POST /volumes", 200, R"({"id":"vol_1","state":"created"})");
    http_.on("POST /ip_assignments", 200, R"({"ip":"10.0.0.1","region":"global"})");
    http_.on("POST /machines", 200, R"({"id":"m_1","state":"created"})");
    // The query is part of the key, because the match is made on the end of the full request text.
    http_.on("GET /wait?state=started&timeout=60", 200, R"({"ok":true})");
    http_.on("POST /exec", 200, R"({"stdout":"ssh-ed25519 AAAAhost root@m\n","exit_code":0})");
  }
  void TearDown() override { platform::lang::OVERRIDE.reset(); }

  fc::CreateOutcome create() {
    return fc::create_with(http_, local_, in_, TOKEN, [this](FlyStep s) { steps_.push_back(s); });
  }
  // Keeps the order in which the deletions were sent, which is what the undo test compares.
  std::vector<std::string> deletes() const {
    std::vector<std::string> out;
    for (const auto& s : http_.sent)
      if (s.starts_with("DELETE")) out.push_back(s);
    return out;
  }
  // A missing file and an empty one both read as "".
  std::string known_hosts() const {
    std::ifstream in(in_.paths.known_hosts());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  tw_test::TempHome home_;
  fc::CreateInputs in_;
  FakeHttp http_;
  FakeLocal local_;
  std::vector<FlyStep> steps_;
};

}  // namespace

TEST_F(FlyCreate, TenStepsMakeAHostWithItsKeyPinned) {
  fs::create_directories(in_.paths.ssh);
  std::ofstream(in_.paths.known_hosts()) << "10.0.0.10 ssh-ed25519 OTHER\n10.0.0.1 ssh-ed25519 OLD\n";
  auto outcome = create();
  ASSERT_TRUE(std::holds_alternative<fc::CloudHost>(outcome)) << std::get<fc::Failed>(outcome).message;
  const auto& host = std::get<fc::CloudHost>(outcome);
  EXPECT_EQ(steps_, (std::vector<FlyStep>{FlyStep::Check, FlyStep::Key, FlyStep::App, FlyStep::Secret, FlyStep::Volume,
                                          FlyStep::Ip, FlyStep::Machine, FlyStep::Wait, FlyStep::HostKey, FlyStep::Ssh}));
  EXPECT_EQ(host.ssh_host, "10.0.0.1");
  EXPECT_EQ(host.ssh_user, "tarnwick");
  EXPECT_EQ(host.ssh_port, 22);
  EXPECT_EQ(host.name, in_.app);
  EXPECT_EQ(*host.identity_file, (in_.paths.keys / in_.app).string());
  EXPECT_EQ(*host.fly, (tarnwick_core::settings::FlyMachine{in_.app, "m_1", "vol_1", "iad"}));
  // The outdated line is gone, its neighbour is untouched and the new key stands last, without the
  // "root@m" comment that the exec answer carried.
  EXPECT_EQ(known_hosts(), "10.0.0.10 ssh-ed25519 OTHER\n10.0.0.1 ssh-ed25519 AAAAhost\n");
  struct stat st{};
  ASSERT_EQ(::stat((in_.paths.keys / in_.app).c_str(), &st), 0);
  // The fake `keygen` writes the file with default permissions, so under a usual umask the 0600
  // comes from the code under test.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(in_.paths.keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(local_.calls.front(), "keygen tarnwick-" + in_.app);
  EXPECT_TRUE(deletes().empty());
}

TEST_F(FlyCreate, AFailureAtSshTakesEverythingBackInReverse) {
  local_.probe_ok = false;
  auto outcome = create();
  // `std::get` throws when the outcome is a host, so an unexpected success fails the test here.
  const auto& failed = std::get<fc::Failed>(outcome);
  EXPECT_EQ(failed.step, FlyStep::Ssh);
  EXPECT_TRUE(failed.undone);
  EXPECT_EQ(failed.message, "ssh ended with code 255: refused");
  // The app was made first and goes last, after the machine, address and volume inside it. The
  // secret gets no deletion of its own.
  EXPECT_EQ(deletes(), (std::vector<std::string>{"DELETE /apps/tarnwick-0a0b0c/machines/m_1?force=true",
                                                 "DELETE /apps/tarnwick-0a0b0c/ip_assignments/10.0.0.1",
                                                 "DELETE /apps/tarnwick-0a0b0c/volumes/vol_1", "DELETE /apps/tarnwick-0a0b0c"}));
  EXPECT_EQ(known_hosts(), "");
  EXPECT_FALSE(fs::exists(in_.paths.keys / in_.app));
  EXPECT_FALSE(fs::exists(in_.paths.keys / (in_.app + ".pub")));
  // Five probes, three seconds apart.
  EXPECT_EQ(std::count(local_.calls.begin(), local_.calls.end(), "probe 10.0.0.1"), 5);
  // One fewer than the probes: there is no pause after the last one.
  EXPECT_EQ(std::count(local_.calls.begin(), local_.calls.end(), "pause 3"), 4);
}

TEST_F(FlyCreate, TheAppIsKeptOnlyWhenFlyRefusedIt) {
  struct Case {
    int status;
    bool app_deleted;
  };
  // A 422 says the name is taken, so the app is not ours and must not be deleted. After a 500 it
  // may exist all the same, so its deletion is sent.
  for (const Case c : {Case{422, false}, Case{500, true}}) {
    // A copy for each case, so that the recorded requests start empty and the scripts do not carry
    // over.
    FakeHttp http = http_;
    http.on("POST /apps", c.status, c.status == 422 ? R"({"error":"taken","status":"name_taken"})" : "<html>down</html>");
    http.on("DELETE /apps/tarnwick-0a0b0c", 404, R"({"error":"not found"})");
    // The step callback may be null.
    auto outcome = fc::create_with(http, local_, in_, TOKEN, nullptr);
    const auto& failed = std::get<fc::Failed>(outcome);
    EXPECT_EQ(failed.step, FlyStep::App);
    EXPECT_TRUE(failed.undone) << c.status;  // a 404 on the app's deletion counts as gone
    EXPECT_EQ(std::count(http.sent.begin(), http.sent.end(), "DELETE /apps/tarnwick-0a0b0c"), c.app_deleted ? 1 : 0);
    EXPECT_FALSE(fs::exists(in_.paths.keys / in_.app));
  }
  // With no answer it is unknown whether the app was made, so it is deleted as after a 500. The
  // error text carries the token, which the message must not show.
  http_.fail("POST /apps", "curl https://x/v1/apps failed (Timeout): " + std::string(TOKEN));
  auto outcome = create();
  EXPECT_EQ(std::get<fc::Failed>(outcome).message, "curl https://x/v1/apps failed (Timeout): [token]");
  EXPECT_EQ(std::count(http_.sent.begin(), http_.sent.end(), "DELETE /apps/tarnwick-0a0b0c"), 1);
}

TEST_F(FlyCreate, AnUndoThatFailsLeavesItIncomplete) {
  http_.on("POST /machines", 500, "boom");
  // The volume sits in the middle of the undo, between the address and the app, so the count below
  // shows that the undo goes on after a failure.
  http_.on("DELETE /volumes/vol_1", 500, "still there");
  auto outcome = create();
  const auto& failed = std::get<fc::Failed>(outcome);
  EXPECT_EQ(failed.step, FlyStep::Machine);
  EXPECT_FALSE(failed.undone);
  EXPECT_EQ(failed.message, "Fly.io rejected the request (HTTP 500): boom");
  // Every entry is tried all the same.
  EXPECT_EQ(deletes().size(), 3u);
}

TEST_F(FlyCreate, ChecksComeBeforeAnythingIsMade) {
  http_.on("GET /tokens/current", 200, R"({"tokens":[{"organization":"Other","org_slug":"other","token_id":"t"}]})");
  auto outcome = create();
  const auto& failed = std::get<fc::Failed>(outcome);
  EXPECT_EQ(failed.step, FlyStep::Check);
  // Nothing had been made yet, so an undo with no entries counts as complete.
  EXPECT_TRUE(failed.undone);
  EXPECT_EQ(failed.message, "The token belongs to the organization \u00abother\u00bb, not to \u00abme\u00bb, the one you confirmed. Test "
                            "the token again.");
  // The one request is the token lookup, and no key was generated either.
  EXPECT_EQ(http_.sent.size(), 1u);
  EXPECT_TRUE(local_.calls.empty());
  http_.on("GET /tokens/current", 401, "{}");
  EXPECT_EQ(std::get<fc::Failed>(create()).message, "The Fly.io token is not valid.");
}

TEST_F(FlyCreate, TheHostKeyIsTriedFiveTimesTwoSecondsApart) {
  // A well-formed answer with the wrong key type: it is retried like a failure and, after the
  // fifth try, reported.
  http_.on("POST /exec", 200, R"({"stdout":"ssh-rsa AAAA\n"})");
  auto outcome = create();
  const auto& failed = std::get<fc::Failed>(outcome);
  EXPECT_EQ(failed.step, FlyStep::HostKey);
  EXPECT_EQ(failed.message, "The Fly.io host key answer is not valid: not one ssh-ed25519 line");
  EXPECT_EQ(std::count(http_.sent.begin(), http_.sent.end(), "POST /apps/tarnwick-0a0b0c/machines/m_1/exec"), 5);
  EXPECT_EQ(std::count(local_.calls.begin(), local_.calls.end(), "pause 2"), 4);
  // The wait is tried three times before it gives up.
  FakeHttp http = http_;
  // The copy brought along the requests of the first run, which would spoil the count below.
  http.sent.clear();
  http.on("GET /wait?state=started&timeout=60", 408, R"({"error":"deadline_exceeded"})");
  auto waited = fc::create_with(http, local_, in_, TOKEN, nullptr);
  EXPECT_EQ(std::get<fc::Failed>(waited).step, FlyStep::Wait);
  EXPECT_EQ(std::count(http.sent.begin(), http.sent.end(), "GET /apps/tarnwick-0a0b0c/machines/m_1/wait?state=started&timeout=60"), 3);
}

TEST(FlyFiles, KnownHostsAndKeys) {
  platform::lang::OVERRIDE = platform::lang::Lang::En;
  tw_test::TempHome home;
  EXPECT_EQ(fc::without_host("10.0.0.10 k\r\n10.0.0.1 k\n\n10.0.0.2 k", "10.0.0.1"), "10.0.0.10 k\n\n10.0.0.2 k\n");
  EXPECT_EQ(fc::without_host("10.0.0.1 k\n", "10.0.0.1"), "");
  EXPECT_EQ(*fc::read_known_hosts(home.path() / "missing"), "");
  // A folder where the file should be: a read failure, said as such.
  fs::create_directories(home.path() / "dir");
  auto unreadable = fc::read_known_hosts(home.path() / "dir");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Could not read \"")) << unreadable.error();
  // Removing a host from a file that does not exist succeeds and must not create the file.
  EXPECT_TRUE(fc::remove_known_host(home.path() / "missing", "10.0.0.1"));
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
  std::ofstream(home.path() / "k.pub") << "pub";
  // The private key was never written here: a missing half of the pair is no error, and the other
  // half is still removed.
  EXPECT_TRUE(fc::remove_key_files(home.path() / "k"));
  EXPECT_FALSE(fs::exists(home.path() / "k.pub"));
  EXPECT_EQ(fc::Paths::for_cloud_dir("/").error(), "The cloud folder \"/\" has no parent folder.");
  platform::process::Output out;
  out.exit_code = 3;
  // The padding is trimmed before the text is cut: 1000 letters become 300, with no leading spaces
  // among them.
  out.err = "  " + std::string(1000, 'e') + "  ";
  EXPECT_EQ(fc::exit_error("ssh", out), "ssh ended with code 3: " + std::string(300, 'e'));
  // The exit code is still 3, so this shows that a signal takes precedence over it.
  out.signal = 9;
  EXPECT_TRUE(fc::exit_error("ssh", out).starts_with("A signal stopped ssh: "));
  EXPECT_EQ(fc::scrub("x short y", "short"), "x [token] y");
  // The token is trimmed before the search, so "ab cd" is found; the later "ab" stays, because a
  // part of the token is not replaced.
  EXPECT_EQ(fc::scrub("ab cd, ab", " ab cd "), "[token], ab");
  // There is no fixture here to undo the language override, so the test does it itself.
  platform::lang::OVERRIDE.reset();
}
