/*
 * Keeps one session's trajectory fresh by reading it on a background job and handing the view a
 * tab each frame. `frame` drives it: it takes a finished job's outcome, drops everything when the
 * selection changes, and starts the next read once the wait is over. The cache travels into the
 * job and comes back with the outcome, so the job and the loader never share it. Inside the job,
 * file stamps decide between the cached trajectory and a new load.
 */
#include <tarnwick_app/trajectory/trajectory_loader.hpp>

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_core/trajectory/claude.hpp>

namespace tarnwick::trajectory_loader {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::chat::ChatError;
using Kind = ChatError::Kind;

ChatError unreadable(const fs::path& path, std::string message) {
  ChatError e;
  e.kind = Kind::Io;
  e.path = path;
  e.message = std::move(message);
  return e;
}

Outcome failed_with(Failure failure) { return Outcome{std::nullopt, Result(std::move(failure))}; }

}  // namespace

std::expected<FileStamp, ChatError> stamp(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // errno is copied at once, before another call can overwrite it.
    const int err = errno;
    // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
    if (err == ENOENT || err == ENOTDIR) {
      ChatError e;
      e.kind = Kind::NotFound;
      e.path = path;
      return std::unexpected(e);
    }
    return std::unexpected(unreadable(path, std::strerror(err)));
  }
  return FileStamp{path, std::int64_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec), std::uint64_t(st.st_size)};
}

std::expected<std::vector<FileStamp>, ChatError> stamps(tarnwick_core::model::Agent agent, const fs::path& history) {
  std::vector<FileStamp> out;
  auto own = stamp(history);
  if (!own) return std::unexpected(own.error());
  out.push_back(std::move(*own));
  if (agent == tarnwick_core::model::Agent::ClaudeCode) {
    const fs::path dir = tarnwick_core::trajectory::claude::subagents_dir(history);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing sub-agent folder is normal and leaves only the history's own stamp; any other
    // error fails the whole call.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(unreadable(dir, ec.message()));
    if (!ec) {
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto entry = stamp(it->path());
        // An entry that vanishes between the listing and its stat also fails the call, reported
        // under the folder's path.
        if (!entry) return std::unexpected(unreadable(dir, entry.error().text()));
        out.push_back(std::move(*entry));
      }
      // A failed increment turns the iterator into the end one, so the loop can finish without its
      // own check; the error is caught here.
      if (ec) return std::unexpected(unreadable(dir, ec.message()));
    }
  }
  // Directory order is unspecified. Without the sort, unchanged files could compare as different.
  std::sort(out.begin(), out.end(), [](const FileStamp& a, const FileStamp& b) { return a.path < b.path; });
  return out;
}

Failure failure(const ChatError& error) {
  if (error.kind == Kind::Unsupported) return std::nullopt;
  return error.text();
}

Outcome read(const tarnwick_core::session::SessionEnv& env, const tarnwick_core::model::Session& session,
             std::optional<Cache> cache) {
  auto found = tarnwick_core::chat::history(env, session);
  if (!found) return failed_with(failure(found.error()));
  const fs::path& path = found->first;
  // Stamps are taken before the load. A file that grows during the load is kept under its older
  // stamp, so the next read sees a difference and loads again.
  auto now_stamps = stamps(session.agent, path);
  if (!now_stamps) return failed_with(failure(now_stamps.error()));
  if (cache && cache->stamps == *now_stamps) {
    // Handing back the same pointer also lets the view keep its built list, which it checks by
    // pointer.
    SharedTrajectory same = cache->trajectory;
    return Outcome{Cache{std::move(*now_stamps), same}, Result(same)};
  }
  cache.reset();
  auto loaded = tarnwick_core::trajectory::load_from(session.agent, path);
  if (!loaded) return failed_with(failure(loaded.error()));
  auto shared = std::make_shared<const tarnwick_core::trajectory::Trajectory>(std::move(*loaded));
  return Outcome{Cache{std::move(*now_stamps), shared}, Result(SharedTrajectory(shared))};
}

void TrajectoryLoader::reset() {
  task.reset();
  session.reset();
  cache.reset();
  result.reset();
  loaded_at.reset();
}

void TrajectoryLoader::request(const tarnwick_core::session::SessionEnv& env, const tarnwick_core::model::Session& s,
                               Clock::time_point now) {
  // The job gets copies of `env` and the session, as the caller's may be gone before it ends;
  // `mutable` lets it move the cache on.
  auto job = platform::window::task::Task<Outcome>::spawn(
      "trajectory-read", [env, s, given = std::move(cache)]() mutable { return read(env, s, std::move(given)); });
  // A moved-from optional still holds a value, so it is emptied explicitly.
  cache.reset();
  if (!job) {
    // Storing the failure sets `loaded_at`, so a thread that cannot start is tried again after the
    // wait and not on every frame.
    store(failed_with(fmt::format(fmt::runtime(platform::lang::tr("Could not start the read: {}",
                                                                  "No se pudo iniciar la lectura: {}")),
                                  job.error().text())),
          now);
    return;
  }
  task = std::move(*job);
}

void TrajectoryLoader::store(Outcome outcome, Clock::time_point now) {
  // A failed outcome carries no cache, so the read after it loads from scratch.
  cache = std::move(outcome.cache);
  result = std::move(outcome.result);
  loaded_at = now;
}

void TrajectoryLoader::poll(Clock::time_point now) {
  if (!task) return;
  auto polled = task->poll();
  if (!polled) return;
  task.reset();
  // The outer optional tells whether the job has ended, the inner value whether it gave an outcome
  // or an error.
  if (*polled) store(std::move(**polled), now);
  else store(failed_with(polled->error().text()), now);
}

std::optional<trajectory_view::TrajectoryTab> TrajectoryLoader::frame(
    bool shown, const tarnwick_core::model::Session* selected,
    const std::optional<tarnwick_core::session::SessionEnv>& env, Clock::time_point now) {
  if (!shown) {
    reset();
    return std::nullopt;
  }
  if (!selected) {
    reset();
    return trajectory_view::TrajectoryTab{std::nullopt, trajectory_view::NoSession{}};
  }
  poll(now);
  // This comes after `poll`, so an outcome that just arrived for the previous session is dropped
  // here and never shown for the new one.
  if (session != selected->id) {
    reset();
    session = selected->id;
  }
  if (env && !task) {
    if (!loaded_at || now - *loaded_at >= EVERY) {
      request(*env, *selected, now);
    } else {
      // With 1300 ms gone since the outcome, a repaint is asked for in 700 ms. Rounding up keeps
      // it from coming just before the read is due.
      app::request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(EVERY - (now - *loaded_at)));
    }
  }
  trajectory_view::TrajectoryTab tab{selected->id, trajectory_view::Reading{}};
  // Reading shows only until the first outcome; later reads leave the old result on screen.
  if (!result) return tab;
  if (const auto* shared = std::get_if<SharedTrajectory>(&*result)) {
    tab.feed = trajectory_view::Loaded{*shared, selected->agent};
  } else if (const Failure& f = std::get<Failure>(*result); !f) {
    tab.feed = trajectory_view::Unsupported{};
  } else {
    auto left = std::chrono::milliseconds(0);
    if (loaded_at && now - *loaded_at < EVERY) left = std::chrono::ceil<std::chrono::milliseconds>(EVERY - (now - *loaded_at));
    tab.feed = trajectory_view::Failed{*f, left};
  }
  return tab;
}

}  // namespace tarnwick::trajectory_loader
