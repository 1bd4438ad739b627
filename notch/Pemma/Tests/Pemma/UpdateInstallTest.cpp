// Installing a release over the running copy, against a local HTTPS
// release server (a test authority for 127.0.0.1, as PEMMA_UPDATE_API names
// it): archives and signatures made by PyNaCl. A signed archive replaces
// the program and keeps the old one in previous/; a tampered one, one
// signed by another key, an old release offered as new, one with other
// entries, a program longer than its declared size, a download that stops
// halfway, a refused redirect, a 403, a dead server and an archive over its
// listed size all leave the program, previous/ and the cache as they were.

#include <Pemma/Updater/MacUpdater.hpp>
#include <Pemma/Updater/UpdateInstall.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/text.hpp>

#include <imgui.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <Pemma/Updater/UpdateCard.hpp>

#include "RoutesServer.hpp"
#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// 62 digits and two more make 64 hex digits, the 32 bytes a PyNaCl signing key is made from.
// Archives signed with this seed match the key the tests install with.
const std::string SEED = std::string(62, '1') + "2a";
// Same length, different key: a well-formed signature that must still be refused.
const std::string OTHER_SEED = std::string(62, '7') + "0b";
// A shell script stands in for the program, so the installed version can be read straight from the
// file's text.
constexpr const char* OLD_PROGRAM = "#!/bin/sh\necho pemma 1.4.0\n";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<none>");
}

/// Every file under `dir`, relative, with its content.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that was never made gives the same empty list as one without files, so tests need not
  // care which of the two is left.
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string() + "=" + slurp(e.path()));
  // Directory iteration has no fixed order; sorting makes the lists comparable with ==.
  std::sort(out.begin(), out.end());
  return out;
}

// Shared ground for the install tests: a local release server, a program in a temporary prefix and
// a cache folder. A test calls offer() to put an archive on the server, sets the public key in
// setup, then runs installRelease. The constructor only describes the release; nothing is served
// until offer() has run.
struct UpdateInstallRig : ::testing::Test {
  pemma_test::RoutesServer server{{"127.0.0.1"}, "Update Test CA"};
  tw_test::TempHome home;
  UpdateInstallSetup setup;
  // Filled by offer() when it signs with SEED, and empty before that.
  std::string publicKey;
  MacUpdate::Release release;

  UpdateInstallRig() {
    fs::create_directories(home.path() / "prefix/bin");
    setup.program = home.path() / "prefix/bin/pemma";
    setup.cache = home.path() / "cache/Pemma";
    // The release URLs below point at this machine rather than at GitHub, so its address has to be
    // named as a further permitted host.
    setup.extraHost = "127.0.0.1";
    setup.caFile = server.caFile().string();
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port()) + "/tarnwick/pemma/releases/download/v1.5.0/";
    // The size is left at its default; the "larger than listed" case sets it to test the limit.
    release = {.version = "1.5.0",
               .tag = "v1.5.0",
               .zipURL = base + "pemma-linux-x86_64.zip",
               .pageURL = "https://github.com/tarnwick/pemma/releases/tag/v1.5.0",
               .signatureURL = base + "pemma-linux-x86_64.zip.sig"};
    resetProgram();
  }
  // Back to version 1.4.0 with no cache at all, so a test that needs something in previous/ has to
  // put it there afterwards. The program is removed before it is written, which gives a new file
  // instead of new content in an old one.
  void resetProgram() {
    std::error_code ec;
    fs::remove_all(setup.cache, ec);
    fs::remove(setup.program, ec);
    std::ofstream(setup.program) << OLD_PROGRAM;
    // A file made by ofstream has no execute bits, so the mode is set by hand; the install test
    // later expects 0755 on the new program too.
    fs::permissions(setup.program, fs::perms(0755));
  }
  /// The archive and signature the server offers: `version` inside, signed by `seed`.
  void offer(const char* version, const std::string& seed, const char* kind = "") {
    // The fixture script writes the archive and its signature into the server's folder and prints
    // the public key. The kind argument picks a damaged variant; empty means a good one.
    platform::process::Command c;
    c.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/make_release.py").string(),
              server.folder().string(), version, seed, kind};
    c.timeout = std::chrono::seconds(60);
    auto made = platform::process::run(c);
    // Inside a helper, ASSERT leaves only the helper: the failure is recorded, but the calling
    // test goes on.
    ASSERT_TRUE(made && made->ok()) << (made ? made->err : made.error().text());
    // Signing with the other seed leaves publicKey alone, so the key to check against stays the
    // good one.
    if (seed == SEED) publicKey = std::string(platform::text::trim(made->out));
    // The path says v1.5.0 whatever version is inside, which is how a 1.4.0 archive can be offered
    // as the new release. Both routes are set again on each call, undoing what an earlier case did
    // to them.
    const std::string path = "/tarnwick/pemma/releases/download/v1.5.0/pemma-linux-x86_64.zip";
    server.config["routes"][path] = {{"file", "pemma-linux-x86_64.zip"}};
    server.config["routes"][path + ".sig"] = {{"file", "pemma-linux-x86_64.zip.sig"}};
    server.write();
  }
};

