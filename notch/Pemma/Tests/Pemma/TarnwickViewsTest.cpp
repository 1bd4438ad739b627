// Tarnwick's sessions on the island, in headless frames: the list's headers
// and rows write their requests and bring Tarnwick forward, pictures load
// once (a failed one is tried again), the chat picker opens its list and a
// choice there becomes the chat's target by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Screens/TarnwickViews.hpp>
#include <Pemma/Tarnwick/TarnwickChat.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>

#include <platform/lang.hpp>
#include <platform/window/motion.hpp>

#include "LinkTestSupport.hpp"
#include "fifo_guard.hpp"
#include "temp_home.hpp"
#include "ScreenFrames.hpp"

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using pemma::TarnwickHit;

// Fixture for tests that draw the session list without a real feed: reading, uploading, writing
// and activating are stubs that record what they were given. Member order matters, since
// `pictures` is built on `queue` and `ui` keeps the address of `pictures`.
struct Views : ::testing::Test {
  pemma_test::ScreenFrames frames;
  std::vector<link::FeedProject> projects = link::read_sessions(link_test::slurp(link_test::GOLDEN / "sessions.json"))->projects;
  std::vector<link::PemmaRequest> written;
  int activated = 0;
  // The pictures are read on workers: what they were asked for, under a lock.
  std::mutex reads;
  std::vector<fs::path> loads;
  // Paths whose reading fails. Fill it before the first frame: the workers look it up under the
  // lock, but a test inserts without it.
  std::set<fs::path> broken;
  // Counts the uploads and also serves as the texture id, so the first picture gets 1 and no id is
  // null.
  int uploads = 0;
  double now = 0;
  // The queue's clock is `now`, moved by hand, so a retry falls due by adding to `now` instead of
  // waiting.
  pemma::MainQueue queue{[this] { return now; }};
  pemma::TarnwickPictures pictures{
      queue,
      [this](const fs::path& file) -> std::optional<std::vector<std::uint8_t>> {
        std::lock_guard held(reads);
        loads.push_back(file);
        if (broken.count(file)) return std::nullopt;
        return std::vector<std::uint8_t>{1};
      },
      [this](const std::vector<std::uint8_t>&) -> std::optional<ImTextureID> { return ImTextureID(std::uintptr_t(++uploads)); }};
  pemma::TarnwickLinkUi ui{.feedFolder = fs::path("/feed"),
                           .write = [this](const link::PemmaRequest& r) {
                             written.push_back(r);
                             return true;
                           },
                           .activate = [this] { ++activated; },
                           .pictures = &pictures};
  std::vector<TarnwickHit> hits;

