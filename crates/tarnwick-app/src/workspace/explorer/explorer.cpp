// The explorer's controller: adopting a root, the read, git and operation
// jobs and their replies, and the checks before a change.

#include <tarnwick_app/workspace/explorer/explorer.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include <platform/desktop/reveal.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::explorer {

namespace files = tarnwick_core::files;
namespace file_tree = tarnwick_core::file_tree;
namespace undo = tarnwick_core::undo;
using platform::lang::tr;
using platform::window::task::Lane;

namespace {

// Seconds and nanoseconds of the last change, compared as a pair by the folder poll. lstat reads a
// symbolic link itself rather than its target. Any failure gives nullopt, which request_list takes
// as "gone" and poll_known takes as "changed".
std::optional<std::pair<std::int64_t, std::int64_t>> modified_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The File or Dir fingerprint after a step, else the step's failure.
std::expected<undo::Fingerprint, std::string> after(const fs::path& path) {
  auto f = undo::fingerprint(path);
  if (!f) return std::unexpected(f.error().text());
  return *f;
}
// Like after, but with the tree fingerprint. step_created uses it because a made or copied item
// may be a folder with contents of its own.
std::expected<undo::Fingerprint, std::string> after_tree(const fs::path& path) {
  auto f = undo::tree_fingerprint(path);
  if (!f) return std::unexpected(f.error().text());
  return *f;
}

using StepResult = std::expected<undo::UndoOp, std::string>;

// Shared end of the steps that make something new: it passes on a failed creation, fingerprints
// the result, and wraps both in an undo op. `copied` chooses CopiedOp (duplicate, import) over
// CreatedOp (new file, new folder).
StepResult step_created(const files::Result<fs::path>& made, bool copied) {
  if (!made) return std::unexpected(made.error().text());
  auto f = after_tree(*made);
  if (!f) return std::unexpected(f.error());
  if (copied) return undo::UndoOp{undo::CopiedOp{*made, *f}};
  return undo::UndoOp{undo::CreatedOp{*made, *f}};
}

// One step of an operation: (the step's own path, what it did).
struct Step {
  fs::path path;
  std::function<StepResult(const files::Root&)> run;
};

// Turns an operation into closures without running any. Duplicate, Trash, Move and Import give one
// step per path, so three trashed paths make three steps and three possible undo ops; the others
// give exactly one. Each closure holds its own copies of the paths, so it doesn't depend on `op`
// staying alive.
std::vector<Step> steps_of(const Op& op) {
  std::vector<Step> steps;
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, NewFile>) {
          steps.push_back({o.path, [p = o.path](const files::Root& r) { return step_created(r.create_file(p), false); }});
        } else if constexpr (std::is_same_v<T, NewFolder>) {
          steps.push_back({o.path, [p = o.path](const files::Root& r) { return step_created(r.create_dir(p), false); }});
        } else if constexpr (std::is_same_v<T, Rename>) {
          steps.push_back({o.path, [p = o.path, to = o.to](const files::Root& r) -> StepResult {
                             auto done = r.rename(p, to);
                             if (!done) return std::unexpected(done.error().text());
                             // The fingerprint is taken at the path the rename reported, since the
                             // old path no longer names the item. The undo op keeps both ends.
                             auto f = after(*done);
                             if (!f) return std::unexpected(f.error());
                             return undo::UndoOp{undo::RenamedOp{r.path() / p, *done, *f}};
                           }});
        } else if constexpr (std::is_same_v<T, Duplicate>) {
          for (const fs::path& p : o.paths)
            steps.push_back({p, [p](const files::Root& r) { return step_created(r.duplicate(p), true); }});
        } else if constexpr (std::is_same_v<T, Trash>) {
          for (const fs::path& p : o.paths)
            steps.push_back({p, [p](const files::Root& r) -> StepResult {
                               // The fingerprint must come before the trashing: afterwards nothing
                               // is left at this path to read. If it fails, the item is not
                               // trashed.
                               auto f = after(r.path() / p);
                               if (!f) return std::unexpected(f.error());
                               auto trashed = r.trash(p);
                               if (!trashed) return std::unexpected(trashed.error().text());
                               return undo::UndoOp{undo::TrashedOp{r.path() / p, *trashed, *f}};
                             }});
        } else if constexpr (std::is_same_v<T, Move>) {
          for (const fs::path& p : o.paths)
            steps.push_back({p, [p, dest = o.dest](const files::Root& r) -> StepResult {
                               fs::path to = dest;
                               // The destination is a folder, so the item's own last name is added
                               // to it: moving "a/b.txt" to "c" asks for "c/b.txt", and to the
                               // root (an empty dest) for "b.txt". "." and ".." are never added as
                               // names.
                               if (fs::path last = p.filename(); !last.empty() && last != "." && last != "..") to /= last;
                               auto done = r.move_item(p, to);
                               if (!done) return std::unexpected(done.error().text());
                               auto f = after(*done);
                               if (!f) return std::unexpected(f.error());
                               return undo::UndoOp{undo::MovedOp{r.path() / p, *done, *f}};
                             }});
        } else if constexpr (std::is_same_v<T, Import>) {
          for (const fs::path& s : o.sources)
            steps.push_back({s, [s, dest = o.dest](const files::Root& r) { return step_created(r.import(s, dest), true); }});
        }
      },
      op);
  return steps;
}