TEST_F(UpdateInstallRig, ASignedArchiveReplacesTheProgramAndKeepsTheOldOne) {
  ASSERT_TRUE(server.running());
  offer("1.5.0", SEED);
  setup.publicKeyHex = publicKey;
  struct stat was {};
  // Taken before the install, to compare the inode of the kept copy afterwards.
  ASSERT_EQ(::stat(setup.program.c_str(), &was), 0);
  std::vector<double> fractions;
  int verifying = 0, installing = 0;
  // The three callbacks only record; the counts and the last fraction are checked once the install
  // has returned.
  const auto done = installRelease(release, setup,
                                   {.progress = [&](double f) { fractions.push_back(f); },
                                    .verifying = [&] { ++verifying; },
                                    .installing = [&] { ++installing; }});
  ASSERT_TRUE(done) << done.error().key << ": " << done.error().detail;
  EXPECT_EQ(slurp(setup.program), "#!/bin/sh\necho pemma 1.5.0\n");
  struct stat st {};
  ASSERT_EQ(::stat(setup.program.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(tree(setup.cache), std::vector<std::string>{std::string("previous/pemma=") + OLD_PROGRAM})
      << "the old copy kept, the download gone";
  struct stat kept {};
  ASSERT_EQ(::stat((setup.cache / "previous/pemma").c_str(), &kept), 0);
  // An equal inode means the old program was moved or linked into previous/; a copy would have a
  // number of its own.
  EXPECT_EQ(kept.st_ino, was.st_ino) << "the old program is kept as it lies, not read and written again";
  EXPECT_EQ(tree(setup.program.parent_path()), std::vector<std::string>{"pemma=#!/bin/sh\necho pemma 1.5.0\n"})
      << "nothing left beside it";
  EXPECT_EQ(verifying, 1);
  EXPECT_EQ(installing, 1);
  // Guards the next line, since back() on an empty vector is undefined.
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);
  // The kept copy comes back when a restart fails.
  EXPECT_TRUE(restorePrevious(setup));
  // After restorePrevious the path holds 1.4.0 again, which closes the circle from install to
  // rollback.
  EXPECT_EQ(slurp(setup.program), OLD_PROGRAM);
}

TEST_F(UpdateInstallRig, WhatIsRefusedLeavesEverythingAsItWas) {
  ASSERT_TRUE(server.running());
  offer("1.5.0", SEED);
  // offer() writes publicKey again during the cases, so the key to verify against is held in a
  // copy.
  const std::string goodKey = publicKey;
  const std::string zipPath = "/tarnwick/pemma/releases/download/v1.5.0/pemma-linux-x86_64.zip";
  // arrange sets up one way to fail and may change the server or the release; key is the error the
  // install must report for it.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* key;
  };
  const Case cases[] = {
      {"a byte changed", [&] { offer("1.5.0", SEED, "tampered"); }, "update.error.signature"},
      {"another key", [&] { offer("1.5.0", OTHER_SEED); }, "update.error.signature"},
      {"an old release offered as new", [&] { offer("1.4.0", SEED); }, "update.error.not-olvane"},
      {"a third entry", [&] { offer("1.5.0", SEED, "extra"); }, "update.error.unzip"},
      {"a name with ..", [&] { offer("1.5.0", SEED, "dotdot"); }, "update.error.unzip"},
      {"a symbolic link", [&] { offer("1.5.0", SEED, "link"); }, "update.error.unzip"},
      {"a program longer than it declares", [&] { offer("1.5.0", SEED, "short"); }, "update.error.unzip"},
      {"a 403",
       [&] {
         // offer() comes first in these cases because it rewrites the routes; the other way round
         // it would wipe out the change made here.
         offer("1.5.0", SEED);
         server.config["routes"][zipPath] = {{"status", 403}, {"body", "rate limited"}};
         server.write();
       },
       "update.error.download"},
      {"a redirect to another host",
       [&] {
         offer("1.5.0", SEED);
         server.config["routes"][zipPath] = {{"status", 302}, {"location", "https://downloads.example.com/pemma.zip"}};
         server.write();
       },
       "update.error.download"},
      {"no signature",
       [&] {
         offer("1.5.0", SEED);
         server.config["routes"].erase(zipPath + ".sig");
         server.write();
       },
       "update.error.download"},
      {"larger than listed", [&] { offer("1.5.0", SEED), release.size = 64; }, "update.error.download"},
      {"a download that stops halfway",
       [&] {
         // The server stops sending after 100 bytes but does not close the connection, so this
         // must end through the stall limit, with an error key of its own.
         offer("1.5.0", SEED);
         server.config["routes"][zipPath] = {{"file", "pemma-linux-x86_64.zip"}, {"stall_after", 100}};
         server.write();
       },
       "update.error.stalled"},
      {"a dead server",
       [&] {
         offer("1.5.0", SEED);
         // Just the archive's address changes; the release is put back from the saved copy before
         // the next case.
         release.zipURL = "https://127.0.0.1:1/pemma-linux-x86_64.zip";
       },
       "update.error.download"},
  };
  // Some cases alter release itself, its size or its address, so each round starts from this copy.
  const MacUpdate::Release offered = release;
  // Shortened for the test, so that the halted download is given up after three seconds.
  setup.stallLimit = std::chrono::seconds(3);
  for (const Case& c : cases) {
    // The order matters: resetProgram deletes the whole cache, so the older copy is planted after
    // it, and arrange runs last because it may change the release just restored.
    resetProgram();
    fs::create_directories(setup.cache / "previous");
    // Text unlike OLD_PROGRAM, so an install that moved the current program into previous/ before
    // failing would be caught.
    std::ofstream(setup.cache / "previous/pemma") << "an older copy";
    release = offered;
    c.arrange();
    setup.publicKeyHex = goodKey;
    server.forget();
    const auto done = installRelease(release, setup);
    // Stops at the first case that installs, since reading an error from a success would make no
    // sense.
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error().key, c.key) << c.what << ": " << done.error().detail;
    EXPECT_EQ(slurp(setup.program), OLD_PROGRAM) << c.what;
    EXPECT_EQ(tree(setup.cache), std::vector<std::string>{"previous/pemma=an older copy"}) << c.what;
    // A single entry is the program itself; a second would be a leftover from the failed install.
    EXPECT_EQ(tree(setup.program.parent_path()).size(), 1u) << c.what;
  }
  // The refused redirect was never followed: only our server was asked.
  release = offered;
  offer("1.5.0", SEED);
  server.config["routes"][zipPath] = {{"status", 302}, {"location", "https://downloads.example.com/pemma.zip"}};
  server.write();
  server.forget();
  resetProgram();
  ASSERT_FALSE(installRelease(release, setup));
  // The full list is compared: one request for the archive, none for the signature after the
  // refusal.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port()) + " " + zipPath});
}

