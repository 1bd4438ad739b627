/*
 * Locates the `tarnwick` program that agents are to run and tells which of its modes can be used.
 * path() takes the environment's choice or the neighbour of the running program, then returns it
 * only after checking its encoding and that it can be run. The mode functions read one table, and
 * built() lets an entry in `overrides`, the only state kept here, win over it. offered() and
 * left_out() serve callers that must drop a mode and say so.
 */
#include <tarnwick_core/agent/agent_exe.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/environment.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::agent_exe {

namespace {

// The two `what` texts end the sentence "the agent gets no ...", so they are noun phrases without
// a full stop; the hook rows leave them empty.
struct ModeRow {
  Mode mode;
  std::string_view name;
  bool built;                ///< what `tarnwick <name>` does in this build
  std::string_view what_en;  ///< what the launch leaves out without it
  std::string_view what_es;
};

// row() and `overrides` are indexed by the number of the Mode, so the rows must stand in the order
// of the enum. A new row also needs its own -1 in `overrides`: an entry left out would start at 0,
// which built() reads as not built.
constexpr std::array<ModeRow, 4> MODES = {{
    {Mode::Hook, "hook", true, "", ""},
    {Mode::DangerHook, "danger-hook", true, "", ""},
    {Mode::Kb, "kb", true, "knowledge-base rule or `tarnwick kb` commands",
     "la regla de la base de conocimiento y sus órdenes `tarnwick kb`"},
    {Mode::Control, "control", true, "desktop control (MCP server `tarnwick-control`)",
     "el control del escritorio (servidor MCP `tarnwick-control`)"},
}};

// -1: as built; 0 or 1: a test's stand-in.
std::array<std::atomic<int>, MODES.size()> overrides = {-1, -1, -1, -1};

const ModeRow& row(Mode mode) { return MODES[static_cast<size_t>(mode)]; }

std::string beside_running_program() {
  char self[PATH_MAX];
  // readlink adds no ending NUL, so the string is built from the returned length.
  // "/opt/app/bin/gui" has its last "/" at 12; the first 13 characters are kept, giving
  // "/opt/app/bin/tarnwick".
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "tarnwick";
}

// Why `exe` cannot be started as a program; none when it can.
std::optional<std::string> cannot_run(const std::string& exe) {
  // The file type is tested before access() because a folder with search permission also passes
  // X_OK. Each strerror call directly follows the call that failed, before anything else can
  // change errno.
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return std::string(platform::lang::tr("not a file", "no es un archivo"));
  if (::access(exe.c_str(), X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> path() {
  std::string exe;
  // A non-empty override is final: when it cannot be run, the caller gets the error, not the
  // neighbouring program.
  if (auto over = platform::environment::non_empty(ENV)) exe = *over;
  else exe = beside_running_program();
  if (exe.empty())
    return std::unexpected(std::string(platform::lang::tr("the path of the running program is not available",
                                                  "la ruta del programa en marcha no está disponible")));
  // Checked before the file itself, so the later message and the returned path hold valid UTF-8;
  // this message shows a lossy copy instead.
  if (!platform::utf8::valid(exe))
    return std::unexpected(fmt::format(fmt::runtime(platform::lang::tr("the agent program's path is not UTF-8: {}",
                                                               "la ruta del programa para agentes no es UTF-8: {}")),
                                       platform::utf8::lossy(exe)));
  if (auto why = cannot_run(exe))
    return std::unexpected(fmt::format(
        fmt::runtime(platform::lang::tr("the agent program {} cannot be run ({}); build it beside Tarnwick or set TARNWICK_EXE",
                                "no se puede ejecutar el programa para agentes {} ({}); compílalo junto a Tarnwick o "
                                "define TARNWICK_EXE")),
        exe, *why));
  return exe;
}

std::string_view mode_name(Mode mode) { return row(mode).name; }

bool built(Mode mode) {
  // A negative entry defers to the table; otherwise 1 means built and 0 not built.
  int over = overrides[static_cast<size_t>(mode)].load();
  return over < 0 ? row(mode).built : over == 1;
}

// The change holds for the whole process until a call with no value puts -1 back.
void set_built_for_tests(Mode mode, std::optional<bool> is_built) {
  overrides[static_cast<size_t>(mode)] = is_built ? int(*is_built) : -1;
}

std::string not_built_log(Mode mode) {
  return fmt::format("`tarnwick {}` is not available in this build: the agent gets no {}", row(mode).name,
                     row(mode).what_en);
}

std::string not_built_notice(Mode mode) {
  // The sentence and the noun phrase are both picked by language when called, unlike the log line,
  // which stays English. fmt::runtime is needed because the format text is not a compile-time
  // constant.
  return fmt::format(fmt::runtime(platform::lang::tr("`tarnwick {}` is not available in this build: the agent gets no {}.",
                                             "`tarnwick {}` no está disponible en esta versión: el agente no recibe {}.")),
                     row(mode).name, lang::spanish() ? row(mode).what_es : row(mode).what_en);
}

std::string left_out(Mode mode) {
  (void)applog::log(applog::Level::Warn, not_built_log(mode));
  // The result of logging is dropped above, so the user's notice is returned even if the log
  // cannot be written.
  return not_built_notice(mode);
}

// Works on its own copy and can only switch desktop control off; a choice that was off stays off.
control::ControlSet offered(control::ControlSet chosen) {
  if (!built(Mode::Control)) chosen.desktop = false;
  return chosen;
}

}  // namespace tarnwick_core::agent_exe
