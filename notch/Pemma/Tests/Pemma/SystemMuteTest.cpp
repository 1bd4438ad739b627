// The speakers muted while the user dictates, on a real PulseAudio server:
// which sinks (the default, the running ones, not a combined one, not one
// the user muted), what comes back on release, a leftover given back at the
// next start (channel volumes, a sink gone, one that cannot be read), the
// timing of engage and release, and no server at all. The record's form and
// the volume way are checked as plain tables.

#include <Pemma/Music/SystemMute.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <map>
#include <regex>

#include <platform/process.hpp>
#include <platform/paths.hpp>

#include "BusPeer.hpp"
#include "PemmaOnX.hpp"
#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The default comes first, then the other running sinks in list order. "speakers" is idle but
// still leads the first plan because it is the default.
TEST(MutePlan, TheSinksToSilenceInOrder) {
  const std::vector<SinkInfo> sinks = {
      {.name = "idle"},
      {.name = "playing", .running = true},
      {.name = "speakers"},
      {.name = "both", .running = true, .combined = true},
      {.name = "phones", .running = true},
  };
  EXPECT_EQ(sinksToMute("speakers", sinks), (std::vector<std::string>{"speakers", "playing", "phones"}));
  EXPECT_EQ(sinksToMute("playing", sinks), (std::vector<std::string>{"playing", "phones"})) << "each once";
  EXPECT_EQ(sinksToMute("both", sinks), (std::vector<std::string>{"both", "playing", "phones"}))
      << "a combined sink that is the default is muted";
  // A default name that matches no listed sink adds nothing to the plan, and the running sinks are
  // still taken.
  EXPECT_EQ(sinksToMute("gone", sinks), (std::vector<std::string>{"playing", "phones"}));
}

TEST(MutePlan, TheVolumeWayTakesTheWholeSinkOrEachChannel) {
  constexpr std::uint32_t N = SINK_VOLUME_NORM;
  // Element 0 is the whole sink and is used when all channels are equal; otherwise elements count
  // channels from 1, up to 8. Recorded volumes are fractions of SINK_VOLUME_NORM, so N / 4 on the
  // second channel is {2, 0.25}. An empty `recorded` means turnDown() has nothing to do, except in
  // the ten-channel row handled apart below.
  struct Case {
    std::vector<std::uint32_t> channels;
    std::vector<std::uint32_t> elements;
    std::vector<std::pair<std::uint32_t, float>> recorded;
  };
  const Case cases[] = {
      {{N / 2, N / 2}, {0}, {{0, 0.5f}}},
      {{N / 2, N / 4}, {1, 2}, {{1, 0.5f}, {2, 0.25f}}},
      {{0, N}, {1, 2}, {{2, 1.0f}}},  // a channel at zero is left out
      {{0, 0}, {0}, {}},
      {std::vector<std::uint32_t>(10, 1), {0}, {{0, 1.0f / N}}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8}, {}},  // channels 9 and 10 have no element
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volumeElements(c.channels), c.elements);
    // The result is a pair: the channel volumes to set now, and the change to keep for giving them
    // back.
    auto down = turnDown(SinkInfo{.name = "s", .channels = c.channels});
    // This row must be caught before the empty check, since turnDown() does return something here:
    // channels 1 to 8 go to zero while 9 and 10 keep their values 9 and 10. The second channel
    // tells it from the row of ten equal channels.
    if (c.channels.size() == 10 && c.channels[0] == 1 && c.channels[1] == 2) {
      ASSERT_TRUE(down);
      EXPECT_EQ(down->first, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 9, 10}));
      continue;
    }
    // A sink with no channels, or with every channel at zero, has nothing to lower, so no change
    // may come back for the record.
    if (c.recorded.empty()) {
      EXPECT_FALSE(down);
      continue;
    }
    ASSERT_TRUE(down);
    EXPECT_EQ(down->second.volumes, c.recorded);
    // `muted` stays false in a change made by volume; the volumes alone say what to put back. For
    // {0, N} only element 2 is recorded, and restoring it over {0, 0} gives {0, N} again.
    EXPECT_FALSE(down->second.muted);
    // Given back, the channels are what they were.
    EXPECT_EQ(restoredChannels(down->first, down->second), c.channels);
  }
}