TEST_F(UpdateInstallRig, ARedirectWithinTheAllowedHostsIsFollowed) {
  ASSERT_TRUE(server.running());
  offer("1.5.0", SEED);
  setup.publicKeyHex = publicKey;
  const std::string zipPath = "/tarnwick/pemma/releases/download/v1.5.0/pemma-linux-x86_64.zip";
  // Copied before the archive's own route is overwritten on the next line, or the redirect target
  // would itself be a redirect.
  server.config["routes"]["/objects/pemma.zip"] = server.config["routes"][zipPath];
  server.config["routes"][zipPath] = {
      {"status", 302}, {"location", "https://127.0.0.1:" + std::to_string(server.port()) + "/objects/pemma.zip"}};
  server.write();
  const auto done = installRelease(release, setup);
  ASSERT_TRUE(done) << done.error().detail;
  // The install carries on as if the archive had come from its listed address: same signature
  // file, same result.
  EXPECT_EQ(slurp(setup.program), "#!/bin/sh\necho pemma 1.5.0\n");
}

/// The threads of this process named `name`.
int threadsNamed(std::string_view name) {
  int count = 0;
  std::error_code ec;
  // Linux lists one folder per thread here, and its comm file holds the thread's name.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::string comm = slurp(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    count += comm == name;
  }
  return count;
}

