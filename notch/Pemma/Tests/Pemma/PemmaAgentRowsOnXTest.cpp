// The agents pane's installer rows past Claude Code's, each in the real
// `pemma` under a private X server and through its window's own input: the
// row found by the sidebar's search, Install, the review box and Write; the
// installed row's Update and Write again; Remove and Write. The group's row
// is the first under the search's glow, then followed as the pane moves.
// Each step is checked in the agent's own file in the test's home.
// Screenshots:
// build/screenshots/pemma-agent-row-*.png.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "SettingsPemma.hpp"

namespace {

using namespace pemma_test;

struct AgentRow {
  const char* title;
  const char* words;  // typed into the search field: the row's group comes first
  const char* file;   // under the home
  const char* mark;   // what an installed relay leaves in the file ("" : the file is the relay's own)
};

const AgentRow ROWS[] = {
    // Claude Code's group offers Install and Remove at all times: Install on
    // an installed relay is its update.
    {"Claude Code", "claude code hooks", ".claude/settings.json", "lk-hook"},
    {"Gemini CLI", "gemini cli hooks", ".gemini/settings.json", "--agent gemini"},
    {"Antigravity", "antigravity", ".gemini/config/hooks.json", "--agent antigravity"},
    {"Codex", "codex hooks", ".codex/hooks.json", "--agent codex"},
    {"Copilot CLI", "copilot cli hooks", ".copilot/hooks/pemma.json", "--agent copilot"},
    {"Muse Code", "muse code", ".config/muse/settings.json", "--agent muse"},
    {"OpenCode", "opencode", ".config/opencode/plugins/pemma.js", ""},
    {"Amp", "amp plug", ".config/amp/plugins/pemma.ts", ""},
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string shotName(const AgentRow& row, const std::string& step) {
  std::string name = "pemma-agent-row-";
  for (const char* c = row.title; *c; ++c) name += *c == ' ' ? '-' : char(std::tolower(*c));
  return name + "-" + step + ".png";
}

// One row's three steps in its own Pemma and home.
struct RowRun {
  const AgentRow& row;
  SettingsPemma pemma;
  fs::path file() const { return pemma.home.path() / row.file; }

  bool installed() const {
    if (!fs::exists(file())) return false;
    return *row.mark == 0 || count(slurp(file()), row.mark) > 0;
  }

  // The button rows once they stand still for a second (the pane, its
  // status line and the review box move in over several frames).
  std::vector<std::pair<int, int>> stillRows() {
    std::vector<std::pair<int, int>> out;
    pemma.waitFor([&] {
      const auto first = pemma.buttonRows();
      std::this_thread::sleep_for(1s);
      out = pemma.buttonRows();
      return !out.empty() && out == first;
    }, 60s);
    return out;
  }

  // The group's button row: the window row it was last seen on (the last
  // groups cannot scroll to the pane's top, so it is found by its glow).
  int rowY = -1;

  // Types `words` into the sidebar's search field and Return; true once the
  // found group's glow and the pane's rows stand still together (the pane
  // has scrolled, the glow not yet faded), the group's button row kept as
  // the first below the glow's top. Return is pressed again (the field keeps
  // the keyboard) when a glow came and went unseen.
  bool revealGroup() {
    const int fieldY = int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * 6 + 14 + 10);
    pemma.clickIn(60, fieldY);
    if (!pemma.xdotool({"type", "--delay", "60", row.words})) return false;
    const auto glowTop = [&]() -> std::optional<int> {
      if (pemma.pixelsOf(0xFB923C) <= 150) return std::nullopt;
      const auto first = pemma.firstPixel(0xFB923C);
      return first ? std::optional(first->second) : std::nullopt;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!pemma.xdotool({"key", "Return"})) return false;
      std::vector<std::pair<int, int>> rows;
      std::optional<int> top;
      const bool seen = pemma.waitFor([&] {
        const auto rowsBefore = pemma.buttonRows();
        const auto topBefore = glowTop();
        std::this_thread::sleep_for(250ms);
        rows = pemma.buttonRows();
        top = glowTop();
        return top && topBefore == top && !rows.empty() && rows == rowsBefore;
      }, 8s);
      if (!seen) continue;
      for (const auto& r : rows)
        if (rowY < 0 && r.first > *top) rowY = r.first;
      return rowY >= 0;
    }
    return false;
  }