  // Workers still use `reads`, `loads` and `broken` through the captured `this`, so reading has to
  // end before the members are destroyed.
  ~Views() { settle(); }
  /// Runs what the workers post back until no reading is under way.
  void settle() {
    // The limit runs on the real clock because `now` stands still here. A reading that never ends
    // becomes a failed expectation after a minute, not a hang.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         pictures.reading() && std::chrono::steady_clock::now() < end;) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(pictures.reading());
  }
  // Sorted because the workers may read in any order; the copy is taken under the lock.
  std::vector<fs::path> loaded() {
    std::lock_guard held(reads);
    auto sorted = loads;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  // Each draw replaces `hits`, so they describe the latest frame only. The empty return just fits
  // what the frame helper expects from a drawing callback.
  std::optional<int> list() {
    hits = pemma::drawTarnwickSessions(ImGui::GetWindowDrawList(), {100, 40}, {400, 300}, projects, ui);
    return std::nullopt;
  }
  // Kind and id are both needed, since a project's two buttons carry the same id. The reference
  // points into `hits` and dies with the next draw, so callers take what they need at once. A
  // missing hit throws, which fails the test.
  const TarnwickHit& hit(TarnwickHit::Kind kind, std::string_view id) {
    for (const auto& h : hits)
      if (h.kind == kind && h.id == id) return h;
    throw std::runtime_error("no such hit");
  }
};

TEST_F(Views, HeadersAndRowsWriteTheirRequests) {
  frames.frame([&] { return list(); });
  // Two projects with two buttons each, plus two sessions: 4 + 2 = 6.
  ASSERT_EQ(hits.size(), 6u) << "two buttons per project, a row per session";
  struct Case {
    TarnwickHit::Kind kind;
    std::string id;
    link::PemmaRequest request;
  };
  const std::vector<Case> cases = {
      {TarnwickHit::session, "s-2", link::Open{"s-2", "", true}},
      {TarnwickHit::openProject, "p-api", link::OpenProject{"p-api"}},
      {TarnwickHit::newSession, "p-empty", link::NewSession{"p-empty"}},
  };
  for (const auto& c : cases) {
    written.clear();
    // Kept as a value, because the click draws again and replaces `hits`.
    const ImVec2 at = hit(c.kind, c.id).centre();
    frames.click(at.x, at.y, [&] { return list(); });
    ASSERT_EQ(written.size(), 1u) << c.id;
    EXPECT_EQ(written[0], c.request) << c.id;
    // Index 1 is right behind the opening brace, so the kind is the first key of the written
    // object.
    EXPECT_EQ(link::write_request(written[0]).find("\"kind\""), std::size_t(1)) << "written with its kind";
  }
  // Unlike `written`, this is not reset between cases: three clicks, three activations.
  EXPECT_EQ(activated, 3);
}

TEST_F(Views, PicturesLoadOnceAndAFailureIsTriedAgain) {
  broken.insert("/feed/marks/working.png");
  frames.frame([&] { return list(); });
  // Drawn before the queue has run, so the first frame's readings are still pending; asking again
  // here would show up as duplicate paths.
  frames.frame([&] { return list(); });
  settle();
  const std::vector<fs::path> first = {"/feed/faces/s-1-2-5-1.png", "/feed/faces/s-2-0-0-0.png",
                                       "/feed/marks/needs_you.png", "/feed/marks/working.png"};
  EXPECT_EQ(loaded(), first) << "each asked for once, however many frames come before its bytes";
  // Four files read, one of them broken, leaves three to upload.
  EXPECT_EQ(uploads, 3);
  // `now` has not moved since the failure, so the retry is not due yet.
  frames.frame([&] { return list(); });
  settle();
  EXPECT_EQ(loaded().size(), 4u) << "a failure is not asked for again at once";
  now += 1;
  frames.frame([&] { return list(); });
  settle();
  // Read without the lock, which is fine once `settle` has seen the last reading end.
  ASSERT_EQ(loads.size(), 5u) << "only the failed one again, a second later";
  EXPECT_EQ(loads.back(), "/feed/marks/working.png");
  loads.clear();
  ui.feedFolder.reset();
  // Makes another retry due, so the empty result below comes from the missing folder and not from
  // the waiting time.
  now += 1;
  frames.frame([&] { return list(); });
  settle();
  EXPECT_TRUE(loads.empty()) << "no feed folder, no pictures";
}

// The faces and marks as the feed folder may hold them when another program
// has been there: a named pipe, a link to a picture elsewhere, a file past
// the size limit. The frame never waits on one, and none is shown.
TEST_F(Views, AHostilePictureIsNeitherWaitedOnNorShown) {
  tw_test::TempHome home;
  const fs::path feed = home.path() / "feed";
  fs::create_directories(feed / "faces");
  fs::create_directories(feed / "marks");
  std::ofstream(home.path() / "elsewhere.png") << "png";
  std::ofstream(feed / "marks/needs_you.png") << "png";  // the one plain picture
  ASSERT_TRUE(tw_test::make_fifo(feed / "faces/s-1-2-5-1.png"));
  fs::create_symlink(home.path() / "elsewhere.png", feed / "faces/s-2-0-0-0.png");
  // One byte over the limit, the smallest size that has to be refused.
  std::ofstream(feed / "marks/working.png") << std::string(pemma::PICTURE_LIMIT + 1, 'x');
  std::vector<std::vector<std::uint8_t>> shown;
  // Uses the real file reader in place of the stub. `shown` is declared first so that it outlives
  // the upload callback that fills it.
  pemma::TarnwickPictures real{queue, pemma::readPictureFile, [&](const std::vector<std::uint8_t>& bytes) -> std::optional<ImTextureID> {
                                 shown.push_back(bytes);
                                 return ImTextureID(std::uintptr_t(shown.size()));
                               }};
  ui.feedFolder = feed;
  ui.pictures = &real;
  // Drawing and reading both run inside the guard, so a pipe that blocks either of them is
  // noticed.
  EXPECT_TRUE(tw_test::finishes(feed / "faces/s-1-2-5-1.png", [&] {
    frames.frame([&] { return list(); });
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         real.reading() && std::chrono::steady_clock::now() < end;) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  })) << "the named pipe held the frame";
  EXPECT_FALSE(real.reading());
  // The linked file holds the same three bytes, so following the link would show as a second
  // entry.
  EXPECT_EQ(shown, (std::vector<std::vector<std::uint8_t>>{{'p', 'n', 'g'}})) << "only the plain picture";
  // `real` ends with this test body while `ui` belongs to the fixture, so the pointer is put back.
  ui.pictures = &pictures;
}

