// The Cal.com card drawn by the real renderer on a private X server: the
// calendar's second half with today's disc and booking marks, a day's list
// and a booking's detail. Saved as build/screenshots/pemma-calcom-card.png;
// the texts and the accent's pixels are checked.

#include <Pemma/Cards/CalcomCard.hpp>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

// Draws three cards, 150 pixels apart in one 660 by 450 window, from one shared state and one
// fixed time, so only their views differ: one stays on the calendar, one has a day chosen, one has
// a booking chosen. The last frame is used twice: its pixels are saved as the picture and searched
// for the accent colour, and its texts are looked up. The X server must be up before a frame is
// drawn.
constexpr int WIDTH = 660;
constexpr int CARD_H = 150;
constexpr int CARDS = 3;

// A moment in December 2026: tm counts months from 0 and years from 1900. timegm reads the fields
// as UTC whatever TZ says, so utc(16, 9, 0) is 09:00 UTC on the 16th.
Instant utc(int d, int h, int mi) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

class CalcomCardShot : public tw_test::GlWindow {
 protected:
  // With the zone pinned to UTC, a booking at utc(16, 9, 0) is expected as "09:00" on the 16th on
  // every machine; tzset makes the C library take up the changed variable.
  CalcomCardShot() : GlWindow(WIDTH, CARD_H * CARDS) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~CalcomCardShot() override {
    ::unsetenv("TZ");
    ::tzset();
  }
  tw_test::PrivateX x{"800x800x24"};
  pemma_test::ScreenState s;
};

TEST_F(CalcomCardShot, CalendarDayAndBooking) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  CalcomBooking intro{.id = 2, .title = "Intro call", .startTime = utc(16, 9, 0)};
  intro.attendeeName = "Ada Lovelace";
  intro.attendeeEmail = "ada.lovelace.at.the.analytical.engine.company@example.org";
  intro.attendeeNotes = "Wants to talk about the engine, the cards it reads and what it could compute next year";
  s.state.calcomBookings = {{.id = 1, .title = "Design review", .startTime = utc(16, 15, 30)}, intro,
                            {.id = 3, .title = "Standup", .startTime = utc(22, 8, 45)},
                            {.id = 4, .title = "Year end", .startTime = utc(31, 17, 0)}};
  s.state.calcomLoaded = true;
  const Instant now = utc(20, 12, 0);
  std::vector<CalcomCardView> views(CARDS, freshCalcomCard(now));
  views[0].page.half = 2;
  views[1].selectedDate = CivilDay{2026, 12, 16};
  views[2].selectedDate = CivilDay{2026, 12, 16};
  views[2].selectedBooking = intro;
  // The window is not drawn in its first frame, so the second pass gives the picture and the
  // texts.
  for (int pass = 0; pass < 2; ++pass)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * CARDS)});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({0, 0}, {float(WIDTH), float(CARD_H * CARDS)}, IM_COL32(0, 0, 0, 255));
      for (int i = 0; i < CARDS; ++i) {
        // Card 1, for example, spans y 156 to 294: 6 pixels are left free above and below, 12
        // between neighbours.
        const ImVec2 a{10, float(i * CARD_H + 6)}, b{float(WIDTH - 10), float((i + 1) * CARD_H - 6)};
        dl->AddRectFilled(a, b, IM_COL32(22, 23, 26, 255), 18);
        drawCalcomCard(dl, a, b, a.x + 108, views[i], s.state, now, "en_US");
      }
      ImGui::End();
    });
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-calcom-card.png", picture()).has_value());
  const std::string all = tw_test::drawn_text();
  for (const char* t : {"Cal.com", "Schedule", "December 2026 Q2", "15/12", "29/12", "31", "Wednesday 16 December",
                        "09:00", "15:30", "Design review", "Intro call", "Ada Lovelace", "Wants to talk"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << all;
  // Only the top card's band is counted, so the accent has to come from the calendar. Each channel
  // may be off by up to 13, which lets in slightly blended edges: red passes from 188 to 214.
  int accent = 0;
  for (int yy = 0; yy < CARD_H; ++yy)
    for (int xx = 0; xx < WIDTH; ++xx) {
      const auto p = at(xx, yy);
      if (std::abs(p.r - 0xC9) < 14 && std::abs(p.g - 0x95) < 14 && std::abs(p.b - 0x6A) < 14) ++accent;
    }
  EXPECT_GT(accent, 20) << "the dot and the booking marks";
}

}  // namespace
}  // namespace pemma
