// The menus, lists and sheets of Pemma's settings window (the integrations'
// mail form, the portfolio's exchange and wallet sheets and its remove
// confirmation among them, over the blocks the program registers), opened
// as a user opens them (the pointer through XTest on a private 1280x720 X server), with
// the window at the size it opens at and maximised to the screen: the popup
// lies inside the window, each of its texts inside the popup, no text over
// its neighbour, and nothing it lies over shows through it (the window's
// picture before and after it opened). Screenshots:
// build/screenshots/pemma-popup-*.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <Pemma/Settings/SettingsHost.hpp>

#include <Pemma/Mail/MailSettingsBlock.hpp>
#include <Pemma/Portfolio/ProgramPortfolio.hpp>
#include <Pemma/Settings/IntegrationBlocks.hpp>

#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>

#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/window/fonts.hpp>

#include <fmt/format.h>

#include "SettingsWindowDriver.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

/// A popup to open: the section it is in, a text on its opener's line or
/// just above it (found first), the opener's own text (a combo's shown
/// value: the first run holding it drawn after `label`; "": the next run;
/// none: `label` is the opener, a button), or, when `left` is above 0, a
/// press that many points left of `label` (a colour dot); a text the open
/// popup itself shows ("": any popup); and a button pressed first (none:
/// nothing), whose sheet, when it opens one, holds the opener.
struct PopupCase {
  const char* name;
  const char* section;
  const char* label;
  const char* value;
  float left;
  const char* proof;
  const char* before = nullptr;
};

// A stored wallet, whose row has a Remove.
constexpr const char* WALLET_LABEL = "Coffre Zürich 金庫";

// What the combos show is what a new user sees: the defaults. The rows
// follow one another as a user's steps do (the mail form stays open).
constexpr PopupCase POPUPS[] = {
    {"screen", "general", "Show tarnwick on", "Screen with the notch", 0, "Main screen"},
    {"position", "general", "Island position", "At the top, in the middle", 0, "Bottom right"},
    {"language", "general", "Language", "System", 0, "Español"},
    {"main-pill", "activepills", "Main pill", "Claude Code", 0, "Antigravity"},
    {"pill-colour", "activepills", "Gemini CLI", "", 13, ""},
    {"chat-model", "chat", "Model", "", 0, "Custom"},
    {"dictation-language", "dictation", "Language", "Automatic", 0, "English"},
    {"translate", "dictation", "Translate to", "Off", 0, "GB"},
    {"voice-gender", "dictation", "Speaking voice", "Female", 0, "Male"},
    {"mail-imap-security", "integrations", "IMAP port", "TLS", 0, "STARTTLS", "Add account"},
    {"mail-smtp-security", "integrations", "SMTP port", "TLS", 0, "None (this computer only)"},
    {"exchange-sheet", "integrations", "Add exchange", nullptr, 0, "Test and save"},
    {"exchange-list", "integrations", "Exchange", "Binance", 0, "Kraken", "Add exchange"},
    {"wallet-sheet", "integrations", "Add wallet", nullptr, 0, "Verify and save"},
    {"wallet-network", "integrations", "Network", "Bitcoin", 0, "Ethereum", "Add wallet"},
    {"remove-alert", "integrations", WALLET_LABEL, "Remove", 0, "Remove Coffre Zürich 金庫?"},
};

/// The popup open on top in the last frame, or none.
ImGuiWindow* topPopup() {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
}

/// The texts the popup's own draw list shows whole (a row scrolled out of a
/// long list, or cut at its edge, is not shown).
std::vector<tw_test::DrawnRun> popupRuns(ImGuiWindow* popup) {
  ImDrawList* list = popup->DrawList;
  ImDrawData one;
  one.Valid = true;
  one.CmdLists = &list;
  one.CmdListsCount = 1;
  return platform::window::drawn_text::runs(&one, true);
}

