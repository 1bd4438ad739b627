// The voice's process layer, its speech folder, and the ElevenLabs
// transfers against a local HTTPS server speaking the service's format.

#include <tarnwick_app/voice/reader.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include <platform/process.hpp>
#include <platform/worker.hpp>
#include "temp_home.hpp"

using namespace tarnwick::voice::reader;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = ReaderError::Kind;

namespace {

// The temporary stream closes at the end of its statement, so the text is on disk before the mode
// changes or a script is run. With exec the mode becomes exactly 0700.
void write(const fs::path& p, const std::string& text, bool exec = false) {
  std::ofstream(p) << text;
  if (exec) fs::permissions(p, fs::perms::owner_all);
}

// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Signal 0 is not delivered and only checks that the process exists. A killed process still counts
// as running until it has been reaped.
bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(VoiceProcesses, AStoppedSlotStartsNothingAndAStopKillsTheRunningChild) {
  tw_test::TempHome home;
  System spawner;
  Slot stopped;
  // Set before the run, so the slot has to refuse before it spawns.
  stopped.stopped = true;
  // Compared after the run to show that no child was started, and not merely that one was started
  // and killed.
  const auto before = platform::process::children_started();
  EXPECT_EQ(stopped.run(spawner, "/bin/true", {}, "").error().kind, Kind::Stopped);
  EXPECT_EQ(platform::process::children_started(), before);

  const fs::path pid_file = home.path() / "grandchild.pid";
  const fs::path script = home.path() / "slow";
  // The shell leaves a sleep in the background and writes its pid. Killing the shell alone would
  // let that sleep live on for up to 61 seconds, which the last check would notice.
  write(script, "#!/bin/sh\nsleep 61 &\necho $! > '" + pid_file.string() + "'\nwait\n", true);
  Slot slot;
  // run() blocks this thread, so the stop has to come from another one. It waits up to 10 seconds
  // for the pid file.
  std::thread stop([&] {
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    // The shell creates the file before echo writes to it, so a short pause lets the number arrive
    // before the group is killed.
    std::this_thread::sleep_for(50ms);
    slot.stop();
  });
  auto r = slot.run(spawner, script.string(), {}, "");
  // Joined ahead of the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that can still be joined ends the program.
  stop.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Stopped);
  const pid_t grandchild = std::stoi(read(pid_file));
  // The orphaned sleep vanishes from the process table only once it is reaped, so it gets up to 5
  // seconds.
  for (int i = 0; i < 500 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));  // the whole group went
}

