// Finding an agent's own conversation id: Codex rollout files, Antigravity's
// conversation list and transcripts, OpenCode's session listing, and a
// Cursor chat created before its launch. Detectors only read; the two
// listing programs run in their own process group with a time limit.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/json/json.hpp>
#include <platform/paths.hpp>
#include <tarnwick_core/agent/wsl.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/worker.hpp>

namespace tarnwick_core::agent {

namespace fs = std::filesystem;
using json = nlohmann::json;
using K = AgentErrorKind;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The fully resolved path, or the path unchanged when it cannot be resolved.
Path resolved(const Path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Gives the folder side of each comparison made with same_folder; agent_folder gives the other.
// Both must be called with the same `wsl`, or a Linux path would be held against a path of this
// system. When to_linux has no answer, the path goes on unchanged and then simply may match
// nothing.
Path prepare_folder(const Path& cwd, const std::optional<std::string>& wsl) {
  if (wsl) {
    if (auto linux_path = wsl::to_linux(cwd.native(), *wsl)) return Path(*linux_path);
    return cwd;
  }
  return resolved(cwd);
}

// Under WSL the text is taken as written, because fs::canonical would look the Linux path up in
// the local file system. Otherwise symlinks are resolved, as prepare_folder does, so two spellings
// of one folder compare equal.
Path agent_folder(std::string_view written, const std::optional<std::string>& wsl) {
  return wsl ? Path(written) : resolved(Path(written));
}

// Empty parts are dropped so that a trailing slash makes no difference: "/a/b/" splits into "/",
// "a", "b" and "", and then equals "/a/b".
std::vector<std::string> components(const Path& p) {
  std::vector<std::string> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part.native());
  return out;
}

bool same_folder(const Path& a, const Path& b) { return components(a) == components(b); }

// Compares byte for byte, so the ids in `exclude` must be written in the same form as the id being
// tested.
bool excluded(const std::vector<std::string>& exclude, std::string_view id) {
  return std::find(exclude.begin(), exclude.end(), id) != exclude.end();
}

// "<reason> at line L column C", from a parse error's byte offset.
std::string parse_message(const json::parse_error& e, std::string_view text) {
  std::string what = e.what();
  auto colon = what.find(": ");
  std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
  size_t line = 1, column = 0;
  for (size_t i = 0; i < std::min<size_t>(e.byte, text.size() + 1) && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", reason, line, std::max<size_t>(column, 1));
}

// The reason of a JSON failure other than a syntax error (a number too large
// for a double), without the library's "[json.exception…] " prefix.
std::string exception_message(const json::exception& e) {
  std::string what = e.what();
  auto close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

// The creation time, or the modification time when the creation time is unknown.
std::optional<Clock::time_point> birth_or_mtime(const Path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
  const statx_timestamp* t = nullptr;
  // A successful call does not mean the file system records creation times; the bit in `stx_mask`
  // tells whether the field was filled in. With neither bit set the result is none, and
  // find_codex_session passes the file over.
  if (sx.stx_mask & STATX_BTIME) t = &sx.stx_btime;
  else if (sx.stx_mask & STATX_MTIME) t = &sx.stx_mtime;
  if (!t) return std::nullopt;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t->tv_sec) +
                                                                        std::chrono::nanoseconds(t->tv_nsec)));
}

// The UTC day that lies 24 hours before `since`, as YYYY-MM-DD. The spare day keeps folders named
// after a local date that runs behind UTC. A `since` of 100000 seconds after the epoch becomes
// 13600 and gives "1970-01-01"; anything below 86400 is held at 0 and gives the same day.
std::string day_cutoff(Clock::time_point since) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count() - 86'400;
  if (secs < 0) secs = 0;
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(secs)));
  std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The exact length matters as much as the digits: only parts of fixed width make the text order in
