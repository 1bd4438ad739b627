#include <tarnwick_core/store/writer.hpp>

#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::store {

namespace {

// Copies a member that changed into both the caller's copy and the change.
template <typename T>
void take_if_changed(const T& now, T& sent, std::optional<T>& change) {
  if (now == sent) return;
  sent = now;
  change = now;
}

template <typename T>
using Row = std::shared_ptr<const T>;

// The rows of `now` as shared rows: each one equal to the kept row at its
// place (or at its place shifted by the change of length, as after rows
// were removed or added before it) is that row again; the others are copies.
template <typename T>
std::vector<Row<T>> shared_rows(const std::vector<T>& now, const std::vector<Row<T>>& kept) {
  const std::ptrdiff_t shift = std::ptrdiff_t(kept.size()) - std::ptrdiff_t(now.size());
  std::vector<Row<T>> rows;
  rows.reserve(now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    const std::ptrdiff_t moved = std::ptrdiff_t(i) + shift;
    if (i < kept.size() && now[i] == *kept[i]) rows.push_back(kept[i]);
    else if (shift != 0 && moved >= 0 && moved < std::ptrdiff_t(kept.size()) && now[i] == *kept[std::size_t(moved)])
      rows.push_back(kept[std::size_t(moved)]);
    else rows.push_back(std::make_shared<const T>(now[i]));
  }
  return rows;
}

// A list: when it kept its length, only the rows that differ are copied
// (a click that changes one of 5,000 sessions copies one); else the list
// goes whole, sharing the rows that stayed.
template <typename T>
void take_rows_if_changed(const std::vector<T>& now, std::vector<Row<T>>& sent, std::optional<std::vector<Row<T>>>& whole,
                          std::vector<std::pair<std::size_t, Row<T>>>& edits) {
  if (now.size() != sent.size()) {
    sent = shared_rows(now, sent);
    whole = sent;
    return;
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] == *sent[i]) continue;
    sent[i] = std::make_shared<const T>(now[i]);
    edits.emplace_back(i, sent[i]);
  }
}

template <typename T>
void take_later(std::optional<T>& mine, std::optional<T>&& later) {
  if (later) mine = std::move(later);
}

template <typename T>
void take_later_rows(std::optional<std::vector<T>>& mine, std::vector<std::pair<std::size_t, T>>& mine_edits,
                     std::optional<std::vector<T>>&& later, std::vector<std::pair<std::size_t, T>>&& later_edits) {
  if (later) {
    mine = std::move(later);
    mine_edits.clear();
  }
  for (auto& e : later_edits) mine_edits.push_back(std::move(e));
}

template <typename T>
void put_rows(std::optional<std::vector<T>>& changed, std::vector<std::pair<std::size_t, T>>& edits,
              std::vector<T>& into) {
  if (changed) into = std::move(*changed);
  changed.reset();
  for (auto& [at, row] : edits) into[at] = std::move(row);
  edits.clear();
}

template <typename T>
void put(std::optional<T>& changed, T& into) {
  if (changed) into = std::move(*changed);
  changed.reset();
}

}  // namespace

void StateWriter::Change::absorb(Change&& next) {
  take_later_rows(projects, project_edits, std::move(next.projects), std::move(next.project_edits));
  take_later_rows(sessions, session_edits, std::move(next.sessions), std::move(next.session_edits));
  take_later(settings, std::move(next.settings));
  take_later(layout, std::move(next.layout));
  take_later(grid, std::move(next.grid));
  take_later(ui, std::move(next.ui));
  take_later(undo, std::move(next.undo));
  take_later(explorer, std::move(next.explorer));
  take_later(scheduled, std::move(next.scheduled));
  backup = backup || next.backup;
  kinds |= next.kinds;
  ticket = next.ticket;
}

void StateWriter::Change::apply_to(SharedState& state) {
  put_rows(projects, project_edits, state.projects);
  put_rows(sessions, session_edits, state.sessions);
  put(settings, state.rest.settings);
  put(layout, state.rest.layout);
  put(grid, state.rest.grid);
  put(ui, state.rest.ui);
  put(undo, state.rest.undo);
  put(explorer, state.rest.explorer);
  put(scheduled, state.rest.scheduled);
}

std::uint32_t StateWriter::Change::members() const {
  const bool held[] = {projects.has_value(), sessions.has_value(), settings.has_value(),
                       layout.has_value(),   grid.has_value(),     ui.has_value(),
                       undo.has_value(),     explorer.has_value(), scheduled.has_value()};
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < std::size(held); ++i)
    if (held[i]) bits |= 1u << i;
  return bits;
}