TEST(MutePlan, TheStoredRecordReadsBackAndRefusesOtherShapes) {
  const std::vector<MuteChange> changes = {
      {.uid = "speakers", .muted = true},
      {.uid = "phones", .muted = false, .volumes = {{1, 0.5f}, {2, 0.25f}}},
  };
  // Volumes are stored as one flat list of element and value in turn, so {1, 0.5} and {2, 0.25}
  // become [1,0.5,2,0.25]. Both fractions are exact in binary, which keeps the text comparison
  // stable.
  const std::string stored = encodeMuteChanges(changes);
  EXPECT_EQ(stored,
            R"([{"muted":true,"uid":"speakers","volumes":[]},{"muted":false,"uid":"phones","volumes":[1,0.5,2,0.25]}])");
  EXPECT_EQ(decodeMuteChanges(stored), changes);
  // An empty list is a valid record with no changes, unlike the texts below, which give no value
  // at all.
  EXPECT_EQ(decodeMuteChanges("[]"), std::vector<MuteChange>{});
  // One bad entry refuses the whole text: a missing key, a uid that is not a string, an odd number
  // of volume items, a negative element or an element given as text.
  for (const char* bad : {"", "{}", "[1]", R"([{"uid":"a","muted":true}])", R"([{"uid":"a","volumes":[]}])",
                          R"([{"uid":1,"muted":true,"volumes":[]}])", R"([{"uid":"a","muted":true,"volumes":[1]}])",
                          R"([{"uid":"a","muted":true,"volumes":[-1,0.5]}])",
                          R"([{"uid":"a","muted":true,"volumes":["1",0.5]}])", "[{]"})
    EXPECT_FALSE(decodeMuteChanges(bad)) << bad;
  EXPECT_EQ(mutedLogLine(2), "[Zare] Mac muted while listening (2 output(s))");
}

// ---------------------------------------------------------------------------
// A real server.

struct MuteOnServer : ::testing::Test {
  // Members are built in this order and destroyed in reverse: `defaults` needs the home's path and
  // the queue, so both must stand above it.
  tw_test::TempHome home;
  tw_test::PulseServer server;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  // Process ids of the paplay children started by play(); TearDown() kills and reaps them.
  std::vector<pid_t> players;

