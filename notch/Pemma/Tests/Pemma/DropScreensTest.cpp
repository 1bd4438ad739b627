// A dropped file's way in: the copy into the inbox (names taken, pipes and
// links), the upload sequence on a driven clock with its sounds, and the
// three screens' derived values and buttons in headless frames.

#include <Pemma/Screens/DropScreens.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Island/FileDropHandler.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using pemma_test::ScreenFrames;

// Reads the whole file through stream iterators. A path that can't be opened gives an empty
// string, so a missing copy fails the comparison of contents instead of throwing.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the caller's next line looks at the file. An existing file is overwritten, and a failed
// open goes unreported, so the parent folder must exist.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(Inbox, CopiesUnderAFreeNameAndRefusesWhatIsNotAFile) {
  tw_test::TempHome home;
  const fs::path inbox = home.path() / "data" / "inbox";
  const fs::path source = home.path() / "report.final.pdf";
  writeFile(source, std::string(200000, 'p'));
  auto first = copyIntoInbox(source, inbox);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "report.final.pdf");
  EXPECT_EQ(readFile(*first), std::string(200000, 'p'));
  // Neither "data" nor "inbox" was made by the test, so the copy has to create both levels. The
  // mask drops bits outside the nine permission bits; what remains must be exactly 0700.
  EXPECT_EQ(fs::status(inbox).permissions() & fs::perms::all, fs::perms::owner_all);
  auto second = copyIntoInbox(source, inbox);
  ASSERT_TRUE(second);
  // The number goes before the last extension only: "report.final.pdf" splits into "report.final"
  // and ".pdf".
  EXPECT_EQ(second->filename(), "report.final (2).pdf");

  // A link planted under the next name is neither followed nor replaced.
  const fs::path victim = home.path() / "victim";
  writeFile(victim, "keep");
  fs::create_symlink(victim, inbox / "report.final (3).pdf");
  auto third = copyIntoInbox(source, inbox);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->filename(), "report.final (4).pdf");
  // Had the copy opened the taken name for writing, the bytes would have gone through the link
  // into this file.
  EXPECT_EQ(readFile(victim), "keep");

  // A pipe would block a reader for ever; a folder holding the inbox and a
  // missing file fail.
  const fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(copyIntoInbox(fifo, inbox).error(), "not a regular file");
  // The home folder holds data/inbox, so copying it would mean copying the inbox into itself.
  EXPECT_EQ(copyIntoInbox(home.path(), inbox).error(), "the inbox is inside the dropped folder");
  EXPECT_FALSE(copyIntoInbox(home.path() / "missing", inbox));

  // A name without an extension takes the number at its end.
  writeFile(home.path() / "Makefile", "all:");
  ASSERT_TRUE(copyIntoInbox(home.path() / "Makefile", inbox));
  // The call one line up took the plain name, so this second copy is the one that gets the number.
  EXPECT_EQ(copyIntoInbox(home.path() / "Makefile", inbox)->filename(), "Makefile (2)");
}

// Dropping something that already lies in the inbox must not make a second copy. It gets a new
// modification time instead, which puts off the day the sweep takes it.
TEST(Inbox, AFileAlreadyThereIsOnlyDatedAnew) {
  tw_test::TempHome home;
  const fs::path inbox = home.path() / "inbox";
  fs::create_directories(inbox);
  const fs::path kept = inbox / "kept.txt";
  writeFile(kept, "k");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 6);
  fs::last_write_time(kept, old);
  // The "." makes this path differ as text from the kept one, so the file has to be recognised by
  // where it lies, not by comparing strings.
  auto again = copyIntoInbox(inbox / "." / "kept.txt", inbox);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(fs::weakly_canonical(*again), fs::weakly_canonical(kept));
  EXPECT_FALSE(fs::exists(inbox / "kept (2).txt"));
  // The old date is six days back, so anything later than five days ago would pass; a date left
  // alone would not.
  EXPECT_GT(fs::last_write_time(kept), old + std::chrono::hours(24));
}