// WantTextInput is ImGui's own flag for an active text field, so the undo chord there stays with
// the field's editing.
bool no_field_focused() { return !ImGui::GetIO().WantTextInput; }

// Why a second operation is refused while one runs.
std::string busy_text() {
  return std::string(tr("Another file operation is running. Try again when it ends.",
                        "Hay otra operación de archivos en curso. Inténtalo cuando termine."));
}

}  // namespace

// Blocks on the disk, so start calls it inside a job on the ops lane. The outer error means that
// no step was tried; a step that fails still returns a Done, whose `failure` is set beside the
// undo ops of the steps before it.
std::expected<Done, std::string> run_op(const Pending& pending) {
  auto root = files::Root::open(pending.root);
  if (!root) return std::unexpected(root.error().text());
  Done done;
  // The root as opened, not as asked for, because the undo log files its entries under this path.
  done.root = root->path();
  std::vector<Step> steps = steps_of(pending.op);
  done.steps = steps.size();
  for (const Step& step : steps) {
    StepResult r = step.run(*root);
    if (!r) {
      // Earlier steps are not rolled back. They stay done, and their ops in `undo` let the user
      // take them back one by one.
      done.failure = std::pair{step.path, r.error()};
      break;
    }
    done.undo.push_back(std::move(*r));
  }
  return done;
}

std::expected<Lanes, std::string> start_lanes() {
  // In order; a lane already started ends when it goes out of scope here.
  auto read = Lane::start("explorer-read");
  if (!read) return std::unexpected(read.error().text());
  auto git = Lane::start("explorer-git");
  if (!git) return std::unexpected(git.error().text());
  auto ops = Lane::start("explorer-ops");
  if (!ops) return std::unexpected(ops.error().text());
  return Lanes{std::move(*read), std::move(*git), std::move(*ops)};
}

// The count of undo ops doubles as the count of finished steps: if the second of three fails, the
// text begins "Stopped after 1/3". fmt::runtime is needed because the format is picked by language
// at run time, so both translations must keep the same four placeholders in the same order.
std::optional<std::string> stopped_text(const Done& done) {
  if (!done.failure) return std::nullopt;
  return fmt::format(fmt::runtime(tr("Stopped after {}/{}: {}: {}", "Se detuvo tras {}/{}: {}: {}")), done.undo.size(),
                     done.steps, done.failure->first.string(), done.failure->second);
}

