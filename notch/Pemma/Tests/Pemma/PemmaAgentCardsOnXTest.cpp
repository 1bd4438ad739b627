// The real `pemma` on a private X server with agents' own files in its HOME,
// some with the relay installed by their installers and some without: each
// agent pill tapped on the opened island shows its card, whose status dot is
// green ("Hooks installed", or Claude Desktop's "Ready") or red ("Hooks not
// installed") as the agent's real file says.
// Screenshots: build/screenshots/pemma-agent-card-*.png.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgentPlugins.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/HookServer/HermesInstaller.hpp>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
using namespace std::chrono_literals;

constexpr unsigned GREEN = 0x22C55E, RED = 0xF4505E;

bool close(unsigned long p, unsigned want, int by = 14) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((p >> shift) & 255) - int((want >> shift) & 255)) >= by) return false;
  return true;
}

struct AgentPill {
  const char* id;
  unsigned colour;  ///< the pill's own colour in the grid
  bool installed;   ///< the relay is put in its file before the start
};

struct AgentsOnScreen : PemmaOnX {
  int count(Box area, unsigned rgb) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < area.h; ++yy)
      for (int xx = 0; xx < area.w; ++xx) n += close(XGetPixel(image, xx, yy), rgb);
    XDestroyImage(image);
    return n;
  }
  std::optional<std::pair<int, int>> find(Box area, unsigned rgb) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> at;
    for (int yy = 0; yy < area.h && !at; ++yy)
      for (int xx = 0; xx < area.w && !at; ++xx)
        if (close(XGetPixel(image, xx, yy), rgb, 8)) at = std::pair{area.x + xx, area.y + yy};
    XDestroyImage(image);
    return at;
  }
  /// Installs the relay into `id`'s own file under HOME with its installer.
  bool install(std::string_view id) {
    const fs::path relay = home.path() / "data" / "Pemma" / "lk-hook";
    auto hooks = [&](pemma::HookFileLayout layout) {
      pemma::AgentHookInstaller installer{std::move(layout), home.path(), relay, {}};
      return installer.preview(true) && installer.write();
    };
    auto plugin = [&](pemma::PluginAgent agent) {
      pemma::PluginInstaller installer{agent, home.path(), relay, {}, {}};
      return installer.preview(true) && installer.write();
    };
    if (id == "agent_gemini") return hooks(pemma::geminiHookFile());
    if (id == "agent_antigravity") return hooks(pemma::antigravityHookFile());
    if (id == "agent_copilot") return hooks(pemma::copilotHookFile());
    if (id == "agent_muse") return hooks(pemma::museHookFile());
    if (id == "agent_opencode") return plugin(pemma::PluginAgent::openCode);
    if (id == "agent_amp") return plugin(pemma::PluginAgent::amp);
    if (id == "agent_hermes") {
      pemma::HermesInstaller hermes{.home = home.path(), .relayPath = relay};
      hermes.cliLimit = 2000ms;
      return hermes.previewPlugin(true) && hermes.writePlugin();
    }
    return id == "agent_claude-desktop";  // nothing to install
  }
};

// Two starts of four pills each (the most that can be on beside the main
// pill), each start with relays in some files and not in others.
TEST(PemmaAgentCardsOnX, EachAgentsCardShowsTheStatusItsFileGives) {
  const std::vector<std::vector<AgentPill>> starts = {
      {{"agent_gemini", 0x8AB4F8, true}, {"agent_copilot", 0x818CF8, false}, {"agent_muse", 0x38BDF8, true},
       {"agent_opencode", 0x4ADE80, false}},
      {{"agent_antigravity", 0xE879F9, false}, {"agent_amp", 0xF59E0B, true}, {"agent_hermes", 0xC084FC, true},
       {"agent_claude-desktop", 0xD97757, true}},
  };
  for (const auto& pills : starts) {
    AgentsOnScreen pemma;
    if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
    nlohmann::json ids = nlohmann::json::array();
    for (const AgentPill& p : pills) {
      ids.push_back(p.id);
      if (p.installed) ASSERT_TRUE(pemma.install(p.id)) << p.id;
    }
    pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(ids.dump())}}}}.dump());
    ASSERT_TRUE(pemma.start()) << pemma.log();
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "the greeting ends";
    pemma.click(800, 12);
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
    const Box island = pemma.shapeExtents(ShapeBounding);
    const Box grid{island.x + island.w / 2, island.y + 36, island.w / 2 - 10, island.h - 40};
    const Box card{island.x + 100, island.y + 36, island.w / 2 - 110, island.h - 40};
    for (const AgentPill& p : pills) {
      std::optional<std::pair<int, int>> pill;
      ASSERT_TRUE(pemma.waitFor([&] { return (pill = pemma.find(grid, p.colour)).has_value(); }, 60s))
          << p.id << " in the grid" << (pemma.screenshot("pemma-agent-card-grid.png", island.x, 0, island.w, island.h + 10), "");
      const unsigned want = p.installed ? GREEN : RED, other = p.installed ? RED : GREEN;
      // A tap may land while the island still settles: tapped again until the card answers.
      EXPECT_TRUE(pemma.waitFor([&] {
        pemma.click(pill->first + 3, pill->second + 3);
        std::this_thread::sleep_for(600ms);
        return pemma.count(card, want) >= 6 && pemma.count(card, other) == 0;
      }, 60s)) << p.id << ": " << pemma.count(card, GREEN) << " green, " << pemma.count(card, RED) << " red";
      pemma.screenshot(std::string("pemma-agent-card-") + p.id + ".png", island.x, 0, island.w, island.h + 10);
    }
  }
}

