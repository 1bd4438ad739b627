/*
 * Lets a window answer an agent's permission request through files named after the session and a
 * 16-digit id. The shell script built here writes the request, keeps touching its alive file and
 * polls for an answer, while the C++ side lists the request files, judges them by file age and
 * writes the answer. The function status is the shared judge: read_queue returns what it calls
 * alive, and the two clean-up functions remove what it calls silent. File names, answer words and
 * the id format appear both in the script and in the C++ code, so the two must change together.
 */
#include <tarnwick_core/hooks/permission.hpp>
#include <tarnwick_core/json/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <tarnwick_core/lang/lang.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::permission {

namespace {

using agent_state::IoKind;

// The script in answer_hook_command_in spells these same infixes out by hand; changing one side
// alone would leave the hook and the window looking at different files.
constexpr std::string_view REQUEST = ".request.";
constexpr std::string_view ALIVE = ".alive.";
constexpr std::string_view ANSWER = ".answer.";

// File times count from 1970, so the result is right only for a Clock with that epoch. Digits
// finer than the clock's tick are cut off.
Clock::time_point mtime_of(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Clock::time_point{std::chrono::duration_cast<Clock::duration>(since)};
}

/// The modification time of `path`; nothing when it does not exist.
std::expected<std::optional<Clock::time_point>, IoError> mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Absence is a normal answer, because the hook may delete its files at any moment; other
    // failures stay errors.
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(agent_state::io_error(path, errno));
  }
  return mtime_of(st);
}

/// How long before `now` the time was; a time after now counts as zero.
Clock::duration age(Clock::time_point then, Clock::time_point now) {
  // An alive file stamped ahead of now, as after a clock change, therefore counts as just touched
  // in status.
  return then > now ? Clock::duration::zero() : now - then;
}

fs::path with_suffix(const fs::path& hook_dir, std::string_view session_id, std::string_view kind,
                     std::string_view request_id) {
  // Appending with += adds no slash: session s1 and id 00000000000000ff give
  // s1.permission.request.00000000000000ff inside the hook folder.
  fs::path p = base_path(hook_dir, session_id);
  p += std::string(kind);
  p += std::string(request_id);
  return p;
}

/// Parses a request file's text into its request.
std::expected<PermissionRequest, IoError> parse_request(std::string_view text, std::string_view id) {
  // The script writes the id as the first line and the tool's JSON after it. The id must equal the
  // one from the file name, so a request copied to another id's name is refused.
  size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::unexpected(bad_request("no id line"));
  std::string_view first = text.substr(0, line_end);
  if (!valid_id(first)) return std::unexpected(bad_request("bad id"));
  if (first != id) return std::unexpected(bad_request("the id differs from the file name"));
  // The depth is checked on the text before a value is built, since a later dump recurses into the
  // nesting.
  if (json::too_deep(text.substr(line_end + 1))) return std::unexpected(bad_request("bad JSON"));
  // With exceptions turned off, broken JSON comes back as a discarded value.
  auto json = nlohmann::json::parse(text.substr(line_end + 1), nullptr, false);
  if (json.is_discarded()) return std::unexpected(bad_request("bad JSON"));
  auto name = json.is_object() ? json.find("tool_name") : json.end();
  if (!json.is_object() || name == json.end() || !name->is_string())
    return std::unexpected(bad_request("no tool_name"));
  auto input = json.find("tool_input");
  if (input == json.end()) return std::unexpected(bad_request("no tool_input"));
  return PermissionRequest{std::string(id), name->get<std::string>(), *input};
}

/// Reads an alive request: its content and arrival time from the open file.
std::expected<std::pair<PermissionRequest, Clock::time_point>, IoError> read_request(const fs::path& path,
                                                                                     std::string_view id) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(agent_state::io_error(path, errno));
  std::string text;
  if (auto read = platform::files::read_to_end(fd, text); !read) {
    ::close(fd);
    return std::unexpected(agent_state::io_error(path, read.error().value()));
  }
  // Taking the time from the open descriptor ties it to the content just read, even if the path is
  // replaced or deleted meanwhile.
  struct stat st {};
  int stat_result = ::fstat(fd, &st);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (stat_result != 0) return std::unexpected(agent_state::io_error(path, err));
  if (!platform::utf8::valid(text))
    return std::unexpected(IoError{IoKind::InvalidData, path.string() + ": stream did not contain valid UTF-8"});
  auto request = parse_request(text, id);
  if (!request) return std::unexpected(request.error());
  return std::make_pair(std::move(*request), mtime_of(st));
}

