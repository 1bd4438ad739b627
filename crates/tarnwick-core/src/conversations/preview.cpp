/*
 * Lists the TCP ports on which processes further down a tmux pane's process tree are listening.
 * read_preview runs the steps in order: pane_pid asks tmux for the root process, parse_ps turns
 * one process snapshot into parent links, and the listening sockets come from lsof or, when that
 * is not installed, from proc_listeners. preview_ports then joins sockets and tree by process id.
 * The parsers are strict: one unexpected line fails the whole reading, and the first error is
 * passed up as a PreviewError.
 */
#include <tarnwick_core/conversations/preview.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/json/quoted.hpp>

namespace tarnwick_core::preview {

namespace {

namespace fs = std::filesystem;
using platform::lang::tr;
using K = PreviewError::Kind;

// Reads a whole decimal number or nothing. A value too large for N is refused, not cut:
// "4294967296" gives nothing for a 32-bit type.
template <typename N>
std::optional<N> number(std::string_view digits) {
  // The empty case needs its own test, since all_of is true for an empty range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  N value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Keeps the line as it came; text() quotes it when the message is built.
PreviewError bad_line(std::string_view tool, std::string_view line) {
  PreviewError e;
  e.kind = K::BadLine;
  e.tool = std::string(tool);
  e.detail = std::string(line);
  return e;
}

// The lines of a text; a last line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line feed `end` is npos and substr takes all that is left. "a\n\nb\n" gives "a",
    // "" and "b": inner empty lines are kept. The views point into `text`, which must outlive
    // them.
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The words of a line, split at blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    // Runs of blanks count as one separator, so padded columns give no empty fields. Carriage
    // returns count as blanks too.
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t\r");
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return fields;
}

// A socket table's address "0100007F:1F90" as lsof writes it ("127.0.0.1",
// "[::1]", "*" for a wildcard) and its port.
std::optional<std::pair<std::string, std::uint16_t>> table_address(std::string_view field, bool v6) {
  // Worked through for "0100007F:1F90": the port 1F90 is 8080, and on a little-endian machine the
  // word 0100007F lies in memory as the bytes 7F 00 00 01, which inet_ntop writes as 127.0.0.1.
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view hex = field.substr(0, colon);
  std::uint32_t port = 0;
  auto [pend, pec] = std::from_chars(field.data() + colon + 1, field.data() + field.size(), port, 16);
  if (pec != std::errc() || pend != field.data() + field.size() || port > 65535) return std::nullopt;
  // Eight hex digits for IPv4, thirty-two for IPv6; the loop below relies on this length to stay
  // within `bytes`.
  if (hex.size() != (v6 ? 32u : 8u)) return std::nullopt;
  unsigned char bytes[16] = {};
  // Each 32-bit word is in the machine's order.
  for (std::size_t word = 0; word < hex.size() / 8; ++word) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(hex.data() + word * 8, hex.data() + word * 8 + 8, value, 16);
    if (ec != std::errc() || end != hex.data() + word * 8 + 8) return std::nullopt;
    std::memcpy(bytes + word * 4, &value, 4);
  }
  if (std::all_of(bytes, bytes + (v6 ? 16 : 4), [](unsigned char b) { return b == 0; }))
    return std::pair{std::string("*"), std::uint16_t(port)};
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text)) return std::nullopt;
  return std::pair{v6 ? fmt::format("[{}]", text) : std::string(text), std::uint16_t(port)};
}

}  // namespace

// The format strings are chosen by language at run time, so they go through fmt::runtime. Both
// languages of a message must take the same arguments in the same order.
std::string PreviewError::text() const {
  switch (kind) {
    case K::Tmux: return tmux.text();
    case K::BadPanePid:
      return fmt::format(fmt::runtime(tr("tmux gave no process of the pane: {}", "tmux no dio el proceso del panel: {}")),
                         quoted::debug(detail));
    case K::ToolMissing: return fmt::format(fmt::runtime(tr("{} is not in PATH", "{} no está en PATH")), tool);
    case K::ToolStart:
      return fmt::format(fmt::runtime(tr("could not run {}: {}", "no se pudo ejecutar {}: {}")), tool, detail);
    case K::ToolFailed:
      return fmt::format(fmt::runtime(tr("{} failed ({}): {}", "{} falló ({}): {}")), tool, status, stderr);
    case K::BadLine:
      return fmt::format(fmt::runtime(tr("unexpected line of {}: {}", "línea inesperada de {}: {}")), tool,
                         quoted::debug(detail));
  }
  return {};
}

// An error here means that the tool did not run at all. A tool that ran and ended with a non-zero
// code is a normal result, and the caller decides what that code means.
std::expected<ToolRun, PreviewError> run_tool(std::string_view tool, const std::vector<std::string>& args) {
  host::Command command = host::command(tool);
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto run = platform::process::run(command);
  if (!run) {
    PreviewError e;
    e.kind = run.error().kind == platform::process::ErrorKind::NotFound ? K::ToolMissing : K::ToolStart;
    e.tool = std::string(tool);
    e.detail = run.error().detail;
    return std::unexpected(std::move(e));
  }
  // A process ended by a signal gets the code -1, so a test for code 0 also catches it; the flag
  // lets failed() tell the two cases apart.
  return ToolRun{run->signal == 0 ? run->exit_code : -1, run->signal != 0, std::move(run->out), std::move(run->err)};
}