// Asks tmux about one name after another and stops at the first that isn't surely absent. An empty
// list gives false, so nothing is warned about. It waits for tmux, so callers run it on the ops
// lane.
bool sessions_live(const std::vector<std::string>& sessions) {
  namespace tmux = tarnwick_core::tmux;
  for (const std::string& name : sessions) {
    const tmux::TmuxServer server = tmux::server_for(name);
    auto probe = tmux::probe_session(server, name);
    if (probe && *probe == tmux::SessionPresence::Absent) {
      // A legacy name found absent is dropped here, so this check changes state as well as
      // answering.
      if (server == tmux::TmuxServer::Legacy) tmux::forget_legacy(name);
      continue;
    }
    return true;  // found, or could not be asked
  }
  return false;
}

// A file at the top level, such as "notes.txt", has an empty parent path, which is the root's own
// relative path; "src/main.cpp" gives "src".
fs::path import_folder(const std::optional<std::pair<fs::path, files::EntryKind>>& row) {
  if (!row) return {};
  if (row->second == files::EntryKind::Dir) return row->first;
  return row->first.parent_path();
}

// An empty name counts as blank, because find_first_not_of finds nothing in it. The temporary
// prefix is refused since adopt's clean-up looks for leftover temporary copies and moves them to
// the Trash.
bool valid_name(std::string_view name) {
  const bool blank = name.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
  return !blank && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && !name.starts_with(files::TEMP_PREFIX);
}

// Compares raw bytes with the current file name, so a change of case alone counts as a new name.
bool name_ok(const NameDialog& dialog) {
  if (!valid_name(dialog.name)) return false;
  return dialog.kind != NameDialog::Kind::Rename || dialog.name != dialog.at.filename().native();
}

std::vector<std::string> listed_lines(const std::vector<fs::path>& paths) {
  std::vector<std::string> lines;
  // Names go through lossy because a path may hold bytes that aren't valid UTF-8. The lines are
  // for display only and must not be turned back into paths. Five paths give five lines; six give
  // five and the ellipsis.
  for (std::size_t i = 0; i < paths.size() && i < 5; ++i) lines.push_back(platform::utf8::lossy(paths[i].native()));
  if (paths.size() >= 6) lines.emplace_back("…");
  return lines;
}

// Returns a reference, so the empty answer has to be a static. With a filter typed but no result
// yet the view is empty instead of falling back to the whole tree; while a newer query is being
// worked out, the previous result stays.
const std::vector<file_tree::Row>& Explorer::shown_rows() const {
  static const std::vector<file_tree::Row> NONE;
  if (!filter.empty()) return filtered_ ? filtered_->rows : NONE;
  return rows_;
}

// Switches to another root, or to none, and does nothing when the target is equal, so calling it
// again with the same target costs little. Everything derived from the old root is cleared
// together, since its relative paths would otherwise be read against the new one.
void Explorer::adopt(const std::optional<Target>& target) {
  if (target == root_) return;
  root_ = target;
  // Each read and git job carries the number current when it was asked. receive_replies compares
  // it, so an answer about an earlier root can't fill the new tree. op_job_ is deliberately absent
  // below: a running file operation keeps its own root and still has to report.
  ++generation_;
  listings_.clear();
  known_.clear();
  requested_.clear();
  unreadable_.clear();
  rows_.clear();
  rows_dirty_ = true;
  marks_.reset();
  read_error_.reset();
  git_error_.reset();
  index_error_.reset();
  index_.reset();
  index_truncated_ = false;
  index_needed_ = true;
  filtered_.reset();
  index_job_.reset();
  filter_job_.reset();
  list_jobs_.clear();
  git_job_.reset();
  poll_job_.reset();
  git_interval_ = std::chrono::milliseconds(3000);
  // A zero time tells ask_git to ask at once instead of waiting for the interval.
  last_git_ = {};
  selection = {};
  message.reset();
  // These three dialogs hold paths without the root they belong to, so confirming them after a
  // switch would act on the wrong folder. The other kinds carry their own root and stay open.
  if (dialog_ && (std::holds_alternative<NameDialog>(*dialog_) || std::holds_alternative<ConfirmTrash>(*dialog_) ||
                  std::holds_alternative<ConfirmImport>(*dialog_)))
    dialog_.reset();
  // insert().second is true only for a folder not met before, so the clean-up runs once per folder
  // in this explorer's life, however often the user switches back.
  if (root_ && cleaned_roots_.insert(root_->folder).second) {
    // Copies left half-made by a crash a day ago or more go to the Trash.
    auto job = lanes_.ops.run<std::optional<std::string>>([folder = root_->folder]() -> std::optional<std::string> {
      const std::time_t now = std::time(nullptr);
      auto r = files::Root::open(folder);
      if (!r) return std::nullopt;
      for (const fs::path& stale : files::stale_temps(r->path(), now))
        if (auto trashed = r->trash(stale); !trashed)
          return fmt::format(fmt::runtime(tr("Could not clean the old temporary files: {}",
                                             "No se pudieron limpiar los archivos temporales antiguos: {}")),
                             trashed.error().text());
      return std::nullopt;
    });
    notice_jobs_.push_back(std::move(job));
  }
}