/// Removes `path`; a missing file is fine.
std::expected<void, IoError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(agent_state::io_error(path, errno));
  return {};
}

// Builds a shell command, not bare JSON: run by the hook script, it prints the decision object.
// The JSON is passed as the argument of %s, so percent signs and backslashes in it are printed as
// they are. Without a message the member is left out.
std::string decision_output(std::string_view behavior, std::optional<std::string_view> message) {
  nlohmann::ordered_json decision;
  decision["behavior"] = behavior;
  if (message) decision["message"] = *message;
  nlohmann::ordered_json out;
  out["hookSpecificOutput"]["hookEventName"] = "PermissionRequest";
  out["hookSpecificOutput"]["decision"] = std::move(decision);
  return "printf '%s\\n' " + platform::shell::quote(out.dump());
}

// Used both as the denial message for ask-in-chat and as the reason for refusing the question
// tool, so the agent reads the same instruction in both cases.
constexpr std::string_view ASK_TEXT = "ask the question as plain text in the chat, one question per turn";

}  // namespace

// These words are the case labels of the hook script, which answers a word it does not know with a
// denial.
std::string_view answer_text(PermissionAnswer answer) {
  switch (answer) {
    case PermissionAnswer::Allow: return "allow";
    case PermissionAnswer::Deny: return "deny";
    case PermissionAnswer::AskInChat: return "ask-in-chat";
  }
  // Reached only by a value outside the enumerators, which is then refused rather than granted.
  return "deny";
}

fs::path base_path(const fs::path& hook_dir, std::string_view session_id) {
  return hook_dir / (std::string(session_id) + ".permission");
}
fs::path request_path(const fs::path& hook_dir, std::string_view session_id, std::string_view request_id) {
  return with_suffix(hook_dir, session_id, REQUEST, request_id);
}
fs::path alive_path(const fs::path& hook_dir, std::string_view session_id, std::string_view request_id) {
  return with_suffix(hook_dir, session_id, ALIVE, request_id);
}
fs::path answer_path(const fs::path& hook_dir, std::string_view session_id, std::string_view request_id) {
  return with_suffix(hook_dir, session_id, ANSWER, request_id);
}

// Sixteen digits are the hex form of the eight random bytes the script draws. No slash or dot can
// pass, so a valid id adds no path separator to the file names built from it.
bool valid_id(std::string_view text) {
  return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

IoError bad_request(std::string_view reason) {
  return {IoKind::InvalidData, "permission request: " + std::string(reason)};
}

std::expected<std::vector<std::string>, IoError> request_ids(const fs::path& hook_dir,
                                                             std::string_view session_id) {
  DIR* dir = ::opendir(hook_dir.c_str());
  if (!dir) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return std::unexpected(agent_state::io_error(hook_dir, errno));
  }
  // Must spell the same name as base_path followed by REQUEST, or the listing would miss the files
  // that request_path points to.
  std::string prefix = std::string(session_id) + ".permission" + std::string(REQUEST);
  std::vector<std::string> ids;
  for (;;) {
    // A null from readdir means either the end or a failure, and only errno tells them apart, so
    // it is cleared before each call.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) return std::unexpected(agent_state::io_error(hook_dir, err));
      return ids;
    }
    std::string_view name = entry->d_name;
    if (!platform::utf8::valid(name) || !name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    // This also drops a request still being written: its name ends in .tmp, so the rest is 20
    // characters long instead of 16. The id is copied, as the entry's buffer may be reused by the
    // next readdir.
    if (valid_id(rest)) ids.emplace_back(rest);
  }
}

