// Tarnwick's sessions on the island, in headless frames: the list's headers
// and rows write their requests and bring Tarnwick forward, pictures load
// once (a failed one is tried again), the chat picker opens its list and a
// choice there becomes the chat's target by hand.

#include <gtest/gtest.h>

#include <OlvaneKit/MainQueue.hpp>
#include <Pemma/Screens/TarnwickViews.hpp>
#include <Pemma/TarnwickChat.hpp>
#include <Pemma/TarnwickFeed.hpp>

#include "LinkTestSupport.hpp"
#include "ScreenFrames.hpp"

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using pemma::TarnwickHit;

struct Views : ::testing::Test {
  pemma_test::ScreenFrames frames;
  std::vector<link::FeedProject> projects = link::read_sessions(link_test::slurp(link_test::GOLDEN / "sessions.json"))->projects;
  std::vector<link::PemmaRequest> written;
  int activated = 0;
  std::vector<fs::path> loads;
  std::set<fs::path> broken;
  pemma::TarnwickPictures pictures{[this](const fs::path& file) -> std::optional<ImTextureID> {
    loads.push_back(file);
    if (broken.count(file)) return std::nullopt;
    return ImTextureID(std::uintptr_t(loads.size()));
  }};
  pemma::TarnwickLinkUi ui{.feedFolder = fs::path("/feed"),
                           .write = [this](const link::PemmaRequest& r) {
                             written.push_back(r);
                             return true;
                           },
                           .activate = [this] { ++activated; },
                           .pictures = &pictures};
  std::vector<TarnwickHit> hits;

  std::optional<int> list() {
    hits = pemma::drawTarnwickSessions(ImGui::GetWindowDrawList(), {100, 40}, {400, 300}, projects, ui);
    return std::nullopt;
  }
  const TarnwickHit& hit(TarnwickHit::Kind kind, std::string_view id) {
    for (const auto& h : hits)
      if (h.kind == kind && h.id == id) return h;
    throw std::runtime_error("no such hit");
  }
};

TEST_F(Views, HeadersAndRowsWriteTheirRequests) {
  frames.frame([&] { return list(); });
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
    const ImVec2 at = hit(c.kind, c.id).centre();
    frames.click(at.x, at.y, [&] { return list(); });
    ASSERT_EQ(written.size(), 1u) << c.id;
    EXPECT_EQ(written[0], c.request) << c.id;
    EXPECT_EQ(link::write_request(written[0]).find("\"kind\""), std::size_t(1)) << "written with its kind";
  }
  EXPECT_EQ(activated, 3);
}

TEST_F(Views, PicturesLoadOnceAndAFailureIsTriedAgain) {
  broken.insert("/feed/marks/working.png");
  frames.frame([&] { return list(); });
  const std::vector<fs::path> first = {"/feed/faces/s-1-2-5-1.png", "/feed/marks/needs_you.png",
                                       "/feed/faces/s-2-0-0-0.png", "/feed/marks/working.png"};
  EXPECT_EQ(loads, first);
  frames.frame([&] { return list(); });
  ASSERT_EQ(loads.size(), 5u) << "only the failed one again";
  EXPECT_EQ(loads.back(), "/feed/marks/working.png");
  loads.clear();
  ui.feedFolder.reset();
  frames.frame([&] { return list(); });
  EXPECT_TRUE(loads.empty()) << "no feed folder, no pictures";
}

TEST_F(Views, NoSessionsStillShowsTheEmptyProjectsHeaders) {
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
  EXPECT_LT(docs.y, button.y) << "the list opens above the button";
  frames.click(docs.x, docs.y, [&] { return draw(); });
  EXPECT_FALSE(picker.open);
  EXPECT_EQ(chat.choice(), (pemma::TarnwickChat::Choice{"s-2", true}));
  frames.frame([&] { return draw(); });
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, "s-2");
}

}  // namespace