/// Where to press to open `c`'s popup in the window's last frame (window
/// coordinates), or none while it is not in view: in the sheet on top while
/// one is open (what lies behind it takes no press), else in the pane's rows.
std::optional<ImVec2> opener(pemma_test::SettingsWindowDriver& window, const PopupCase& c) {
  return window.inWindow([&]() -> std::optional<ImVec2> {
    ImGuiWindow* sheet = topPopup();
    const auto runs = sheet != nullptr ? popupRuns(sheet) : tw_test::drawn_runs();
    const auto inView = [&](const ImRect& r) {
      return sheet != nullptr || (r.Min.y >= window.viewTop && r.Max.y <= window.viewBottom);
    };
    const auto at = std::find_if(runs.begin(), runs.end(),
                                 [&](const tw_test::DrawnRun& r) { return tw_test::drawn_words(c.label, {r}).has_value(); });
    if (at == runs.end() || !inView(at->box)) return std::nullopt;
    const tw_test::DrawnRun label = *tw_test::drawn_words(c.label, {*at});
    if (c.left > 0) return ImVec2{label.box.Min.x - c.left, label.centre().y};
    if (c.value == nullptr) return label.centre();
    std::optional<tw_test::DrawnRun> found;
    // The label's own run holds the value when the two are drawn close together.
    if (*c.value != '\0') {
      const auto own = tw_test::drawn_words(c.value, {*at});
      if (own && own->box.Min.x >= label.box.Max.x - 1) found = own;
      else found = tw_test::drawn_words(c.value, {at + 1, runs.end()});
    } else if (at + 1 != runs.end()) {
      found = *(at + 1);
    }
    if (!found || !inView(found->box)) return std::nullopt;
    return found->centre();
  });
}

/// Whether a popup is open and shows `text` (any, for "").
bool popupShows(const char* text) {
  ImGuiWindow* popup = topPopup();
  return popup != nullptr && (*text == '\0' || tw_test::drawn_words(text, popupRuns(popup)).has_value());
}

/// What is wrong with the open popup of the last frame: where it or a
/// text lies outside, or which texts overlap; empty when it fits.
std::string fitFaults(const ImVec2& display) {
  ImGuiWindow* popup = topPopup();
  if (popup == nullptr) return "no popup open";
  const ImRect frame = popup->Rect();
  std::string faults;
  const auto box = [](const ImRect& r) {
    return fmt::format("({:.0f},{:.0f})-({:.0f},{:.0f})", r.Min.x, r.Min.y, r.Max.x, r.Max.y);
  };
  if (!ImRect({0, 0}, display).Contains(frame)) faults += "the popup " + box(frame) + " leaves the window\n";
  const auto runs = popupRuns(popup);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const ImRect r = runs[i].box;
    if (!frame.Contains(r)) faults += "\"" + runs[i].text + "\" " + box(r) + " outside the popup " + box(frame) + "\n";
    for (std::size_t j = i + 1; j < runs.size(); ++j) {
      // A point of touch is no overlap (glyph boxes of neighbouring lines meet).
      ImRect both = r;
      both.ClipWithFull(runs[j].box);
      if (both.GetWidth() > 1 && both.GetHeight() > 1 && runs[i].text != runs[j].text)
        faults += "\"" + runs[i].text + "\" over \"" + runs[j].text + "\"\n";
    }
  }
  return faults;
}

/// Where the popup draws something of its own over its background (its
/// texts, a row's highlight, its frame and scroll bar): the boxes of its
/// draw list's triangles in any colour but the background's (a sheet's, a
/// menu's and a list's alike).
std::vector<ImRect> popupMarks(ImGuiWindow* popup) {
  const ImU32 background = ImGui::GetColorU32(ImGuiCol_PopupBg);
  std::vector<ImRect> marks;
  const ImDrawList& list = *popup->DrawList;
  for (const ImDrawCmd& cmd : list.CmdBuffer)
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      const ImDrawVert* v[3];
      for (unsigned k = 0; k < 3; ++k) v[k] = &list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + i + k)])];
      if (v[0]->col == background && v[1]->col == background && v[2]->col == background) continue;
      ImRect box(v[0]->pos, v[0]->pos);
      box.Add(v[1]->pos);
      box.Add(v[2]->pos);
      box.Expand(1);
      marks.push_back(box);
    }
  return marks;
}