// Measures silence from the last touch of the alive file, or from the request's own time when
// there is no alive file. With an alive file 5 seconds old the request is Alive, at 6 seconds it
// is Silent, and at 661 seconds it is deleted and Gone. A caller that only wants to look must
// therefore expect files to disappear.
std::expected<RequestStatus, IoError> status(const fs::path& hook_dir, std::string_view session_id,
                                             std::string_view request_id, Clock::time_point now) {
  fs::path request = request_path(hook_dir, session_id, request_id);
  fs::path alive = alive_path(hook_dir, session_id, request_id);
  auto alive_time = mtime(alive);
  if (!alive_time) return std::unexpected(alive_time.error());
  Clock::time_point silence_start;
  if (*alive_time) {
    if (age(**alive_time, now) <= ALIVE_WINDOW) return RequestStatus{RequestStatus::Kind::Alive, {}};
    silence_start = **alive_time;
  } else {
    auto request_time = mtime(request);
    if (!request_time) return std::unexpected(request_time.error());
    if (!*request_time) return RequestStatus{RequestStatus::Kind::Gone, {}};
    silence_start = **request_time;
  }
  if (age(silence_start, now) > GIVE_UP) {
    ::unlink(request.c_str());
    ::unlink(alive.c_str());
    return RequestStatus{RequestStatus::Kind::Gone, {}};
  }
  // Silence is timed from the alive file, but the reported arrival is the request's own time,
  // which the callers compare with other events. The request may have vanished since it was
  // listed, which counts as Gone.
  auto arrived = mtime(request);
  if (!arrived) return std::unexpected(arrived.error());
  if (!*arrived) return RequestStatus{RequestStatus::Kind::Gone, {}};
  return RequestStatus{RequestStatus::Kind::Silent, **arrived};
}

// Asks status about each listed id: Alive requests are read and queued, Silent ones only move
// latest_silent forward, and Gone ones are passed over.
std::expected<PermissionQueue, IoError> read_queue(const fs::path& hook_dir, std::string_view session_id,
                                                   Clock::time_point now) {
  auto ids = request_ids(hook_dir, session_id);
  if (!ids) return std::unexpected(ids.error());
  PermissionQueue queue;
  std::vector<std::pair<PermissionRequest, Clock::time_point>> collected;
  for (const std::string& id : *ids) {
    auto st = status(hook_dir, session_id, id, now);
    if (!st) return std::unexpected(st.error());
    if (st->kind == RequestStatus::Kind::Silent) {
      if (!queue.latest_silent || st->arrived > *queue.latest_silent) queue.latest_silent = st->arrived;
    } else if (st->kind == RequestStatus::Kind::Alive) {
      auto request = read_request(request_path(hook_dir, session_id, id), id);
      if (!request) {
        // The hook may finish and delete its request between the check and the read; such a
        // request is simply no longer waiting. Other errors fail the whole queue.
        if (request.error().kind == IoKind::NotFound) continue;
        return std::unexpected(request.error());
      }
      collected.push_back(std::move(*request));
    }
  }
  // Directory order means nothing, so arrival time decides; requests with equal times keep the
  // order they were listed in.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  for (auto& [request, arrived] : collected) queue.requests.push_back(std::move(request));
  return queue;
}

std::expected<void, IoError> write_answer(const fs::path& hook_dir, std::string_view session_id,
                                          std::string_view request_id, PermissionAnswer answer) {
  // Checked before the path is built, because the id becomes part of a file name.
  if (!valid_id(request_id)) return std::unexpected(IoError{IoKind::InvalidInput, "permission answer: bad id"});
  // The script takes the file's whole content as soon as the file exists, so a half-written answer
  // would match no case label and be denied.
  return agent_state::write_atomic(answer_path(hook_dir, session_id, request_id), answer_text(answer));
}

std::expected<void, IoError> remove_request_files(const fs::path& hook_dir, std::string_view session_id,
                                                  std::string_view request_id) {
  fs::path request = request_path(hook_dir, session_id, request_id);
  // The name the script writes to before moving the request into place; it is left over when a
  // hook is killed while writing.
  fs::path tmp = request;
  tmp += ".tmp";
  for (const fs::path& path :
       {request, alive_path(hook_dir, session_id, request_id), answer_path(hook_dir, session_id, request_id), tmp}) {
    // The first failure ends the loop, so files later in the list may remain; calling again is
    // fine, since missing ones are skipped.
    if (auto removed = remove_file(path); !removed) return removed;
  }
  return {};
}