  // The `index`th button (0 first) of the group's row, then the review
  // box's Write (the button row it pushes down is the one after the
  // group's). `done` holds once written.
  void pressAndWrite(std::size_t index, const std::string& step, const std::function<bool()>& done) {
    // The row nearest to where the group's row was last.
    const auto nearest = [&](const std::vector<std::pair<int, int>>& rows) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < rows.size(); ++i)
        if (std::abs(rows[i].first - rowY) < std::abs(rows[best].first - rowY)) best = i;
      return best;
    };
    for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
      const auto rows = stillRows();
      const std::size_t at = nearest(rows);
      ASSERT_GT(rows.size(), at + 1) << step << ": the pane shows its rows" << (pemma.shot(shotName(row, step + "-failed")), "");
      ASSERT_LT(std::abs(rows[at].first - rowY), 30) << step << ": the group's row near y " << rowY;
      rowY = rows[at].first;
      std::vector<int> buttons;
      pemma.waitFor([&] { return (buttons = pemma.buttonsOnRow(rowY)).size() > index; }, 30s);
      ASSERT_GT(buttons.size(), index) << step << ": the row's buttons at y " << rowY
                                       << (pemma.shot(shotName(row, step + "-failed")), "");
      pemma.clickIn(buttons[index] + 10, rowY);
      const auto after = stillRows();
      const std::size_t now = nearest(after);
      // A click that landed while the pane still moved is tried again.
      if (after.size() <= now + 1 || after[now + 1].first == rows[at + 1].first) continue;
      rowY = after[now].first;
      ASSERT_TRUE(pemma.shot(shotName(row, step + "-review"))) << pemma.shotError;
      pemma.clickIn(after[now + 1].second, after[now + 1].first);
      pemma.waitFor(done, 30s);
    }
    EXPECT_TRUE(done()) << step << (pemma.shot(shotName(row, step + "-failed")), "") << "\n" << pemma.log();
  }

  void run() {
    if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
    pemma.writeDefaults(R"({"hotkeyEnabled": true})");
    ASSERT_TRUE(pemma.openSettings()) << pemma.log();
    ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
    ASSERT_TRUE(revealGroup()) << "the group revealed" << (pemma.shot(shotName(row, "search-failed")), "");
    ASSERT_TRUE(pemma.sectionStored("agents")) << pemma.defaultsText();
    ASSERT_FALSE(fs::exists(file()));
    ASSERT_TRUE(pemma.shot(shotName(row, "found"))) << pemma.shotError;

    pressAndWrite(0, "install", [&] { return installed(); });
    if (::testing::Test::HasFatalFailure() || !installed()) return;
    const std::string first = slurp(file());
    ASSERT_TRUE(pemma.shot(shotName(row, "installed"))) << pemma.shotError;
    if (*row.mark) EXPECT_GE(count(first, row.mark), 1) << first;

    // Installed, the first button reads Update: written again, the file
    // holds the relay once per event, as after the first install.
    const auto before = fs::last_write_time(file());
    pressAndWrite(0, "update", [&] { return fs::last_write_time(file()) != before; });
    EXPECT_EQ(count(slurp(file()), row.mark), count(first, row.mark)) << slurp(file());

    pressAndWrite(1, "remove", [&] { return !installed(); });
    ASSERT_TRUE(pemma.shot(shotName(row, "removed"))) << pemma.shotError;
  }
};

class PemmaAgentRows : public ::testing::TestWithParam<AgentRow> {};

TEST_P(PemmaAgentRows, InstallUpdateAndRemoveEachGoThroughTheReviewBoxIntoTheAgentsFile) {
  RowRun run{GetParam(), {}};
  run.run();
}

INSTANTIATE_TEST_SUITE_P(Each, PemmaAgentRows, ::testing::ValuesIn(ROWS), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.title; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
});

}  // namespace
