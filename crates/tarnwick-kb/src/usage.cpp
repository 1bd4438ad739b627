/*
 * Stores uses as JSON lines in usage.jsonl and tallies them again. On the way out, append formats
 * a use with line_of and writes it; on the way back, counts loads the whole file, splits it at
 * line feeds and has read_line decode each piece. Both directions share COMMAND_NAMES, but line_of
 * spells the field names out itself, so they must be kept equal to USE_FIELDS.
 */
#include <tarnwick_kb/usage.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_kb::usage {

namespace json = tarnwick_core::json;

namespace {

// Must stay in the order of UseCommand, because line_of uses the enum value as the index: Map is 2
// and gives "map".
constexpr std::array<std::string_view, 6> COMMAND_NAMES{"summary", "query", "map", "docs", "history", "remember"};
constexpr std::array<std::string_view, 3> USE_FIELDS{"at", "command", "session"};
constexpr json::StructShape USE{"Use", USE_FIELDS, 0b011, 2};

// Reads errno, so it must run before any other call that could change it; the error paths below
// therefore build the error first and close the descriptor afterwards.
auto os_error(std::string_view what, const std::filesystem::path& p) -> UsageError {
  return {fmt::format("{} {}: {}", what, p.string(), std::error_code(errno, std::system_category()).message())};
}

auto read_line(std::string_view line) -> std::optional<Use> {
  json::Reader r(line);
  if (r.peek() != json::Kind::Object) return std::nullopt;
  Use u;
  json::read_struct(r, USE, [&](std::size_t i) {
    switch (i) {
      case 0: u.at = r.read_i64(); break;
      case 1: u.command = json::read_enum<UseCommand>(r, COMMAND_NAMES, "UseCommand"); break;
      case 2: u.session = json::read_optional(r, [](json::Reader& rr) { return rr.read_string(); }); break;
    }
  });
  r.finish();
  if (!r.ok()) return std::nullopt;
  return u;
}

}  // namespace

auto line_of(const Use& use) -> std::string {
  // Doubled braces are fmt's escape for a literal one. A map use at 5 without a session becomes
  // {"at":5,"command":"map","session":null}.
  std::string out = fmt::format("{{\"at\":{},\"command\":\"{}\",\"session\":", use.at,
                                COMMAND_NAMES[std::size_t(use.command)]);
  if (use.session) json::append_quoted(out, *use.session);
  else out += "null";
  out += "}\n";
  return out;
}

auto append(const std::filesystem::path& dir, const Use& use) -> std::expected<void, UsageError> {
  std::string line = line_of(use);
  auto file = dir / "usage.jsonl";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error("could not open", file));
  (void)::fchmod(fd, 0600);  // a file an older version made readable to others
  ssize_t n;
  // An interrupted write that returns -1 has written nothing, so repeating it cannot duplicate the
  // line.
  do n = ::write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    auto e = os_error("could not write", file);
    ::close(fd);
    return std::unexpected(e);
  }
  ::close(fd);
  // A short write is reported and not continued, as a second write could land behind another
  // process's line.
  if (std::size_t(n) != line.size())
    return std::unexpected(UsageError{fmt::format("wrote {} of {} bytes of the usage line", n, line.size())});
  return {};
}

auto counts(const std::filesystem::path& dir) -> std::expected<UsageCounts, UsageError> {
  auto file = dir / "usage.jsonl";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return UsageCounts{};
    return std::unexpected(os_error("could not read", file));
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto e = os_error("could not read", file);
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  ::close(fd);
  if (!platform::utf8::valid(text))
    return std::unexpected(UsageError{fmt::format("{} is not valid UTF-8 text", file.string())});
  UsageCounts c;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack a line feed. Without this case npos + 1 would wrap to 0, rest would
    // stay the same and the loop would never end.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    auto u = read_line(line);
    if (!u) continue;
    ++c.total;
    // A use without a session counts in the total alone, so the sessions may add up to less than
    // it.
    if (u->session) ++c.by_session[*u->session];
  }
  return c;
}

}  // namespace tarnwick_kb::usage
