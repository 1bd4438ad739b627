// Interface state, layout and language: tolerant enums, strict numbers,
// the text rule and the system language.

#include <tarnwick_core/store/ui_state.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "fixtures.hpp"
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/store/layout.hpp>
#include <platform/lang.hpp>

using namespace tarnwick_core;
using test::compact;
using test::read_one;
using test::write_one;
using ui_state::MainMode;

// No key is required: an empty object must read as a default-constructed state. The write half
// shows that an unset optional is written as null instead of being left out, and that enums are
// written by variant name.
TEST(UiState, EmptyObjectReadsAsDefaults) {
  auto u = read_one("{}", ui_state::read_ui_state);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, ui_state::UiState{});
  EXPECT_EQ(compact(write_one(ui_state::write_ui_state, *u)),
            R"({"sidebar_visible": true, "metrics_visible": true, "main_mode": "Single", "window_position": null, )"
            R"("left_tab": "Sessions", "right_tab": "Panel", "doc_ratio": null})");
}

// An unknown enum name must not fail the whole read: "Split" turns into Single and "Metrics" into
// Panel, while the other fields keep their own values. A variant may also arrive as a one-key
// object holding null, so {"Chat": null} reads as Chat.
TEST(UiState, UnknownEnumNamesFallBack) {
  using ui_state::LeftTab;
  using ui_state::RightTab;
  struct Case {
    std::string_view text;
    MainMode mode;
    LeftTab left;
    RightTab right;
  } cases[] = {
      {R"({"main_mode": "Split"})", MainMode::Single, LeftTab::Sessions, RightTab::Panel},
      {R"({"main_mode": "single"})", MainMode::Single, LeftTab::Sessions, RightTab::Panel},
      {R"({"main_mode": "Office"})", MainMode::Office, LeftTab::Sessions, RightTab::Panel},
      {R"({"main_mode": {"Chat": null}})", MainMode::Chat, LeftTab::Sessions, RightTab::Panel},
      {R"({"right_tab": "Metrics"})", MainMode::Single, LeftTab::Sessions, RightTab::Panel},
      {R"({"left_tab": "sessions"})", MainMode::Single, LeftTab::Sessions, RightTab::Panel},
      {R"({"left_tab": "Files", "right_tab": "Trajectory"})", MainMode::Single, LeftTab::Files, RightTab::Trajectory},
  };
  for (const auto& c : cases) {
    auto u = read_one(c.text, ui_state::read_ui_state);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful read.
    ASSERT_TRUE(u) << c.text << ": " << u.error();
    EXPECT_EQ(u->main_mode, c.mode) << c.text;
    EXPECT_EQ(u->left_tab, c.left) << c.text;
    EXPECT_EQ(u->right_tab, c.right) << c.text;
  }
}

// Tolerance stops at unknown names. A number or null where an enum belongs is an error, and so are
// a repeated key and a value out of range: 2147483648 is one above the largest i32. A short array
// is reported by its length, a long one as trailing characters.
TEST(UiState, ReaderFailures) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"main_mode": 2})", "invalid type: integer `2`, expected enum MainMode"},
      {R"({"main_mode": null})", "invalid type: null, expected enum MainMode"},
      {R"({"sidebar_visible": null})", "invalid type: null, expected a boolean"},
      {R"({"doc_ratio": 1, "doc_ratio": 2})", "duplicate field `doc_ratio`"},
      {R"({"window_position": [1]})", "invalid length 1, expected an array of length 2"},
      {R"({"window_position": [1, 2, 3]})", "trailing characters"},
      {R"({"window_position": [2147483648, 0]})", "invalid value: integer `2147483648`, expected i32"},
      {R"("ui")", "invalid type: string \"ui\", expected struct UiState"},
  };
  for (const auto& c : cases) {
    auto u = read_one(c.text, ui_state::read_ui_state);
    // A read that succeeds counts as the empty string, so an unexpected success shows up as a
    // mismatch with the expected text.
    EXPECT_EQ(u ? "" : u.error(), c.error) << c.text;
  }
}

// Reading stores the ratio as given and effective_doc_ratio applies the limit: 0.95 stays 0.95f in
// the field but is used as 0.8f. The window position here also holds the smallest i32, which must
// be accepted.
TEST(UiState, DocRatioKeepsF32AndIsClampedWhenUsed) {
  auto u = read_one(R"({"doc_ratio": 0.95, "window_position": [-2147483648, 7]})", ui_state::read_ui_state);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u->doc_ratio, 0.95f);
  EXPECT_EQ(u->effective_doc_ratio(), 0.8f);
  // 0.95f widened to double would print as 0.94999998..., so finding 0.95 in the output shows that
  // the number is written with float precision.
  EXPECT_NE(write_one(ui_state::write_ui_state, *u).find("\"doc_ratio\": 0.95"), std::string::npos);
  auto whole = read_one(R"({"doc_ratio": 1})", ui_state::read_ui_state);
  EXPECT_EQ(*whole->doc_ratio, 1.0f);
  // NaN compares false with every bound, so an ordinary clamp would hand it on. It must give 0.5
  // instead, the same value as an unset ratio.
  ui_state::UiState nan;
  nan.doc_ratio = std::nanf("");
  EXPECT_EQ(nan.effective_doc_ratio(), 0.5f);
  EXPECT_EQ(ui_state::UiState{}.effective_doc_ratio(), 0.5f);
}