/// What the open popup lets show through: the window's pixels before it
/// opened (`closed`) against now (`open`), where the popup draws nothing but
/// its background, must be that background's colour. `under` counts the
/// pixels where something other than the window's plain background lay.
std::string seeThroughFaults(const pemma_test::SettingsWindowDriver::Picture& closed,
                             const pemma_test::SettingsWindowDriver::Picture& open, int& under) {
  ImGuiWindow* popup = topPopup();
  if (popup == nullptr || closed.rgb.empty() || open.rgb.empty() || closed.w != open.w || closed.h != open.h)
    return "no pictures to compare";
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
  const auto channel = [](float v) { return int(v * 255 + 0.5f); };
  const int want[3] = {channel(bg.x), channel(bg.y), channel(bg.z)};
  const auto off = [](std::uint32_t p, const int (&rgb)[3]) {
    return std::max({std::abs(int((p >> 16) & 255) - rgb[0]), std::abs(int((p >> 8) & 255) - rgb[1]),
                     std::abs(int(p & 255) - rgb[2])});
  };
  const std::vector<ImRect> marks = popupMarks(popup);
  const ImRect frame = popup->Rect();
  int shown = 0;
  std::string first;
  for (int py = std::max(0, int(frame.Min.y) + 1); py < std::min(open.h, int(frame.Max.y) - 1); ++py)
    for (int px = std::max(0, int(frame.Min.x) + 1); px < std::min(open.w, int(frame.Max.x) - 1); ++px) {
      const ImVec2 at(float(px) + 0.5f, float(py) + 0.5f);
      if (std::any_of(marks.begin(), marks.end(), [&](const ImRect& m) { return m.Contains(at); })) continue;
      if (off(closed.at(px, py), want) <= 24) continue;  // the window's plain background lay here
      ++under;
      if (off(open.at(px, py), want) > 1 && shown++ == 0)
        first = fmt::format("({},{}) shows #{:06X} over #{:06X}", px, py, open.at(px, py), closed.at(px, py));
    }
  return shown == 0 ? "" : fmt::format("{} pixels under the popup show through, e.g. {}", shown, first);
}