TEST_F(Views, NoSessionsStillShowsTheEmptyProjectsHeaders) {
  // Only the sessions go; the two projects stay with two buttons each, hence four hits.
  for (auto& p : projects) p.sessions.clear();
  frames.frame([&] { return list(); });
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].kind, TarnwickHit::openProject);
  EXPECT_EQ(hits[0].id, "p-api");
}

TEST(TarnwickViews, OnlyNeedsYouTurnsTheStateTextAmber) {
  for (std::size_t m = 0; m < link::MARK_NAMES.size(); ++m)
    EXPECT_EQ(pemma::stateTextColor(link::Mark(m), "#8E939C"), m == std::size_t(link::Mark::NeedsYou) ? "#D97706" : "#8E939C")
        << link::MARK_NAMES[m];
}

TEST(TarnwickViews, TextsInBothLanguages) {
  using pemma::TarnwickChat;
  struct Case {
    std::string_view key, en, es;
  } cases[] = {
      {"No sessions", "No sessions", "Sin sesiones"},
      {"Open project", "Open project", "Abrir proyecto"},
      {"New session", "New session", "Nueva sesión"},
      {"Sending…", "Sending…", "Enviando…"},
      {"Not a key", "Not a key", "Not a key"},  // a missing text shows its key
  };
  for (const Case& c : cases) {
    {
      // The guard's own block ends the English override before the Spanish one begins.
      platform::lang::OverrideGuard english(platform::lang::Lang::En);
      EXPECT_EQ(pemma::tarnwickText(c.key), c.en);
    }
    platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
    EXPECT_EQ(pemma::tarnwickText(c.key), c.es);
  }
  // Every failure the chat can show has its Spanish text.
  using F = TarnwickChat::Failure;
  std::vector<F> failures = {{F::tooLong, {}}, {F::noAnswer, {}}, {F::notWritten, {}}, {F::refused, "unknown"}};
  for (std::string_view reason : link::REFUSAL_NAMES) {
    failures.push_back({F::refused, std::string(reason)});
    // Only the typing job's lost thread has no words of its own.
    if (reason != "no_thread") {
      EXPECT_NE(TarnwickChat::failureKey({F::refused, std::string(reason)}), "Could not send to tarnwick") << reason;
    }
  }
  platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
  for (const F& f : failures) {
    const std::string_view key = TarnwickChat::failureKey(f);
    // A missing text comes back as its key, so a result equal to the key means the Spanish is
    // lacking.
    EXPECT_NE(pemma::tarnwickText(key), key) << key;
  }
  EXPECT_EQ(pemma::sentToText("Fix login"), "Enviado a Fix login");
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  // The percent sign and quotes must come through unchanged: a session title is plain text, not a
  // format.
  EXPECT_EQ(pemma::sentToText("50% \"done\""), "Sent to 50% \"done\"");
}

