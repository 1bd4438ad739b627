/*
 * Reads what an agent logged about its shell commands and turns it into a listing of limited
 * length, newest first. For Claude Code, list_claude parses the session transcript and the recent
 * subagent transcripts with parse_claude_entries, which pairs calls with results by id. It sorts
 * the merged entries, fills in background tasks from their output files, and moves live commands
 * to the front before cutting the list. For Codex, parse_codex hands completed items to
 * codex_command, and list_codex walks the result backwards. The state that outlives a call is the
 * set of refused paths in refused_once, guarded by a mutex.
 */
#include <tarnwick_core/metrics/commands.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <platform/rfc3339.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/subagents.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::metrics::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// How long a running command without an end mark still counts as live.
constexpr std::chrono::seconds LIVE_FOR{660};
// How far back the subagent transcripts read for commands go.
constexpr std::chrono::seconds SUBAGENT_WINDOW{3600};

// UTF-8 bytes of the form 10xxxxxx, which follow the first byte of a character. Both cutting
// functions skip them so that a kept tail does not begin inside a character.
bool continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// One line as JSON; nesting too deep to handle safely counts as not JSON.
json parse_line(std::string_view line) {
  if (tarnwick_core::json::too_deep(line)) return json(json::value_t::discarded);
  // With exceptions switched off, a syntax error comes back as a discarded value, the same sign as
  // for too deep nesting, so callers need one check.
  return json::parse(line, nullptr, false);
}

// The lines of a JSONL text, "\r" before each end dropped, trimmed, empty ones left out.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
  pane_lines::for_each(text, [&](std::string_view line) {
    line = agent_text::trim(line);
    // Blank lines are dropped here, before parsing, so they do not raise the callers' skipped
    // counts.
    if (!line.empty()) visit(line);
  });
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// A Bash tool call as a command still without result.
std::optional<AgentCommand> bash_use(const json& item) {
  const std::string* type = string_at(item, "type");
  const std::string* name = string_at(item, "name");
  if (!type || *type != "tool_use" || !name || *name != "Bash") return std::nullopt;
  const std::string* id = string_at(item, "id");
  const json* input = member(item, "input");
  const std::string* command = input ? string_at(*input, "command") : nullptr;
  if (!id || !command) return std::nullopt;
  AgentCommand c{.id = *id, .command = *command};
  if (const std::string* description = string_at(*input, "description")) c.description = *description;
  // A flag that is not a boolean is ignored and leaves the command in the foreground.
  if (const json* background = member(*input, "run_in_background"); background && background->is_boolean()) {
    c.background = background->get<bool>();
  }
  return c;
}