TEST(Inbox, AFolderIsCopiedWholeUpToFiftyMebibytes) {
  tw_test::TempHome home;
  const fs::path inbox = home.path() / "inbox";
  const fs::path folder = home.path() / "project";
  fs::create_directories(folder / "src");
  writeFile(folder / "README", "read me");
  writeFile(folder / "src" / "main.c", "int main;");
  // The target is relative to the link's own folder, so in the copy the link points at the copied
  // README. It must arrive as a link and not as a second file with the contents.
  fs::create_symlink("README", folder / "link");
  auto first = copyIntoInbox(folder, inbox);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->filename(), "project");
  EXPECT_EQ(readFile(*first / "src" / "main.c"), "int main;");
  EXPECT_TRUE(fs::is_symlink(*first / "link"));
  EXPECT_EQ(copyIntoInbox(folder, inbox)->filename(), "project (2)");

  const fs::path big = home.path() / "big";
  fs::create_directories(big);
  {
    // The inner block closes the stream, leaving an empty file on disk for the resize that
    // follows.
    std::ofstream f(big / "blob", std::ios::binary);
  }
  // Stretches the file to 52,428,801 bytes, one more than 50 MiB, without writing that much data
  // from the test.
  fs::resize_file(big / "blob", (50u << 20) + 1);
  auto refused = copyIntoInbox(big, inbox);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the folder holds more than 50 MiB; the original is attached");
  // A refused folder must leave nothing behind, not even an empty or half-filled one under its
  // name.
  EXPECT_FALSE(fs::exists(inbox / "big"));
}