// Queues one listing of a folder relative to the root. requested_ holds the folders whose answer
// is still due, so the tree, the poll and a finished operation can ask for the same folder and get
// one job. receive_replies takes it out again.
void Explorer::request_list(const fs::path& dir) {
  if (!root_ || !requested_.insert(dir).second) return;
  auto job = lanes_.read.run<Listed>([generation = generation_, folder = root_->folder, dir] {
    Listed out{generation, dir, std::monostate{}, std::nullopt};
    auto root = files::Root::open(folder);
    if (!root) {
      out.listing = root.error().text();
      return out;
    }
    // The time is read before the listing. If the folder changes in between, the stored time is
    // the older one and the next poll lists it again; read afterwards, it would hide that change.
    out.modified = modified_of(root->path() / dir);
    // Returns with `listing` still monostate, meaning gone. The receiver then drops the folder
    // without showing an error.
    if (!out.modified) return out;
    auto listed = root->list(dir);
    if (!listed) {
      out.listing = listed.error().text();
      return out;
    }
    // The tree keys items by relative path, built from the raw name: the
    // shown name is lossy, and two raw names may show alike.
    for (files::Entry& e : *listed) e.path = dir / e.path.filename();
    out.listing = std::move(*listed);
    return out;
  });
  list_jobs_.push_back(std::move(job));
}

void Explorer::request_missing_lists(const tarnwick_core::explorer_state::ExplorerState&) {
  if (!root_) return;
  // A folder is missing when it has neither a listing nor a failed one; the
  // root first, then the open folders in the order the tree shows them.
  auto missing = [&](const fs::path& dir) { return !listings_.contains(dir) && !unreadable_.contains(dir); };
  if (missing(fs::path())) request_list(fs::path());
  for (const file_tree::Row& row : rows_)
    if (row.expanded && missing(row.path)) request_list(row.path);
}

