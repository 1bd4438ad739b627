#include "RecapStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <cmath>
#include <ctime>
#include <future>
#include <optional>

#include <nlohmann/json.hpp>

#include <platform/channel.hpp>
#include <platform/files.hpp>
#include <platform/paths.hpp>
#include <platform/worker.hpp>

#include "../HookServer/SafeWrite.hpp"

namespace pemma {

namespace {

using nlohmann::json;

/// The file's dates count seconds from 1 January 2001 00:00:00 UTC; whole
/// seconds and their fraction are converted apart, so a date in quarter
/// seconds reads back as written. The fraction is taken to the nearest
/// nanosecond: cut short, a date read and written again could come out a
/// nanosecond earlier each time.
const Instant referenceDate = std::chrono::system_clock::from_time_t(978307200);

double fileDate(Instant at) {
  const auto since = at - referenceDate;
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  return static_cast<double>(whole.count()) + Seconds(since - whole).count();
}

Instant fromFileDate(double seconds) {
  const double whole = std::floor(seconds);
  return referenceDate + std::chrono::seconds(static_cast<long long>(whole)) +
         std::chrono::round<Instant::duration>(Seconds(seconds - whole));
}

json encodedTurn(const RecapTurn& t) {
  return {{"pillId", t.pillId},
          {"project", t.project},
          {"start", fileDate(t.start)},
          {"end", fileDate(t.end)},
          {"filesChanged", t.filesChanged},
          {"linesAdded", t.linesAdded},
          {"linesRemoved", t.linesRemoved},
          {"commandsRun", t.commandsRun},
          {"questions", t.questions}};
}

json encodedDecision(const RecapDecision& d) {
  return {{"pillId", d.pillId}, {"date", fileDate(d.date)}, {"decision", d.decision}};
}

/// The file's text of a value: compact, invalid UTF-8 replaced.
std::string fileText(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

RecapTurn closedTurn(const TurnDraft& draft, Instant end) {
  return {draft.pillId,      draft.project,      draft.start,       end,           static_cast<int>(draft.changedPaths.size()),
          draft.linesAdded,  draft.linesRemoved, draft.commandsRun, draft.questions};
}

/// The whole file, when it is a regular file that could be read.
std::optional<std::string> readRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && platform::files::read_to_end(fd, bytes).has_value();
  ::close(fd);
  return ok ? std::optional(std::move(bytes)) : std::nullopt;
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool text(const json& object, const char* key, std::string& out) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool count(const json& object, const char* key, int& out) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_number_integer()) return false;
  out = v->get<int>();
  return true;
}

bool date(const json& object, const char* key, Instant& out) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_number()) return false;
  const double seconds = v->get<double>();
  if (!instantHolds(seconds + 978307200.0)) return false;
  out = fromFileDate(seconds);
  return true;
}

struct Decoded {
  std::deque<RecapTurn> turns;
  std::deque<RecapDecision> decisions;
  int schemaVersion = 1;
};

/// The file's record; nothing when a key is missing or of another type.
std::optional<Decoded> decode(const std::string& bytes) {
  const json root = json::parse(bytes, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const json* turns = member(root, "turns");
  const json* decisions = member(root, "decisions");
  Decoded out;
  if (turns == nullptr || !turns->is_array() || decisions == nullptr || !decisions->is_array() ||
      !count(root, "schemaVersion", out.schemaVersion))
    return std::nullopt;
  for (const json& t : *turns) {
    RecapTurn turn;
    if (!t.is_object() || !text(t, "pillId", turn.pillId) || !text(t, "project", turn.project) ||
        !date(t, "start", turn.start) || !date(t, "end", turn.end) || !count(t, "filesChanged", turn.filesChanged) ||
        !count(t, "linesAdded", turn.linesAdded) || !count(t, "linesRemoved", turn.linesRemoved) ||
        !count(t, "commandsRun", turn.commandsRun) || !count(t, "questions", turn.questions))
      return std::nullopt;
    out.turns.push_back(std::move(turn));
  }
  for (const json& d : *decisions) {
    RecapDecision decision;
    if (!d.is_object() || !text(d, "pillId", decision.pillId) || !date(d, "date", decision.date) ||
        !text(d, "decision", decision.decision))
      return std::nullopt;
    out.decisions.push_back(std::move(decision));
  }
  return out;
}

/// "yyyyMMdd-HHmmss" of `at` in local time.
std::string localStamp(Instant at) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&whole, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

}  // namespace