// old_date_folder equal to the date order.
bool all_digits(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for a date folder (YYYY, YYYY/MM, YYYY/MM/DD) that sorts before the cutoff.
bool old_date_folder(const Path& rel, const std::string& cutoff) {
  auto parts = components(rel);
  // Anything that is not one to three parts deep is kept and searched, as is a folder whose name
  // is not a plain number of the right width.
  if (parts.empty() || parts.size() > 3) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!platform::utf8::valid(parts[i]) || !all_digits(parts[i], i == 0 ? 4 : 2)) return false;
  }
  std::string joined = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) joined += "-" + parts[i];
  // The cutoff is shortened to the same precision, 4, 7 or 10 characters. A year folder equal to
  // the cutoff's year is thus kept, since days after the cutoff may lie inside it; only a strictly
  // earlier year, month or day is skipped.
  return joined < cutoff.substr(0, joined.size());
}

// A rollout that passed the tests on name and time alone. `id` comes from the file name and must
// still agree with the id inside the file, which check_rollout compares; `time` is used for the
// order of trial.
struct Candidate {
  Path path;
  agent_text::Uuid id;
  Clock::time_point time;
};

// The rollouts below the sessions folder started at or after `since`, newest first.
std::expected<std::vector<Candidate>, AgentError> find_codex_session(const Path& root, Clock::time_point since) {
  std::error_code ec;
  fs::directory_iterator top(root, ec);
  if (ec) {
    // A missing sessions folder means that nothing has been written yet, so the answer is an empty
    // list and detect_codex_session_id goes on polling. Other errors on the root end the
    // detection, while errors further down only skip the entry concerned.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<Candidate>{};
    return std::unexpected(AgentError::io(platform::utf8::lossy(root.string()), ec.message()));
  }
  const std::string cutoff = day_cutoff(since);
  std::vector<fs::directory_entry> stack;
  for (auto it = top; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    stack.push_back(*it);
  }
  std::vector<Candidate> found;
  // The folder tree is walked with an explicit stack. The order in which entries come off it has
  // no meaning, because the result is sorted at the end.
  while (!stack.empty()) {
    auto entry = stack.back();
    stack.pop_back();
    // The status is that of the entry itself, not of a link's target. A symlink is neither a
    // directory nor a regular file here, so it is skipped and the walk cannot run in a circle.
    auto status = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      // Old date folders are dropped before they are opened, so a long history costs one name test
      // per old year, month or day.
      if (old_date_folder(entry.path().lexically_relative(root), cutoff)) continue;
      fs::directory_iterator dir(entry.path(), ec);
      if (ec) continue;
      for (auto it = dir; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        stack.push_back(*it);
      }
    } else if (fs::is_regular_file(status)) {
      // The name is tested first, so files that are not rollouts cost no statx call. A file
      // stamped exactly `since` counts.
      if (auto id = file_uuid(entry.path()))
        if (auto t = birth_or_mtime(entry.path()); t && *t >= since) found.push_back({entry.path(), *id, *t});
    }
  }
  // detect_codex_session_id takes the first candidate that passes check_rollout, so this order
  // makes the newest match win.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
  return found;
}