// Runs the filter in two stages, both on the read lane: first an index of all paths, then the rows
// matching the query. At most one job of each kind is out at a time, and results arrive through
// receive_replies, so this is called again and again until the result is current.
void Explorer::keep_filter(const tarnwick_core::explorer_state::ExplorerState& state) {
  if (!root_) return;
  if (filter.empty()) {
    filtered_.reset();
    filter_job_.reset();
    // Clearing the field marks the index as stale, so the next filter starts from a fresh one.
    index_needed_ = true;
    return;
  }
  // If the index is marked stale while a job is running, the flag stays set and a new job starts
  // once that one is received.
  if (index_needed_ && !index_job_) {
    index_needed_ = false;
    index_.reset();
    auto job = lanes_.read.run<Indexed>([generation = generation_, target = *root_] {
      // Starts as an error because a default result would be an empty index that looks like
      // success; each path below replaces it.
      Indexed out{generation, std::unexpected(std::string())};
      if (target.is_git) {
        auto listed = tarnwick_core::git_status::index(target.folder);
        if (listed) out.result = file_tree::Index{std::move(listed->paths), listed->truncated};
        else out.result = std::unexpected(listed.error().text());
        return out;
      }
      auto root = files::Root::open(target.folder);
      if (!root) {
        out.result = std::unexpected(root.error().text());
        return out;
      }
      auto walked = file_tree::walk_index(*root);
      if (walked) out.result = std::move(*walked);
      else out.result = std::unexpected(walked.error().text());
      return out;
    });
    index_job_ = std::move(job);
  }
  // Filtered rows know two orders, by extension or by name. Every other sort mode counts as by
  // name, so changing between those doesn't start the filter again.
  const bool by_ext = state.sort == tarnwick_core::explorer_state::SortMode::Extension;
  const bool current = filtered_ && filtered_->query == filter && filtered_->show_hidden == state.show_hidden &&
                       filtered_->by_extension == by_ext;
  // Typing while a filter job runs starts nothing. When its result arrives its query differs from
  // the field, `current` is false, and one job for the latest text follows, skipping the queries
  // in between.
  if (index_ && !filter_job_ && !current) {
    // Copies only the shared pointer, not the paths. The job keeps the index alive even if index_
    // is reset meanwhile.
    auto job = lanes_.read.run<Filtered>([generation = generation_, paths = *index_, query = filter,
                                                       hidden = state.show_hidden, by_ext] {
      Filtered out{generation, query, hidden, by_ext, {}};
      out.rows = file_tree::filter_rows(*paths, query, hidden,
                                        by_ext ? tarnwick_core::explorer_state::SortMode::Extension
                                               : tarnwick_core::explorer_state::SortMode::Name);
      return out;
    });
    filter_job_ = std::move(job);
  }
}

// Looks for outside changes by comparing the folder times stored with the listings, at most every
// two seconds and with one poll out at a time. The job only names the changed folders;
// receive_replies asks for them again.
void Explorer::poll_known() {
  if (!root_ || poll_job_ || known_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_poll_ < std::chrono::seconds(2)) return;
  last_poll_ = now;
  // The worker gets a copy, as known_ goes on changing on the calling thread.
  std::vector<std::pair<fs::path, std::optional<std::pair<std::int64_t, std::int64_t>>>> known(known_.begin(), known_.end());
  auto job = lanes_.read.run<Changed>([generation = generation_, folder = root_->folder, known] {
    Changed out{generation, {}};
    for (const auto& [dir, time] : known)
      if (modified_of(folder / dir) != time) out.dirs.push_back(dir);
    return out;
  });
  poll_job_ = std::move(job);
}

void Explorer::ask_git() {
  if (!root_ || !root_->is_git || git_job_) return;
  const auto now = std::chrono::steady_clock::now();
  if (last_git_ != std::chrono::steady_clock::time_point{} && now - last_git_ < git_interval_) return;
  // Counted from the asking, not from the reply.
  last_git_ = now;
  auto job = lanes_.git.run<Marked>([generation = generation_, folder = root_->folder] {
    const auto start = std::chrono::steady_clock::now();
    Marked out{generation, std::unexpected(std::string())};
    auto marks = tarnwick_core::git_status::tree_marks(folder);
    if (marks) out.result = std::move(*marks);
    else out.result = std::unexpected(marks.error().text());
    // Timed inside the job, so waiting in the lane doesn't lengthen the interval.
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return out;
  });
  git_job_ = std::move(job);
}

