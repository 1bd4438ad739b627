/*
 * Holds the dictation history, statistics, vocabulary, snippets and styles per program in memory,
 * backed by JSON files in one folder, and keeps the simple settings in the user defaults. The
 * constructor loads everything and remembers which files failed to decode. Setters and record()
 * change memory first and then pass the encoded bytes to save(), which queues them by file name.
 * One drain at a time, normally a background task, writes the queue, with saveLock_ guarding the
 * queue and its draining_ flag.
 */
#include "FlowStore.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <platform/paths.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/Defaults.hpp"
#include "../HookServer/SafeWrite.hpp"

namespace pemma {
namespace {

constexpr const char* HISTORY = "history.json";
constexpr const char* STATS = "stats.json";
constexpr const char* WORDS = "words.json";
constexpr const char* SNIPPETS = "snippets.json";
constexpr const char* STYLES = "styles.json";

std::string utcStamp(Instant at) {
  const std::string iso = isoDate(at);  // 2025-03-04T09:15:00Z
  std::string out;
  for (char c : iso)
    if (c != '-' && c != ':') out += c;
  return out;  // 20250304T091500Z
}

}  // namespace

std::filesystem::path FlowStore::folder() { return platform::paths::application_support("Pemma") / "Zare"; }

FlowStore& FlowStore::shared() {
  static FlowStore store(folder(), Defaults::shared());
  return store;
}

FlowStore::FlowStore(std::filesystem::path folder, Defaults& defaults, std::function<Instant()> clock)
    : folder_(std::move(folder)), defaults_(defaults), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (auto days = defaults_.integerValue("flowKeepDays")) keepDays_ = static_cast<int>(*days);
  cleanupEnabled_ = defaults_.boolValue("flowCleanup").value_or(false);
  promptMode_ = defaults_.boolValue("flowPromptMode").value_or(false);
  translateTo_ = defaults_.stringValue("flowTranslateTo").value_or("");
  const std::string style = defaults_.stringValue("flowDefaultStyle").value_or("");
  // A missing or unknown name falls back to natural.
  defaultStyle_ = style == "verbatim" ? FlowStyle::verbatim : style == "polished" ? FlowStyle::polished : FlowStyle::natural;
  engine_ = flowEngineFromRaw(defaults_.stringValue("flowEngine").value_or(""));

  // While this is set, save() and prune() return at once, so loading cannot write to the files it
  // reads.
  loading_ = true;
  if (auto bytes = load(HISTORY)) {
    // A damaged file leaves the history empty and is only noted by name; it stays in place until
    // save() is about to replace it.
    if (auto v = FlowFiles::decodeHistory(*bytes)) history_ = std::move(*v); else noteDamaged(HISTORY);
  }
  if (auto bytes = load(STATS)) {
    if (auto v = FlowFiles::decodeStats(*bytes)) stats_ = std::move(*v); else noteDamaged(STATS);
  }
  if (auto bytes = load(WORDS)) {
    if (auto v = FlowFiles::decodeWords(*bytes)) {
      words_ = std::move(v->words);
      replacements_ = std::move(v->replacements);
    } else {
      noteDamaged(WORDS);
    }
  }
  if (auto bytes = load(SNIPPETS)) {
    if (auto v = FlowFiles::decodeSnippets(*bytes)) snippets_ = std::move(*v); else noteDamaged(SNIPPETS);
  }
  // Set only by a successful decode, so a saved list that is empty stays empty instead of bringing
  // the default styles back.
  bool styles = false;
  if (auto bytes = load(STYLES)) {
    if (auto v = FlowFiles::decodeStyles(*bytes)) {
      appStyles_ = std::move(*v);
      styles = true;
    } else {
      noteDamaged(STYLES);
    }
  }
  if (!styles) {
    const auto table = defaultAppStyles();
    appStyles_.assign(table.begin(), table.end());
  }
  loading_ = false;
  // Has to follow the end of loading, as prune() does nothing before. A history that failed to
  // decode is empty here, so its size does not change and the damaged file is not touched yet.
  prune();
}

std::optional<std::string> FlowStore::load(const std::string& name) {
  std::ifstream in(folder_ / name, std::ios::binary);
  // A missing file is not damage: the caller keeps its initial values.
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

void FlowStore::noteDamaged(const std::string& name) { damaged_.insert(name); }

void FlowStore::save(const std::string& bytes, const std::string& name) {
  if (loading_) return;
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    appendAppLog("lk.log", fmt::format("[Zare] could not save {}: {}", name, ec.message()));
    return;
  }
  ::chmod(folder_.c_str(), 0700);
  const std::filesystem::path file = folder_ / name;
  // Erasing the mark makes this happen once per damaged file. The rename has to precede the
  // queueing below, or a drain could overwrite the old content first. The copy is named like
  // "history.json.bad-20250304T091500Z".
  if (damaged_.erase(name) > 0 && std::filesystem::exists(file, ec)) {
    const std::filesystem::path aside = folder_ / fmt::format("{}.bad-{}", name, utcStamp(clock_()));
    std::filesystem::rename(file, aside, ec);
    if (ec)
      appendAppLog("lk.log", fmt::format("[Zare] {} could not be read and could not be kept aside: {}", name, ec.message()));
    else
      appendAppLog("lk.log", fmt::format("[Zare] {} could not be read; kept as {}", name, aside.filename().string()));
  }
  {
    std::lock_guard held(saveLock_);
    // Only the newest bytes per file are kept, so several quick changes may cost a single write.
    unsaved_[name] = bytes;
    // The running drain checks the queue again before it stops and will pick this entry up.
    if (draining_) return;
    draining_ = true;
  }
  // If no task could be started, the caller writes the files itself. Without that, draining_ would
  // stay true and later saves would queue up with nobody to write them.
  if (auto started = saves_.run("pemma-zare-save", [this] { drainSaves(); }); !started) drainSaves();
}