// Gives the conversation id when the rollout belongs to the session sought, else none. An
// unreadable file, a half-written first line and a real mismatch all give none, so a rollout still
// being written is simply tried again in the next round of polling.
std::optional<std::string> check_rollout(const Candidate& c, const Path& folder, const CodexLink& link,
                                         const std::vector<std::string>& exclude, const std::optional<std::string>& wsl) {
  std::ifstream in(c.path, std::ios::binary);
  std::string first;
  if (!in || !std::getline(in, first) || !platform::utf8::valid(first) || tarnwick_core::json::too_deep(first))
    return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object test.
  // That test has to come first, since `value` throws on anything but an object; the same holds
  // for `payload`.
  auto head = json::parse(first, nullptr, false);
  if (!head.is_object() || head.value("type", json()) != "session_meta" || !head.contains("payload")) return std::nullopt;
  const auto& payload = head["payload"];
  if (!payload.is_object()) return std::nullopt;
  auto cwd = payload.value("cwd", json());
  if (!cwd.is_string() || !same_folder(agent_folder(cwd.get<std::string>(), wsl), folder)) return std::nullopt;
  auto id = payload.value("id", json());
  // Ids are compared as parsed values, not as text. A text that does not parse gives an empty
  // optional, which equals no id.
  if (!id.is_string() || agent_text::parse_uuid(id.get<std::string>()) != c.id) return std::nullopt;
  // Only an object with a "subagent" key is turned away; a source given as plain text, or missing,
  // passes.
  if (auto src = payload.value("source", json()); src.is_object() && src.contains("subagent")) return std::nullopt;
  auto forked = payload.value("forked_from_id", json());
  // A fork must name its parent in exactly the text of the link. Any other session must have no
  // parent at all, and its marker must stand near the start; without the null test a fork that
  // carries the marker could be taken for the session it came from.
  if (link.kind == CodexLink::Kind::ForkOf) {
    if (!forked.is_string() || forked.get<std::string>() != link.text) return std::nullopt;
  } else {
    // `in` already stands behind the first line, so head_has_marker gets that line separately and
    // reads on from the second.
    if (!forked.is_null() || !head_has_marker(first, in, link.text)) return std::nullopt;
  }
  auto answer = agent_text::format_uuid(c.id);
  if (excluded(exclude, answer)) return std::nullopt;
  return answer;
}

// Reads with plain system calls so that `ec` carries the errno, by which the caller tells a
// missing file from other failures. An empty file gives an empty string and leaves `ec` alone.
std::optional<std::string> read_file(const Path& p, std::error_code& ec) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) data.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else if (n < 0) {
      // errno is saved before the close, which could overwrite it. What was read so far is thrown
      // away.
      ec = std::error_code(errno, std::generic_category());
      ::close(fd);
      return std::nullopt;
    } else break;
  }
  ::close(fd);
  return data;
}