// Requests whose hook is still alive are kept. Those past GIVE_UP need no step here, as status has
// already deleted them.
std::expected<void, IoError> remove_dead_requests(const fs::path& hook_dir, std::string_view session_id,
                                                  Clock::time_point now) {
  auto ids = request_ids(hook_dir, session_id);
  if (!ids) return std::unexpected(ids.error());
  for (const std::string& id : *ids) {
    auto st = status(hook_dir, session_id, id, now);
    if (!st) return std::unexpected(st.error());
    if (st->kind == RequestStatus::Kind::Silent)
      if (auto removed = remove_request_files(hook_dir, session_id, id); !removed) return removed;
  }
  return {};
}

std::expected<void, IoError> remove_settled_requests(
    const fs::path& hook_dir, std::string_view session_id,
    const std::optional<std::pair<agent_state::AgentState, Clock::time_point>>& state, Clock::time_point now) {
  // Only an idle agent proves that earlier requests are over; with no known state or another one,
  // nothing is touched.
  if (!state || state->first != agent_state::AgentState::Idle) return {};
  auto ids = request_ids(hook_dir, session_id);
  if (!ids) return std::unexpected(ids.error());
  for (const std::string& id : *ids) {
    auto st = status(hook_dir, session_id, id, now);
    if (!st) return std::unexpected(st.error());
    // The comparison is strict: with an idle token from 12:00:10, a silent request from 12:00:05
    // is removed, while one from 12:00:10 or later stays.
    if (st->kind == RequestStatus::Kind::Silent && st->arrived < state->second)
      if (auto removed = remove_request_files(hook_dir, session_id, id); !removed) return removed;
  }
  return {};
}