// Two kinds of nothing are kept apart: panel_order defaults to an empty list and refuses null,
// while panel_collapsed defaults to null. In the table, 65535 is the largest u16 and passes, and
// the last row gives the fields by position in an array instead of by name.
TEST(PanelWidths, DefaultsRangesAndCollapsedNullVersusEmpty) {
  auto p = read_one("{}", layout::read_panel_widths);
  ASSERT_TRUE(p);
  EXPECT_EQ(compact(write_one(layout::write_panel_widths, *p)),
            R"({"sidebar": null, "metrics": null, "window": null, "selected": null, "panel_order": [], )"
            R"("panel_collapsed": null})");
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"sidebar": 65535})", ""},
      {R"({"sidebar": 70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"sidebar": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"window": [800]})", "invalid length 1, expected an array of length 2"},
      {R"({"window": [800, 600, 1]})", "trailing characters"},
      {R"({"panel_order": null})", "invalid type: null, expected a sequence"},
      {"null", "invalid type: null, expected struct PanelWidths"},
      {R"([null, 5, [1, 2], "s", ["a"], null])", ""},
  };
  for (const auto& c : cases) {
    auto r = read_one(c.text, layout::read_panel_widths);
    // An empty expected error means that the text must be accepted.
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.text;
  }
  // An unset optional and one holding an empty vector compare unequal, so this round trip fails if
  // the writer or the reader folds one into the other.
  for (auto collapsed : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
    layout::PanelWidths w;
    w.panel_collapsed = collapsed;
    auto back = read_one(write_one(layout::write_panel_widths, w), layout::read_panel_widths);
    EXPECT_EQ(back->panel_collapsed, collapsed);
  }
}

// Unlike the interface enums, an unknown language name is an error and has no fallback.
TEST(Lang, ReadAndWrite) {
  EXPECT_EQ(*read_one(R"("es")", lang::read_lang), lang::Lang::Es);
  EXPECT_EQ(*read_one(R"({"en": null})", lang::read_lang), lang::Lang::En);
  EXPECT_EQ(read_one(R"("fr")", lang::read_lang).error(), "unknown variant `fr`, expected `en` or `es`");
  EXPECT_EQ(write_one(lang::write_lang, lang::Lang::Es), "\"es\"");
}

// The tag counts by its language part, up to "-" or "_", in either case. Thus "ES_mx" is Spanish,
// while "est" only starts with the same letters and "en-ES" has it only as a region.
TEST(Lang, SpanishTags) {
  for (std::string_view yes : {"es", "es-ES", "ES_mx", "es-419"}) EXPECT_TRUE(lang::is_spanish_tag(yes)) << yes;
  for (std::string_view no : {"est", "en-US", "en-ES", "", "e"}) EXPECT_FALSE(lang::is_spanish_tag(no)) << no;
  // Without an explicit choice the first system language decides: a later "es" does not outweigh
  // "en-ES", and an empty list means not Spanish. An explicit choice beats the list both ways.
  EXPECT_TRUE(lang::spanish_for(std::nullopt, {"es-419", "en"}));
  EXPECT_FALSE(lang::spanish_for(std::nullopt, {"en-ES", "es"}));
  EXPECT_FALSE(lang::spanish_for(std::nullopt, {}));
  EXPECT_TRUE(lang::spanish_for(lang::Lang::Es, {"en"}));
  EXPECT_FALSE(lang::spanish_for(lang::Lang::En, {"es"}));
}

TEST(Lang, SystemLanguagesFromEnvironment) {
  struct Env {
    const char* name;
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment changes.
    std::string old;
    // Tells a variable that was unset from one set to an empty string, so that each can be put
    // back as it was.
    bool had;
  };
  std::vector<Env> saved;
  for (const char* n : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(n);
    saved.push_back({n, v ? v : "", v != nullptr});
    unsetenv(n);
  }
  // The character set after the dot is dropped from the result.
  setenv("LANG", "es_MX.UTF-8", 1);
  EXPECT_EQ(lang::system_languages(), std::vector<std::string>{"es_MX"});
  // LC_ALL outranks LANG. "C" names no language, so the list is empty even though LANG still says
  // es_MX.
  setenv("LC_ALL", "C", 1);
  EXPECT_TRUE(lang::system_languages().empty());
  // LANGUAGE is a colon-separated list in order of preference. It is used here although LC_ALL is
  // still "C".
  setenv("LANGUAGE", "en_GB:es", 1);
  EXPECT_EQ(lang::system_languages(), (std::vector<std::string>{"en_GB", "es"}));
  for (const auto& e : saved) {
    if (e.had) setenv(e.name, e.old.c_str(), 1);
    else unsetenv(e.name);
  }
}

TEST(Lang, OverrideWinsOnItsThreadOnly) {
  // This flag is shared by all threads, while the guard below changes the answer only for the
  // thread that made it. It is set back to false at the end so that it does not leak into tests
  // run later in the same process.
  lang::SPANISH = true;
  EXPECT_EQ(platform::lang::tr("yes", "sí"), "sí");
  {
    lang::OverrideGuard guard(lang::Lang::En);
    EXPECT_EQ(platform::lang::tr("yes", "sí"), "yes");
    std::string other;
    // join() comes before the read of other, so the two threads never touch the string at the same
    // time.
    std::thread([&] { other = platform::lang::tr("yes", "sí"); }).join();
    EXPECT_EQ(other, "sí");
  }
  EXPECT_EQ(platform::lang::tr("yes", "sí"), "sí");
  lang::SPANISH = false;
  EXPECT_EQ(platform::lang::tr("yes", "sí"), "yes");
}