// Its `now` and `queue` hide those of `Views`: the chat runs on these, while `pictures` and
// `settle` keep using the base's own pair.
struct Picker : Views {
  double now = 0;
  pemma::MainQueue queue{[this] { return now; }};
  pemma::TarnwickSessions sessions;
  pemma::TarnwickChat chat{queue, sessions, [](const link::PemmaRequest&) { return true; }};
  pemma::TarnwickChatPicker picker;
  std::optional<int> draw() {
    hits = pemma::drawTarnwickChatPicker(ImGui::GetWindowDrawList(), 1000, 300, 19, 20, picker, chat,
                                         sessions.projects(), ui);
    return std::nullopt;
  }
};

TEST_F(Picker, AChoiceInTheListBecomesTheTargetAndClosesIt) {
  frames.frame([&] { return draw(); });
  EXPECT_TRUE(hits.empty()) << "no sessions: no button";
  sessions.setProjects(projects);
  frames.frame([&] { return draw(); });
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "s-1") << "the session that needs the user";
  const ImVec2 button = hits[0].centre();
  frames.click(button.x, button.y, [&] { return draw(); });
  EXPECT_TRUE(picker.open);
  frames.frame([&] { return draw(); });
  ASSERT_EQ(hits.size(), 3u) << "the button and one choice per session (the empty project left out)";
  const ImVec2 docs = hit(TarnwickHit::choice, "s-2").centre();
  // Screen y grows downwards, so a smaller y is higher up.
  EXPECT_LT(docs.y, button.y) << "the list opens above the button";
  frames.click(docs.x, docs.y, [&] { return draw(); });
  EXPECT_FALSE(picker.open);
  EXPECT_EQ(chat.choice(), (pemma::TarnwickChat::Choice{"s-2", true}));
  frames.frame([&] { return draw(); });
  ASSERT_EQ(hits.size(), 1u);
  // The choice by hand outranks the session that needs the user, which the button named before.
  EXPECT_EQ(hits[0].id, "s-2");
}

TEST_F(Picker, TheListSpringsOpenRisingIntoPlace) {
  // Spring state is kept outside the fixture, so a list opened by an earlier test could otherwise
  // start already in place.
  platform::window::motion::reset_all();
  sessions.setProjects(projects);
  frames.frame([&] { return draw(); });
  const ImVec2 button = hits.at(0).centre();
  frames.click(button.x, button.y, [&] { return draw(); });
  ASSERT_TRUE(picker.open);
  std::vector<float> tops;
  bool movedWhileRising = true;
  for (int i = 0; i < 40; ++i) {
    frames.frame([&] { return draw(); });
    tops.push_back(hit(TarnwickHit::choice, "s-1").a.y);
    // Only the first five frames must report movement; by the fortieth the spring has to be at
    // rest.
    if (i < 5) movedWhileRising = movedWhileRising && picker.moving;
  }
  EXPECT_TRUE(movedWhileRising) << "the island keeps drawing while the list moves";
  EXPECT_FALSE(picker.moving);
  EXPECT_GT(tops.front() - tops.back(), 2.0f) << "the list starts lower";
  EXPECT_LE(tops.front() - tops.back(), pemma::LIST_RISE);
  // Each top may be at most a hundredth of a pixel below the one before, so the list rises without
  // bouncing back.
  for (std::size_t i = 1; i < tops.size(); ++i) EXPECT_LE(tops[i], tops[i - 1] + 0.01f) << i;
  EXPECT_FLOAT_EQ(tops[tops.size() - 1], tops[tops.size() - 2]) << "and settles";
}

}  // namespace