// Fixture for tests that need the whole state. Members are destroyed in reverse order, so the
// copies go first and any still running end while the queue, state and bus they report to exist.
// The clock, queue and defaults come before what is built on them.
class Drop : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  double now = 100;
  // The queue reads its time from the field above, so delayed work becomes due only when a test
  // moves that number.
  MainQueue queue{[this] { return now; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  Bus bus;
  std::vector<std::string> posts;
  DropCopies copies;

  void SetUp() override {
    // The sound engine is shared by the whole process; without this, plays from an earlier test
    // would be counted here.
    SoundEngine::shared().clear();
    for (auto name : {lumkin::botGulp, lumkin::triggerEmote, lumkin::botMorphTo})
      bus.observe(name, [this, name](const BusObject&) { posts.emplace_back(name); });
  }
  /// Moves the clock to `t` seconds after 100 in steps of 0.02, running
  /// what is due.
  void runUntil(double t) {
    // The target counts from 100, not from the present time, so a target already reached runs
    // nothing. The small margin stops rounding from adding a further step, and the min makes the
    // last step land exactly on the target: for 1.29 it is 0.01 long.
    while (now < 100 + t - 1e-9) {
      now = std::min(100 + t, now + 0.02);
      queue.runReady();
    }
  }
  // Counts each play since SetUp, not since the previous call, so the expected numbers in a test
  // add up.
  int sounds(const std::string& name) {
    const auto& plays = SoundEngine::shared().plays();
    return int(std::count(plays.begin(), plays.end(), name));
  }
};

/// Sets the modification time of `path` itself (a link is not followed).
void touch(const fs::path& path, std::chrono::system_clock::time_point when) {
  // The system clock counts from 1970, as timespec does, so the nanoseconds split directly into
  // whole seconds and a remainder. The remainder is only valid for dates after 1970.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)},
                             {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}};
  // A failed assertion here leaves only this helper; the test is marked failed but runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(Inbox, TheSweepTakesWhatIsOlderThanSevenDays) {
  using namespace std::chrono_literals;
  tw_test::TempHome home;
  const fs::path inbox = home.path() / "inbox";
  fs::create_directories(inbox / "old folder" / "inner");
  const auto now = std::chrono::system_clock::now();
  // 604,800 seconds are 7 × 24 × 3600. The sweep is handed the same "now", so the boundary can be
  // tested to the second.
  const auto week = now - std::chrono::seconds(604800);
  struct Entry {
    std::string name;
    std::chrono::system_clock::time_point changed;
    bool stays;
  };
  // The limit is strict: an entry exactly 604,800 seconds old stays, one second more and it goes.
  // The folder checks that directories are judged by the same rule.
  const std::vector<Entry> entries = {
      {"old.txt", week - 1s, false},
      {"a week.txt", week, true},
      {"fresh.txt", now - 1min, true},
      {"old folder", week - 1h, false},
  };
  // This file is new although the folder gets an old date below: the folder's own date decides,
  // and it goes with its contents.
  writeFile(inbox / "old folder" / "inner" / "kept inside.txt", "x");
  for (const Entry& e : entries) {
    // The folder already exists by now, so the check keeps the helper from trying to open a
    // directory as a file.
    if (!fs::exists(inbox / e.name)) writeFile(inbox / e.name, "x");
    touch(inbox / e.name, e.changed);
  }
  // A link goes by its own date; what it points at is never touched.
  const fs::path outside = home.path() / "outside.txt";
  writeFile(outside, "keep");
  // The target is itself past the limit. A sweep that followed links would therefore find "fresh
  // link" too old and remove it.
  touch(outside, week - 1h);
  fs::create_symlink(outside, inbox / "fresh link");
  fs::create_symlink(outside, inbox / "old link");
  touch(inbox / "old link", week - 1s);
  sweepInbox(inbox, now);
  // The status of the entry itself is asked for. A plain exists() follows links, and would report
  // a leftover link as gone if its target were missing.
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(inbox / e.name)), e.stays) << e.name;
  EXPECT_TRUE(fs::is_symlink(inbox / "fresh link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(inbox / "old link")));
  EXPECT_EQ(readFile(outside), "keep");
  sweepInbox(home.path() / "no inbox", now);  // nothing to list: nothing happens
}

TEST_F(Drop, TheFirstFileRunsTheUploadSequence) {
  const fs::path source = home.path() / "notes.md";
  writeFile(source, "# notes");
  state.fileDragOver = true;
  // Values that differ from the expected ones, so the checks below show that the drop really
  // resets them.
  state.uploadProgress = 0.5;
  // A copy from an earlier drop, eight days old.
  const fs::path stale = home.path() / "inbox" / "last week.txt";
  fs::create_directories(stale.parent_path());
  writeFile(stale, "old");
  // Dated by the real clock, since file dates have nothing to do with the driven one that starts
  // at 100.
  touch(stale, std::chrono::system_clock::now() - std::chrono::hours(24 * 8));
  // The outer optional tells whether the copy has reported at all, the inner value whether it
  // succeeded.
  std::optional<std::expected<fs::path, std::string>> copied;
  // Only the first of the two paths is taken; the second names a file that was never created.
  // Everything checked down to the first "approve" must hold as soon as this call returns, before
  // the queue has run, which is why the path is still that of the original.
  FileDropHandler::handle({source.string(), (home.path() / "other.txt").string()}, state, queue, bus,
                          home.path() / "inbox", copies, [&](const auto& result) { copied = result; });
  ASSERT_TRUE(state.droppedFile);
  EXPECT_EQ(state.droppedFile->name, "notes.md");
  EXPECT_EQ(state.droppedFile->path, source.string());
  EXPECT_FALSE(state.fileDragOver);
  EXPECT_EQ(state.uploadProgress, 0);
  ASSERT_TRUE(state.promptContext);
  EXPECT_EQ(state.promptContext->kind, PromptContext::Kind::file);
  EXPECT_EQ(state.promptContext->name, "notes.md");
  EXPECT_EQ(state.promptContext->fileURL, source.string());
  EXPECT_EQ(state.view, IslandView::uploading);
  EXPECT_EQ(state.uploadStartTime, 100);
  EXPECT_EQ(state.uploadDuration, 2.4);
  EXPECT_EQ(posts, (std::vector<std::string>{"lumkin.botGulp", "lumkin.triggerEmote", "lumkin.botMorphTo"}));
  EXPECT_EQ(sounds("approve"), 1);

  // The copy comes back on the queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The copy takes real time, so this loop waits on the steady clock. The driven clock stays at
  // 100 meanwhile, so no tick or change of view becomes due while waiting.
  while (!copied && std::chrono::steady_clock::now() < deadline) {
    queue.runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(copied);
  ASSERT_TRUE(*copied);
  EXPECT_EQ(readFile(**copied), "# notes");
  EXPECT_FALSE(fs::exists(stale)) << "the inbox is swept after the copy";
  // The prompt now carries the copy, under the name the user dropped.
  EXPECT_EQ(state.droppedFile->path, (*copied)->string());
  EXPECT_EQ(state.promptContext->fileURL, (*copied)->string());
  EXPECT_EQ(state.promptContext->name, "notes.md");

  // Nine ticks, the k-th 1.3 + 0.24·k seconds after the drop.
  runUntil(1.29);
  EXPECT_EQ(sounds("tick"), 0);
  // At 1.63 the first tick, due at 1.54, has sounded, and the second, due at 1.78, has not.
  runUntil(1.3 + 0.24 + 0.09);
  EXPECT_EQ(sounds("tick"), 1);
  // The ninth and last tick is due at 1.3 + 0.24 × 9 = 3.46.
  runUntil(3.6);
  EXPECT_EQ(sounds("tick"), 9);
  EXPECT_EQ(sounds("approve"), 1);
  // The second "approve" falls between 3.6 and 3.75, while the upload view is still up; the change
  // to the choice comes later, by 4.8.
  runUntil(3.75);
  EXPECT_EQ(sounds("approve"), 2);
  EXPECT_EQ(state.view, IslandView::uploading);
  runUntil(4.8);
  EXPECT_EQ(state.view, IslandView::choose);
  EXPECT_EQ(state.uploadStartTime, std::nullopt);
  EXPECT_EQ(state.uploadProgress, 0);
  EXPECT_EQ(sounds("tick"), 9);
  EXPECT_TRUE(state.droppedFile);  // the choice still has it
}

TEST_F(Drop, ACopyUnderWayEndsBeforeTheStateItReportsTo) {
  // A folder of 24 MiB takes a while to copy.
  const fs::path source = home.path() / "big";
  fs::create_directories(source);
  for (int i = 0; i < 6; ++i) writeFile(source / ("part" + std::to_string(i)), std::string(std::size_t(4) << 20, 'x'));
  std::optional<std::expected<fs::path, std::string>> copied;
  {
    // A separate set of copies with a shorter life than the fixture's, so that its destructor runs
    // while the state, queue and bus are still there.
    DropCopies running;
    FileDropHandler::handle({source.string()}, state, queue, bus, home.path() / "inbox", running,
                            [&](const auto& result) { copied = result; });
    EXPECT_EQ(running.count(), 1u);
  }  // the program quits: its copies end first
  // The destructor has waited for the copy, so its outcome is already posted and one run delivers
  // it, with no waiting loop.
  queue.runReady();
  ASSERT_TRUE(copied) << "the copy's outcome waits on the queue";
  ASSERT_TRUE(*copied) << copied->error();
  EXPECT_EQ(fs::file_size(**copied / "part5"), std::uintmax_t(4) << 20);
}

TEST_F(Drop, AnEmptyDropDoesNothing) {
  FileDropHandler::handle({}, state, queue, bus, home.path() / "inbox", copies);
  EXPECT_EQ(state.view, IslandView::overview);
  EXPECT_FALSE(state.droppedFile);
  EXPECT_TRUE(posts.empty());
}

TEST_F(Drop, TheBarEasesOutAndTheLabelsFallBack) {
  struct Case {
    std::optional<double> start;
    double at;
    double eased;
    int percent;
    bool spark;
  };
  const Case cases[] = {
      {std::nullopt, 5, 0, 0, false}, {100, 100, 0, 0, false},   {100, 101.2, 0.75, 75, true},
      {100, 102.4, 1, 100, true},     {100, 110, 1, 100, true},   {100, 99, 0, 0, false},
      {100, 100.012, 0.00999, 0, false},
  };
  // With p the elapsed share of the 2.4 seconds, held between 0 and 1, the bar shows 1 − (1 − p)².
  // At 101.2, p is 0.5, which gives 0.75 and a fill of 394.5 out of 526. The percentage is cut
  // off, not rounded: at 100.012 the bar stands at 0.9975 percent and shows 0. A time before the
  // start counts as 0.
  for (const auto& c : cases) {
    state.uploadStartTime = c.start;
    const UploadBar bar = uploadBar(state, c.at, 526);
    EXPECT_NEAR(bar.eased, c.eased, 1e-4) << c.at;
    EXPECT_NEAR(bar.fill, 526 * c.eased, 0.1) << c.at;
    EXPECT_EQ(bar.percent, c.percent) << c.at;
    EXPECT_EQ(bar.spark, c.spark) << c.at;
    // Even a full bar isn't finished, because that flag follows the upload progress in the state
    // and not the eased time. Further down, a progress of 0.999 sets it while the bar itself is at
    // 0.
    EXPECT_FALSE(bar.finished);
  }
  state.uploadDuration = 0;  // 0/0 counts as nothing done
  state.uploadStartTime = 100;
  EXPECT_EQ(uploadBar(state, 100, 526).eased, 0);
  state.uploadProgress = 0.999;
  EXPECT_TRUE(uploadBar(state, 100, 526).finished);

  EXPECT_EQ(uploadingLabel(state), "Uploading file");
  EXPECT_EQ(uploadedLabel(state), "  File");
  EXPECT_EQ(chooseTitle(state), "file is ready");
  state.droppedFile = DroppedFile{"/x/a b.png", "a b.png"};
  EXPECT_EQ(uploadingLabel(state), "Uploading a b.png");
  EXPECT_EQ(uploadedLabel(state), "  a b.png");
  EXPECT_EQ(chooseTitle(state), "a b.png is ready");

  // The border breathes between 0.11 and 0.15 and marches 20 points a
  // second; a hovering file turns it green at 0.65.
  for (double t : {0.0, 1.0, 1.7453, 3.4907, 100.0}) {
    const UploadBorder border = uploadBorder(t, false);
    EXPECT_GE(border.alpha, 0.11f - 1e-5f);
    EXPECT_LE(border.alpha, 0.15f + 1e-5f);
    EXPECT_GE(border.dashPhase, 0);
    EXPECT_LT(border.dashPhase, 11);
  }
  EXPECT_NEAR(uploadBorder(1.7453, false).alpha, 0.15f, 1e-4);
  // The phase is 20·t wrapped at 11: 0.3 seconds give 6, and 0.6 seconds give 12, which wraps to
  // 1.
  EXPECT_NEAR(uploadBorder(0.3, false).dashPhase, 6, 1e-4);
  EXPECT_NEAR(uploadBorder(0.6, false).dashPhase, 1, 1e-4);
  EXPECT_EQ(uploadBorder(1, true).alpha, 0.65f);
  EXPECT_TRUE(uploadBorder(1, true).green);
}

TEST_F(Drop, TheTimelineStandsStillWhileTheIslandIsClosed) {
  DropTimeline timeline;
  EXPECT_EQ(timeline.at(5, true), 5);
  // While closed, the timeline repeats the last time it saw when open. On reopening it jumps to
  // the time given, 11, rather than carrying on from 5.
  EXPECT_EQ(timeline.at(9, false), 5);
  EXPECT_EQ(timeline.at(11, true), 11);
}

TEST_F(Drop, TheChoiceOpensThePromptOrTheMail) {
  ScreenFrames frames;
  IslandScreens screens;
  state.droppedFile = DroppedFile{"/x/a.pdf", "a.pdf"};
  PromptContext context;
  context.name = "a.pdf";
  state.promptContext = context;
  const ImVec2 a{0, 40}, b{624, 152};
  auto draw = [&] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), a, b); };
  // The first number only selects the button: 0 is the question, 1 the mail.
  for (auto [x, view] : {std::pair{0.0f, IslandView::prompt}, std::pair{1.0f, IslandView::mail}}) {
    // The first click has moved the view on, so each pass has to start from the choice again. A
    // frame is drawn before the click so that the screen has been laid out once.
    state.view = IslandView::choose;
    frames.frame(draw);
    // The buttons' row sits at the bottom of the centred block.
    const float titleH = 14;
    // The block is 14 + 8 + 12.5 + 8 + 26.5 = 69 high and centred on y = 96. Its top is at 61.5,
    // and y below comes to 117, about the middle of the button row.
    const float blockH = titleH + 8 + 12.5f + 8 + 26.5f;
    const float y = (a.y + b.y) / 2 - blockH / 2 + titleH + 8 + 12.5f + 8 + 13;
    // Aims 10 inside the button's left edge: x = 108 for the first, and for the second further
    // right by the first capsule's width and the gap of 8.
    const float bx = a.x + 98 + (x == 0 ? 10 : capsuleWidth("Ask a question") + 8 + 10);
    frames.click(bx, y, draw);
    EXPECT_EQ(state.view, view);
  }
  EXPECT_TRUE(state.droppedFile);
  EXPECT_TRUE(state.promptContext);
}

TEST_F(Drop, UploadScreensAnimateOnlyWhileOpen) {
  state.mode = IslandMode::expanded;
  for (auto view : {IslandView::upload, IslandView::uploading}) {
    state.view = view;
    EXPECT_TRUE(screenAnimates(state));
  }
  state.view = IslandView::choose;
  EXPECT_FALSE(screenAnimates(state));
  state.view = IslandView::prompt;
  EXPECT_FALSE(screenAnimates(state));
  // The prompt stands still by itself; the thinking override is what sets it moving. The override
  // is left in place for the last check, so there the compact mode alone stops the animation.
  state.stateOverride = BotState::thinking;
  EXPECT_TRUE(screenAnimates(state));
  state.mode = IslandMode::compact;
  EXPECT_FALSE(screenAnimates(state));
}

}  // namespace
}  // namespace pemma