/// The record as encoded texts on a thread of its own, changed by what the
/// main thread hands over at each save and written whole after each run of
/// saves: the file ends as a save on the main thread would have left it,
/// while the main thread only copies the entries that changed.
class RecapWriter {
 public:
  struct Change {
    enum Kind { reset, turn, decision, prune, clear, flush, stop };
    Kind kind = turn;
    std::vector<RecapTurn> turns;          ///< reset: the whole record; turn: the one added
    std::vector<RecapDecision> decisions;  ///< reset: the whole record; decision: the one added
    std::filesystem::path file;            ///< reset
    int schemaVersion = 1;                 ///< reset
    Instant cutoff{};                      ///< prune: what started before goes
    std::shared_ptr<std::promise<void>> done;  ///< flush
  };

  /// The writer and its thread; nothing when the thread cannot start.
  static std::shared_ptr<RecapWriter> start() {
    auto writer = std::shared_ptr<RecapWriter>(new RecapWriter());
    auto thread = platform::worker::Worker::start("pemma-recap", [self = writer.get()] { self->run(); });
    if (!thread) return nullptr;
    writer->thread_.emplace(std::move(*thread));
    return writer;
  }
  /// Writes what is queued, then stops.
  ~RecapWriter() {
    if (!thread_) return;
    queue({.kind = Change::stop});
    send(false);
    thread_->join();
  }

  /// Keeps a change for the next `send` (the store's thread).
  void queue(Change change) { outbox_.push_back(std::move(change)); }
  /// Hands the kept changes to the thread, with the file written after them
  /// when `save` (the store's thread).
  void send(bool save) {
    changes_->send(Batch{std::move(outbox_), save});
    outbox_.clear();
  }

 private:
  struct Batch {
    std::vector<Change> changes;
    bool save = false;
  };
  /// A turn (dated by its start) or a decision, as its JSON object's text.
  struct Entry {
    Instant at{};
    std::string text;
  };

  RecapWriter() = default;

  void run() {
    for (bool stopping = false; !stopping;) {
      std::optional<Batch> batch = changes_->recv_for(std::chrono::hours(1));
      bool dirty = false;
      std::vector<std::shared_ptr<std::promise<void>>> waiting;
      for (; batch; batch = stopping ? std::nullopt : changes_->try_recv()) {
        for (Change& change : batch->changes) {
          if (change.kind == Change::flush) waiting.push_back(change.done);
          if (change.kind == Change::stop) stopping = true;
          // The file goes at once, so a save handed over before it is not written after.
          if (change.kind == Change::clear) dirty = false;
          apply(change);
        }
        dirty |= batch->save;
      }
      if (dirty) write();
      for (auto& done : waiting) done->set_value();
    }
  }

  void apply(Change& change) {
    switch (change.kind) {
      case Change::reset:
        turns_.clear();
        decisions_.clear();
        file_ = std::move(change.file);
        schemaVersion_ = change.schemaVersion;
        [[fallthrough]];
      case Change::turn:
      case Change::decision:
        for (const RecapTurn& t : change.turns) turns_.push_back({t.start, fileText(encodedTurn(t))});
        for (const RecapDecision& d : change.decisions) decisions_.push_back({d.date, fileText(encodedDecision(d))});
        break;
      case Change::prune:
        std::erase_if(turns_, [&](const Entry& e) { return e.at < change.cutoff; });
        std::erase_if(decisions_, [&](const Entry& e) { return e.at < change.cutoff; });
        break;
      case Change::clear: {
        turns_.clear();
        decisions_.clear();
        schemaVersion_ = 1;
        std::error_code ignored;
        if (!file_.empty()) std::filesystem::remove(file_, ignored);
        break;
      }
      case Change::flush:
      case Change::stop: break;
    }
  }

