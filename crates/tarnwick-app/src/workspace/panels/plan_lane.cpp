/*
 * Finds one session's plan on a worker thread and files the answer among the panel's readings. A
 * request names a folder and a session; the lane compares the folder's modification times with
 * those behind its last choice, and chooses again on a difference or when it has no choice yet.
 * The reply carries the session id back, so an answer that arrives after the selection moved is
 * dropped. Failures travel as values in the reply and reach the readings as a reason to show.
 */
#include <tarnwick_app/workspace/panels/plan_lane.hpp>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <tuple>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/lane_start.hpp>

namespace tarnwick::plan_lane {

namespace fs = std::filesystem;
namespace progress = tarnwick_core::progress;
using platform::lang::tr;

namespace {

// What follows the name's last dot is exactly "md", the dot not being its first character.
bool markdown_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

Stamp stamp_of(fs::path path, const struct stat& st) {
  return Stamp{std::move(path), std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)};
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

metrics_panel::Absent unreadable(const progress::ProgressError& error) {
  return metrics_panel::Absent{std::string(tr("could not read the plan", "no se pudo leer el plan")), error.text()};
}

}  // namespace

Request request_for(const tarnwick_core::model::Session& s) { return Request{s.id, s.cwd / "docs" / "plans"}; }

std::expected<Signature, std::error_code> signature(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    // A missing folder is an answer, not an error: the empty signature equals another empty one,
    // so this result is remembered like any other.
    if (errno == ENOENT) return Signature();
    return std::unexpected(last_error());
  }
  // The folder's own time changes when an entry is added, removed or renamed; the files' times
  // catch an edit in place.
  std::vector<Stamp> stamps{stamp_of(dir, st)};
  std::unique_ptr<DIR, CloseDir> folder(::opendir(dir.c_str()));
  if (!folder) return std::unexpected(last_error());
  for (;;) {
    // readdir gives null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (!entry) {
      if (errno != 0) return std::unexpected(last_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat file {};
    // The link itself is examined, so a symbolic link is not a regular file and gets no stamp.
    if (::fstatat(::dirfd(folder.get()), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(last_error());
    }
    if (S_ISREG(file.st_mode) && markdown_name(name)) stamps.push_back(stamp_of(dir / name, file));
  }
  // A listing comes in no fixed order. Sorting from the second stamp on keeps the folder first and
  // makes two signatures comparable element by element.
  std::sort(stamps.begin() + 1, stamps.end(),
            [](const Stamp& a, const Stamp& b) { return std::tie(a.path, a.sec, a.nsec) < std::tie(b.path, b.sec, b.nsec); });
  return Signature(std::move(stamps));
}

Reply read(Memo& memo, const Request& request) {
  // Taken before the choice, so that a file changed while the plan is picked can still differ from
  // the remembered signature at the next request.
  auto taken = signature(request.dir);
  if (!taken) return Reply{request.session_id, std::unexpected(unreadable({request.dir, taken.error()}))};
  auto key = std::pair(request.dir, request.session_id);
  if (auto known = memo.entries.find(key); known != memo.entries.end() && known->second.signature == *taken) {
    return Reply{request.session_id, known->second.choice};
  }
  auto picked = progress::pick_plan(request.dir, request.session_id);
  if (!picked) return Reply{request.session_id, std::unexpected(unreadable(picked.error()))};
  ++memo.picks;
  memo.entries.insert_or_assign(std::move(key), Memo::Entry{std::move(*taken), *picked});
  return Reply{request.session_id, std::move(*picked)};
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  // Each branch sets all three fields, so no checklist or text of an earlier plan outlives it.
  if (!reply.plan) {
    readings.plan.reset();
    readings.plan_text.clear();
    readings.plan_file = std::unexpected(std::move(reply.plan.error()));
  } else if (!*reply.plan) {
    readings.plan.reset();
    readings.plan_text.clear();
    readings.plan_file = std::optional<fs::path>();
  } else {
    readings.plan = std::move((*reply.plan)->checklist);
    readings.plan_text = std::move((*reply.plan)->text);
    readings.plan_file = std::optional<fs::path>(std::move((*reply.plan)->path));
  }
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes,
                              [memo = Memo{}](Request request) mutable { return read(memo, request); });
}

}  // namespace tarnwick::plan_lane
