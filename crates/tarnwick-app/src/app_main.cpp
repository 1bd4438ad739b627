#include "app_main.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app.hpp"
#include "app_log.hpp"
#include "login_path.hpp"
#include "notify.hpp"
#include "preferred_languages.hpp"
#include "startup.hpp"
#include "store.hpp"
#include "text_rule.hpp"
#include "tmux.hpp"
#include "version.hpp"

#ifndef TW_COMMIT
#define TW_COMMIT "unknown"
#endif

namespace tarnwick::app_main {

namespace {

namespace fs = std::filesystem;

void set_language_from_system() {
  text_rule::set_spanish(preferred_languages::spanish_first(preferred_languages::preferred_languages()));
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", items[i]);
  return out + "]";
}

}  // namespace

// The start-up sequence, in order: PATH of the login shell and the required
// tools, the system language, the log, the single-instance lock, the start-up
// notice, the language in force, notifications, then the window. Nothing
// before the window stops the program except a second copy (status 0).
int run(int, char**) {
  // PATH of the login shell, then the tools that must be on it.
  const std::string shell = startup::login_shell(std::getenv("SHELL"));
  const char* own_path = std::getenv("PATH");
  auto path = startup::adopt_login_path(shell, own_path ? own_path : "", startup::required_tools(tarnwick_core::tmux::own_program() != "tmux"));

  // Remember which of our sessions still live on the user's default tmux server.
  tarnwick_core::tmux::init_legacy();

  // Texts from here on follow the system's language until the state is read.
  set_language_from_system();
  auto path_notice = startup::path_notice(path.report);

  auto log_failure = startup::open_log(tarnwick_core::version::VERSION, TW_COMMIT);

  std::expected<fs::path, std::string> state_file;
  if (auto path = tarnwick_core::store::default_path()) state_file = *path;
  else state_file = std::unexpected(path.error().text());
  auto instance = startup::check_single_instance(state_file, getpid());
  if (instance.exit_now) return 0;

  auto notice = startup::join_notice({path_notice, log_failure, instance.failure});

  // The user's own language choice wins over the system's from here on.
  auto saved = startup::load_saved_state();
  if (saved.spanish) text_rule::set_spanish(*saved.spanish);
  else set_language_from_system();
  const char* chosen = !saved.spanish ? "none" : *saved.spanish ? "es" : "en";
  app_log::info(fmt::format("Localizations: {} (override: {})",
                            quoted_list(preferred_languages::preferred_languages()), chosen));

  notify::install();

  app::Launch launch;
  launch.missing_tools = path.report.missing;
  if (notice) launch.notices.push_back(*notice);
  return app::run(std::move(launch));
}

}  // namespace tarnwick::app_main
