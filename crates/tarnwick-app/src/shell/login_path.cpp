/*
 * Asks a login shell for its PATH and looks tools up along it. The shell runs a printf that sets
 * the value between two markers, and the parser cuts it out of whatever else the shell printed. A
 * failed read becomes a ReadError of a certain kind, put into Spanish or English only when its
 * text is asked for. The tool lookup is separate and works on any PATH text.
 */
#include <tarnwick_app/shell/login_path.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <tarnwick_core/host/host.hpp>
#include <platform/environment.hpp>
#include <platform/process.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick::login_path {

namespace {

using Kind = ReadError::Kind;

// The factories below start here and fill just the fields that their kind's text uses.
ReadError make(Kind kind) {
  ReadError e;
  e.kind = kind;
  return e;
}

}  // namespace

ReadError ReadError::start_failure(std::string shell, std::string error) {
  ReadError e = make(Kind::StartFailure);
  e.shell = std::move(shell);
  e.error = std::move(error);
  return e;
}
ReadError ReadError::failed(uint64_t stderr_bytes) {
  ReadError e = make(Kind::Failed);
  e.bytes = stderr_bytes;
  return e;
}
ReadError ReadError::not_utf8() { return make(Kind::NotUtf8); }
ReadError ReadError::empty() { return make(Kind::Empty); }
ReadError ReadError::timed_out(uint64_t seconds) {
  ReadError e = make(Kind::TimedOut);
  e.seconds = seconds;
  return e;
}
ReadError ReadError::unexpected(uint64_t bytes) {
  ReadError e = make(Kind::Unexpected);
  e.bytes = bytes;
  return e;
}
ReadError ReadError::wsl_check(std::string error) {
  ReadError e = make(Kind::WslCheck);
  e.error = std::move(error);
  return e;
}

std::string ReadError::text() const { return text(platform::lang::spanish()); }

// The format is picked at run time, which fmt accepts only through fmt::runtime. Both languages of
// a message therefore need matching placeholders in the same order, which the compiler does not
// check.
std::string ReadError::text(bool spanish) const {
  switch (kind) {
    case Kind::StartFailure:
      return fmt::format(fmt::runtime(spanish ? "no se pudo ejecutar {}: {}" : "could not run {}: {}"), shell, error);
    case Kind::Failed:
      return fmt::format(fmt::runtime(spanish ? "el shell de login falló (stderr de {} bytes)"
                                 : "the login shell failed (stderr of {} bytes)"),
                         bytes);
    case Kind::NotUtf8: return spanish ? "el PATH no es UTF-8" : "the PATH is not UTF-8";
    case Kind::Empty:
      return spanish ? "el shell de login devolvió un PATH vacío" : "the login shell returned an empty PATH";
    case Kind::TimedOut:
      return fmt::format(fmt::runtime(spanish ? "el shell de login no terminó en {} s" : "the login shell did not end in {} s"),
                         seconds);
    case Kind::Unexpected:
      return fmt::format(fmt::runtime(spanish ? "el shell de login devolvió texto inesperado ({} bytes)"
                                 : "the login shell returned unexpected text ({} bytes)"),
                         bytes);
    case Kind::WslCheck:
      return fmt::format(fmt::runtime(spanish ? "falló la revisión de las herramientas dentro de WSL: {}"
                                 : "the check of the tools inside WSL failed: {}"),
                         error);
  }
  return {};
}

// The markers stand unquoted in the command, so they must hold nothing the shell would split or
// expand; PATH is quoted and stays one argument, spaces included.
std::string probe_command() {
  return fmt::format("printf '%s%s%s' {} \"$PATH\" {}", START_MARKER, END_MARKER);
}