// Polls every outstanding read and git job without blocking and moves finished answers into the
// explorer's state. The workers never touch that state themselves. A failed poll result means the
// job itself failed; a failure inside the reply is the disk's or git's.
void Explorer::receive_replies(tarnwick_core::explorer_state::ExplorerState&) {
  for (std::size_t i = 0; i < list_jobs_.size();) {
    auto polled = list_jobs_[i].poll();
    if (!polled) {
      ++i;
      continue;
    }
    // `i` stays put after the erase, because the next job has slid into this place.
    list_jobs_.erase(list_jobs_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!*polled) {
      read_error_ = std::pair{fs::path(), polled->error().text()};
      continue;
    }
    Listed& l = **polled;
    if (l.generation != generation_) continue;
    requested_.erase(l.dir);
    if (auto* entries = std::get_if<std::vector<files::Entry>>(&l.listing)) {
      listings_[l.dir] = std::move(*entries);
      known_[l.dir] = l.modified;
      unreadable_.erase(l.dir);
      // Its sub-folders that failed before are asked again.
      std::erase_if(unreadable_, [&](const fs::path& dir) { return dir.parent_path().compare(l.dir) == 0; });
      // Only a good listing of the same folder clears the error; success elsewhere leaves it
      // standing.
      if (read_error_ && read_error_->first.compare(l.dir) == 0) read_error_.reset();
    } else {
      // A folder that cannot be listed, or no longer exists, is not asked
      // again until a poll sees it change or the user opens it anew.
      listings_.erase(l.dir);
      known_.erase(l.dir);
      unreadable_.insert(l.dir);
      if (auto* error = std::get_if<std::string>(&l.listing)) read_error_ = std::pair{l.dir, *error};
    }
    rows_dirty_ = true;
  }
  if (poll_job_)
    if (auto polled = poll_job_->poll()) {
      poll_job_.reset();
      if (*polled && (*polled)->generation == generation_)
        for (const fs::path& dir : (*polled)->dirs) request_list(dir);
    }
  if (git_job_)
    if (auto polled = git_job_->poll()) {
      git_job_.reset();
      if (!*polled) {
        git_error_ = polled->error().text();
      } else if ((*polled)->generation == generation_) {
        Marked& m = **polled;
        // Slow repositories are asked less often: ten times the last query, never below 3 seconds.
        git_interval_ = std::max(m.took * 10, std::chrono::milliseconds(3000));
        if (m.result) {
          marks_ = std::move(*m.result);
          git_error_.reset();
        } else {
          // The last good marks stay beside the error instead of vanishing from the tree.
          git_error_ = m.result.error();
        }
      }
    }
  if (index_job_)
    if (auto polled = index_job_->poll()) {
      index_job_.reset();
      if (!*polled) {
        index_error_ = polled->error().text();
      } else if ((*polled)->generation == generation_) {
        if ((*polled)->result) {
          index_truncated_ = (*polled)->result->truncated;
          index_ = std::make_shared<const std::vector<fs::path>>(std::move((*polled)->result->paths));
          index_error_.reset();
          // Drops rows made from the previous index, so keep_filter sees no current result and
          // filters again.
          filtered_.reset();
        } else {
          index_error_ = (*polled)->result.error();
        }
      }
    }
  if (filter_job_)
    if (auto polled = filter_job_->poll()) {
      filter_job_.reset();
      if (*polled && (*polled)->generation == generation_) filtered_ = std::move(**polled);
      else if (!*polled) index_error_ = polled->error().text();
    }
}

// The first call sends the saved roots to the ops lane, and later calls wait for the one answer.
// The job gets copies of the paths and only reports which are gone; `state` is changed here on the
// calling thread. If the job fails, nothing is forgotten.
void Explorer::forget_missing_roots(tarnwick_core::explorer_state::ExplorerState& state) {
  if (!missing_asked_) {
    missing_asked_ = true;
    std::vector<fs::path> saved;
    for (const auto& [folder, open] : state.roots) saved.push_back(folder);
    if (saved.empty()) return;
    auto job = lanes_.ops.run<std::vector<fs::path>>([saved] {
      std::vector<fs::path> gone;
      struct stat st {};
      for (const fs::path& p : saved)
        if (::stat(p.c_str(), &st) != 0) gone.push_back(p);
      return gone;
    });
    missing_job_ = std::move(job);
    return;
  }
  if (!missing_job_) return;
  auto polled = missing_job_->poll();
  if (!polled) return;
  missing_job_.reset();
  if (!*polled) return;
  bool removed = false;
  for (const fs::path& gone : **polled) removed |= state.roots.erase(gone) > 0;
  if (removed) {
    state_dirty = true;
    rows_dirty_ = true;
  }
}