// Cursor's and Codex's cards with and without their desktop entries: with
// one, "Open Cursor" and "Open Codex" start the app through `gio launch` of
// its entry (a stand-in `gio` on the PATH records the call); without, no
// button. Cursor's status is Claude Code's relay (Cursor runs its hooks).
TEST(PemmaAgentCardsOnX, CursorAndCodexOpenTheirAppsFromTheirDesktopEntries) {
  for (const bool entries : {true, false}) {
    SCOPED_TRACE(entries ? "with desktop entries" : "without desktop entries");
    AgentsOnScreen pemma;
    if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
    pemma.readTexts = true;
    const fs::path apps = pemma.home.path() / "data" / "applications", bin = pemma.home.path() / "stub-bin",
                   launched = pemma.home.path() / "launched.txt";
    if (entries)
      for (const char* app : {"cursor", "codex"}) {
        fs::create_directories(apps);
        std::ofstream(apps / (std::string(app) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << app << "\nExec=/bin/true\n";
      }
    fs::create_directories(bin);
    std::ofstream(bin / "gio") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << launched.string() << "'\n";
    fs::permissions(bin / "gio", fs::perms::owner_all);
    pemma.extraEnv = {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
    pemma::ClaudeHookInstaller claude{pemma.home.path() / ".claude" / "settings.json",
                                      pemma.home.path() / "data" / "Pemma" / "lk-hook"};
    ASSERT_TRUE(claude.preview() && claude.write());
    pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["agent_cursor","agent_codex"])")}}}}.dump());
    ASSERT_TRUE(pemma.start()) << pemma.log();
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << "the greeting ends";
    pemma.click(800, 12);
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s)) << "the island opens";
    const auto calls = [&] {
      std::ifstream in(launched);
      return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    struct Case {
      const char* pill;
      const char* status;
      const char* button;
      const char* entry;
    };
    for (const Case& c : {Case{"Cursor", "Hooks installed", "Open Cursor", "cursor.desktop"},
                          Case{"Codex", "Hooks not installed", "Open Codex", "codex.desktop"}}) {
      SCOPED_TRACE(c.pill);
      // Tapped until its card shows its status.
      ASSERT_TRUE(pemma.waitFor([&] {
        if (auto at = pemma.pillIn(c.pill)) pemma.click(at->first, at->second);
        return pemma.waitFor([&] { return pemma.shown(c.status).has_value(); }, 2s);
      }, 60s)) << pemma.shownList();
      pemma.screenshot(std::string("pemma-agent-card-") + c.pill + (entries ? "" : "-no-app") + ".png",
                       pemma.shapeExtents(ShapeBounding).x, 0, 640, 200);
      EXPECT_FALSE(pemma.shown("Settings…")) << "the agent's own app is its setup";
      if (!entries) {
        EXPECT_FALSE(pemma.shown(c.button));
        continue;
      }
      const std::string want = "launch " + (apps / c.entry).string();
      EXPECT_TRUE(pemma.waitFor([&] {
        if (calls().find(want) != std::string::npos) return true;
        if (auto b = pemma.shown(c.button)) pemma.click(b->middle().first, b->middle().second);
        return pemma.waitFor([&] { return calls().find(want) != std::string::npos; }, 2s);
      }, 60s)) << "gio " << want << "; called: " << calls() << "\n" << pemma.shownList();
    }
    EXPECT_EQ(calls().empty(), !entries) << calls();
  }
}

}  // namespace
