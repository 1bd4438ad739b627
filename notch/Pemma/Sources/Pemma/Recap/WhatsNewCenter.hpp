#pragma once
// What's new after an upgrade: at start-up the centre compares the running
// version with the one of the last start, keeps the running one, and after
// an upgrade waits for a free island to open the card on the release's
// notes; when the card opens it gathers the user's totals for its second
// page. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Recap/WeeklySummary.hpp>
#include <OlvaneKit/Recap/WhatsNew.hpp>

namespace pemma {

class AppState;
class Bus;
class Defaults;
class FlowStore;
class MainQueue;
class NoteTaker;
class RecapStore;

/// What the centre reads and does outside itself.
struct WhatsNewServices {
  /// The release notes shipped beside the program (none when unusable).
  std::function<std::vector<WhatsNew::Release>()> catalogue;
  /// The recap's kept totals, and whether its file exists.
  std::function<KeptTotals()> keptTotals;
  std::function<bool()> recapFileExists;
  /// Dictated words and the seconds they took, whether the dictation's
  /// statistics exist, and the meeting notes kept (0 and false without them).
  std::function<std::int64_t()> dictatedWords, dictatedSeconds, notes;
  std::function<bool()> dictationStatsExist;
  std::function<void(const std::string& url)> openUrl;
  std::function<void(const std::string& line)> log;
  std::function<void(std::string_view sound)> playSound;
};

/// The program's services: the catalogue beside the running program, the
/// recap's kept totals and file, the dictation store's words and seconds
/// and its statistics file in `flowFolder`, the meeting notes `notes`
/// keeps, xdg-open, lk.log and the sound engine. Each total is read when
/// the card opens, so it is the stores' own at that moment.
WhatsNewServices programWhatsNewServices(std::shared_ptr<RecapStore> recap, const FlowStore& flow,
                                         std::filesystem::path flowFolder, const NoteTaker& notes);

class WhatsNewCenter {
 public:
  /// The first try 4 s after start-up, then every 15 s, 12 more at most.
  static constexpr double firstTry = 4, retry = 15;
  static constexpr int retries = 12;

  WhatsNewCenter(AppState& state, Defaults& defaults, MainQueue& queue, Bus& bus, WhatsNewServices services);

  /// The notes on show or waiting to be (none: no card).
  std::optional<WhatsNew::Release> release;
  /// 0: the features page; 1: the so-far page.
  int page = 0;
  WhatsNew::Stats stats;

  /// Once per run, early: keeps `running` as "whatsNewLastVersion" and,
  /// after an upgrade, finds the notes and waits for the island.
  void noteLaunch(std::string_view running);
  /// Whether Pemma was used before (a setting of its own, the recap's file
  /// or the dictation's statistics), for a start with no version kept.
  static bool usedBefore(const Defaults& defaults, bool recapFile, bool dictationStats);
  /// Opens the card after `after` seconds when the island is free then,
  /// else tries again up to `attempts` more times.
  void tryShow(double after, int attempts);
  /// Opens the card on its first page with fresh totals.
  void show();
  WhatsNew::Stats collectStats() const;
  /// To the so-far page.
  void next() { page = 1; }
  /// The release page of the notes on show, else of `running`.
  void openReleasePage(std::string_view running);
  /// The card's OK: no more card, the island closes.
  void dismiss();

 private:
  bool islandFree() const;

  AppState& state_;
  Defaults& defaults_;
  MainQueue& queue_;
  Bus& bus_;
  WhatsNewServices services_;
  /// The pending try holds the centre through this, so a centre gone first is not reached.
  std::shared_ptr<WhatsNewCenter*> self_ = std::make_shared<WhatsNewCenter*>(this);
};

}  // namespace pemma
