// What's new after an upgrade, in the real program: a copy laid out as an
// install with its own catalogue naming the running version, started under
// Xvfb after an earlier version ran, with turns in its record, words in its
// dictation statistics and a meeting note kept. The card opens by itself on
// the release's features; Next, pressed through the X server, turns to what
// Pemma has done so far (the sessions, the words, the time they saved and
// the note), whose only button is OK.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Flow/FlowRecords.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(PemmaWhatsNew, AfterAnUpgradeTheCardShowsTheFeaturesThenWhatWasDoneSoFar) {
  PemmaOnX on;
  if (!on.x.ok()) GTEST_FAIL() << "no X server";
  const fs::path prefix = on.home.path() / "prefix";
  ASSERT_EQ(PemmaOnX::installCopy(prefix), "");
  const std::string running = tarnwick_core::version::VERSION;
  const json item = {{"icon", "sparkles"},
                     {"title", {{"en", "Calmer island"}, {"es", "Isla tranquila"}}},
                     {"detail", {{"en", "It opens only when you need it."}, {"es", "Solo se abre cuando la necesitas."}}}};
  std::ofstream(prefix / "share/pemma/whats-new.json") << json{{"releases", {{{"version", running}, {"items", {item}}}}}}.dump();
  // Two turns already recorded, for the second page's totals.
  const double now = double(std::time(nullptr) - 978307200);
  json turns = json::array();
  for (double start : {now - 3 * 86400, now - 2 * 86400})
    turns.push_back({{"pillId", "integration_claude"}, {"project", "app"}, {"start", start}, {"end", start + 2700},
                     {"filesChanged", 3}, {"linesAdded", 1200}, {"linesRemoved", 40}, {"commandsRun", 2}, {"questions", 0}});
  fs::create_directories(on.home.path() / "data/Pemma");
  std::ofstream(on.home.path() / "data/Pemma/recap.json")
      << json{{"turns", turns}, {"decisions", json::array()}, {"schemaVersion", 1}}.dump();
  // 900 words dictated in 600 s (10 minutes saved at 45 words a minute), and one meeting note.
  pemma::FlowStats stats;
  stats.days["2026-12-01"] = {.words = 900, .seconds = 600, .dictations = 3};
  fs::create_directories(on.home.path() / "data/Pemma/Zare");
  std::ofstream(on.home.path() / "data/Pemma/Zare/stats.json") << pemma::FlowFiles::encode(stats);
  pemma::Note note;
  note.title = "Réunion d'équipe";
  note.status = pemma::NoteStatus::ready;
  note.start = std::chrono::system_clock::now() - std::chrono::hours(30);
  note.end = note.start + std::chrono::minutes(20);
  fs::create_directories(on.home.path() / "data/Pemma/Notes" / note.id.text());
  std::ofstream(on.home.path() / "data/Pemma/Notes" / note.id.text() / "note.json") << pemma::encodeNote(note);
  on.readTexts = true;
  on.writeDefaults(R"({"whatsNewLastVersion": "0.0.1"})");
  ASSERT_TRUE(on.start((prefix / "bin/pemma").string())) << on.log();
  ASSERT_TRUE(on.waitFor([&] { return on.log().find("[WhatsNew] updated from 0.0.1 to " + running) != std::string::npos; },
                         60s))
      << on.log();
  // The first page, once the greeting has made way: Next is its primary button.
  std::optional<std::pair<int, int>> next;
  ASSERT_TRUE(on.waitFor([&] { return (next = on.primaryButton()).has_value(); }, 60s)) << on.log();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(on.waitFor([&] { return on.shown("Calmer island").has_value(); }, 30s)) << "the release's feature";
  ASSERT_TRUE(on.screenshot("pemma_whats_new_features.png", 400, 0, 800, 260)) << on.shotError;
  next = on.primaryButton();
  ASSERT_TRUE(next);
  on.click(next->first, next->second);
  // The second page: the island still open, no primary button left (OK only).
  ASSERT_TRUE(on.waitFor([&] { return on.shapeExtents(ShapeBounding).h > 60 && !on.primaryButton(); }, 30s));
  std::this_thread::sleep_for(500ms);
  // The totals the program gathered: two sessions, the words, the time they saved, the note.
  auto texts = [&] {
    std::string all;
    for (const auto& t : on.shownTexts()) all += t.text + "\n";
    return all;
  };
  for (const char* words : {"agent sessions", "900", "words dictated", "10m", "time saved", "meeting notes"})
    EXPECT_TRUE(on.waitFor([&] { return on.shown(words).has_value(); }, 30s)) << words << " in:\n" << texts();
  ASSERT_TRUE(on.screenshot("pemma_whats_new_so_far.png", 400, 0, 800, 260)) << on.shotError;
  EXPECT_GT(on.shapeExtents(ShapeBounding).h, 60) << "the card stays open on its second page";
  ::kill(on.pid, SIGTERM);
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
}

}  // namespace