StateWriter::StateWriter(fs::path path, const State& current, std::function<void()> wake)
    : path_(std::move(path)), sent_(share(current)), written_(sent_), wake_(std::move(wake)) {
  // Below the frame thread's priority: a write waits for the frame being
  // drawn instead of sharing a busy processor with it.
  auto started = platform::worker::Worker::start("tarnwick-state-writer", [this] { run(); }, {.nice = WRITER_NICE});
  if (started) {
    thread_.emplace(std::move(*started));
    return;
  }
  const std::string line = fmt::format("Could not start the state writer: {}; the state is written at once",
                                       started.error().text());
  if (auto logged = applog::log(applog::Level::Error, line); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

StateWriter::~StateWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.reset();  // joins after the last snapshot is written
  if (!last_failed_) return;
  // The file lacks what the last write held: one more try before the end.
  auto written = write_snapshot(path_, written_, retry_backup_, take_write_ticket());
  if (written) return;
  const std::string line = fmt::format("Could not save the state at quitting: {}", written.error().text());
  if (auto logged = applog::log(applog::Level::Error, line); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

void StateWriter::save(const State& state, bool backup, SaveKinds kinds) {
  // Comparing costs no allocation; only what differs is copied.
  Change next;
  take_rows_if_changed(state.projects, sent_.projects, next.projects, next.project_edits);
  take_rows_if_changed(state.sessions, sent_.sessions, next.sessions, next.session_edits);
  take_if_changed(state.settings, sent_.rest.settings, next.settings);
  take_if_changed(state.layout, sent_.rest.layout, next.layout);
  take_if_changed(state.grid, sent_.rest.grid, next.grid);
  take_if_changed(state.ui, sent_.rest.ui, next.ui);
  take_if_changed(state.undo, sent_.rest.undo, next.undo);
  take_if_changed(state.explorer, sent_.rest.explorer, next.explorer);
  take_if_changed(state.scheduled, sent_.rest.scheduled, next.scheduled);
  queue(std::move(next), backup, kinds);
}

void StateWriter::save_arrangement(const State& state, SaveKinds kinds) {
  Change next;
  take_if_changed(state.layout, sent_.rest.layout, next.layout);
  take_if_changed(state.grid, sent_.rest.grid, next.grid);
  take_if_changed(state.ui, sent_.rest.ui, next.ui);
  queue(std::move(next), false, kinds);
}

void StateWriter::queue(Change&& next, bool backup, SaveKinds kinds) {
  next.backup = backup;
  next.kinds = kinds;
  next.ticket = take_write_ticket();
  if (!thread_) {
    write(next);
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (waiting_) waiting_->absorb(std::move(next));
    else waiting_ = std::move(next);
  }
  changed_.notify_all();
}

std::vector<SaveFailure> StateWriter::take_failures() {
  std::lock_guard guard(lock_);
  return std::exchange(failures_, {});
}

bool StateWriter::idle() const {
  std::lock_guard guard(lock_);
  return !waiting_ && !writing_;
}

bool StateWriter::writing() const {
  std::lock_guard guard(lock_);
  return writing_;
}

void StateWriter::flush() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return !waiting_ && !writing_; });
}

// Shape: wait for a change (or the end), take it, write it without the
// lock, note a failure, and tell whoever waits for the queue to drain.
void StateWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;
    Change change = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    guard.unlock();
    write(change);
    guard.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

// On the writer's thread (or the caller's, without a thread): the only
// place that touches `written_` and the retry marks, but for the
// destructor once the thread has ended.
void StateWriter::write(Change& change) {
  owed_ |= change.members();
  change.apply_to(written_);
  // After a failure the file still lacks that write's backup too.
  const bool backup = change.backup || retry_backup_;
  auto written = write_snapshot(path_, written_, backup, change.ticket);
  // Skipped: a job's write asked for after this snapshot reached the file
  // first. What this writer owes goes onto the file as that write left it.
  if (written && !*written) written = write_owed(backup);
  if (written) owed_ = 0;
  {
    std::lock_guard guard(lock_);
    last_failed_ = !written;
    retry_backup_ = !written && backup;
    if (written) return;
    failures_.push_back({change.kinds, written.error()});
  }
  if (wake_) wake_();
}

std::expected<bool, StoreError> StateWriter::write_owed(bool backup) {
  if (owed_ == 0) return true;
  auto onto = [&](State& file) -> std::expected<void, StoreError> {
    auto take = [&](std::uint32_t bit, auto member) {
      if (owed_ & (1u << bit)) file.*member = written_.rest.*member;
    };
    auto take_rows = [&](std::uint32_t bit, auto& into, const auto& rows) {
      if (!(owed_ & (1u << bit))) return;
      into.clear();
      into.reserve(rows.size());
      for (const auto& row : rows) into.push_back(*row);
    };
    take_rows(0, file.projects, written_.projects);
    take_rows(1, file.sessions, written_.sessions);
    take(2, &State::settings);
    take(3, &State::layout);
    take(4, &State::grid);
    take(5, &State::ui);
    take(6, &State::undo);
    take(7, &State::explorer);
    take(8, &State::scheduled);
    return {};
  };
  auto merged = apply_to_file(path_, onto, backup);
  if (!merged) return std::unexpected(merged.error());
  // The file as it now stands is what later snapshots build on.
  // Its rows that equal this writer's stay shared with the caller's copy.
  SharedState file;
  file.projects = shared_rows(merged->projects, written_.projects);
  file.sessions = shared_rows(merged->sessions, written_.sessions);
  merged->projects = {};
  merged->sessions = {};
  file.rest = std::move(*merged);
  written_ = std::move(file);
  return true;
}

}  // namespace tarnwick_core::store