  void SetUp() override {
    // FAIL() in SetUp() keeps the test body from running, so no test goes on to talk to a server
    // that is not there.
    if (!server.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
    tw_test::write_quiet_wav(home.path() / "quiet.wav", 120);
  }
  void TearDown() override {
    // This runs before the members are destroyed, so the players end while the server object still
    // exists. Waiting for each one leaves no zombie behind.
    for (pid_t p : players) {
      platform::process::kill_group(p);
      ::waitpid(p, nullptr, 0);
    }
  }

  // Returns what pactl printed, or "ERROR" when it could not run, timed out or failed. That word
  // holds neither "yes" nor a percentage, so muted() then reads false and volumes() comes back
  // empty.
  std::string pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", server.server_address()});
    auto r = platform::process::run({.argv = args, .timeout = std::chrono::seconds(10)});
    return r && r->ok() ? r->out : "ERROR";
  }
  void nullSink(const std::string& name) { pactl({"load-module", "module-null-sink", "sink_name=" + name}); }
  /// Plays the quiet file into `sink`, so that it runs.
  void play(const std::string& sink) {
    auto p = platform::process::spawn_detached(
        {.argv = {"paplay", "-s", server.server_address(), "-d", sink, (home.path() / "quiet.wav").string()}});
    if (p) players.push_back(*p);
  }
  bool running(const std::string& sink) {
    // The short list has one sink per line with tabs between its columns. Searching for the name
    // with a tab on both sides keeps "left" from matching a longer name that contains it.
    const std::string all = pactl({"list", "short", "sinks"});
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);)
      if (line.find("\t" + sink + "\t") != std::string::npos) return line.find("RUNNING") != std::string::npos;
    return false;
  }
  bool muted(const std::string& sink) { return pactl({"get-sink-mute", sink}).find("yes") != std::string::npos; }
  /// Each channel's volume in percent.
  std::vector<int> volumes(const std::string& sink) {
    const std::string text = pactl({"get-sink-volume", sink});
    std::vector<int> out;
    // pactl prints each channel as a raw value, a percentage and decibels with slashes between, so
    // the number between a slash and the percent sign is taken: "/  30%" gives 30.
    const std::regex percent(R"(/\s*(\d+)%)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), percent); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1]));
    // The first line gives each channel; the balance line has none.
    return out;
  }
  // Collecting the states in a map lets one comparison cover all the sinks and print every one of
  // them on a mismatch.
  std::map<std::string, bool> mutes(std::initializer_list<const char*> sinks) {
    std::map<std::string, bool> out;
    for (const char* s : sinks) out[s] = muted(s);
    return out;
  }
  // SystemMute hands its results back through the queue, so a test has to serve the queue while it
  // waits; sleeping alone would leave changes() as it was.
  bool wait(const std::function<bool()>& done) { return pemma_test::serve(queue, done); }
  // Flushes first, so that lines still held in memory are in the file when it is read. It is
  // static so that the test without a server can call it without this fixture.
  static std::string lkLog() {
    appLog().flush();
    std::ifstream in(appLog().folder() / "lk.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(MuteOnServer, MutesTheDefaultAndTheRunningSinksAndGivesThemBack) {
  for (const char* s : {"idle", "left", "right", "mine"}) nullSink(s);
  // Sound played into "both" is passed on to "left" and "right", so one player makes all three
  // run. The combined sink is skipped and the two behind it are muted instead.
  pactl({"load-module", "module-combine-sink", "sink_name=both", "slaves=left,right"});
  play("both");
  play("mine");
  // Muted before engage(), as a user would do it. The sink must stay out of the record, or
  // release() would unmute it.
  pactl({"set-sink-mute", "mine", "1"});
  // A player needs a moment before its sink counts as running, and engage() chooses by that state,
  // so the test waits for all four first.
  ASSERT_TRUE(wait([&] { return running("both") && running("left") && running("right") && running("mine"); }));
  SystemMute mute(defaults, queue);
  // The log may already hold lines from earlier tests, so only the text after this length is
  // searched.
  const std::size_t logged = lkLog().size();
  mute.engage(0);
  ASSERT_TRUE(wait([&] { return mute.changes().has_value(); }));
  const auto all = {"voice_out", "voice_mic_feed", "idle", "left", "right", "both", "mine"};
  EXPECT_EQ(mutes(all), (std::map<std::string, bool>{{"voice_out", true},
                                                        {"voice_mic_feed", false},
                                                        {"idle", false},
                                                        {"left", true},
                                                        {"right", true},
                                                        {"both", false},
                                                        {"mine", true}}));
  std::vector<std::string> uids;
  for (const auto& c : *mute.changes()) uids.push_back(c.uid);
  EXPECT_EQ(uids, (std::vector<std::string>{"voice_out", "left", "right"})) << "the user's own mute is not ours";
  // The record on disk must match the one in memory, since a later run has nothing else to go by.
  EXPECT_EQ(decodeMuteChanges(defaults.dataValue("flowMuteLeftover").value_or("")), mute.changes());
  EXPECT_NE(lkLog().substr(logged).find("[Zare] Mac muted while listening (3 output(s))"), std::string::npos);
  mute.release(0);
  ASSERT_TRUE(wait([&] { return !mute.changes() && !muted("voice_out") && !muted("right"); }));
  EXPECT_EQ(mutes(all), (std::map<std::string, bool>{{"voice_out", false},
                                                        {"voice_mic_feed", false},
                                                        {"idle", false},
                                                        {"left", false},
                                                        {"right", false},
                                                        {"both", false},
                                                        {"mine", true}}));
  EXPECT_TRUE(wait([&] { return !defaults.dataValue("flowMuteLeftover"); }));
}

// The record is written by hand as an earlier run would have left it: one sink muted, one that no
// longer exists, and one turned down by channel. Elements 1 and 2 at 0.8 and 0.6 must turn 30% and
// 20% into 80% and 60%.
TEST_F(MuteOnServer, ALeftoverIsGivenBackAtTheNextStart) {
  nullSink("phones");
  pactl({"set-sink-volume", "phones", "30%", "20%"});
  pactl({"set-sink-mute", "voice_out", "1"});
  defaults.setData("flowMuteLeftover", encodeMuteChanges({
                                           {.uid = "voice_out", .muted = true},
                                           {.uid = "unplugged", .muted = true},
                                           {.uid = "phones", .volumes = {{1, 0.8f}, {2, 0.6f}}},
                                       }));
  SystemMute mute(defaults, queue);
  mute.restoreLeftover();
  ASSERT_TRUE(wait([&] { return !muted("voice_out") && volumes("phones") == std::vector<int>{80, 60}; }))
      << volumes("phones").size();
  EXPECT_TRUE(wait([&] { return !defaults.dataValue("flowMuteLeftover"); }))
      << "removed, the gone sink's change with the rest";
  EXPECT_FALSE(mute.changes());
}

TEST_F(MuteOnServer, AMuteLeftByACrashIsUndoneByTheNextRun) {
  {
    SystemMute crashed(defaults, queue);
    crashed.engage(0);
    ASSERT_TRUE(wait([&] { return crashed.changes().has_value(); }));
    ASSERT_TRUE(muted("voice_out"));
  }  // gone without a release or a quit
  // Destroying the object neither unmutes nor drops the record; giving back is left to the next
  // run.
  ASSERT_TRUE(defaults.dataValue("flowMuteLeftover"));
  SystemMute next(defaults, queue);
  next.restoreLeftover();
  EXPECT_TRUE(wait([&] { return !muted("voice_out"); }));
  EXPECT_TRUE(wait([&] { return !defaults.dataValue("flowMuteLeftover"); }));
}

TEST_F(MuteOnServer, TheRecordStaysUntilTheSinksAreBack) {
  // A crash while unmuting must leave the record, so the next start can
  // still give the speakers back.
  pactl({"set-sink-mute", "voice_out", "1"});
  defaults.setData("flowMuteLeftover", encodeMuteChanges({{.uid = "voice_out", .muted = true}}));
  {
    SystemMute unmuting(defaults, queue);
    // The unmuting is under way, but its answer waits for the queue, which is not served inside
    // this block. The record may go only once that answer has been handled.
    unmuting.restoreLeftover();
    EXPECT_TRUE(defaults.dataValue("flowMuteLeftover")) << "kept while the sound server's work is out";
  }  // gone before the worker's answer came back
  ASSERT_TRUE(wait([&] { return !muted("voice_out"); }));
  // Runs whatever is still queued for the destroyed object; it must neither touch that object nor
  // remove the record.
  queue.runReady();
  EXPECT_TRUE(defaults.dataValue("flowMuteLeftover")) << "nobody saw the sinks come back";
  // Restoring a sink that is already unmuted does no harm, and this time the answer is taken and
  // the record goes.
  SystemMute next(defaults, queue);
  next.restoreLeftover();
  EXPECT_TRUE(wait([&] { return !defaults.dataValue("flowMuteLeftover"); }));
  EXPECT_FALSE(muted("voice_out"));
}

TEST_F(MuteOnServer, AnUnreadableLeftoverWaitsForTheNextStart) {
  pactl({"set-sink-mute", "voice_out", "1"});
  defaults.setData("flowMuteLeftover", R"([{"uid":"voice_out"}])");
  SystemMute mute(defaults, queue);
  mute.restoreLeftover();
  // The text is kept unchanged instead of being dropped, and the sink stays muted because no
  // change could be read from it.
  EXPECT_EQ(defaults.dataValue("flowMuteLeftover"), R"([{"uid":"voice_out"}])");
  EXPECT_FALSE(mute.changes());
  EXPECT_TRUE(muted("voice_out"));
}

TEST_F(MuteOnServer, EngageAndReleaseFollowTheirTimers) {
  SystemMute mute(defaults, queue);
  // A release before the engage's delay is over: nothing is touched.
  mute.engage(0.5);
  // The engage is still waiting out its half second, so the release cancels it before the server
  // is asked for anything.
  mute.release(0);
  wait([&] { return !mute.pending(); });
  EXPECT_FALSE(mute.changes());
  EXPECT_FALSE(defaults.dataValue("flowMuteLeftover"));
  EXPECT_FALSE(muted("voice_out"));
  // Two dictations back to back: muted throughout, the first record kept.
  mute.engage(0);
  ASSERT_TRUE(wait([&] { return mute.changes().has_value(); }));
  // The record must survive the second engage(). By then the sinks are already muted, and a muted
  // sink is left out of a new plan, so a fresh record would be empty and nothing would be given
  // back.
  const auto first = defaults.dataValue("flowMuteLeftover");
  mute.release(0.25);
  mute.engage(0.15);
  EXPECT_FALSE(mute.pending()) << "already muted: nothing scheduled, the release cancelled";
  EXPECT_TRUE(mute.changes());
  EXPECT_TRUE(muted("voice_out"));
  EXPECT_EQ(defaults.dataValue("flowMuteLeftover"), first);
  // Quit: given back before it returns.
  mute.restoreOnQuit();
  EXPECT_FALSE(muted("voice_out"));
  EXPECT_FALSE(mute.changes());
  EXPECT_FALSE(defaults.dataValue("flowMuteLeftover"));
}

TEST_F(MuteOnServer, SwitchedOffItMutesNothingButStillGivesBack) {
  SystemMute mute(defaults, queue);
  mute.engage(0);
  ASSERT_TRUE(wait([&] { return mute.changes().has_value(); }));
  // The switch goes off while the sinks are muted. It stops later engages, but release() must
  // still undo the mute already made.
  defaults.setBool("flowMuteMac", false);
  EXPECT_FALSE(mute.isEnabled());
  mute.release(0);
  ASSERT_TRUE(wait([&] { return !muted("voice_out"); }));
  mute.engage(0);
  EXPECT_FALSE(mute.pending());
  EXPECT_FALSE(mute.muting());
  EXPECT_FALSE(mute.changes());
}

TEST_F(MuteOnServer, AQuitDuringTheMuteStillGivesEverythingBack) {
  SystemMute mute(defaults, queue);
  mute.engage(0);
  // muting() is true between sending the work and taking its answer. At that point changes() is
  // not yet filled in, so the quit has to deal with a mute still on its way.
  wait([&] { return mute.muting(); });  // the server's work is out, its answer not yet taken
  mute.restoreOnQuit();
  EXPECT_FALSE(muted("voice_out"));
  EXPECT_FALSE(defaults.dataValue("flowMuteLeftover"));
}

TEST(MuteWithoutServer, NothingIsMutedAndTheLineSaysZero) {
  tw_test::TempHome home;
  ::setenv("PULSE_SERVER", ("unix:" + (home.path() / "none").string()).c_str(), 1);
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  SystemMute mute(defaults, queue);
  const std::size_t logged = MuteOnServer::lkLog().size();
  mute.engage(0);
  EXPECT_TRUE(pemma_test::serve(queue, [&] { return mute.changes().has_value(); }));
  ::unsetenv("PULSE_SERVER");
  // An empty list means engaged with no sinks, while no value means not engaged. Nothing was
  // changed, so nothing is stored for a later run either.
  EXPECT_EQ(mute.changes(), std::vector<MuteChange>{}) << "still counts as muted until released";
  EXPECT_FALSE(defaults.dataValue("flowMuteLeftover"));
  const std::string log = MuteOnServer::lkLog().substr(logged);
  EXPECT_NE(log.find("[Zare] Mac muted while listening (0 output(s))"), std::string::npos) << log;
}


// The real program: a mute an earlier run left behind is given back as it
// starts, and its record leaves the defaults.
TEST(MuteAtStart, TheProgramGivesBackALeftover) {
  pemma_test::PemmaOnX on;
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
  tw_test::PulseServer server;
  if (!server.ready()) FAIL() << "no PulseAudio server (scripts/deps installs pulseaudio and pulseaudio-utils)";
  // The same helper as in MuteOnServer, repeated because this test does not use that fixture.
  auto pactl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", server.server_address()});
    auto r = platform::process::run({.argv = args, .timeout = std::chrono::seconds(10)});
    return r && r->ok() ? r->out : "ERROR";
  };
  pactl({"set-sink-mute", "voice_out", "1"});
  const fs::path file = on.home.path() / "config" / "Pemma" / "defaults.json";
  {
    fs::create_directories(file.parent_path());
    MainQueue queue;
    Defaults defaults(file, queue);
    defaults.setData("flowMuteLeftover", encodeMuteChanges({{.uid = "voice_out", .muted = true}}));
    // Lets the queue finish what setData() left on it, so the file is written before the program
    // starts; the check on the file below confirms it.
    queue.runReady();
  }
  // Without a muted sink and a stored record to begin with, the waits at the end would pass
  // without the program doing anything.
  ASSERT_NE(pactl({"get-sink-mute", "voice_out"}).find("yes"), std::string::npos);
  {
    std::ifstream in(file);
    ASSERT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("flowMuteLeftover"), std::string::npos);
  }
  ASSERT_TRUE(on.start());
  // Looks for "no" instead of the absence of "yes", so a failed pactl call, which returns "ERROR",
  // does not count as unmuted.
  EXPECT_TRUE(on.waitFor([&] { return pactl({"get-sink-mute", "voice_out"}).find("no") != std::string::npos; }, 60s));
  EXPECT_TRUE(on.waitFor([&] {
    std::ifstream in(file);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // A file that is missing or caught empty during a write also lacks the key, so empty text does
    // not count as the record being gone.
    return !text.empty() && text.find("flowMuteLeftover") == std::string::npos;
  }, 60s));
}

}  // namespace
}  // namespace pemma