class SettingsPopupsFit : public ::testing::TestWithParam<bool> {
 protected:
  tw_test::PrivateX x{"1280x720x24"};
  tw_test::TempHome home;
  MainQueue queue;
  std::unique_ptr<Defaults> defaults;
  std::unique_ptr<AppState> state;
  platform::window::fonts::Atlas atlas;
  std::unique_ptr<SettingsHost> host;
  std::unique_ptr<pemma_test::SettingsWindowDriver> window;

  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    // The recognisers a machine might have: the language list has rows to fit.
    MacDictation::useBackend({.locales = [] { return std::vector<std::string>{"en-US", "fr-FR", "de-CH", "es-ES", "ja-JP"}; }});
    atlas = platform::window::fonts::build();
    defaults = std::make_unique<Defaults>(home.path() / "defaults.json", queue);
    state = std::make_unique<AppState>(*defaults);
    host = programSettings({.atlas = atlas.atlas.get(),
                            .defaults = *defaults,
                            .state = *state,
                            .recap = std::make_shared<RecapStore>(),
                            .paths = {home.path(), home.path() / "lk-hook"}});
    host->view.chatModels = std::make_shared<ChatModels>(*defaults, ModelServices{});
    // The integrations' blocks as the program registers them: the mail
    // accounts, and the portfolio over the keychain cache (loaded empty) with
    // a wallet stored before.
    registerMailSettingsBlock(programMailSettingsServices(queue));
    KeychainStore::shared().load([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    startProgramPortfolio(*state, *defaults, queue);
    programPortfolioSettings()->addWallet({WalletKind::bitcoin, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", WALLET_LABEL});
    window = std::make_unique<pemma_test::SettingsWindowDriver>(
        pemma_test::SettingsWindowDriver{x, *host, [this] { queue.runReady(); }});
  }
  void TearDown() override {
    window.reset();
    host.reset();
    clearIntegrationBlocks();
    MacDictation::useBackend({});
    glfwTerminate();
  }
  ImVec2 display() {
    int w = 0, h = 0;
    glfwGetWindowSize(host->glfw(), &w, &h);
    return {float(w), float(h)};
  }
};

TEST_P(SettingsPopupsFit, EachPopupLiesInsideTheWindowItsTextsApart) {
  const bool maximised = GetParam();
  int under = 0;  // the pixels of the window the popups lay over
  for (const PopupCase& c : POPUPS) {
    SCOPED_TRACE(c.name);
    host->show(c.section);
    if (maximised) {  // the whole screen, as the window manager's maximise gives it
      glfwSetWindowPos(host->glfw(), 0, 0);
      glfwSetWindowSize(host->glfw(), 1280, 720);
    }
    window->frames(6);
    window->viewBottom = display().y - 8;
    if (c.before != nullptr && !window->click(c.before)) continue;
    std::optional<ImVec2> press;
    const bool found = window->until([&] {
      const bool inSheet = window->inWindow([] { return topPopup() != nullptr; });
      if (!inSheet && !window->see(c.label)) return false;
      // The label in view, its control below.
      if (!(press = opener(*window, c)) && !inSheet) window->wheel(true);
      return press.has_value();
    });
    if (!found) {
      ADD_FAILURE() << c.label << " and its " << (c.value && *c.value ? c.value : "control") << " not shown:\n"
                    << window->texts();
      continue;
    }
    const auto closed = window->picture();
    window->clickAt(press->x, press->y);
    const bool open = window->until([&] { return window->inWindow([&] { return popupShows(c.proof); }); });
    window->shot(fmt::format("pemma-popup-{}-{}", c.name, maximised ? "max" : "opened"));
    const auto opened = window->picture();
    EXPECT_TRUE(open) << c.proof << " not shown after pressing " << c.label << " " << (c.value ? c.value : "") << ":\n"
                      << window->texts();
    if (open) {
      EXPECT_EQ(window->inWindow([&] { return fitFaults(display()); }), "");
      // Nothing under it shows through, the texts the language list lies over among them.
      EXPECT_EQ(window->inWindow([&] { return seeThroughFaults(closed, opened, under); }), "");
    }
    // A click beside it closes it, as on every menu: the header's empty
    // right end, where nothing else takes the click, or for a list in a
    // sheet the sheet's own empty top right corner. A sheet stays over such
    // a click: its Cancel closes it.
    for (int step = 0; step < 4; ++step) {
      const auto beside = window->inWindow([&]() -> std::optional<ImVec2> {
        ImGuiWindow* top = topPopup();
        if (top == nullptr) return std::nullopt;
        if (const auto cancel = tw_test::drawn_words("Cancel", popupRuns(top))) return cancel->centre();
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.OpenPopupStack.Size >= 2) {
          const ImRect sheet = g.OpenPopupStack[g.OpenPopupStack.Size - 2].Window->Rect();
          return ImVec2{sheet.Max.x - 10, sheet.Min.y + 10};
        }
        return ImVec2{display().x - 12, 12};
      });
      if (!beside) break;
      window->clickAt(beside->x, beside->y);
    }
    EXPECT_TRUE(window->until([&] { return window->inWindow([] { return topPopup() == nullptr; }); }))
        << "the popup stayed open after a click beside it";
  }
  EXPECT_GT(under, 200) << "the popups lay over no texts or controls to hide";
}

INSTANTIATE_TEST_SUITE_P(Sizes, SettingsPopupsFit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Maximised" : "AsOpened"; });

}  // namespace
}  // namespace pemma