std::string text_of(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// What a tool result says of its call.
void apply_result(ClaudeEntry& entry, const json& item, const json* result) {
  AgentCommand& c = entry.command;
  std::string output;
  // An error flag outranks the structured result: the call is Failed even when `result` names a
  // background task. The output then comes from the item's own content, either one string or its
  // text parts joined by newlines; parts of another type are left out.
  if (const json* error = member(item, "is_error"); error && error->is_boolean() && error->get<bool>()) {
    c.status = {StatusKind::Failed};
    const json* content = member(item, "content");
    if (content && content->is_string()) {
      output = content->get<std::string>();
    } else if (content && content->is_array()) {
      bool first = true;
      for (const json& part : *content) {
        const std::string* kind = string_at(part, "type");
        const std::string* text = string_at(part, "text");
        if (!kind || *kind != "text" || !text) continue;
        if (!first) output += "\n";
        output += *text;
        first = false;
      }
    }
  } else if (!result) {
    // Without an error flag or a structured result, the call is known to have ended but its output
    // is not, so the output stays empty.
    c.status = {StatusKind::Done};
  } else {
    const json* interrupted = member(*result, "interrupted");
    // Interruption is tested before the task id. A result that carries both is Interrupted and
    // sets no task id, so list_claude does not go looking for an output file.
    if (interrupted && interrupted->is_boolean() && interrupted->get<bool>()) {
      c.status = {StatusKind::Interrupted};
    } else if (const std::string* task = string_at(*result, "backgroundTaskId")) {
      c.background = true;
      // Running is provisional: list_claude uses the task id to replace it with what the output
      // file says.
      c.status = {StatusKind::Running};
      entry.task_id = *task;
    } else {
      c.status = {StatusKind::Done};
    }
    const std::string out = text_of(member(*result, "stdout"));
    const std::string err = text_of(member(*result, "stderr"));
    output = !out.empty() && !err.empty() ? out + "\n" + err : !out.empty() ? out : err;
  }
  Tail kept = cap(output);
  c.output = std::move(kept.text);
  c.truncated = kept.truncated;
}

std::optional<std::chrono::system_clock::time_point> modified_time(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The clock's tick may be coarser than a nanosecond, so the sum has to be cast to the clock's
  // own duration.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A task id names one file in the tasks folder, never a path.
bool plain_name(std::string_view id) {
  // The NUL test matters because the path reaches open() as a C string: an id ending in NUL would
  // cut off the ".output" added after it and name another file.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

}  // namespace

// Makes one pass, with `at` mapping a call id to its index in `entries`; indexes stay valid while
// the vector grows, where pointers would not. A result is therefore matched only to a call on an
// earlier line, and a call without a result keeps the default status Running. Valid JSON of
// another shape is passed over without being counted as skipped.
std::pair<std::vector<ClaudeEntry>, std::uint64_t> parse_claude_entries(std::string_view transcript, bool keep_sidechain) {
  std::vector<ClaudeEntry> entries;
  std::unordered_map<std::string, std::size_t> at;
  std::uint64_t skipped = 0;
  for_each_line(transcript, [&](std::string_view line) {
    json value = parse_line(line);
    if (value.is_discarded()) {
      ++skipped;
      return;
    }
    if (!value.is_object()) return;
    if (const json* side = member(value, "isSidechain"); !keep_sidechain && side && side->is_boolean() && side->get<bool>()) {
      return;
    }
    const std::string* type = string_at(value, "type");
    const json* message = member(value, "message");
    const json* content = message ? member(*message, "content") : nullptr;
    if (!type || !content || !content->is_array()) return;
    if (*type == "assistant") {
      const std::string* stamp = string_at(value, "timestamp");
      for (const json& item : *content) {
        auto command = bash_use(item);
        // The first call with an id wins. A repeated one is ignored, so the result still lands on
        // a single entry.
        if (!command || at.contains(command->id)) continue;
        at.emplace(command->id, entries.size());
        entries.push_back({std::move(*command), std::nullopt, stamp ? std::optional(*stamp) : std::nullopt});
      }
    } else if (*type == "user") {
      const json* result = member(value, "toolUseResult");
      for (const json& item : *content) {
        const std::string* kind = string_at(item, "type");
        const std::string* id = string_at(item, "tool_use_id");
        if (!kind || *kind != "tool_result" || !id) continue;
        auto known = at.find(*id);
        if (known == at.end()) continue;
        // The structured result belongs to the whole line, so all tool results on that line share
        // it. One that is not an object, such as a plain string, is passed as null.
        apply_result(entries[known->second], item, result && result->is_object() ? result : nullptr);
      }
    }
  });
  return {std::move(entries), skipped};
}

// For a text of 65540 bytes the cut is first set at byte 4. If that byte continues a character,
// the cut moves forward to the next character, so the kept text can be slightly shorter than
// OUTPUT_LIMIT.
Tail cap(std::string_view text) {
  if (text.size() <= OUTPUT_LIMIT) return {std::string(text), false};
  std::size_t start = text.size() - OUTPUT_LIMIT;
  while (start < text.size() && continuation(static_cast<unsigned char>(text[start]))) ++start;
  return {std::string(text.substr(start)), true};
}

namespace {

// Shared by read_tail and read_owned_tail. All checks are made on the open descriptor, so they
// apply to the very file that is then read, even if the path is replaced meanwhile.
std::expected<Tail, std::error_code> tail_of(const fs::path& path, std::size_t limit, bool owned_only) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. O_NOFOLLOW makes a link
  // as the last path component fail with ELOOP, which list_claude recognises; links in earlier
  // components are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (owned_only ? O_NOFOLLOW : 0));
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (owned_only && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()))
    return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool inside = limit < size;
  if (inside && ::lseek(fd, off_t(size - limit), SEEK_SET) < 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  std::string bytes;
  bytes.resize(std::min<std::uint64_t>(limit, size));
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted by a signal, hence the loop. If the
  // file shrank after fstat, read returns 0 and the text is cut to what arrived.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  bytes.resize(got);
  std::size_t start = 0;
  // A UTF-8 character has at most three continuation bytes, so three skips are enough for
  // well-formed text. A read from the start of the file skips none. This must happen before
  // `lossy`, which would otherwise see half a character.
  if (inside) {
    while (start < 3 && start < bytes.size() && continuation(static_cast<unsigned char>(bytes[start]))) ++start;
  }
  return Tail{platform::utf8::lossy(std::string_view(bytes).substr(start)), inside};
}

// Each refused path is logged once for the life of the process.
void refused_once(const fs::path& path, std::string_view why) {
  static std::mutex lock;
  static std::set<fs::path> seen;
  {
    // The lock covers just the set; it is released before the log is written, so a slow log does
    // not hold up other threads.
    std::lock_guard<std::mutex> guard(lock);
    if (!seen.insert(path).second) return;
  }
  (void)applog::log(applog::Level::Warn, fmt::format("Task output not read: {} {}", path.string(), why));
}

}  // namespace

std::expected<Tail, std::error_code> read_tail(const fs::path& path, std::size_t limit) { return tail_of(path, limit, false); }

std::expected<Tail, std::error_code> read_owned_tail(const fs::path& path, std::size_t limit) {
  return tail_of(path, limit, true);
}

bool private_folder(const fs::path& path) {
  struct stat st{};
  // lstat looks at a link itself, so a link to a folder fails the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Trailing newlines are ignored when looking for the end mark: "a\n[exited with code 2]\n" gives
// the output "a" and Exited with code 2. When the text is nothing but the mark, the output is
// empty. If the first line is to be dropped but there is no newline, the text is kept whole.
std::pair<std::string, CommandStatus> parse_task_output(std::string_view text, bool drop_first_line) {
  std::string_view body = text;
  if (drop_first_line) {
    if (const auto nl = body.find('\n'); nl != std::string_view::npos) body.remove_prefix(nl + 1);
  }
  std::string_view trimmed = body;
  while (trimmed.ends_with('\n')) trimmed.remove_suffix(1);
  const auto nl = trimmed.rfind('\n');
  const std::string_view last = nl == std::string_view::npos ? trimmed : trimmed.substr(nl + 1);
  const std::string_view head = nl == std::string_view::npos ? std::string_view() : trimmed.substr(0, nl);
  constexpr std::string_view EXIT = "[exited with code ";
  if (last.size() >= EXIT.size() + 1 && last.starts_with(EXIT) && last.ends_with(']')) {
    std::string_view number = last.substr(EXIT.size(), last.size() - EXIT.size() - 1);
    const bool negative = number.starts_with('-');
    if (negative || number.starts_with('+')) number.remove_prefix(1);
    std::uint64_t magnitude = 0;
    const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
      // The sign is taken off before parsing, so the bound depends on it: -2147483648 is accepted
      // while +2147483648 is not. A number out of range is no end mark, and the task counts as
      // Running.
      const std::uint64_t most = negative ? std::uint64_t(INT32_MAX) + 1 : std::uint64_t(INT32_MAX);
      if (error == std::errc() && end == number.data() + number.size() && magnitude <= most) {
        const std::int64_t code = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
        return {std::string(head), {StatusKind::Exited, std::int32_t(code)}};
      }
    }
  }
  if (last == "[killed]") return {std::string(head), {StatusKind::Interrupted}};
  // Returns `body` rather than `trimmed`, so a task without an end mark keeps its trailing
  // newlines.
  return {std::string(body), {StatusKind::Running}};
}

std::expected<CommandListing, MetricsError> list_claude(const fs::path& projects, const fs::path& tasks_root,
                                                        const fs::path& cwd, std::string_view session_id,
                                                        std::chrono::system_clock::time_point now) {
  // Failing to read the main transcript ends the listing, whereas an unreadable subagent
  // transcript below just adds one to `skipped`.
  auto text = read_text(claude::transcript_path_in(projects, cwd, session_id));
  if (!text) return std::unexpected(text.error());
  auto [entries, skipped] = parse_claude_entries(*text, false);
  if (auto recent = subagents::recent_transcripts(projects, cwd, session_id, now, SUBAGENT_WINDOW); !recent) {
    ++skipped;
  } else {
    for (const auto& [path, label] : *recent) {
      auto sub = read_tail(path, subagents::TAIL_LIMIT);
      if (!sub) {
        ++skipped;
        continue;
      }
      std::string_view whole = sub->text;
      if (sub->truncated) {  // the first line read is the end of a longer one
        const auto nl = whole.find('\n');
        // Without a newline the whole text is one cut line, so nothing of it is parsed.
        whole.remove_prefix(nl == std::string_view::npos ? whole.size() : nl + 1);
      }
      // Side chain lines are kept here, because the file itself belongs to a subagent.
      auto [found, bad] = parse_claude_entries(whole, true);
      skipped += bad;
      for (ClaudeEntry& entry : found) {
        entry.command.subagent = label;
        entries.push_back(std::move(entry));
      }
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const ClaudeEntry& a, const ClaudeEntry& b) {
    // Timestamps are compared as text. Entries without one sort first, so the reversal below puts
    // them last; it also places the later of two calls with equal timestamps first.
    if (a.timestamp.has_value() != b.timestamp.has_value()) return !a.timestamp.has_value();
    return a.timestamp && *a.timestamp < *b.timestamp;
  });
  std::reverse(entries.begin(), entries.end());
  const fs::path tasks = tasks_root / claude::cwd_folder(cwd) / std::string(session_id) / "tasks";
  std::optional<bool> root_private;  // looked at once, when a task needs it
  std::vector<std::pair<AgentCommand, bool>> rows;  // command, live
  rows.reserve(entries.size());
  for (ClaudeEntry& entry : entries) {
    std::optional<std::chrono::system_clock::time_point> time;
    if (entry.timestamp) time = platform::rfc3339::parse(*entry.timestamp);
    AgentCommand& c = entry.command;
    if (entry.task_id) {
      if (!plain_name(*entry.task_id)) {
        c.status = {StatusKind::NoOutput};
      } else {
        const fs::path output = tasks / (*entry.task_id + ".output");
        if (!root_private) root_private = private_folder(tasks_root);
        auto tail = *root_private ? read_owned_tail(output, OUTPUT_LIMIT)
                                  : std::expected<Tail, std::error_code>(std::unexpected(
                                        std::make_error_code(std::errc::operation_not_permitted)));
        // A tasks root that does not exist gives NoOutput without a log line; one that exists but
        // is not private is logged.
        if (!*root_private && fs::exists(tasks_root)) refused_once(tasks_root, "(not a private folder of this user)");
        if (!tail && (tail.error() == std::errc::operation_not_permitted || tail.error() == std::errc::too_many_symbolic_link_levels)) {
          if (*root_private) refused_once(output, "(not a regular file of this user)");
          c.status = {StatusKind::NoOutput};
        } else if (!tail && tail.error() == std::errc::no_such_file_or_directory) {
          c.status = {StatusKind::NoOutput};
        } else if (!tail) {
          // Any other error, such as a folder in the file's place, fails the whole listing instead
          // of this one command.
          return std::unexpected(MetricsError{MetricsErrorKind::Io, output, tail.error().message()});
        } else {
          auto [out, status] = parse_task_output(tail->text, tail->truncated);
          c.output = std::move(out);
          c.status = status;
          c.truncated = tail->truncated;
          // From here a background task's age counts from the last write to its output, not from
          // the call, so a long task that still writes stays live.
          time = modified_time(output);
        }
      }
    }
    // A Running command whose age is 659 seconds is live, at 660 seconds it is not. An unknown
    // time or one in the future counts as live. This has to be worked out before `c` is moved into
    // the row.
    const bool live = c.status.kind == StatusKind::Running && (!time || *time > now || now - *time < LIVE_FOR);
    rows.emplace_back(std::move(c), live);
  }
  // The sort is stable, so both groups stay newest first. Sorting before the cut lets an old live
  // command take a place ahead of newer finished ones.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second && !b.second; });
  CommandListing listing{.skipped = skipped};
  for (auto& [command, live] : rows) {
    if (listing.commands.size() == LIST_LIMIT) break;
    listing.commands.push_back(std::move(command));
  }
  return listing;
}

std::optional<AgentCommand> codex_command(const json& item) {
  const json* code = member(item, "exit_code");
  const std::string* id = string_at(item, "id");
  const json* argv = member(item, "command");
  if (!code || !code->is_number_integer() || !id || !argv || !argv->is_array()) return std::nullopt;
  std::int64_t exit = 0;
  if (code->is_number_unsigned()) {
    // Checked while still unsigned: 18446744073709551615 cast to a signed 64-bit number would
    // become -1 and pass the range test below.
    if (code->get<std::uint64_t>() > std::uint64_t(INT32_MAX)) return std::nullopt;
    exit = std::int64_t(code->get<std::uint64_t>());
  } else {
    exit = code->get<std::int64_t>();
  }
  if (exit < INT32_MIN || exit > INT32_MAX) return std::nullopt;
  std::vector<std::string> parts;
  for (const json& part : *argv) {
    if (!part.is_string()) return std::nullopt;
    parts.push_back(part.get<std::string>());
  }
  std::string command;
  // ["bash", "-lc", "ls -l"] is shown as "ls -l", while ["git", "status"] is joined to "git
  // status". The join adds no quotes, so the bounds of arguments with spaces are lost.
  if (parts.size() == 3 && parts[1] == "-lc") {
    command = parts[2];
  } else {
    for (std::size_t i = 0; i < parts.size(); ++i) command += (i ? " " : "") + parts[i];
  }
  Tail output = cap(text_of(member(item, "aggregated_output")));
  return AgentCommand{.id = *id,
                      .command = std::move(command),
                      .output = std::move(output.text),
                      .status = {StatusKind::Exited, std::int32_t(exit)},
                      .truncated = output.truncated};
}

std::pair<std::vector<AgentCommand>, std::uint64_t> parse_codex(std::string_view rollout) {
  std::vector<AgentCommand> out;
  std::uint64_t skipped = 0;
  for_each_line(rollout, [&](std::string_view line) {
    json value = parse_line(line);
    if (value.is_discarded()) {
      ++skipped;
      return;
    }
    const std::string* type = string_at(value, "type");
    const json* payload = member(value, "payload");
    const std::string* kind = payload ? string_at(*payload, "type") : nullptr;
    const json* item = payload ? member(*payload, "item") : nullptr;
    const std::string* item_type = item ? string_at(*item, "type") : nullptr;
    // Other events are normal in a rollout and are not counted; only a CommandExecution item that
    // codex_command rejects adds to `skipped`.
    if (!type || *type != "event_msg" || !kind || *kind != "item_completed" || !item_type ||
        *item_type != "CommandExecution") {
      return;
    }
    if (auto command = codex_command(*item)) out.push_back(std::move(*command));
    else ++skipped;
  });
  return {std::move(out), skipped};
}

std::expected<CommandListing, MetricsError> list_codex(const fs::path& sessions, std::string_view session_id) {
  auto rollout = codex::find_rollout(sessions, session_id);
  if (!rollout) return std::unexpected(rollout.error());
  auto text = read_text(*rollout);
  if (!text) return std::unexpected(text.error());
  auto [all, skipped] = parse_codex(*text);
  CommandListing listing{.skipped = skipped};
  // The rollout is in file order, so walking it backwards gives the newest first and stops at the
  // limit.
  for (auto it = all.rbegin(); it != all.rend() && listing.commands.size() < LIST_LIMIT; ++it) {
    listing.commands.push_back(std::move(*it));
  }
  return listing;
}

fs::path tasks_root(std::uint32_t uid) { return fs::path("/tmp") / ("claude-" + std::to_string(uid)); }

}  // namespace tarnwick_core::metrics::commands