// Starts a request that will not be answered, waits until the server has seen it, then stops the
// services. Run once for the release list and once for the archive, it checks that no worker, late
// answer, failed phase or file is left behind.
TEST_F(UpdateInstallRig, TheProgramsEndStopsTheRequestAndTheDownloadAndWaitsForThem) {
  ASSERT_TRUE(server.running());
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
  // programUpdaterServices takes its settings from the environment, so these must be set before it
  // is called in the loop.
  tw_test::ScopedEnv env({{"PEMMA_UPDATE_API", origin},
                          {"PEMMA_UPDATE_CA_FILE", server.caFile().string()},
                          {"PEMMA_UPDATE_PUBLIC_KEY", std::string(64, '0')},
                          {"XDG_CACHE_HOME", (home.path() / "cache").string()}});
  // Cutting off the origin leaves the path with its query, the form the server's routes and its
  // request record use.
  const std::string listPath = MacUpdate::releasesURL(origin).substr(origin.size());
  const std::string zipPath = release.zipURL.substr(origin.size());
  // Both answer nothing for two minutes: a stalled server.
  server.config["routes"][listPath] = {{"silent", true}};
  server.config["routes"][zipPath] = {{"silent", true}};
  server.write();
  struct Case {
    const char* what;
    std::string path;
    // Begins the work on the given services; answered is raised only if the release list's
    // callback runs.
    std::function<void(UpdaterServices&, bool& answered)> start;
  };
  const Case cases[] = {
      {"the release list", listPath,
       [&](UpdaterServices& s, bool& answered) {
         s.fetch(s.releasesURL, [&answered](std::optional<UpdateAnswer>) { answered = true; });
       }},
      {"the archive", zipPath, [&](UpdaterServices& s, bool&) { s.startInstall(release); }},
  };
  for (const Case& c : cases) {
    server.forget();
    MainQueue queue;
    UpdaterServices services = programUpdaterServices(queue);
    bool answered = false;
    c.start(services, answered);
    // Stopping before the request is out would test nothing, so the loop waits up to a minute for
    // the server to record it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.requests().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(server.requests(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port()) + " " + c.path})
        << c.what;
    // Shows that the name is right and the worker is running; without it the zero after stop()
    // would prove little.
    EXPECT_EQ(threadsNamed("pemma-update"), 1) << c.what;
    ASSERT_TRUE(services.stop) << c.what;
    // Must not return before the worker is gone, because the count is taken directly afterwards
    // with no grace period.
    services.stop();
    EXPECT_EQ(threadsNamed("pemma-update"), 0) << c.what << ": the worker outlived the program's end";
    // Runs whatever the worker may still have posted: even then the callback must not be called.
    queue.runReady();
    EXPECT_FALSE(answered) << c.what;
    EXPECT_NE(MacUpdater::shared().phase().kind, UpdatePhase::Kind::failed) << c.what << ": a stopped download is no failure";
    // The updater is shared by the whole process, so its phase is cleared for the next case and
    // for later tests.
    MacUpdater::shared().setPhase({});
    // Nothing starts after the end.
    c.start(services, answered);
    EXPECT_EQ(threadsNamed("pemma-update"), 0) << c.what;
  }
  // Compares files only; empty folders left in the cache do not count.
  EXPECT_EQ(tree(home.path() / "cache"), std::vector<std::string>{}) << "the stopped download is not kept";
}

