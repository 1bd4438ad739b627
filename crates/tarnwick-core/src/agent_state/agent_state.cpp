/*
 * Keeps the small per-session files through which agent hooks report their state, and builds the
 * shell commands that write them. The path functions fix where each file lies under a common
 * folder, and readers and command builders must agree on these places. A hook command writes a
 * token to a temporary file and moves it into place; read_state later turns the token back into a
 * state, with the file's modification time. Readers treat a missing file as no value and other I/O
 * failures as errors. write_atomic gives the program's own writes the same replace-in-one-step
 * behaviour.
 */
#include <tarnwick_core/agent_state/agent_state.hpp>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include <tarnwick_core/supervision/attention.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/agent/wsl.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::agent_state {

namespace {

struct TokenRow {
  AgentState state;
  std::string_view token;
};

// Used in both directions, by token and from_token, so each state and each word may appear only
// once. The words end up unquoted in shell commands and must stay plain.
constexpr std::array<TokenRow, 5> TOKENS = {{
    {AgentState::Busy, "busy"},
    {AgentState::Idle, "idle"},
    {AgentState::Permission, "permission"},
    {AgentState::Question, "question"},
    {AgentState::Error, "error"},
}};

// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

/// A file descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads from the current position to the end and leaves the descriptor open; the caller closes it
// and, as read_state does, may still query it.
std::expected<std::string, IoError> read_fd(int fd, const fs::path& path) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

IoError invalid_utf8(const fs::path& path) {
  return {IoKind::InvalidData, path.string() + ": stream did not contain valid UTF-8"};
}

// True for an empty text, so the caller checks the length first.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Groups of 8, 4, 4, 4 and 12 hex digits, which puts the hyphens at 8, 13, 18 and 23.
bool hyphenated_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The length picks the form: 32 bare digits, 38 with braces, 45 with the nine-character urn:uuid:
// prefix, otherwise the 36-character hyphenated form.
bool is_uuid(std::string_view s) {
  if (s.size() == 32) return is_hex(s);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return hyphenated_uuid(s.substr(1, 36));
  if (s.size() == 45 && s.starts_with("urn:uuid:")) return hyphenated_uuid(s.substr(9));
  return hyphenated_uuid(s);
}

}  // namespace

// Takes the error number as an argument so that callers can save errno before cleanup calls change
// it.
IoError io_error(const fs::path& path, int err) {
  IoKind kind = err == ENOENT    ? IoKind::NotFound
                : err == EACCES || err == EPERM ? IoKind::PermissionDenied
                                               : IoKind::Other;
  return {kind, path.string() + ": " + std::strerror(err)};
}

std::string_view token(AgentState state) {
  for (const TokenRow& row : TOKENS)
    if (row.state == state) return row.token;
  return {};
}

// Blanks around the word are ignored, but its case must match: "busy" with a newline is accepted,
// "Busy" is not.
std::optional<AgentState> from_token(std::string_view text) {
  text = trim(text);
  for (const TokenRow& row : TOKENS)
    if (row.token == text) return row.state;
  return std::nullopt;
}

fs::path hook_dir(const fs::path& state_dir) { return state_dir; }

// Gives the path as the agent's side sees it. Without a distro that is the path itself; with one
// it must translate, and a path that has no place there ends the process, so check that before
// calling.
std::string agent_path(const fs::path& path, const std::optional<std::string>& distro) {
  if (!distro) return platform::utf8::lossy(path.native());
  if (auto linux_path = wsl::to_linux(path.native(), *distro)) return *linux_path;
  std::fprintf(stderr, "agent_state: %s is not a path inside the WSL distro %s\n",
               path.c_str(), distro->c_str());
  std::abort();
}

fs::path token_path(const fs::path& dir, std::string_view id) {
  return dir / "agent-state" / std::string(id);
}
fs::path agent_session_path(const fs::path& dir, std::string_view id) {
  return dir / "agent-session" / std::string(id);
}
fs::path calls_file(const fs::path& token_file) {
  fs::path out = token_file;
  out += ".calls";
  return out;
}
fs::path calls_path(const fs::path& dir, std::string_view id) {
  return calls_file(token_path(dir, id));
}
fs::path settings_path(const fs::path& dir, std::string_view id) {
  return dir / "hooks" / (std::string(id) + ".json");
}
fs::path quota_file(const fs::path& dir) { return dir / "quota" / "claude.json"; }
fs::path quota_error_file(const fs::path& dir) { return dir / "quota" / "claude.error"; }
fs::path statusline_script(const fs::path& dir) { return dir / "quota" / "statusline.sh"; }

std::expected<std::string, IoError> read_file(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(io_error(path, errno));
  return read_fd(f.fd, path);
}

