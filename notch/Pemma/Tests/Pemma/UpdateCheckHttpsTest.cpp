// The release request over real HTTPS: a local server with a certificate of
// the test's own, named by PEMMA_UPDATE_API and PEMMA_UPDATE_CA_FILE, asked
// the way GitHub is, answering a release list, a rate limit or nothing.

#include <Pemma/Updater/MacUpdater.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "https_recorder.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using nlohmann::json;

/// Runs the queue until the updater's check has answered (two minutes at most).
bool answered(MainQueue& queue, const MacUpdater& updater) {
  // A steady clock, so that a change of the system time neither cuts the wait short nor stretches
  // it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    // The queue has no other runner in this test, so without this call an answer posted to it
    // would never reach the updater. Call the helper after check(), since any state other than
    // checking ends the wait.
    queue.runReady();
    if (updater.lastCheck() != UpdateCheckResult::checking) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(UpdateCheckHttps, TheReleaseListIsAskedOfTheServerTheEnvironmentNames) {
  tw_test::HttpsRecorder server;
  // FAIL returns from the test, so a machine without the server's tools reports that and not a row
  // of failed requests.
  if (!server.running()) FAIL() << "the HTTPS server did not start (scripts/deps installs openssl and python3)";
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  Bus bus;
  const std::string tag = "v99.1.0";
  // The draft comes first and has the higher number, 100.0, yet 99.1.0 must be picked. The two
  // assets differ in size, 4096 and 88, so taking the size from the signature would be noticed.
  const json list = json::array(
      {{{"tag_name", "v100.0"}, {"draft", true}, {"assets", json::array()}},
       {{"tag_name", tag},
        {"draft", false},
        {"prerelease", false},
        {"html_url", "https://github.com/o/r/releases/tag/" + tag},
        {"body", "## What's new\n- **Signed releases**\n"},
        {"assets",
         {{{"name", "pemma-linux-x86_64.zip"}, {"size", 4096}, {"browser_download_url", "https://github.com/o/r/releases/download/" + tag + "/pemma-linux-x86_64.zip"}},
          {{"name", "pemma-linux-x86_64.zip.sig"}, {"size", 88}, {"browser_download_url", "https://github.com/o/r/releases/download/" + tag + "/pemma-linux-x86_64.zip.sig"}}}}}});
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool dead;
    UpdateCheckResult result;
    bool found;
  } cases[] = {
      {"a release list", 200, list.dump(), false, UpdateCheckResult::none, true},
      {"a rate limit", 403, R"({"message":"API rate limit exceeded"})", false, UpdateCheckResult::unreachable, false},
      {"a dead port", 200, "[]", true, UpdateCheckResult::unreachable, false},
  };
  // Index into the server's recorded requests. It advances only for cases that reach the server;
  // the dead port leaves no record.
  int requests = 0;
  for (const Case& c : cases) {
    server.reply(c.status, c.body);
    // Has to be in place before programUpdaterServices is called, and lasts for one round of the
    // loop.
    tw_test::ScopedEnv env({{"PEMMA_UPDATE_API", c.dead ? "https://127.0.0.1:9" : "https://" + server.host()},
                            {"PEMMA_UPDATE_CA_FILE", server.cert().string()}});
    // A new updater for each case, so the release found in the first cannot make the later ones
    // look successful.
    MacUpdater updater;
    updater.attach(state, defaults, bus, programUpdaterServices(queue));
    state.pendingApproval = ApprovalInfo{};  // no card: only the check is looked at
    updater.check(false);
    ASSERT_TRUE(answered(queue, updater)) << c.name;
    EXPECT_EQ(updater.lastCheck(), c.result) << c.name;
    EXPECT_EQ(updater.latest().has_value(), c.found) << c.name;
    // The headline comes from the notes: the heading is passed over and the first bullet loses its
    // dash and asterisks, giving "Signed releases".
    if (c.found) {
      EXPECT_EQ(updater.latest()->version, "99.1.0");
      EXPECT_EQ(updater.latest()->size, 4096);
      EXPECT_EQ(updater.latest()->headline, "Signed releases");
    }
    if (c.dead) continue;
    const auto request = server.request(requests++);
    ASSERT_TRUE(request) << c.name;
    const json sent = json::parse(*request);
    EXPECT_EQ(sent["method"], "GET");
    // The path includes the query, so the page size is checked along with the repository.
    EXPECT_EQ(sent["path"], "/repos/" + std::string(MacUpdate::releaseRepository()) + "/releases?per_page=20");
    EXPECT_EQ(sent["headers"]["accept"], "application/vnd.github+json");
  }
}

TEST(UpdateCheckHttps, ABuildFolderCopyWithNoServerNamedChecksNothing) {
  // An empty variable and a missing one are different things to getenv; the next line removes it
  // altogether, which is the case meant here.
  tw_test::ScopedEnv env(tw_test::ScopedEnv::Vars{{"PEMMA_UPDATE_API", ""}});
  ::unsetenv("PEMMA_UPDATE_API");
  MainQueue queue;
  EXPECT_EQ(programUpdaterServices(queue).releasesURL, "") << "the test program runs from its build folder";
  // The same address form as the dead port above but over plain http: it is ignored, and the URL
  // stays empty as if nothing had been named.
  tw_test::ScopedEnv plain(tw_test::ScopedEnv::Vars{{"PEMMA_UPDATE_API", "http://127.0.0.1:9"}});
  EXPECT_EQ(programUpdaterServices(queue).releasesURL, "") << "only an https origin is taken";
}

}  // namespace
}  // namespace pemma