// Searching for the last start marker skips what start-up scripts printed before it. With S and E
// for the markers, "hello S/usr/bin:/binE" gives "/usr/bin:/bin". The byte count in an error is
// that of the whole output when a marker is absent, and of the value alone when it contains a line
// break.
std::expected<std::string, ReadError> parse_probe_output(std::string_view out) {
  if (!platform::utf8::valid(out)) return std::unexpected(ReadError::not_utf8());
  size_t start = out.rfind(START_MARKER);
  if (start == std::string_view::npos)
    return std::unexpected(ReadError::unexpected(out.size()));
  start += START_MARKER.size();
  size_t end = out.find(END_MARKER, start);
  if (end == std::string_view::npos)
    return std::unexpected(ReadError::unexpected(out.size()));
  std::string_view path = out.substr(start, end - start);
  if (path.empty()) return std::unexpected(ReadError::empty());
  if (path.find_first_of("\n\r") != std::string_view::npos)
    return std::unexpected(ReadError::unexpected(path.size()));
  return std::string(path);
}

std::expected<std::string, ReadError> read_login_path(const std::string& shell,
                                                      const std::vector<std::string>& flags,
                                                      std::chrono::milliseconds limit) {
  // The runner looks a bare name up on PATH and only says "not found"; check
  // a path ourselves so the user sees the system's reason.
  if (shell.find('/') != std::string::npos && access(shell.c_str(), X_OK) != 0)
    return std::unexpected(ReadError::start_failure(shell, std::strerror(errno)));

  platform::process::Command command;
  command.argv.push_back(shell);
  command.argv.insert(command.argv.end(), flags.begin(), flags.end());
  command.argv.push_back("-c");
  command.argv.push_back(probe_command());
  // Its own session: no controlling terminal for an interactive shell to
  // grab, and one process group that the limit kills as a whole, rc-file
  // children included.
  command.new_session = true;
  command.timeout = limit;
  command.max_output = 1u << 20;

  auto ran = platform::process::run(command);
  if (!ran) {
    const auto& e = ran.error();
    if (e.kind == platform::process::ErrorKind::TimedOut) {
      // Rounded up to whole seconds, so 1,500 ms reads as 2 s and a limit of 1 to 999 ms as 1 s,
      // not 0.
      uint64_t secs = static_cast<uint64_t>((limit.count() + 999) / 1000);
      return std::unexpected(ReadError::timed_out(secs));
    }
    std::string reason = e.kind == platform::process::ErrorKind::NotFound ? std::strerror(ENOENT) : e.detail;
    return std::unexpected(ReadError::start_failure(shell, reason));
  }
  // Only the size of standard error goes into the error, not its text.
  if (!ran->ok()) return std::unexpected(ReadError::failed(ran->err.size()));
  return parse_probe_output(ran->out);
}

// stat follows links, so a link to a program counts. One execute bit of owner, group or others is
// enough; whether this user may run it is not asked.
bool is_executable(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<std::string> missing_tools(std::string_view path_text, const std::vector<std::string>& names) {
  std::vector<std::string_view> dirs;
  // Empty entries are dropped: "/usr/bin::/bin" gives two directories, and an empty text none,
  // which makes every name missing.
  for (size_t start = 0; start <= path_text.size();) {
    size_t end = path_text.find(':', start);
    if (end == std::string_view::npos) end = path_text.size();
    if (end > start) dirs.push_back(path_text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> missing;
  for (const auto& name : names) {
    bool found = false;
    for (auto dir : dirs) {
      // Joining with an absolute name gives the name itself.
      if (is_executable(std::filesystem::path(dir) / name)) {
        found = true;
        break;
      }
    }
    if (!found) missing.push_back(name);
  }
  return missing;
}

// Without an effective PATH the process's own is used if it is UTF-8; with neither, the text stays
// empty and the answer is false.
bool on_path(const std::string& name) {
  std::string text;
  if (auto effective = tarnwick_core::host::effective_path()) {
    text = *effective;
  } else if (auto path = platform::environment::get("PATH"); path && platform::utf8::valid(*path)) {
    text = *path;
  }
  return missing_tools(text, {name}).empty();
}

}  // namespace tarnwick::login_path
