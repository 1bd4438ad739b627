#include <tarnwick_app/shell/app_main.hpp>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/login_path.hpp>
#include <platform/desktop/notify.hpp>
#include <tarnwick_app/shell/preferred_languages.hpp>
#include <tarnwick_app/shell/process_end.hpp>
#include <platform/desktop/single_instance.hpp>
#include <tarnwick_app/shell/startup.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/store/state_file.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/loaded_state.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/store/version.hpp>

#ifndef TW_COMMIT
#define TW_COMMIT "unknown"
#endif

namespace tarnwick::app_main {

namespace {

namespace fs = std::filesystem;

void set_language_from_system() {
  platform::lang::set_spanish(preferred_languages::spanish_first(preferred_languages::preferred_languages()));
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

// The saved size and position as they were left; the window raises the size
// to the smallest at the desktop's scale and keeps the position only where
// a display shows the window's top band.
void place_window(const startup::SavedState& saved, app::Launch& launch) {
  if (saved.window) launch.size = std::pair<int, int>{(*saved.window)[0], (*saved.window)[1]};
  if (saved.position) launch.position = std::pair{(*saved.position)[0], (*saved.position)[1]};
}

// The needs-you mark on a full square of the theme's field colour, 128 px.
std::optional<std::string> needs_you_picture() {
  constexpr std::uint8_t NEEDS_YOU = 1;
  const theme::Rgba field = theme::current().field;
  sun_mark::PrimList list;
  sun_mark::Prim background;
  background.kind = sun_mark::Prim::Kind::Disc;
  background.radius = 128;
  background.ax = 64;
  background.ay = 64;
  list.emplace_back(background, field);
  auto mark = sun_mark::prims(NEEDS_YOU, field, 0, 0, 128, 0.0, 1.0f);
  list.insert(list.end(), mark.begin(), mark.end());
  auto png = sun_mark::raster(128, list);
  if (png.empty()) return std::nullopt;
  return std::string(png.begin(), png.end());
}

}  // namespace

// The start-up sequence, in order: PATH of the login shell and the required
// tools, the system language, the log, the single-instance lock, the start-up
// notice, the language in force, notifications, then the window. Nothing
// before the window stops the program except a second copy (status 0) and a
// lock that cannot be had (status 1).
int run(int, char**) {
  // Blocks of 128 KiB and more are mapped and unmapped whole. glibc would
  // otherwise raise this threshold to the size of the first large block freed
  // (the state file's text, a save's document) and keep every later one of
  // that size in a heap, the main one or a thread's, resident after its free:
  // about 9 MB at 5,000 sessions. (Fewer heaps for the threads saved as much
  // but made the first frame wait on their locks.)
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  app_log::install();  // the shared runtime's lines go to our log from here on
  // PATH of the login shell, then the tools that must be on it.
  const std::string shell = startup::login_shell(std::getenv("SHELL"));
  const char* own_path = std::getenv("PATH");
  const auto probe_start = std::chrono::steady_clock::now();
  auto path = startup::adopt_login_path(shell, own_path ? own_path : "", startup::required_tools(tarnwick_core::tmux::own_program() != "tmux"));
  if (std::getenv("TARNWICK_BENCH_FRAMES")) {
    // The start-up benchmark counts the time to the first frame without the probe.
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - probe_start);
    std::fprintf(stderr, "tarnwick: login-shell probe took %lld ns\n", static_cast<long long>(took.count()));
  }

  // Texts from here on follow the system's language until the state is read.
  set_language_from_system();
  auto path_notice = startup::path_notice(path.report);

  auto log_failure = startup::open_log(tarnwick_core::version::VERSION, TW_COMMIT);

  std::expected<fs::path, std::string> state_file;
  if (auto path = tarnwick_core::store::default_path()) state_file = *path;
  else state_file = std::unexpected(path.error().text());
  auto instance = startup::check_single_instance(state_file, getpid());
  if (instance.exit_now) {
    if (instance.failure) {
      std::fprintf(stderr, "tarnwick: %s\n", instance.failure->c_str());
      // No window opens to say it (a full disk, a state folder that cannot
      // be made): the desktop's notification does, for a start from a menu.
      platform::desktop::notify::install(platform::desktop::notify::Connection::Now);
      platform::desktop::notify::send("tarnwick-start", "tarnwick", *instance.failure, false);
      platform::desktop::notify::flush();
    }
    return instance.status;
  }
  // Holding the lock, this copy is the state file's one window: what writers
  // that died mid-write left beside it can go.
  for (const fs::path& left : tarnwick_core::store::remove_stale_temps(*state_file))
    app_log::info(fmt::format("Removed {}, left by a writer that ended before it finished", left.string()));
  auto notice = startup::join_notice({path_notice, log_failure});

  // The user's own language choice wins over the system's from here on.
  auto saved = startup::load_saved_state();
  // The tmux sessions no stored session names are ended from this read of
  // the file: a state that could not be read names nothing for sure, and
  // nothing is ended.
  std::optional<std::pair<fs::path, std::vector<std::string>>> reap;
  if (saved.store) {
    std::vector<std::string> named;
    named.reserve(saved.store->state.sessions.size());
    for (const auto& s : saved.store->state.sessions) named.push_back(s.tmux_name);
    reap.emplace(saved.store->state_dir(), std::move(named));
  }
  if (saved.spanish) platform::lang::set_spanish(*saved.spanish);
  else set_language_from_system();
  const char* chosen = !saved.spanish ? "none" : *saved.spanish ? "es" : "en";
  app_log::info(fmt::format("Localizations: {} (override: {})",
                            quoted_list(preferred_languages::preferred_languages()), chosen));

  // Which of our sessions still live on the user's default tmux server, and
  // the end of those an earlier run left on ours, are read and done once the
  // first frame is shown; every other tmux call waits for them.
  tarnwick_core::tmux::hold_for_start([reap = std::move(reap)] {
    tarnwick_core::tmux::init_legacy();
    if (reap) (void)startup::reap_unrecorded_sessions(reap->first, reap->second);
  });
  app::Launch launch;
  launch.after_first_frame = [] { tarnwick_core::tmux::run_start(); };
  launch.missing_tools = path.report.missing;
  if (notice) launch.notices.push_back(*notice);
  place_window(saved, launch);
  app::hand_loaded_state(std::move(saved.store));

  platform::desktop::notify::set_mark_renderer(needs_you_picture);
  platform::desktop::notify::install(platform::desktop::notify::Connection::Later);  // connects for the first notification

  app::end_process_at_close();
  return app::run(std::move(launch));
}

}  // namespace tarnwick::app_main
