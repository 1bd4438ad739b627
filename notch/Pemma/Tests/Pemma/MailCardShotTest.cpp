// The Mail card drawn by the real renderer on a private X server: the inbox
// face (badge, chips, unread and read rows, a flag), the search field open
// with its words, and the reading face with its preview and actions. Saved
// as build/screenshots/pemma-mail-card.png; the texts and the accent's
// pixels are checked.

#include <Pemma/Mail/MailCardView.hpp>

#include <OlvaneKit/Mail/MailLayout.hpp>
#include <OlvaneKit/Mail/MailController.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

constexpr int WIDTH = 660;
constexpr int CARD_H = 216;
constexpr int CARDS = 3;
// A fixed clock for the store, the controllers and the cards, so the ages drawn are the same on
// each run.
constexpr std::int64_t NOW = 1741336860;

// Answers without a server: the list is empty and details fail, so the messages and the preview in
// the picture are those the test puts into the controllers.
struct Quiet : MailBackend {
  MailResult accounts() override { return MailResult::ok(""); }
  MailResult list(int, int) override { return MailResult::ok("0"); }
  MailResult details(const MailMessage&, std::size_t) override { return MailResult::failed("-"); }
  MailResult apply(const MailMessage&, const MailChange&) override { return MailResult::ok(""); }
  MailResult replyDraft(const MailMessage&, const std::string&) override { return MailResult::ok(""); }
  MailResult send(const std::string&, mime::Outgoing) override { return MailResult::ok(""); }
  MailResult test(const MailAccount&, const std::string&) override { return MailResult::ok(""); }
};

// The age is in seconds before NOW: 180 is drawn as "3m", 3600 as "1h" and 90000 as "1d".
MailMessage message(std::int64_t n, const char* sender, const char* subject, bool read, bool flagged, std::int64_t age) {
  MailMessage m;
  m.messageId = n;
  m.account = "Home";
  m.mailbox = "INBOX";
  m.sender = sender;
  m.subject = subject;
  m.date = NOW - age;
  m.isRead = read;
  m.isFlagged = flagged;
  return m;
}

class MailCardShot : public tw_test::GlWindow {
 protected:
  MailCardShot() : GlWindow(WIDTH, CARD_H * CARDS) {}
  // The reading height is static and outlives the fixture, so it is cleared here lest a later test
  // start with an island height it did not ask for.
  ~MailCardShot() override { MailLayout::detailHeight.reset(); }
  tw_test::PrivateX x{"800x800x24"};
  pemma_test::ScreenState s;
  MailTriageStore store{s.home.path() / "Mail", s.defaults, {{}, {}, [] { return NOW; }}};

  void save(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    // A failed ASSERT leaves save() alone; the test that called it goes on to its text and pixel
    // checks.
    ASSERT_TRUE(platform::window::png_io::write_file(dir / name, picture()).has_value());
  }
};

TEST_F(MailCardShot, InboxSearchAndReadingFaces) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  std::vector<std::unique_ptr<MailController>> mails;
  // One controller for each face, because the query, filter, results and previews live in the
  // controller and would otherwise show on all three cards.
  for (int i = 0; i < CARDS; ++i) {
    mails.push_back(std::make_unique<MailController>(
        std::make_unique<Quiet>(), s.queue, store,
        MailController::Services{[] { return true; }, [] { return double(NOW); }, [] { return "ID"; }}));
    MailController& m = *mails.back();
    // The state a finished fetch would leave is set by hand. With lastFetch at NOW the inbox
    // counts as just read.
    m.isMailRunning = true;
    m.loaded = true;
    m.lastFetch = NOW;
    // The badge's number is set apart from the rows: 12 is drawn although two of the four messages
    // below are unread.
    m.unreadCount = 12;
    m.messages = {message(9, "María García <maria@x.org>", "Café today? The new place on the corner opens at noon",
                          false, false, 180),
                  message(8, "GitHub <noreply@github.com>", "[tarnwick] CI passed on main", false, true, 3600),
                  message(7, "bills@shop.example", "Your invoice for December", true, true, 90000),
                  message(6, "Tom <tom@x.org>", "Re: lunch", true, false, 200000)};
  }
  mails[1]->query = "from:maria";
  mails[1]->filter = MailFilter::unread;
  // The one message that fits both the query and the unread filter, given as a finished search so
  // that no search has to run.
  mails[1]->results = std::vector<MailMessage>{mails[1]->messages[0]};
  mails[2]->previews[mails[2]->messages[0].id()] =
      "Hi!\n\nThe new place on the corner opens at noon. Shall we try it? I can book a table for two.\n\nMaría";
  // What is open on a card is kept in its view, not in the controller: the first stays on the
  // inbox, the second opens its search field and the third opens a message.
  std::vector<MailCardView> views(CARDS);
  views[1].searchOpen = true;
  views[2].openId = mails[2]->messages[0].id();
  views[2].previewFor = *views[2].openId;
  const MailCardActions actions{{}, {}, [] { return double(NOW); }};
  // The same views are drawn twice and the second frame is the one saved, so state the first frame
  // sets up is already in place.
  for (int pass = 0; pass < 2; ++pass)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * CARDS)});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // The window has no background of its own, so the black ground around the cards is painted
      // here.
      dl->AddRectFilled({0, 0}, {float(WIDTH), float(CARD_H * CARDS)}, IM_COL32(0, 0, 0, 255));
      for (int i = 0; i < CARDS; ++i) {
        // Each card sits in a 216 high band with 8 free above and below: the second runs from y
        // 224 to 424, which makes it 200 high.
        const ImVec2 a{10, float(i * CARD_H + 8)}, b{float(WIDTH - 10), float((i + 1) * CARD_H - 8)};
        dl->AddRectFilled(a, b, IM_COL32(22, 23, 26, 255), 18);
        drawMailCard(dl, a, b, a.x + 108, views[i], *mails[i], actions, false);
      }
      ImGui::End();
    });
  save("pemma-mail-card.png");
  const std::string all = tw_test::drawn_text();
  for (const char* t : {"Mail", "Inbox", "12", "All", "Unread", "Flagged", "Today", "María", "GitHub", "3m", "1h",
                        "1d", "from:maria", "Open in Mail", "The new place on the corner", "I can book"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << all;
  int accent = 0;
  // Just the first band is scanned, so accent pixels on the search and reading cards cannot make
  // up for missing ones on the inbox face.
  for (int yy = 0; yy < CARD_H; ++yy)
    for (int xx = 0; xx < WIDTH; ++xx) {
      const auto p = at(xx, yy);
      // Each channel may be up to 13 off the accent, which lets slightly blended edge pixels
      // count: red 34 to 60, green 127 to 153, blue 242 and up.
      if (std::abs(p.r - 0x2F) < 14 && std::abs(p.g - 0x8C) < 14 && std::abs(p.b - 0xFF) < 14) ++accent;
    }
  EXPECT_GT(accent, 30) << "the title's dot, the badge and the unread dots";
}

}  // namespace
}  // namespace pemma