void FlowStore::drainSaves() {
  for (;;) {
    std::map<std::string, std::string> batch;
    {
      std::lock_guard held(saveLock_);
      if (unsaved_.empty()) {
        // Cleared under the same lock as the empty check. A concurrent save() thus either queues
        // before the check and is written by this loop, or finds the flag false and starts a new
        // drain.
        draining_ = false;
        return;
      }
      // Taking the whole queue lets the writes run without the lock, so save() never waits for the
      // disk to get at the queue.
      batch.swap(unsaved_);
    }
    for (const auto& [name, bytes] : batch)
      if (auto written = writeFileAtomically(folder_ / name, bytes, 0600); !written)
        appendAppLog("lk.log", fmt::format("[Zare] could not save {}: {}", name, written.error()));
  }
}

void FlowStore::flush() { saves_.wait(); }

// Words and replacements share one file, so a change to either writes both.
void FlowStore::saveWords() { save(FlowFiles::encode(FlowWordsFile{words_, replacements_}), WORDS); }

void FlowStore::setWords(std::vector<std::string> words) {
  words_ = std::move(words);
  saveWords();
}

void FlowStore::setReplacements(std::vector<FlowReplacement> replacements) {
  replacements_ = std::move(replacements);
  saveWords();
}

void FlowStore::setSnippets(std::vector<FlowSnippet> snippets) {
  snippets_ = std::move(snippets);
  save(FlowFiles::encode(snippets_), SNIPPETS);
}

void FlowStore::setAppStyles(std::vector<FlowAppStyle> styles) {
  appStyles_ = std::move(styles);
  save(FlowFiles::encode(appStyles_), STYLES);
}

void FlowStore::setKeepDays(int days) {
  keepDays_ = days;
  defaults_.setInteger("flowKeepDays", days);
  prune();
}

void FlowStore::setCleanupEnabled(bool on) {
  cleanupEnabled_ = on;
  defaults_.setBool("flowCleanup", on);
}

void FlowStore::setPromptMode(bool on) {
  promptMode_ = on;
  defaults_.setBool("flowPromptMode", on);
}

void FlowStore::setTranslateTo(std::string code) {
  translateTo_ = std::move(code);
  defaults_.setString("flowTranslateTo", translateTo_);
}

void FlowStore::setDefaultStyle(FlowStyle style) {
  defaultStyle_ = style;
  defaults_.setString("flowDefaultStyle", rawValue(style));
}

void FlowStore::setEngine(FlowEngine engine) {
  engine_ = engine;
  defaults_.setString("flowEngine", rawValue(engine));
  // The hook is optional and also runs when this engine was already the chosen one.
  if (engine == FlowEngine::parakeet && preloadParakeet) preloadParakeet();
}

// Text without a word leaves no trace. Otherwise the statistics count the dictation even when no
// history is kept.
void FlowStore::record(const std::string& text, std::optional<std::string> heard, std::optional<std::string> app,
                       double seconds) {
  const int n = FlowText::wordCount(text);
  if (n < 1) return;
  const Instant now = clock_();
  FlowDayStats& day = stats_.days[FlowText::dayKey(now)];
  day.words += n;
  day.seconds += seconds;
  day.dictations += 1;
  if (app && !app->empty()) stats_.apps[*app] += n;
  save(FlowFiles::encode(stats_), STATS);
  if (keepDays_ != 0) {
    FlowEntry entry;
    entry.date = now;
    entry.text = text;
    entry.heard = std::move(heard);
    entry.app = std::move(app);
    entry.words = n;
    entry.seconds = seconds;
    // Newest first; lastText() relies on this.
    history_.insert(history_.begin(), std::move(entry));
    prune();
    // prune() saves only when it removed something, and its count already includes the new entry,
    // so the insertion needs its own save.
    save(FlowFiles::encode(history_), HISTORY);
  } else {
    // Held in memory only, so the last text stays available while nothing is written to the
    // history.
    lastUnkeptText_ = text;
  }
}

// Zero days clears the history, a positive count drops entries older than the cutoff, and a
// negative count keeps everything. If no cutoff can be computed, nothing is dropped.
void FlowStore::prune() {
  if (loading_) return;
  const std::size_t before = history_.size();
  if (keepDays_ == 0) {
    history_.clear();
  } else if (keepDays_ > 0) {
    if (const auto cutoff = localDaysBefore(clock_(), keepDays_))
      std::erase_if(history_, [&](const FlowEntry& e) { return e.date < *cutoff; });
  }
  if (history_.size() != before) save(FlowFiles::encode(history_), HISTORY);
}

FlowText::Prepared FlowStore::prepare(std::string_view text) const {
  return FlowText::prepare(text, words_, replacements_, snippets_);
}

// The first entry with a matching identifier wins; no identifier or no match gives the default
// style.
FlowStyle FlowStore::style(const std::optional<std::string>& bundleID) const {
  if (!bundleID) return defaultStyle_;
  for (const FlowAppStyle& s : appStyles_)
    if (s.bundleID == *bundleID) return s.style;
  return defaultStyle_;
}

std::optional<std::string> FlowStore::lastText() const {
  if (!history_.empty()) return history_.front().text;
  return lastUnkeptText_;
}

// Summed from the daily statistics, so pruning the history does not lower the total.
std::int64_t FlowStore::totalWords() const {
  std::int64_t total = 0;
  for (const auto& [key, day] : stats_.days) total += day.words;
  return total;
}

double FlowStore::totalSeconds() const {
  double total = 0;
  for (const auto& [key, day] : stats_.days) total += day.seconds;
  return total;
}

}  // namespace pemma