void Explorer::receive_notices() {
  for (std::size_t i = 0; i < notice_jobs_.size();) {
    auto polled = notice_jobs_[i].poll();
    if (!polled) {
      ++i;
      continue;
    }
    notice_jobs_.erase(notice_jobs_.begin() + static_cast<std::ptrdiff_t>(i));
    // Three layers: the job ended, it ran without failing, and it has something to say. An empty
    // answer leaves the current message alone.
    if (!*polled) message = polled->error().text();
    else if (**polled) message = ***polled;
  }
}

// Receives the single operations job and decides what follows. An operation or undo updates the
// log and asks for fresh listings, a text becomes the message, and a session check either opens a
// warning or starts the work that waited for it.
void Explorer::receive_op_replies(undo::UndoLog& log) {
  receive_notices();
  if (!op_job_) return;
  auto polled = op_job_->poll();
  if (!polled) return;
  // Must be cleared before the reply is handled: start and send_undo below refuse while op_job_ is
  // set.
  op_job_.reset();
  if (!*polled) {
    message = polled->error().text();
    return;
  }
  OpReply& reply = **polled;
  if (auto* done = std::get_if<Done>(&reply.value)) {
    // Logging comes before the root check below, so an operation that ends after the user has
    // moved to another root can still be undone. Steps done before a failure are logged too.
    for (undo::UndoOp& op : done->undo) log.push(done->root, std::move(op));
    if (!done->undo.empty()) undo_dirty = true;
    // A complete run gives no text, which also clears the message line.
    message = stopped_text(*done);
    // The folders that changed are listed again at once.
    if (root_ && done->root.compare(fs::path(root_->folder)) != 0) return;
    for (const auto& [dir, time] : known_) request_list(dir);
    index_needed_ = true;
    last_git_ = {};
  } else if (auto* failed = std::get_if<std::string>(&reply.value)) {
    message = *failed;
  } else if (auto* after = std::get_if<undo::UndoLog>(&reply.value)) {
    if (reply.undo_error) {
      dialog_ = UndoFailed{reply.root, *reply.undo_error};
    } else if (!reply.undone) {
      message = std::string(tr("Nothing to undo here.", "No hay nada que deshacer aquí."));
    } else {
      // The worker undid on its own copy of the log, and that copy now replaces the live one. On
      // an error or with nothing to undo, the live log is left as it was.
      log = std::move(*after);
      undo_dirty = true;
      for (auto it = known_.begin(); it != known_.end(); ++it) request_list(it->first);
      index_needed_ = true;
      last_git_ = {};
    }
  } else if (const bool* live = std::get_if<bool>(&reply.value)) {
    if (reply.for_undo) {
      if (*live) dialog_ = ActiveUndoWarning{reply.root};
      else send_undo(reply.root, log);
    } else if (reply.pending) {
      // The operation runs on the root it was checked for, whatever is shown now.
      if (*live) dialog_ = ActiveWarning{*reply.pending};
      else start(std::move(*reply.pending));
    }
  }
}

void Explorer::start_op(Op op) {
  if (!root_) return;
  start(Pending{std::move(op), root_->folder});
}

// Takes the root from `pending` rather than root_, so a checked operation still runs where it was
// asked for after a switch. One job at a time: a second is refused with a message, not queued.
void Explorer::start(Pending pending) {
  if (op_job_) {
    message = busy_text();
    return;
  }
  message.reset();
  auto job = lanes_.ops.run<OpReply>([pending = std::move(pending)] {
    OpReply reply;
    auto done = run_op(pending);
    if (done) reply.value = std::move(*done);
    else reply.value = done.error();
    return reply;
  });
  op_job_ = std::move(job);
}

// First half of a guarded change: asks whether a session is live and sends the operation along in
// the reply. receive_op_replies then starts it or puts it in the warning dialog. Nothing on disk
// has changed by then.
void Explorer::check_active(Op op) {
  if (!root_) return;
  if (op_job_) {
    message = busy_text();
    return;
  }
  message.reset();
  auto job = lanes_.ops.run<OpReply>([pending = Pending{std::move(op), root_->folder}, sessions = session_names] {
    OpReply reply;
    reply.value = sessions_live(sessions);
    reply.pending = pending;
    return reply;
  });
  op_job_ = std::move(job);
}