// Each known tool has a branch that returns only when the members it needs are there with the
// right types. Otherwise control falls to the end, where the whole input is shown as JSON, so the
// person still sees what an odd request contains.
std::pair<std::string, std::string> describe_parts(const PermissionRequest& request) {
  using platform::lang::tr;
  const nlohmann::json& input = request.tool_input;
  // Gives a pointer into the request's JSON, or null when the member is missing or no string;
  // nothing is copied, so it must not outlive the request.
  auto str = [&](const nlohmann::json& object, const char* key) -> const std::string* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string& tool = request.tool_name;
  if (tool == "Bash") {
    if (auto* command = str(input, "command"))
      return {std::string(tr("The agent wants to run this command:", "El agente quiere ejecutar este comando:")),
              *command};
  } else if (tool == "Read") {
    if (auto* path = str(input, "file_path"))
      return {std::string(tr("The agent wants to read this file:", "El agente quiere leer este archivo:")), *path};
  } else if (tool == "Write") {
    auto* path = str(input, "file_path");
    auto* content = str(input, "content");
    if (path && content)
      return {std::string(tr("The agent wants to write this file:", "El agente quiere escribir este archivo:")),
              *path + "\n\n" + *content};
  } else if (tool == "WebFetch") {
    if (auto* url = str(input, "url"))
      return {std::string(tr("The agent wants to open this web address:",
                               "El agente quiere abrir esta dirección web:")),
              *url};
  } else if (tool == "Edit" || tool == "MultiEdit") {
    auto* path = str(input, "file_path");
    std::vector<const nlohmann::json*> edits;
    bool fits = path != nullptr;
    if (fits && tool == "Edit") {
      // An Edit holds its strings directly in the input, so the input itself serves as the only
      // entry of the list that MultiEdit brings along.
      edits.push_back(&input);
    } else if (fits) {
      // The input is known to be an object here, because a file_path was found in it.
      auto list = input.find("edits");
      fits = list != input.end() && list->is_array();
      if (fits)
        for (const auto& edit : *list) edits.push_back(&edit);
    }
    std::string body = fits ? *path : std::string();
    for (const nlohmann::json* edit : edits) {
      auto* before = str(*edit, "old_string");
      auto* after = str(*edit, "new_string");
      auto replace_all = edit->is_object() ? edit->find("replace_all") : edit->end();
      bool has_flag = edit->is_object() && replace_all != edit->end();
      // One entry that does not fit gives up the whole description: showing only the readable
      // edits would hide part of what the person is asked to allow.
      if (!before || !after || (has_flag && !replace_all->is_boolean())) {
        fits = false;
        break;
      }
      if (has_flag && replace_all->get<bool>())
        body += "\n\n" + std::string(tr("Every occurrence in the file is replaced.",
                                          "Se reemplaza cada aparición en el archivo."));
      body += "\n\n" + std::string(tr("Before:", "Antes:")) + "\n" + *before + "\n\n" +
              std::string(tr("After:", "Después:")) + "\n" + *after;
    }
    if (fits)
      return {std::string(tr("The agent wants to change this file:", "El agente quiere cambiar este archivo:")),
              body};
  }
  std::string heading = lang::spanish() ? "El agente quiere usar la herramienta " + tool + " con estos datos:"
                                        : "The agent wants to use the tool " + tool + " with these data:";
  // Bytes that are not valid UTF-8 become replacement characters, where the default handler would
  // throw.
  return {heading, input.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// The script draws an id, writes the request from its standard input, looks for the answer about
// once a second, runs the Busy command, deletes its files and prints a decision. Touching the
// alive file in each round keeps its age well under the 5 seconds of ALIVE_WINDOW. If no answer
// comes within 590 seconds, D stays empty and the last case denies.
std::string answer_hook_command_in(const fs::path& base, const fs::path& token_file,
                                   const std::optional<std::string>& distro) {
  // Quoted, so a path with spaces or quotes stays one word in the assignment.
  std::string b = platform::shell::quote(agent_state::agent_path(base, distro));
  std::string busy = agent_state::hook_command_in(token_file, agent_state::AgentState::Busy, distro);
  // The order matters. The umask comes first, so the files are open to their owner only; the trap
  // precedes the first file, so a caught signal deletes them. The alive file exists before the
  // request gets its final name, and moving the finished .tmp file keeps a reader from seeing half
  // a request. The x printed after the answer protects trailing newlines, which command
  // substitution would strip, so the answer must match a label exactly.
  const std::string pieces[] = {
      "umask 077",
      "B=" + b,
      "I=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \\n'); R=\"$B.request.$I\"; L=\"$B.alive.$I\"; "
      "A=\"$B.answer.$I\"; T=\"$R.tmp\"",
      "trap 'rm -f \"$T\" \"$A\" \"$R\" \"$L\"; exit 1' HUP INT TERM",
      "touch \"$L\" && { printf '%s\\n' \"$I\"; cat; } > \"$T\" && mv -f \"$T\" \"$R\" || "
      "{ rm -f \"$T\" \"$A\" \"$R\" \"$L\"; exit 1; }",
      "E=$(( $(date +%s) + 590 )); D=",
      "while [ \"$(date +%s)\" -lt \"$E\" ]; do if [ -f \"$A\" ]; then D=$(cat \"$A\"; printf x); D=${D%x}; "
      "break; fi; touch \"$L\"; sleep 1; done",
      busy,
      "rm -f \"$T\" \"$A\" \"$R\" \"$L\"",
      "case \"$D\" in allow) " + decision_output("allow", std::nullopt) + " ;; deny) " +
          decision_output("deny", "The person did not allow this in Tarnwick.") + " ;; ask-in-chat) " +
          decision_output("deny", ASK_TEXT) + " ;; *) " +
          decision_output("deny", "the person did not answer in Tarnwick") + " ;; esac",
  };
  std::string out;
  for (const std::string& piece : pieces) {
    // Joined by semicolons into one line, so each piece must be a complete command.
    if (!out.empty()) out += "; ";
    out += piece;
  }
  return out;
}

// Unlike the permission script this one waits for nobody and writes no files: it prints a fixed
// denial, in the shape of the PreToolUse event, where the decision is a plain string.
std::string refuse_question_hook_command() {
  nlohmann::ordered_json out;
  out["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
  out["hookSpecificOutput"]["permissionDecision"] = "deny";
  out["hookSpecificOutput"]["permissionDecisionReason"] = ASK_TEXT;
  return "printf '%s\\n' " + platform::shell::quote(out.dump());
}

}  // namespace tarnwick_core::permission