// Kills the child's group and the child, then reaps it.
void stop(pid_t pid, bool reaped) {
  // Signals the whole group, because helpers started by the child could otherwise live on and hold
  // the output pipes open.
  platform::process::kill_group(pid);
  // Once a child is reaped its pid may belong to another process, so it must then be neither
  // signalled nor waited for. The callers here pass false, as none of them has collected the
  // child.
  if (!reaped) {
    ::kill(pid, SIGKILL);
    // Waiting clears the zombie entry. An interrupted wait is repeated; any other failure, such as
    // no child left to wait for, ends the loop.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

// None when the home folder is unknown; joining onto an empty path would give one relative to the
// current folder.
std::optional<Path> default_codex_sessions_root() {
  auto home = platform::paths::home();
  if (home.empty()) return std::nullopt;
  return home / ".codex" / "sessions";
}

std::optional<Path> default_antigravity_root() {
  auto home = platform::paths::home();
  if (home.empty()) return std::nullopt;
  return home / ".gemini" / "antigravity-cli";
}

// Takes the id from a name like "rollout-<anything><uuid>.jsonl". The shortest name that fits has
// 8 + 36 + 6 = 50 characters; whatever stands between the prefix and the last 36 characters is not
// checked.
std::optional<agent_text::Uuid> file_uuid(const Path& path) {
  std::string name = path.filename().native();
  if (!platform::utf8::valid(name) || !name.starts_with("rollout-") || name.size() < 50) return std::nullopt;
  std::string_view rest = std::string_view(name).substr(8);
  if (!rest.ends_with(".jsonl")) return std::nullopt;
  auto middle = rest.substr(0, rest.size() - 6);
  if (middle.size() < 36) return std::nullopt;
  return agent_text::parse_hyphenated_uuid(middle.substr(middle.size() - 36));
}

// Looks through at most 12 lines, the first and 11 more. A marker further down or split over two
// lines is not found, and the end of the file or a line that is not UTF-8 stops the search.
bool head_has_marker(std::string_view first_line, std::istream& rest, std::string_view marker) {
  if (first_line.find(marker) != std::string_view::npos) return true;
  std::string line;
  for (int k = 0; k < 11; ++k) {
    if (!std::getline(rest, line) || !platform::utf8::valid(line)) return false;
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Repeats the whole search until a rollout fits or the time is up, since the file may appear, or
// get its marker line, some time after the launch. Running out of time is not an error but an
// empty answer.
std::expected<std::optional<std::string>, AgentError> detect_codex_session_id(
    const Path& sessions, const Path& cwd, Clock::time_point since, std::chrono::milliseconds wait,
    const std::vector<std::string>& exclude, const CodexLink& link, const std::optional<std::string>& wsl) {
  const auto deadline = SteadyClock::now() + wait;
  const Path folder = prepare_folder(cwd, wsl);
  for (;;) {
    auto candidates = find_codex_session(sessions, since);
    if (!candidates) return std::unexpected(candidates.error());
    for (const auto& c : *candidates)
      if (auto id = check_rollout(c, folder, link, exclude, wsl)) return id;
    auto now = SteadyClock::now();
    // The time is tested after the search, so a wait of zero still makes one pass.
    if (now >= deadline) return std::optional<std::string>{};
    // The last sleep is cut to the time left. A wait of 1200 ms searches at about 0, 500, 1000 and
    // 1200 ms.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(deadline - now, std::chrono::milliseconds(500)));
  }
}

// Looks once, without polling: finds the conversation listed for the folder, then uses the age of
// its transcript to tell whether it was active since the launch.
std::expected<std::optional<std::string>, AgentError> antigravity_session_id(
    const Path& data, const Path& cwd, Clock::time_point since, const std::vector<std::string>& exclude,
    const std::optional<std::string>& wsl) {
  const Path list_path = data / "cache" / "last_conversations.json";
  std::error_code ec;
  auto text = read_file(list_path, ec);
  if (!text) {
    if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return std::unexpected(AgentError::io(platform::utf8::lossy(list_path.string()), ec.message()));
  }
  // The whole list is checked before any of it is used, so a single value that is not a string
  // fails the call, even for another folder. If two keys lead to the same folder, the first in
  // byte order wins.
  std::map<std::string, std::string> list;
  try {
    auto doc = json::parse(*text);
    if (!doc.is_object()) return std::unexpected(AgentError::with_text(K::AntigravityJson, "invalid type: expected a map"));
    for (const auto& [k, v] : doc.items()) {
      if (!v.is_string())
        return std::unexpected(AgentError::with_text(K::AntigravityJson, "invalid type: expected a string"));
      list[k] = v.get<std::string>();
    }
  } catch (const json::parse_error& e) {
    return std::unexpected(AgentError::with_text(K::AntigravityJson, parse_message(e, *text)));  } catch (const json::exception& e) {
    // parse_error derives from json::exception, so its handler must stand first. This one gets
    // errors without a byte offset, such as a number like 1e999 that does not fit a double.
    return std::unexpected(AgentError::with_text(K::AntigravityJson, exception_message(e)));
  }
  const Path folder = prepare_folder(cwd, wsl);
  const std::string* found = nullptr;
  for (const auto& [key, value] : list)
    if (same_folder(agent_folder(key, wsl), folder)) {
      found = &value;
      break;
    }
  if (!found) return std::optional<std::string>{};
  // The id becomes a folder name in the path below; the strict UUID form keeps slashes and ".."
  // out of it. A malformed id is reported, not treated as no conversation.
  auto id = valid_antigravity_id(*found);
  if (!id) return std::unexpected(id.error());
  if (excluded(exclude, *id)) return std::optional<std::string>{};
  const Path transcript = data / "brain" / *id / ".system_generated" / "logs" / "transcript.jsonl";
  struct stat st {};
  if (::stat(transcript.c_str(), &st) != 0) {
    // The list can name a conversation whose transcript does not exist yet; this counts as nothing
    // found.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(AgentError::io(platform::utf8::lossy(transcript.string()), std::strerror(errno)));
  }
  auto mtime = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // The list keeps one conversation per folder, so it may still name an earlier one. A transcript
  // last written before `since` is taken as such and gives none.
  if (mtime >= since) return std::optional<std::string>(*id);
  return std::optional<std::string>{};
}

// Runs OpenCode's listing and returns its raw output for opencode_session_from_list. The program
// gets 20 seconds in all; every early return after the start stops and reaps it first, unless it
// has already been reaped.
std::expected<std::string, AgentError> list_opencode_sessions(const std::optional<Path>& folder) {
  using platform::lang::tr;
  const auto started_at = SteadyClock::now();
  auto child = spawn_in_group("opencode", {"session", "list", "--format", "json"}, folder);
  if (!child) return std::unexpected(AgentError::with_text(K::OpenCodeList, child.error()));
  // Both pipes must be drained while the program runs. If one filled up, the program would block
  // on writing and never exit, and the loop below would run into its limit.
  auto out = all_in_background(child->out);
  auto err = all_in_background(child->err);
  int status = 0;
  for (;;) {
    // With WNOHANG the call gives 0 while the program still runs, and the loop sleeps 50 ms before
    // asking again. An interrupted call is treated the same way.
    pid_t got = waitpid(child->pid, &status, WNOHANG);
    if (got == child->pid) break;
    if (got < 0 && errno != EINTR) {
      std::string why = std::strerror(errno);
      stop(child->pid, false);
      return std::unexpected(AgentError::with_text(K::OpenCodeList, why));
    }
    if (SteadyClock::now() - started_at >= std::chrono::seconds(20)) {
      stop(child->pid, false);
      return std::unexpected(AgentError::with_text(
          K::OpenCodeList, fmt::format(fmt::runtime(tr("no answer within {} s", "sin respuesta en {} s")), 20)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    auto code = WIFEXITED(status) ? host::status_text(WEXITSTATUS(status), 0) : host::status_text(-1, WTERMSIG(status));
    return std::unexpected(AgentError::with_text(K::OpenCodeList, code + ": " + failure_text(err)));
  }
  // The program has ended, but a process it started can still hold the pipe open, so the reader
  // may not have seen the end. One second bounds that wait.
  auto text = out->recv_for(std::chrono::seconds(1));
  if (!text)
    return std::unexpected(AgentError::with_text(K::OpenCodeList, std::string(tr("the output did not end", "la salida no terminó"))));
  if (!*text) return std::unexpected(AgentError::with_text(K::OpenCodeList, text->error()));
  // Two layers are opened here: the first says whether an answer came in time, the second whether
  // the reader succeeded.
  return **text;
}

// Picks the oldest session in the folder that was created since the launch, so one opened there
// later does not take its place. No match gives none; one malformed entry fails the whole list.
std::expected<std::optional<std::string>, AgentError> opencode_session_from_list(
    std::string_view output, const Path& cwd, Clock::time_point since, const std::vector<std::string>& exclude,
    const std::optional<std::string>& wsl) {
  // `created` is in milliseconds since the epoch, the unit of the threshold below.
  struct Entry {
    std::string id, directory;
    std::uint64_t created = 0;
  };
  std::vector<Entry> entries;
  auto bad = [](std::string why) { return std::unexpected(AgentError::with_text(K::OpenCodeListJson, std::move(why))); };
  if (tarnwick_core::json::too_deep(output)) return bad("recursion limit exceeded");
  try {
    auto doc = json::parse(output);
    if (!doc.is_array()) return bad("invalid type: expected a sequence");
    for (const auto& item : doc) {
      Entry e;
      json id, dir, created;
      // An entry may be an object with the three names or an array of exactly three values in the
      // order id, directory, created.
      if (item.is_array()) {
        if (item.size() != 3) return bad(fmt::format("invalid length {}, expected 3 elements", item.size()));
        id = item[0], dir = item[1], created = item[2];
      } else if (item.is_object()) {
        // The keys are tested first because `[]` on a const JSON object requires the key to exist.
        for (const char* key : {"id", "directory", "created"})
          if (!item.contains(key)) return bad(fmt::format("missing field `{}`", key));
        id = item["id"], dir = item["directory"], created = item["created"];
      } else {
        return bad("invalid type: expected struct OpenCodeEntry");
      }
      // The parser marks whole numbers from 0 up as unsigned, so -1 and 1.5 are refused here and
      // cannot be bent into a time.
      if (!id.is_string() || !dir.is_string() || !created.is_number_unsigned())
        return bad("invalid type in OpenCodeEntry");
      entries.push_back({id.get<std::string>(), dir.get<std::string>(), created.get<std::uint64_t>()});
    }
  } catch (const json::parse_error& e) {
    return bad(parse_message(e, output));  } catch (const json::exception& e) {
    return bad(exception_message(e));
  }
  auto since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
  // Allows two seconds before `since`: 10000 ms gives 8000. At 2000 ms or less the threshold is 0,
  // because a negative difference would wrap to a huge unsigned number and rule out every entry.
  const std::uint64_t threshold = since_ms > 2000 ? static_cast<std::uint64_t>(since_ms - 2000) : 0;
  const Path folder = prepare_folder(cwd, wsl);
  const Entry* best = nullptr;
  for (const auto& e : entries) {
    if (e.created < threshold || excluded(exclude, e.id) || !same_folder(agent_folder(e.directory, wsl), folder))
      continue;
    // The comparison is strict, so of two entries with the same time the one listed first stays.
    if (!best || e.created < best->created) best = &e;
  }
  if (!best) return std::optional<std::string>{};
  auto id = valid_opencode_id(best->id);
  if (!id) return std::unexpected(id.error());
  return std::optional<std::string>(*id);
}

// Waits for the first output line only and then ends the program, whether or not it would have
// gone on. The line must hold nothing but a UUID; anything else is returned inside the error.
std::expected<std::string, AgentError> cursor_create_chat(const std::optional<Path>& folder) {
  auto child = spawn_in_group("cursor-agent", {"create-chat"}, folder);
  if (!child) return std::unexpected(AgentError::with_text(K::CreateChatFailed, child.error()));
  auto line = first_line_in_background(child->out);
  // The error stream is drained from the start, both to keep the program from blocking on it and
  // to have its text ready for failure_text.
  auto err = all_in_background(child->err);
  auto got = line->recv_for(std::chrono::seconds(20));
  // Stopping comes before the result is looked at, so every path below has a reaped child. It also
  // ends the writers of the error stream, without which its reader might not finish.
  stop(child->pid, false);
  if (!got) {
    AgentError e = AgentError::of(K::CreateChatTimedOut);
    e.seconds = 20;
    return std::unexpected(e);
  }
  if (!*got) return std::unexpected(AgentError::with_text(K::CreateChatFailed, got->error()));
  // The three layers of `got` are: no answer in time, a failed read, and a stream that ended
  // without a byte. This is the last of them.
  if (!**got) return std::unexpected(AgentError::with_text(K::CreateChatFailed, failure_text(err)));
  auto trimmed = agent_text::trim(***got);
  if (auto id = agent_text::parse_hyphenated_uuid(trimmed)) return agent_text::format_uuid(*id);
  return std::unexpected(AgentError::with_text(K::CreateChatOutput, std::string(trimmed)));
}

// Accepts "ses_" followed by at least one ASCII letter or digit: "ses_a1" passes, "ses_" and
// "ses_a-b" do not. The resume command appends the id without quotes, so letting in further
// characters would let them reach the shell.
std::expected<std::string, AgentError> valid_opencode_id(std::string_view text) {
  bool ok = text.size() >= 5 && text.starts_with("ses_");
  // The min keeps substr from throwing when the text is shorter than four characters.
  for (char c : text.substr(std::min<size_t>(4, text.size())))
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  if (!ok) return std::unexpected(AgentError::invalid_id(std::string(text)));
  return std::string(text);
}

// Returns the text as written, not normalised, because it also names the conversation's folder on
// disk.
std::expected<std::string, AgentError> valid_antigravity_id(std::string_view text) {
  if (!agent_text::parse_hyphenated_uuid(text)) return std::unexpected(AgentError::invalid_id(std::string(text)));
  return std::string(text);
}

// The child must lead its own group, since `stop` signals the group by the child's pid. The caller
// owns the result: it has to reap the pid and hand both descriptors to a reader that closes them.
std::expected<platform::process::Child, std::string> spawn_in_group(std::string_view program,
                                                                    const std::vector<std::string>& args,
                                                                    const std::optional<Path>& folder) {
  auto c = host::command(program, folder);
  for (const auto& a : args) c.argv.push_back(a);
  c.own_group = true;
  auto child = platform::process::spawn_piped(c, false, true, true);
  if (!child) {
    if (child.error().kind == platform::process::ErrorKind::NotFound) return std::unexpected(std::strerror(ENOENT));
    return std::unexpected(child.error().detail);
  }
  return *child;
}

namespace {
// No thread to read `fd`: close it, so its writer never blocks, and say why.
template <class Channel>
Channel unread(int fd, Channel channel, const platform::worker::SpawnError& error) {
  ::close(fd);
  // An answer is sent at once, so the receiver gets the reason and does not sit out its time
  // limit.
  channel->send(std::unexpected("could not start a reader thread: " + error.text()));
  return channel;
}
}  // namespace

// Takes over `fd` and closes it. One result is sent, once the stream has ended: the whole text or
// an error. A negative `fd` counts as an empty stream.
StreamReceiver all_in_background(int fd) {
  auto channel = platform::channel::make_channel<StreamResult>();
  if (fd < 0) {
    channel->send(std::string());
    return channel;
  }
  auto reader = platform::worker::Worker::start("tarnwick-stream", [fd, channel] {
    std::string data;
    char buf[65536];
    std::string error;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) data.append(buf, static_cast<size_t>(n));
      else if (n < 0 && errno == EINTR) continue;
      else {
        // A read error discards the data gathered so far; a partial text is never passed off as
        // the whole.
        if (n < 0) error = std::strerror(errno);
        break;
      }
    }
    ::close(fd);
    if (!error.empty()) channel->send(std::unexpected(error));
    else if (!platform::utf8::valid(data)) channel->send(std::unexpected(std::string("stream did not contain valid UTF-8")));
    else channel->send(std::move(data));
  });
  if (!reader) return unread(fd, channel, reader.error());
  reader->let_go();
  return channel;
}

// Takes over `fd` and sends one result: an error, none when the stream ended without a byte, or
// the first line. A last line without a line break counts too.
platform::channel::SharedChannel<LineResult> first_line_in_background(int fd) {
  auto channel = platform::channel::make_channel<LineResult>();
  auto reader = platform::worker::Worker::start("tarnwick-line", [fd, channel] {
    std::string line;
    char buf[8192];
    std::string error;
    bool done = false;
    while (!done) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        std::string_view chunk(buf, static_cast<size_t>(n));
        auto nl = chunk.find('\n');
        // The line break is kept, so an empty first line still arrives as "\n" and is not mistaken
        // for an empty stream; callers have to trim. The rest of the chunk is dropped.
        line.append(chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1));
        done = nl != std::string_view::npos;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0) error = std::strerror(errno);
        done = true;
      }
    }
    ::close(fd);
    if (!error.empty()) channel->send(std::unexpected(error));
    else if (line.empty()) channel->send(std::optional<std::string>{});
    else if (!platform::utf8::valid(line)) channel->send(std::unexpected(std::string("stream did not contain valid UTF-8")));
    else channel->send(std::optional<std::string>(std::move(line)));
  });
  if (!reader) return unread(fd, channel, reader.error());
  reader->let_go();
  return channel;
}

}  // namespace tarnwick_core::agent