// Nothing means either no file or a word that from_token does not know; text that is not UTF-8 is
// an error.
std::expected<std::optional<std::pair<AgentState, Clock::time_point>>, IoError> read_state(
    const fs::path& dir, std::string_view id) {
  fs::path path = token_path(dir, id);
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(io_error(path, errno));
  }
  auto text = read_fd(f.fd, path);
  if (!text) return std::unexpected(text.error());
  if (!platform::utf8::valid(*text)) return std::unexpected(invalid_utf8(path));
  struct stat st {};
  // Asks the open descriptor, not the path. A hook may move a new file into place meanwhile, and
  // the time must belong to the text just read.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(io_error(path, errno));
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  Clock::time_point mtime{std::chrono::duration_cast<Clock::duration>(since)};
  auto state = from_token(*text);
  if (!state) return std::nullopt;
  return std::make_pair(*state, mtime);
}

// Stricter than read_state: content that does not parse is an InvalidData error, and only a
// missing file means no count.
std::expected<std::optional<uint32_t>, IoError> read_repeat_count(const fs::path& dir,
                                                                  std::string_view id) {
  fs::path path = calls_path(dir, id);
  auto text = read_file(path);
  if (!text) {
    if (text.error().kind == IoKind::NotFound) return std::nullopt;
    return std::unexpected(text.error());
  }
  if (!platform::utf8::valid(*text)) return std::unexpected(invalid_utf8(path));
  auto calls = attention::parse_calls(*text);
  if (!calls) return std::unexpected(IoError{IoKind::InvalidData, "unknown content " + quoted::debug(*text)});
  return calls->count;
}

std::expected<std::optional<std::string>, IoError> read_agent_session_id(const fs::path& dir,
                                                                         std::string_view id) {
  fs::path path = agent_session_path(dir, id);
  auto text = read_file(path);
  if (!text) {
    if (text.error().kind == IoKind::NotFound) return std::nullopt;
    return std::unexpected(text.error());
  }
  if (!platform::utf8::valid(*text)) return std::unexpected(invalid_utf8(path));
  auto json = nlohmann::json::parse(*text, nullptr, false);
  // Broken JSON, a missing or non-text session_id and an id that is not a UUID all give nothing,
  // not an error.
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto sid = json.find("session_id");
  if (sid == json.end() || !sid->is_string()) return std::nullopt;
  const auto& value = sid->get_ref<const std::string&>();
  if (!is_uuid(value)) return std::nullopt;
  return value;
}

std::string uuid4() {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues from got
  // until all 16 are there.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // No kernel randomness: fall back to something unique to this process and moment.
      auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      for (size_t i = got; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
      break;
    }
    got += static_cast<size_t>(n);
  }
  // Sets the version digit to 4 and, in the next line, the top two bits to binary 10, as a random
  // UUID requires. A byte of 0xFF becomes 0x4F here and 0xBF there.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10; at two digits per byte this gives the 8-4-4-4-12
    // form.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 0xF];
  }
  return out;
}

// Writes a temporary file and renames it over path, so a reader sees the old content or the new,
// not half of it. The parent folder must already exist.
std::expected<void, IoError> write_atomic(const fs::path& path, std::string_view bytes,
                                          std::optional<mode_t> mode) {
  // Same folder as the target, because rename cannot cross file systems. The process id and a UUID
  // keep parallel writers apart.
  fs::path tmp = path.parent_path() /
                 (platform::utf8::lossy(path.filename().native()) + "." + std::to_string(::getpid()) +
                  "." + uuid4());
  // Private unless asked otherwise: these files hold the commands and answers
  // of the user's agents.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(tmp, errno));
  // Removes the temporary file on failure. err is passed by value, since close and unlink may
  // change errno.
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(tmp, err));
  };
  // write may accept only part of the bytes, so done moves on by what was really written.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // Set before the rename, so the file never appears under its final name with the wrong mode.
  // Unlike the mode given to open, fchmod is not reduced by the umask.
  if (mode && ::fchmod(fd, *mode) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time after a failed close, so fail is told there
    // is none.
    fd = -1;
    return fail(errno);
  }
  fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved before unlink can overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io_error(path, err));
  }
  return {};
}

// Translates the path for the agent's side first and quotes it afterwards, so the quoting applies
// to what the shell really reads.
std::string hook_command_in(const fs::path& token_file, AgentState state,
                            const std::optional<std::string>& distro) {
  return token_command(platform::shell::quote(agent_path(token_file, distro)), token(state));
}

// path_word must already be quoted and text must be a single plain word, as both go in unchanged.
// The shell replaces $$ with its process id, so hooks running at once use different temporary
// files. The closing "|| true" makes the command succeed even when the write or the move fails.
std::string token_command(std::string_view path_word, std::string_view text) {
  std::string p(path_word);
  return "printf %s " + std::string(text) + " > " + p + ".$$ && mv -f " + p + ".$$ " + p + " || true";
}

// The text is an argument to %s, not the format itself, so percent signs and backslashes in it are
// printed as they are.
std::string rule_hook_command(std::string_view text) { return "printf %s " + platform::shell::quote(text); }

}  // namespace tarnwick_core::agent_state