PreviewError failed(std::string_view tool, const ToolRun& run) {
  PreviewError e;
  e.kind = K::ToolFailed;
  e.tool = std::string(tool);
  e.status = run.signalled ? std::string("signal") : std::to_string(run.code);
  e.stderr = std::string(platform::text::trim(platform::utf8::lossy(run.err)));
  return e;
}

// In the target, "=" asks tmux for an exact session name instead of a prefix match, and the colon
// ends the session part, so the session's current window and pane are meant.
std::expected<std::uint32_t, PreviewError> pane_pid(std::string_view tmux_name) {
  const std::vector<std::string> words = {"display-message", "-p", "-t", fmt::format("={}:", tmux_name),
                                          "#{pane_pid}"};
  auto run = tmux::run(tmux::server_for(tmux_name), words);
  if (!run) return std::unexpected(PreviewError{.kind = K::Tmux, .tmux = run.error()});
  if (!run->ok()) return std::unexpected(PreviewError{.kind = K::Tmux, .tmux = tmux::failed(words, *run)});
  std::string out = platform::utf8::lossy(run->out);
  std::string_view digits = out;
  // Only the one line feed that ends the answer is removed; any other stray character makes the
  // number fail.
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  auto pid = number<std::uint32_t>(digits);
  // Zero is refused as well, since it names no process a pane could run. The error carries the
  // output with its line feed, as received.
  if (!pid || *pid == 0) return std::unexpected(PreviewError{.kind = K::BadPanePid, .detail = out});
  return *pid;
}

// Expects exactly two numbers on each line, as the "pid=,ppid=" columns without headings give
// them. A blank line has no fields and therefore fails.
std::expected<std::vector<ProcessRow>, PreviewError> parse_ps(std::string_view text) {
  std::vector<ProcessRow> rows;
  for (std::string_view line : lines_of(text)) {
    const std::vector<std::string_view> fields = fields_of(line);
    auto pid = fields.size() == 2 ? number<std::uint32_t>(fields[0]) : std::nullopt;
    auto ppid = fields.size() == 2 ? number<std::uint32_t>(fields[1]) : std::nullopt;
    if (!pid || !ppid) return std::unexpected(bad_line("ps", line));
    rows.push_back({*pid, *ppid});
  }
  return rows;
}

std::expected<std::vector<Listener>, PreviewError> parse_listeners(std::string_view text) {
  std::vector<Listener> listeners;
  // Stays empty until the first process line; a name or descriptor line before that has no owner
  // and is an error.
  std::optional<std::uint32_t> current;
  for (std::string_view line : lines_of(text)) {
    const char tag = line.empty() ? '\0' : line.front();
    const std::string_view rest = line.empty() ? line : line.substr(1);
    if (tag == 'p') {
      current = number<std::uint32_t>(rest);
      if (!current) return std::unexpected(bad_line("lsof", line));
    } else if (tag == 'f' && current) {
      continue;
    } else if (tag == 'n' && current) {
      // The last colon, because an IPv6 address such as "[::1]:3000" has colons of its own.
      const std::size_t colon = rest.rfind(':');
      if (colon == std::string_view::npos) return std::unexpected(bad_line("lsof", line));
      const std::string_view address = rest.substr(0, colon);
      auto port = number<std::uint32_t>(rest.substr(colon + 1));
      // An arrow marks a connection between two ends, which is not a listening address.
      if (!port || *port > 65535 || address.empty() || address.find("->") != std::string_view::npos)
        return std::unexpected(bad_line("lsof", line));
      listeners.push_back({std::string(address), *current, std::uint16_t(*port)});
    } else {
      return std::unexpected(bad_line("lsof", line));
    }
  }
  return listeners;
}

// Follows the parent links with a stack, however deep they go. With 20 under 10 and 30 under 20,
// root 10 gives 20 and 30. A process goes on the stack only when first found, so a loop in the
// rows cannot keep the search running. The root is left out, and the set gives the ascending order
// that preview_ports needs.
std::vector<std::uint32_t> descendants(std::uint32_t root, const std::vector<ProcessRow>& rows) {
  std::set<std::uint32_t> found;
  std::vector<std::uint32_t> stack = {root};
  while (!stack.empty()) {
    const std::uint32_t parent = stack.back();
    stack.pop_back();
    for (const ProcessRow& row : rows) {
      if (row.ppid == parent && row.pid != root && found.insert(row.pid).second) stack.push_back(row.pid);
    }
  }
  return {found.begin(), found.end()};
}

// One level only, in ascending order like descendants.
std::vector<std::uint32_t> children(std::uint32_t root, const std::vector<ProcessRow>& rows) {
  std::set<std::uint32_t> found;
  for (const ProcessRow& row : rows)
    if (row.ppid == root && row.pid != root) found.insert(row.pid);
  return {found.begin(), found.end()};
}