// First half of an undo. The log is copied into the job, and only its newest entry for this root
// matters.
void Explorer::send_undo_check(const undo::UndoLog& log) {
  if (!root_ || op_job_) return;
  message.reset();
  auto job = lanes_.ops.run<OpReply>([folder = root_->folder, log, sessions = session_names] {
    OpReply reply;
    reply.for_undo = true;
    reply.root = folder;
    auto root = files::Root::open(folder);
    if (!root) {
      reply.value = root.error().text();
      return reply;
    }
    bool live = false;
    if (auto at = log.newest_of(root->path())) {
      const auto& op = log.entries[*at].op.value;
      // Only undoing a rename or a move probes the sessions. Other entries answer false, and the
      // undo follows without a warning.
      if (std::holds_alternative<undo::RenamedOp>(op) || std::holds_alternative<undo::MovedOp>(op))
        live = sessions_live(sessions);
    }
    reply.value = live;
    return reply;
  });
  op_job_ = std::move(job);
}

void Explorer::send_undo(const fs::path& folder, const undo::UndoLog& log) {
  if (op_job_) {
    message = busy_text();
    return;
  }
  message.reset();
  // `mutable` because undo_last changes the captured copy, which the reply then hands back.
  auto job = lanes_.ops.run<OpReply>([folder, log = undo::UndoLog(log)]() mutable {
    OpReply reply;
    reply.root = folder;
    auto root = files::Root::open(folder);
    if (!root) {
      reply.value = root.error().text();
      return reply;
    }
    reply.root = root->path();  // the log's entries are kept under canonical roots
    auto r = log.undo_last(*root);
    if (!r) reply.undo_error = r.error().text();
    else reply.undone = r->has_value();
    reply.value = std::move(log);
    return reply;
  });
  op_job_ = std::move(job);
}

// True means only that a check was sent, not that anything was undone. False leaves the key press
// to other handlers. The menu skips the tests of press and focus, but not those for a root and an
// idle ops job.
bool Explorer::try_undo(undo::UndoLog& log, bool from_menu) {
  if (!root_ || op_job_) return false;
  // The press counts only while the tree is on screen: one drawn in an
  // earlier frame and since hidden (another tab) takes no undo.
  if (!from_menu && (!tree_rect_ || !pressed_in_tree_ || !no_field_focused())) return false;
  send_undo_check(log);
  return true;
}

void Explorer::drop_files(const std::vector<fs::path>& sources, std::optional<ImVec2> at) {
  if (!root_ || sources.empty()) return;
  // Only a drop on the tree is the explorer's.
  if (!at || !tree_rect_ || !tree_rect_->Contains(*at)) return;
  if (op_job_) {
    message = busy_text();
    return;
  }
  std::optional<std::pair<fs::path, files::EntryKind>> under;
  for (const auto& [rect, row] : row_rects_)
    if (rect.Contains(*at)) {
      under = row;
      break;
    }
  // Only opens the dialog; nothing is copied until it is confirmed. A drop on empty space in the
  // tree leaves `under` unset, which means the root.
  dialog_ = ConfirmImport{sources, import_folder(under)};
}

std::vector<fs::path> Explorer::selected_paths() const {
  // Only what the view shows now is acted on: a selected path hidden since
  // (by the filter, or in a folder closed meanwhile) is left alone.
  std::set<fs::path> shown;
  for (const file_tree::Row& row : shown_rows()) shown.insert(row.path);
  tarnwick_core::selection::PathSet visible;
  for (const fs::path& p : selection.selected)
    if (shown.contains(p)) visible.insert(p);
  // top_level reduces the set, so a folder and an item inside it aren't both acted on: the
  // folder's step would already have taken the item along.
  return tarnwick_core::selection::top_level(visible);
}

}  // namespace tarnwick::explorer