TEST(VoiceProcesses, InputGoesOnStandardInputAndFailuresNameTheProgramWithTheSecretHidden) {
  System spawner;
  Slot slot;
  // cat ends only when its input is closed, so a result also shows that run() closes the pipe
  // after the text.
  auto echoed = slot.run(spawner, "/bin/cat", {}, "text to speak\n");
  ASSERT_TRUE(echoed) << echoed.error().text();
  EXPECT_EQ(echoed->out, "text to speak\n");
  // Writes "bad SECRET " and 400 zeros to standard error and exits with 3. A program that ran and
  // failed is still a result of run(); exit_error() turns it into an error.
  auto failed = slot.run(spawner, "/bin/sh", {"-c", "printf 'bad SECRET %0400d' 0 >&2; exit 3"}, "");
  ASSERT_TRUE(failed);
  const ReaderError e = exit_error("/bin/sh", *failed, "SECRET");
  EXPECT_TRUE(e.text().starts_with("/bin/sh ended with code 3: bad [redacted] 000")) << e.text();
  // What follows the prefix is cut to 300 characters: "bad [redacted] " takes 15 of them, leaving
  // 285 where the program wrote 400 zeros.
  EXPECT_EQ(e.text().size(), std::string("/bin/sh ended with code 3: ").size() + 300);
  // A program that cannot be started is an error from run() itself, with no exit code to report.
  auto missing = slot.run(spawner, "/no/such/program", {}, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Could not run /no/such/program: ")) << missing.error().text();
}

TEST(VoiceFiles, StartUpClearsOnlyOtherProcessesRegularFiles) {
  tw_test::TempHome home;
  const fs::path dir = home.path() / "voice-tmp";
  EXPECT_TRUE(clear_temp_dir(dir));  // no folder: nothing to do
  ASSERT_TRUE(private_dir(dir));
  // Masked to the permission bits, which must be exactly 0700.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // The number after "read-" is the process id, which tells a file in use by this process from one
  // left by another.
  const std::string own = "read-" + std::to_string(::getpid()) + "-3.mp3";
  write(dir / own, "mine");
  write(dir / "read-1-0.mp3", "left by a crash");
  write(dir / "read-1-summary-0.txt", "left");
  fs::create_directory(dir / "sub");
  write(home.path() / "outside.txt", "keep");
  // The link must be neither removed nor followed: both it and the file it points to are checked
  // below.
  fs::create_symlink(home.path() / "outside.txt", dir / "link");
  ASSERT_TRUE(clear_temp_dir(dir));
  EXPECT_TRUE(fs::exists(dir / own));
  EXPECT_FALSE(fs::exists(dir / "read-1-0.mp3"));
  EXPECT_FALSE(fs::exists(dir / "read-1-summary-0.txt"));
  EXPECT_TRUE(fs::exists(dir / "sub"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read(home.path() / "outside.txt"), "keep");
}

// The ElevenLabs stand-in on 127.0.0.1 with a certificate made for the test.
class ElevenLabs : public ::testing::Test {
 protected:
  // Declared first because the default values of log and mp3 are built from its path.
  tw_test::TempHome home;
  // Stays -1 until the server has started, so TearDown can tell whether there is something to
  // kill.
  pid_t server = -1;
  fs::path log = home.path() / "requests.log";
  fs::path mp3 = home.path() / "speech.mp3";

  // Makes a certificate and a real MP3, starts the server with both, and points the client at it
  // through two environment variables. A failure on the way skips the test body, but TearDown
  // still runs.
  void SetUp() override {
    for (const char* p : {"openssl", "python3", "espeak-ng", "lame"})
      if (!platform::process::find_program(p)) FAIL() << p << " is missing: run ./scripts/deps";
    const fs::path cert = home.path() / "cert.pem", key = home.path() / "key.pem";
    // The address is given as a subjectAltName because TLS clients match an IP address against
    // that entry. With -nodes the key has no passphrase, so the server can load it unattended.
    platform::process::Command gen{.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                            key.string(), "-out", cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1",
                                            "-addext", "subjectAltName=IP:127.0.0.1"},
                                   .timeout = 120s};
    auto made = platform::process::run(gen);
    ASSERT_TRUE(made && made->ok());
    const fs::path wav = home.path() / "speech.wav";
    auto spoke = platform::process::run({.argv = {"espeak-ng", "-w", wav.string(), "hello there"}, .timeout = 60s});
    ASSERT_TRUE(spoke && spoke->ok());
    auto encoded = platform::process::run({.argv = {"lame", "--quiet", wav.string(), mp3.string()}, .timeout = 60s});
    ASSERT_TRUE(encoded && encoded->ok());
    platform::process::Command py{.argv = {"python3", std::string(TW_TEST_DATA) + "/voice/elevenlabs_server.py",
                                           cert.string(), key.string(), mp3.string(), log.string()}};
    auto child = platform::process::spawn_piped(py, false, true, false);
    ASSERT_TRUE(child);
    // Stored before the port is read, so that a server which starts but reports nothing useful is
    // still killed.
    server = child->pid;
    // The server's first line is its port. Reading blocks until that line is complete or the pipe
    // closes.
    std::string line;
    char c;
    while (::read(child->out, &c, 1) == 1 && c != '\n') line += c;
    ::close(child->out);
    // A server that died early leaves an empty line or an error text, for which atoi gives 0.
    ASSERT_GT(std::atoi(line.c_str()), 0) << line;
    ::setenv("TARNWICK_ELEVENLABS_URL", ("https://127.0.0.1:" + line).c_str(), 1);
    ::setenv("TARNWICK_ELEVENLABS_CA_FILE", cert.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TARNWICK_ELEVENLABS_URL");
    ::unsetenv("TARNWICK_ELEVENLABS_CA_FILE");
    if (server > 0) {
      // Kills the group, then waits for the server itself so that no zombie is left for the next
      // test.
      platform::process::kill_group(server);
      ::waitpid(server, nullptr, 0);
    }
  }
  // The log holds one JSON object per line, in the order of the requests. Before the file exists
  // the result is empty, so this can be polled.
  std::vector<nlohmann::json> requests() {
    std::vector<nlohmann::json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // A spawner that plays nothing: the MP3's size and mode are noted instead.
  struct Player : Spawner {
    // Noted while the player is being spawned, because the file is gone once read_aloud() returns.
    std::uintmax_t size = 0;
    fs::perms mode{};
    System real;
    std::expected<std::unique_ptr<Proc>, std::string> spawn(const std::string& p, const std::vector<std::string>& a,
                                                             const std::string& in) override {
      // Playback becomes /bin/true, which succeeds at once, so the reading goes on to its clean-up
      // without a sound server.
      if (p == "paplay" && a.size() == 1) {
        size = fs::file_size(a[0]);
        mode = fs::status(a[0]).permissions() & fs::perms::all;
        return real.spawn("/bin/true", {}, "");
      }
      // Every other program is really run, so only the playing is replaced.
      return real.spawn(p, a, in);
    }
  };
  // The key is copied into its callback, while the folder callback points to the fixture, which
  // outlives the readers made in a test.
  Deps deps(std::shared_ptr<Spawner> spawner, std::optional<std::string> key) {
    Deps d;
    d.spawner = std::move(spawner);
    d.key = [key]() -> std::expected<std::optional<std::string>, std::string> { return key; };
    d.temp_dir = [this]() -> std::expected<fs::path, ReaderError> { return home.path() / "voice-tmp"; };
    return d;
  }
};

TEST_F(ElevenLabs, VoicesArePagedWithTheTokenAndModelsThatSpeakAreListed) {
  auto voices = fetch_voices("good-key");
  ASSERT_TRUE(voices) << voices.error().text();
  ASSERT_EQ(voices->size(), 2u);
  EXPECT_EQ((*voices)[0].voice_id, "v1");
  EXPECT_EQ((*voices)[0].labels, (std::map<std::string, std::string>{{"accent", "american"}}));
  // A voice without a name is kept in the list, with the name left unset.
  EXPECT_EQ((*voices)[1].name, std::nullopt);
  auto models = fetch_models("good-key");
  ASSERT_TRUE(models) << models.error().text();
  ASSERT_EQ(models->size(), 1u);
  EXPECT_EQ((*models)[0].text_limit, 10000u);
  const auto seen = requests();
  // Two requests for the pages of voices and one for the models.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["path"], "/v2/voices?page_size=100");
  // The token is escaped for the query: "a+b/c=" becomes a%2Bb%2Fc%3D. Sent unescaped, its plus
  // sign could be read as a space.
  EXPECT_EQ(seen[1]["path"], "/v2/voices?page_size=100&next_page_token=a%2Bb%2Fc%3D");
  EXPECT_EQ(seen[2]["path"], "/v1/models");
  for (const auto& r : seen) EXPECT_EQ(r["key"], "good-key");
}

TEST_F(ElevenLabs, AWrongKeyIsRefusedAndNeverShown) {
  auto voices = fetch_voices("wrong-key");
  ASSERT_FALSE(voices);
  // text() is the sentence for the user; the service's own status and detail are kept apart in
  // api.
  EXPECT_EQ(voices.error().text(), "The ElevenLabs API key is not valid.");
  ASSERT_TRUE(voices.error().api);
  EXPECT_EQ(voices.error().api->status, 401);
  // The service's message repeats the key it was sent, so the key has to be replaced there too.
  EXPECT_EQ(voices.error().api->detail, "Invalid API key: [redacted]");
}

TEST_F(ElevenLabs, SpeechIsDownloadedIntoAPrivateFileThatIsRemovedAfterPlayback) {
  auto player = std::make_shared<Player>();
  Slot slot;
  const SpeakRequest rq{.text = "Hello \"there\"", .engine = Engine::ElevenLabs, .voice_id = "v1",
                        .model_id = "eleven_multilingual_v2", .limit = 100};
  bool started = false;
  auto done = read_aloud(rq, slot, deps(player, "good-key"), [&] { started = true; });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(started);
  // The player is given the whole file: its size equals that of the MP3 the server sends.
  EXPECT_EQ(player->size, fs::file_size(mp3));
  EXPECT_EQ(player->mode, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_empty(home.path() / "voice-tmp"));
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/v1/text-to-speech/v1?output_format=mp3_44100_128");
  EXPECT_EQ(seen[0]["type"], "application/json");
  // Compared as text and not as parsed JSON, so the order of the fields and the escaped quotes
  // matter.
  EXPECT_EQ(seen[0]["body"], R"({"text":"Hello \"there\"","model_id":"eleven_multilingual_v2"})");
  // The same slot serves again after a finished reading, and once more after this failed one.
  auto missing = read_aloud({.text = "x", .engine = Engine::ElevenLabs, .voice_id = "missing", .model_id = "m", .limit = 9},
                            slot, deps(player, "good-key"), [] {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "ElevenLabs did not find the voice or the model.");
  auto refused = read_aloud({.text = "x", .engine = Engine::ElevenLabs, .voice_id = "v1", .model_id = "m", .limit = 9},
                            slot, deps(player, "bad-key"), [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The ElevenLabs API key is not valid.");
  // The two refused readings leave nothing behind either.
  EXPECT_TRUE(fs::is_empty(home.path() / "voice-tmp"));
}

TEST_F(ElevenLabs, StoppingDuringTheDownloadEndsTheReadingAsFinishedAndLeavesNoFile) {
  Reader reader(deps(std::make_shared<Player>(), "good-key"));
  ASSERT_TRUE(reader.speak({.text = "slow one", .engine = Engine::ElevenLabs, .voice_id = "slow", .model_id = "m",
                            .limit = 100}));
  // Waits up to 10 seconds for the request to be logged, so that the stop falls into a transfer
  // that has really begun.
  for (int i = 0; i < 1000 && requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests().size(), 1u);
  reader.stop();
  // The status is Idle straight after stop(), with no poll() in between and without waiting for
  // the transfer.
  EXPECT_TRUE(std::holds_alternative<status::Idle>(reader.status()));
  const fs::path dir = home.path() / "voice-tmp";
  // The file is removed in the background after the stop, so the folder gets up to 10 seconds to
  // become empty.
  for (int i = 0; i < 1000 && !fs::is_empty(dir); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::is_empty(dir));
  // The download's thread, let go by the stop, ends with its transfer: the
  // program's end waits for it, as this does.
  EXPECT_EQ(platform::worker::await_let_go(std::chrono::seconds(60)), 0u);
}