// Both id lists must be sorted, since they are searched by halves. If pane process 10 has child
// 20, which has child 30, then `below` is 20 and 30 and `direct` is 20: sockets of 30 stay, those
// of 20 and of unrelated processes go.
std::vector<Listener> preview_ports(std::vector<Listener> listeners, const std::vector<std::uint32_t>& below,
                                    const std::vector<std::uint32_t>& direct) {
  std::erase_if(listeners, [&](const Listener& l) {
    return !std::binary_search(below.begin(), below.end(), l.pid) ||
           std::binary_search(direct.begin(), direct.end(), l.pid);
  });
  std::sort(listeners.begin(), listeners.end(), [](const Listener& a, const Listener& b) {
    return std::tie(a.port, a.address, a.pid) < std::tie(b.port, b.address, b.pid);
  });
  // unique removes only neighbours, so it depends on the sort before it. Repeats arise when one
  // process holds the same socket through several descriptors.
  listeners.erase(std::unique(listeners.begin(), listeners.end()), listeners.end());
  return listeners;
}

// Works in two steps, because the socket tables name no process: first listening sockets are
// gathered by inode, then each process's descriptors are matched against those inodes.
std::vector<Listener> proc_listeners(const fs::path& proc) {
  // Listening sockets by inode, from both tables ("0A" is the listening state).
  std::map<std::uint64_t, std::pair<std::string, std::uint16_t>> by_inode;
  for (const auto& [table, v6] : {std::pair{"tcp", false}, std::pair{"tcp6", true}}) {
    std::ifstream in(proc / "net" / table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      const std::vector<std::string_view> fields = fields_of(line);
      // Fields 1, 3 and 9 are the local address, the state and the inode, hence at least ten
      // fields. Unlike the lsof parser, lines that do not fit are skipped.
      if (fields.size() < 10 || fields[3] != "0A") continue;
      auto address = table_address(fields[1], v6);
      auto inode = number<std::uint64_t>(fields[9]);
      if (address && inode && *inode != 0) by_inode.emplace(*inode, std::move(*address));
    }
  }
  std::vector<Listener> listeners;
  // Without listening sockets there is nothing to match, which saves the walk over all processes.
  if (by_inode.empty()) return listeners;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc, ec)) {
    // Process folders have purely numeric names; everything else under `proc` is passed over.
    auto pid = number<std::uint32_t>(entry.path().filename().string());
    if (!pid) continue;
    // With an error code the iterator is simply empty when the folder cannot be opened, so a
    // process that has ended or belongs to another user adds nothing and does not stop the walk.
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fd.path(), link_ec).string();
      if (link_ec || !target.starts_with("socket:[") || !target.ends_with(']')) continue;
      // "socket:[12345]" has 14 characters: 8 before the number and 1 after it, so 14 - 9 = 5
      // digits are taken.
      auto inode = number<std::uint64_t>(std::string_view(target).substr(8, target.size() - 9));
      auto it = inode ? by_inode.find(*inode) : by_inode.end();
      // A socket shared by several processes, as after a fork, gives one entry for each of them.
      if (it != by_inode.end()) listeners.push_back({it->second.first, *pid, it->second.second});
    }
  }
  return listeners;
}

// Shape: the pane, the process snapshot, the sockets (lsof, or the system's
// tables without it), then the ports of the processes below the pane.
std::expected<std::vector<Listener>, PreviewError> read_preview(std::string_view tmux_name) {
  auto root = pane_pid(tmux_name);
  if (!root) return std::unexpected(root.error());
  auto ps = run_tool("ps", {"-A", "-o", "pid=,ppid="});
  if (!ps) return std::unexpected(ps.error());
  // Also true for a run ended by a signal, whose code is -1.
  if (ps->code != 0) return std::unexpected(failed("ps", *ps));
  auto rows = parse_ps(platform::utf8::lossy(ps->out));
  if (!rows) return std::unexpected(rows.error());
  std::vector<Listener> listeners;
  // Exit code 1 with nothing on either output is how lsof says that no socket matched, so it
  // leaves the list empty; with any output, code 1 is a failure. Only a missing lsof leads to the
  // socket tables: one that cannot be started is an error.
  auto lsof = run_tool("lsof", {"-nP", "-iTCP", "-sTCP:LISTEN", "-Fpn"});
  if (!lsof && lsof.error().kind == K::ToolMissing) {
    listeners = proc_listeners("/proc");
  } else if (!lsof) {
    return std::unexpected(lsof.error());
  } else if (lsof->code == 0) {
    auto parsed = parse_listeners(platform::utf8::lossy(lsof->out));
    if (!parsed) return std::unexpected(parsed.error());
    listeners = std::move(*parsed);
  } else if (!(lsof->code == 1 && lsof->out.empty() && platform::text::trim(lsof->err).empty())) {
    return std::unexpected(failed("lsof", *lsof));
  }
  // The processes were read before the sockets, so a process started in between is not in `rows`
  // and its ports are left out of this reading.
  return preview_ports(std::move(listeners), descendants(*root, *rows), children(*root, *rows));
}

}  // namespace tarnwick_core::preview
