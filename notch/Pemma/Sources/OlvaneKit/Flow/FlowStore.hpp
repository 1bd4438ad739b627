#pragma once
// The dictation store: history, statistics, vocabulary and replacements,
// snippets and the style per program, kept in five files of the Zare folder
// ($XDG_DATA_HOME/Pemma/Zare, 0700, files 0600, each replaced atomically),
// and the six dictation settings in the user defaults. Main thread only.
//
// A file that does not decode is left in place at start; before the store
// first writes that file again, the damaged copy is moved aside as
// "<name>.bad-<UTC stamp>" with a line in lk.log, so nothing the user made is
// silently lost.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <platform/worker.hpp>

#include "FlowEngine.hpp"
#include "FlowRecords.hpp"

namespace pemma {

class Defaults;

class FlowStore {
 public:
  /// Reads the six settings from `defaults` and the files of `folder`, then prunes.
  FlowStore(std::filesystem::path folder, Defaults& defaults, std::function<Instant()> clock = {});
  FlowStore(const FlowStore&) = delete;
  FlowStore& operator=(const FlowStore&) = delete;

  /// "$XDG_DATA_HOME/Pemma/Zare" (not created here).
  static std::filesystem::path folder();
  /// The program's store on `folder()` and the shared defaults, made at first use.
  static FlowStore& shared();

  const std::vector<FlowEntry>& history() const { return history_; }
  const FlowStats& stats() const { return stats_; }
  const std::vector<std::string>& words() const { return words_; }
  const std::vector<FlowReplacement>& replacements() const { return replacements_; }
  const std::vector<FlowSnippet>& snippets() const { return snippets_; }
  const std::vector<FlowAppStyle>& appStyles() const { return appStyles_; }
  void setWords(std::vector<std::string> words);
  void setReplacements(std::vector<FlowReplacement> replacements);
  void setSnippets(std::vector<FlowSnippet> snippets);
  void setAppStyles(std::vector<FlowAppStyle> styles);

  // Settings ("flowKeepDays", "flowCleanup", "flowPromptMode",
  // "flowTranslateTo", "flowDefaultStyle", "flowEngine").
  int keepDays() const { return keepDays_; }
  bool cleanupEnabled() const { return cleanupEnabled_; }
  bool promptMode() const { return promptMode_; }
  const std::string& translateTo() const { return translateTo_; }
  FlowStyle defaultStyle() const { return defaultStyle_; }
  FlowEngine engine() const { return engine_; }
  void setKeepDays(int days);  ///< stores, then prunes
  void setCleanupEnabled(bool on);
  void setPromptMode(bool on);
  void setTranslateTo(std::string code);
  void setDefaultStyle(FlowStyle style);
  void setEngine(FlowEngine engine);  ///< parakeet also asks `preloadParakeet`
  /// Run when the engine is set to parakeet (the recogniser's model preload).
  std::function<void()> preloadParakeet;

  /// One finished dictation into the statistics and (unless keepDays is 0) the history.
  void record(const std::string& text, std::optional<std::string> heard, std::optional<std::string> app, double seconds);
  FlowText::Prepared prepare(std::string_view text) const;
  /// The style for a program (WM_CLASS instance); none gives the default style.
  FlowStyle style(const std::optional<std::string>& bundleID) const;
  std::optional<std::string> lastText() const;
  std::int64_t totalWords() const;
  double totalSeconds() const;

  /// Files found damaged at start and not yet moved aside.
  const std::set<std::string>& damaged() const { return damaged_; }

  /// Waits until every change made so far is on disk. The files are written
  /// on a thread of the store's own, newest bytes first in line for each
  /// file, so no change waits on the disk; the store's end waits too.
  void flush();

 private:
  void prune();
  void save(const std::string& bytes, const std::string& name);
  void saveWords();
  std::optional<std::string> load(const std::string& name);
  void noteDamaged(const std::string& name);

  std::filesystem::path folder_;
  Defaults& defaults_;
  std::function<Instant()> clock_;
  std::vector<FlowEntry> history_;
  FlowStats stats_;
  std::vector<std::string> words_;
  std::vector<FlowReplacement> replacements_;
  std::vector<FlowSnippet> snippets_;
  std::vector<FlowAppStyle> appStyles_;
  int keepDays_ = 30;
  bool cleanupEnabled_ = false;
  bool promptMode_ = false;
  std::string translateTo_;
  FlowStyle defaultStyle_ = FlowStyle::natural;
  FlowEngine engine_ = FlowEngine::parakeet;
  bool loading_ = false;
  std::optional<std::string> lastUnkeptText_;
  std::set<std::string> damaged_;
  // The files waiting to be written (name to bytes) and whether a writer
  // is draining them; the writer's group last, so it ends first.
  std::mutex saveLock_;
  std::map<std::string, std::string> unsaved_;
  bool draining_ = false;
  void drainSaves();
  platform::worker::WorkerGroup saves_;
};

}  // namespace pemma