// A download that stops halfway, on the update card of the program's own
// updater: the card offers Cancel, which stops it and offers the release
// again; nothing of it is kept.
TEST_F(UpdateInstallRig, CancelOnTheCardStopsADownloadThatStoppedHalfway) {
  ASSERT_TRUE(server.running());
  offer("1.5.0", SEED);
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
  const std::string zipPath = release.zipURL.substr(origin.size());
  // The first 100 bytes arrive and then nothing, so the download is still open when Cancel is
  // pressed.
  server.config["routes"][zipPath] = {{"file", "pemma-linux-x86_64.zip"}, {"stall_after", 100}};
  server.write();
  tw_test::ScopedEnv env({{"PEMMA_UPDATE_API", origin},
                          {"PEMMA_UPDATE_CA_FILE", server.caFile().string()},
                          // Another key: whatever comes, nothing replaces this test's program.
                          {"PEMMA_UPDATE_PUBLIC_KEY", std::string(64, '0')},
                          {"XDG_CACHE_HOME", (home.path() / "cache").string()}});
  // The updater is the program's one: what it is attached to lives as long.
  struct Program {
    tw_test::TempHome home;
    MainQueue queue;
    Defaults defaults{home.path() / "defaults.json", queue};
    AppState state{defaults};
    Bus bus;
  };
  // Made once and never deleted, so no destructor at exit can take these objects away from the
  // shared updater.
  static Program* program = new Program;
  MacUpdater& updater = MacUpdater::shared();
  updater.attach(program->state, program->defaults, program->bus, programUpdaterServices(program->queue));
  pemma_test::ScreenFrames frames;
  // Large enough to hold the card, which is drawn 624 by 160 from the top left corner.
  ImGui::GetIO().DisplaySize = {640, 232};
  auto draw = [&] {
    drawUpdateCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 160}, updater);
    return true;
  };
  // Draws a frame first, so the words are looked up where the card shows them now, then clicks
  // their centre. A missing label fails the test but leaves only this lambda, so the code after
  // the call still runs.
  auto press = [&](std::string_view text) {
    frames.frame(draw);
    const auto run = tw_test::drawn_words(text);
    ASSERT_TRUE(run) << text << " in " << tw_test::drawn_text();
    frames.click(run->centre().x, run->centre().y, draw);
  };
  // Keeps the queue running while waiting, since the updater's news arrives through it. The
  // condition is asked once more at the end, so one met right at the limit still counts.
  auto until = [&](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      program->queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  };
  server.forget();
  // Puts the release on the card directly; no check for updates is needed first.
  updater.setPhase({UpdatePhase::Kind::available, release});
  press("Install and restart");
  ASSERT_EQ(updater.phase().kind, UpdatePhase::Kind::downloading) << "this test's program can be replaced in place";
  // Cancel has to meet a download in progress, so the request must have reached the server first.
  ASSERT_TRUE(until([&] { return !server.requests().empty(); })) << "the archive is asked for";
  // Time for the 100 bytes to arrive and the transfer to halt; runReady then delivers any progress
  // reported so far before the click.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  program->queue.runReady();
  press("Cancel");
  // The phase is polled because the worker has to wind down before the release is offered again;
  // available, not failed, is the phase expected.
  EXPECT_TRUE(until([&] { return updater.phase().kind == UpdatePhase::Kind::available; }))
      << "phase " << int(updater.phase().kind);
  // The drawn words belong to the last frame, which still showed the downloading card, so a new
  // one is needed before looking.
  frames.frame(draw);
  EXPECT_TRUE(tw_test::drawn_words("Install and restart")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drawn_words("Cancel"));
  EXPECT_EQ(tree(home.path() / "cache"), std::vector<std::string>{}) << "the cancelled download is not kept";
  // Shutdown comes before the phase is cleared, so no worker is left that could set it again after
  // this test.
  updater.shutdown();
  updater.setPhase({});
}

TEST(UpdateInstall, OnlyARegularFileInAWritableFolderCanBeReplaced) {
  tw_test::TempHome home;
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // examined.
  std::ofstream(home.path() / "pemma") << "x";
  EXPECT_TRUE(canReplaceProgram(home.path() / "pemma"));
  EXPECT_FALSE(canReplaceProgram(home.path() / "absent"));
  EXPECT_FALSE(canReplaceProgram({}));
  fs::create_symlink(home.path() / "pemma", home.path() / "link");
  // The link points to the very file accepted above, so the refusal is for the link itself and not
  // for its target.
  EXPECT_FALSE(canReplaceProgram(home.path() / "link"));
}

}  // namespace
}  // namespace pemma