  /// The text `RecapStore::encoded` gives for the same record.
  void write() const {
    if (file_.empty()) return;
    auto join = [](const std::deque<Entry>& entries) {
      std::string out;
      for (const Entry& e : entries) out += (out.empty() ? "" : ",") + e.text;
      return out;
    };
    const std::string text = "{\"decisions\":[" + join(decisions_) + "],\"schemaVersion\":" + std::to_string(schemaVersion_) +
                             ",\"turns\":[" + join(turns_) + "]}";
    (void)platform::paths::ensure_private_dir(file_.parent_path());
    (void)writeFileAtomically(file_, text, 0600);
  }

  platform::channel::SharedChannel<Batch> changes_ = platform::channel::make_channel<Batch>();
  std::optional<platform::worker::Worker> thread_;
  std::vector<Change> outbox_;  ///< the store's thread's own
  // The writer thread's own.
  std::deque<Entry> turns_, decisions_;
  std::filesystem::path file_;
  int schemaVersion_ = 1;
};

std::filesystem::path RecapStore::defaultFile() { return platform::paths::application_support("Pemma") / "recap.json"; }

void RecapStore::load(const std::filesystem::path& path, Instant now) {
  read(path, now);
  if (!writer_) return;
  // The writer starts again from the record read.
  writer_.reset();
  saveInBackground();
}

void RecapStore::read(const std::filesystem::path& path, Instant now) {
  file = path;
  turns.clear();
  decisions.clear();
  schemaVersion = 1;
  const std::optional<std::string> bytes = readRegularFile(path);
  if (!bytes) return;
  std::optional<Decoded> decoded = decode(*bytes);
  if (!decoded) {
    std::error_code ignored;
    std::filesystem::rename(path, path.parent_path() / ("recap.corrupt-" + localStamp(now)), ignored);
    return;
  }
  turns = std::move(decoded->turns);
  // A turn closed late (a stale draft) was saved after turns that started
  // later: in memory they stand in start order.
  std::stable_sort(turns.begin(), turns.end(), [](const RecapTurn& a, const RecapTurn& b) { return a.start < b.start; });
  decisions = std::move(decoded->decisions);
  schemaVersion = decoded->schemaVersion;
  prune(now);
}

