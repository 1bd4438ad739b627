// The Codex update run against fake codex programs: the version before and
// after, streamed lines, failures with their output, a time-out that kills
// the whole process group, and the line cutting of the output.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include "scoped_env.hpp"
#include <tarnwick_core/update/codex_update.hpp>

namespace {

namespace fs = std::filesystem;
namespace cu = tarnwick_core::codex_update;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path;
  TempDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's
    // in place.
    char tmpl[] = "/tmp/tw-codexupdate-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing, which would end
    // the program from a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A fake codex: "--version" prints the version in the folder's "version"
// file; "update" runs `update_body`.
fs::path fake_codex(const fs::path& dir, const std::string& update_body) {
  const fs::path program = dir / "codex";
  std::ofstream(dir / "version") << "codex-cli 0.50.0\n";
  // The cd lets the update body and "cat version" use relative names, so "> version" changes what
  // the next --version prints. Any other argument exits with 64, so an unexpected call shows up as
  // a failure.
  std::ofstream(program) << "#!/bin/sh\ncd '" << dir.string() << "'\n"
                         << "case \"$1\" in\n--version) cat version;;\nupdate)\n" << update_body << "\n;;\n*) exit 64;;\nesac\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

// The callback keeps a pointer to this object, so a Recorder must outlive the run that it listens
// to.
struct Recorder {
  std::mutex lock;
  std::vector<cu::UpdateEvent> events;
  std::function<void(cu::UpdateEvent)> callback() {
    return [this](cu::UpdateEvent e) {
      std::lock_guard guard(lock);
      events.push_back(std::move(e));
    };
  }
};

// Short enough that a fake script which hangs costs seconds. The test on the installed command
// line passes longer limits of its own.
const cu::Limits QUICK{2s, 10s};

TEST(CodexUpdate, AnUpdateStreamsItsLinesAndReadsTheVersionAgain) {
  TempDir tmp;
  const fs::path codex = fake_codex(tmp.path,
                                    "printf 'Updating codex (noninteractive=%s)\\r\\n' \"$CODEX_NON_INTERACTIVE\"\n"
                                    "printf '\\033[32mdone\\033[0m\\n\\n   \\n'\n"
                                    "echo 'codex-cli 0.51.0' > version");
  Recorder seen;
  auto outcome = cu::update(codex.string(), QUICK, seen.callback());
  ASSERT_TRUE(outcome) << outcome.error().error.text();
  EXPECT_EQ(*outcome, (cu::UpdateOutcome{"codex-cli 0.50.0", "codex-cli 0.51.0"}));
  // The colour codes are gone, and the empty line and the line of three spaces gave no event. The
  // carriage return before the line feed adds no extra line, and what --version prints is not
  // passed on.
  const std::vector<cu::UpdateEvent> expected = {cu::Stage{0}, cu::Stage{1}, cu::Line{"Updating codex (noninteractive=1)"},
                                                 cu::Line{"done"}, cu::Stage{2}};
  EXPECT_EQ(seen.events, expected);
}

TEST(CodexUpdate, FailuresCarryTheirOutputAndCode) {
  // The texts below are the English ones, so the language is fixed for this test whatever the
  // environment says.
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  struct Case {
    const char* name;
    std::string body;
    cu::CodexUpdateError error;
    std::string text;
  };
  // Error output comes first: "partial" is printed earlier but lands after "network down", whose
  // colour codes are removed. In the second case $$ is the script's own shell, so the run ends by
  // a signal, there is no exit code, and the text takes another form.
  const Case cases[] = {
      {"exit status", "echo partial; echo '\033[31mnetwork down\033[0m' >&2; exit 3",
       {cu::CodexUpdateError::Kind::Failed, "network down\npartial", 3},
       "codex update failed (exit 3): network down\npartial"},
      {"signal", "echo 'halfway'; kill -TERM $$",
       {cu::CodexUpdateError::Kind::Failed, "halfway", std::nullopt},
       "codex update was terminated by a signal: halfway"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    auto outcome = cu::update(fake_codex(tmp.path, c.body).string(), QUICK, [](cu::UpdateEvent) {});
    ASSERT_FALSE(outcome) << c.name;
    // The version is read before the update starts, so a failure still carries it.
    EXPECT_EQ(outcome.error().before, "codex-cli 0.50.0") << c.name;
    EXPECT_EQ(outcome.error().error, c.error) << c.name;
    EXPECT_EQ(outcome.error().error.text(), c.text) << c.name;
  }
  TempDir tmp;
  auto missing = cu::update((tmp.path / "no-codex").string(), QUICK, [](cu::UpdateEvent) {});
  ASSERT_FALSE(missing);
  // An unreadable version does not end the run. The update is still tried, and its failure to
  // start is the error reported.
  EXPECT_EQ(missing.error().before, std::nullopt);
  EXPECT_EQ(missing.error().error.kind, cu::CodexUpdateError::Kind::Spawn);
  // The rest of the text is the system's own message, so just the beginning is compared.
  EXPECT_TRUE(missing.error().error.text().starts_with("could not start codex update: ")) << missing.error().error.text();
}

TEST(CodexUpdate, LongFailureOutputKeepsItsLastBytesOnACharacterBoundary) {
  TempDir tmp;
  // 2,000 two-byte characters then "end": the cut lands inside a character.
  const std::string body = "i=0; while [ $i -lt 2000 ]; do printf '\\303\\251'; i=$((i+1)); done; echo ' end'; exit 1";
  // Calls run_update directly, without the version reading around it.
  auto outcome = cu::run_update(fake_codex(tmp.path, body).string(), 10s, cu::LineSink::silent());
  ASSERT_FALSE(outcome);
  const std::string& out = outcome.error().output;
  // The script prints 4,000 bytes of characters, then " end" and a line feed, 4,005 in all. Cut
  // before trimming, the last 4,000 bytes begin at offset 5, the second half of a character.
  // Moving on to offset 6 leaves 3,999, or 3,998 without the line feed, so the lower bound allows
  // for this.
  EXPECT_LE(out.size(), 4000u);
  EXPECT_GE(out.size(), 3998u);
  EXPECT_TRUE(out.ends_with("é end"));
  // 0xC3 is the first byte of the two that make é. A start on 0xA9 would be half a character.
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xC3) << "starts on a character";
}

// The time limit kills the update's whole process group, its own children
// with it, and the lines that come after are not forwarded.
TEST(CodexUpdate, ATimedOutUpdateIsKilledWithItsGroup) {
  TempDir tmp;
  // The script saves the child's process id for the test, and wait keeps the script itself alive,
  // so both processes exist when the limit strikes.
  const fs::path codex = fake_codex(tmp.path, "echo started; sleep 61 & echo $! > child; wait");
  Recorder seen;
  const auto start = std::chrono::steady_clock::now();
  auto ran = cu::run_update(codex.string(), 500ms, cu::LineSink::of(seen.callback()));
  // Far less than the 61 seconds of the sleep. Were the shell alone killed, the child would keep
  // the output pipe open, and reading to its end would take until the sleep is over.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, cu::CodexUpdateError::Kind::TimedOut);
  std::string pid;
  std::ifstream(tmp.path / "child") >> pid;
  // Without an id the path below would become /proc//stat, the system-wide file, which says
  // nothing about the child.
  ASSERT_FALSE(pid.empty());
  // The sleeping child is gone (or a zombie waiting for its new parent).
  bool gone = false;
  // A killed process does not vanish at once, so its state is polled for up to 10 seconds.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !gone && std::chrono::steady_clock::now() < deadline;) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    // A missing file means the process is gone. Otherwise the state letter follows the program
    // name in brackets, and Z marks a zombie, which is dead but not yet collected by its parent.
    gone = !stat || text.find(") Z ") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "the sleeping child of the update still runs";
  std::lock_guard guard(seen.lock);
  // No Stage appears because run_update reports lines alone; the stages come from update.
  EXPECT_EQ(seen.events, (std::vector<cu::UpdateEvent>{cu::Line{"started"}}));
}

TEST(CodexUpdate, AVersionThatCannotBeReadIsNothing) {
  TempDir tmp;
  const fs::path codex = fake_codex(tmp.path, "exit 0");
  // Replaces the version that fake_codex wrote. With blank lines alone there is nothing to report,
  // although the program ran and exited with 0.
  std::ofstream(tmp.path / "version") << "\n   \n";
  EXPECT_EQ(cu::read_version(codex.string(), 10s), std::nullopt);
  std::ofstream(tmp.path / "version") << "\n  codex-cli 1.2.3  \nmore\n";
  // The first line with text counts, trimmed at both ends; "more" after it is ignored.
  EXPECT_EQ(cu::read_version(codex.string(), 10s), "codex-cli 1.2.3");
  EXPECT_EQ(cu::read_version((tmp.path / "none").string(), 10s), std::nullopt);
}

// The real Codex command line (installed by scripts/agent_clis) updates
// itself through npm: a stand-in npm first on PATH records its arguments and
// prints its progress with carriage returns, as npm does on a terminal.
TEST(CodexUpdate, TheRealCommandLineRunsNpmAndItsProgressArrivesAsLines) {
  const fs::path codex = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/.bin/codex";
  // A missing command line fails the test instead of skipping it, so the check cannot silently
  // stop running.
  if (!fs::exists(codex)) FAIL() << codex << " is missing: run ./scripts/deps";
  TempDir tmp;
  const fs::path bin = tmp.path / "bin", args = tmp.path / "npm.args";
  fs::create_directories(bin);
  std::ofstream(bin / "npm") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\n"
                             << "printf 'fetching\\rextracting\\radded 1 package\\n'\n";
  fs::permissions(bin / "npm", fs::perms::owner_all);
  fs::create_directories(tmp.path / "home");
  tw_test::ScopedEnv env({{"PATH", bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                          {"HOME", (tmp.path / "home").string()},
                          {"CODEX_HOME", (tmp.path / "home" / ".codex").string()}});
  Recorder seen;
  auto outcome = cu::update(codex.string(), {30s, 120s}, seen.callback());
  ASSERT_TRUE(outcome) << outcome.error().error.text();
  ASSERT_TRUE(outcome->before);
  EXPECT_TRUE(outcome->before->starts_with("codex-cli ")) << *outcome->before;
  EXPECT_EQ(outcome->after, outcome->before) << "the stand-in npm changes nothing";
  std::ifstream in(args);
  const std::string called((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One argument to a line, so this fixes the exact npm call, including its order.
  EXPECT_EQ(called, "install\n-g\n@openai/codex\n");
  std::vector<std::string> lines;
  for (const auto& e : seen.events)
    if (const auto* line = std::get_if<cu::Line>(&e)) lines.push_back(line->text);
  // Looked up one by one, because the command line may print lines of its own around those of npm.
  for (const char* want : {"fetching", "extracting", "added 1 package"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  // front and back are undefined on an empty vector, so this must stop the test first.
  ASSERT_FALSE(seen.events.empty());
  EXPECT_EQ(seen.events.front(), cu::UpdateEvent(cu::Stage{0}));
  EXPECT_EQ(seen.events.back(), cu::UpdateEvent(cu::Stage{2}));
}

TEST(CodexUpdate, OutputIsCutIntoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;     ///< from push
    std::vector<std::string> finished;  ///< from finish
  };
  const std::string long_line(4100, 'x');
  const std::string almost(3999, 'y');
  // Two cases turn on the 4,000-byte limit. The 4,100 bytes give one piece of 4,000 and leave 100.
  // In the other, 3,999 bytes and a two-byte character would be split at 4,000, so the first piece
  // ends at 3,999 and the whole character waits with the ten z's. In the last case two bytes of a
  // three-byte character arrive, and finish drops them.
  const Case cases[] = {
      {"line feeds and returns", {"one\r\ntwo\rthr", "ee\n"}, {"one", "two", "three"}, {}},
      {"blank lines and escapes dropped", {"\033[1m\033[0m\n  \nok\n"}, {"ok"}, {}},
      {"rest waits for more", {"partial"}, {}, {"partial"}},
      {"forced cut at 4000 bytes", {long_line}, {std::string(4000, 'x')}, {std::string(100, 'x')}},
      {"a character cut at the limit moves to the next piece",
       {almost + "\xC3\xA9" + std::string(10, 'z')},
       {almost},
       {"\xC3\xA9" + std::string(10, 'z')}},
      {"an incomplete character at the very end is left out", {"abc\xE2\x82"}, {}, {"abc"}},
  };
  for (const Case& c : cases) {
    // One splitter takes all chunks of a case, so "thr" is held back until "ee" and the line feed
    // complete it. A new one for each case keeps leftovers apart.
    cu::LineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string& chunk : c.chunks) {
      for (std::string& line : splitter.push(chunk)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    // Asked after the last push, as it hands out the rest that no line end has closed.
    EXPECT_EQ(splitter.finish(), c.finished) << c.name;
  }
}

}  // namespace