void RecapStore::clearHistory() {
  turns.clear();
  decisions.clear();
  drafts.clear();
  schemaVersion = 1;
  if (writer_) {
    writer_->queue({.kind = RecapWriter::Change::clear});
    return flush();
  }
  if (file.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

std::string RecapStore::encoded() const {
  json root = json::object();
  json savedTurns = json::array();
  for (const RecapTurn& t : turns) savedTurns.push_back(encodedTurn(t));
  json savedDecisions = json::array();
  for (const RecapDecision& d : decisions) savedDecisions.push_back(encodedDecision(d));
  root["turns"] = std::move(savedTurns);
  root["decisions"] = std::move(savedDecisions);
  root["schemaVersion"] = schemaVersion;
  return fileText(root);
}

void RecapStore::saveInBackground() {
  if (writer_) return;
  writer_ = RecapWriter::start();
  if (!writer_) return;  // no thread: saves stay on the calling thread
  writer_->queue({.kind = RecapWriter::Change::reset,
                  .turns = {turns.begin(), turns.end()},
                  .decisions = {decisions.begin(), decisions.end()},
                  .file = file,
                  .schemaVersion = schemaVersion});
  writer_->send(false);
}

void RecapStore::flush() {
  if (!writer_) return;
  auto done = std::make_shared<std::promise<void>>();
  auto written = done->get_future();
  writer_->queue({.kind = RecapWriter::Change::flush, .done = std::move(done)});
  writer_->send(false);
  written.wait();
}

void RecapStore::addTurn(RecapTurn turn) {
  if (writer_) writer_->queue({.kind = RecapWriter::Change::turn, .turns = {turn}});
  // In start order: almost always at the end, a stale draft's turn a little before.
  auto at = turns.end();
  while (at != turns.begin() && std::prev(at)->start > turn.start) --at;
  turns.insert(at, std::move(turn));
}

void RecapStore::addDecision(RecapDecision decision) {
  if (writer_) writer_->queue({.kind = RecapWriter::Change::decision, .decisions = {decision}});
  decisions.push_back(std::move(decision));
}

void RecapStore::persist() const {
  if (writer_) return writer_->send(true);
  if (file.empty()) return;
  (void)platform::paths::ensure_private_dir(file.parent_path());
  (void)writeFileAtomically(file, encoded(), 0600);
}

void RecapStore::prune(Instant now) {
  const std::optional<Instant> cutoff = localDaysBefore(now, keptDays);
  if (!cutoff) return;
  std::erase_if(turns, [&](const RecapTurn& t) { return t.start < *cutoff; });
  std::erase_if(decisions, [&](const RecapDecision& d) { return d.date < *cutoff; });
  if (writer_) writer_->queue({.kind = RecapWriter::Change::prune, .cutoff = *cutoff});
}

void RecapStore::pruneStale(Instant now) {
  const Instant cutoff = now - secondsOf(staleAfter);
  bool closed = false;
  for (auto it = drafts.begin(); it != drafts.end();) {
    if (it->second.lastEvent < cutoff) {
      addTurn(closedTurn(it->second, it->second.lastEvent));
      it = drafts.erase(it);
      closed = true;
    } else {
      ++it;
    }
  }
  if (!closed) return;
  prune(now);
  persist();
}

void RecapStore::userPromptSubmit(const std::string& sessionId, const std::string& pillId, const std::string& project,
                                  Instant now) {
  if (!isEnabled) return;
  pruneStale(now);
  if (auto it = drafts.find(sessionId); it != drafts.end()) {
    it->second.lastEvent = now;
    return;
  }
  drafts[sessionId] = TurnDraft{.pillId = pillId, .project = project, .start = now, .lastEvent = now};
}

bool RecapStore::isShellTool(std::string_view tool) {
  return tool == "Bash" || tool == "Execute" || tool == "mcp__ide__executeCode";
}

void RecapStore::preToolUse(const std::string& sessionId, std::string_view tool, Instant now) {
  if (!isEnabled) return;
  auto it = drafts.find(sessionId);
  if (it == drafts.end()) return;
  it->second.lastEvent = now;
  if (isShellTool(tool)) ++it->second.commandsRun;
}

void RecapStore::fileChanged(const std::string& sessionId, const std::string& path, int added, int removed, Instant now) {
  if (!isEnabled) return;
  auto it = drafts.find(sessionId);
  if (it == drafts.end()) return;
  it->second.lastEvent = now;
  it->second.changedPaths.insert(path);
  it->second.linesAdded += added;
  it->second.linesRemoved += removed;
}

void RecapStore::stop(const std::string& sessionId, Instant now) {
  if (!isEnabled) return;
  auto it = drafts.find(sessionId);
  if (it == drafts.end()) return;
  addTurn(closedTurn(it->second, now));
  drafts.erase(it);
  prune(now);
  pruneStale(now);
  persist();
}

void RecapStore::sessionEnd(const std::string& sessionId) { drafts.erase(sessionId); }

void RecapStore::recordDecision(const std::string& pillId, const std::string& decision, Instant now) {
  if (!isEnabled) return;
  addDecision({pillId, now, decision});
  prune(now);
  pruneStale(now);
  persist();
}

void RecapStore::recordQuestionAnswered(const std::string& sessionId, Instant now) {
  if (!isEnabled) return;
  if (auto it = drafts.find(sessionId); it != drafts.end()) {
    ++it->second.questions;
    it->second.lastEvent = now;
  }
}

}  // namespace pemma
