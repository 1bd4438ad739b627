/*
 * Finds a Codex conversation's rollout file and condenses its records into one AgentMetrics. The
 * parser goes through the records in file order: session and context records set the thread's kind
 * and the model, response items count tool calls, and events feed the token totals, the tool tally
 * and the turn state. Codex reports some things twice, as an event and as a completed item, so ids
 * or matching texts pair the two. Child threads and child turns are kept out of the user and turn
 * figures.
 */
#include <tarnwick_core/metrics/codex.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <set>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>

namespace tarnwick_core::metrics::codex {

namespace fs = std::filesystem;
using nlohmann::json;

std::expected<fs::path, MetricsError> find_rollout(const fs::path& root, std::string_view id) {
  // The hyphen in front matters for the length test below. For the id "abc" the tail has 10
  // characters, so a name needs at least 8 + 10 = 18; "rollout-abc.jsonl" has 17 and fails, as its
  // one hyphen would serve as the end of the prefix and the start of the tail at once.
  const std::string tail = fmt::format("-{}.jsonl", id);
  // An explicit stack replaces recursion. The last folder found is searched first and entries come
  // in readdir's order, so with several matches the one returned is not fixed by name or age.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      fs::path path = folder / name;
      // The entry is looked up relative to the open folder and links are not followed. A link is
      // thus neither entered nor returned, and links cannot lead the walk into a loop.
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(std::move(path));
      } else if (S_ISREG(st.st_mode) && name.starts_with("rollout-") && name.size() >= 8 + tail.size() &&
                 name.ends_with(tail) && platform::utf8::valid(name)) {
        ::closedir(dir);
        // The path owns its characters, so it stays valid after closedir, unlike the name, which
        // points into the directory stream.
        return path;
      }
    }
    ::closedir(dir);
  }
  return std::unexpected(MetricsError{MetricsErrorKind::NotFound, root / "**" / fmt::format("rollout-*{}", tail), {}});
}

namespace {

// A child turn: the payload names a root turn that is not its own turn.
bool child_turn(const json& payload) {
  const std::string* root = string_at(payload, "root_turn_id");
  if (!root) return false;
  const std::string* turn = string_at(payload, "turn_id");
  // A root without a turn id also counts as a child. With no root at all the turn is the session's
  // own.
  return !turn || *turn != *root;
}

bool blank(std::string_view s) { return platform::text::trim(s).empty(); }

void read_event(const json& record, const json& payload, AgentMetrics& m) {
  const std::string* type = string_at(payload, "type");
  if (!type) return;
  if (*type == "task_started") {
    if (child_turn(payload)) return;
    m.turn_open = TurnOpen::Open;
    m.turn_error.reset();
    const std::string* id = string_at(payload, "turn_id");
    const std::string* at = string_at(record, "timestamp");
    // The turn's own id is the key; the record's timestamp stands in when there is none, and
    // without either the key is cleared.
    m.turn_key = id ? std::optional(*id) : at ? std::optional(*at) : std::nullopt;
    m.turn_started_at = at ? std::optional(*at) : std::nullopt;
  } else if (*type == "task_complete" || *type == "turn_aborted") {
    if (child_turn(payload)) return;
    m.user_spoke_last = false;
    m.turn_open = TurnOpen::Closed;
    auto error = payload.find("error");
    const std::string* message = error != payload.end() ? string_at(*error, "message") : nullptr;
    // An end without an error message clears the error, so a failure does not outlast the turn it
    // belongs to.
    m.turn_error = message ? std::optional<std::string>(*message) : std::nullopt;
    // A blank or absent closing message leaves the agent's previous text in place.
    if (const std::string* said = string_at(payload, "last_agent_message"); said && !blank(*said)) m.last_agent_text = *said;
  } else if (*type == "user_message") {
    if (const std::string* text = string_at(payload, "message")) {
      // There is no child check here because parse returns before this call for a user message in
      // a child thread.
      m.last_user_text = *text;
      m.user_spoke_last = true;
    }
  }
}

// The skills whose SKILL.md one executed command read, each once.
void skill_reads(const json& payload, const char* id_key, const json* parsed, const std::string* at, UseTally& uses) {
  // The list is checked before the id is claimed. A report without a parsed command therefore
  // leaves the id free for its twin, which may carry one.
  if (!parsed || !parsed->is_array() || !uses.first_call(string_at(payload, id_key))) return;
  // The set merges repeats within a command: two reads of the same skill's file count once.
  std::set<std::string> names;
  for (const json& part : *parsed) {
    if (auto name = skill_read_name(part)) names.insert(std::move(*name));
  }
  for (const std::string& name : names) uses.skill(name, at);
}

const json* member(const json& object, const char* key) {
  // The pointer leads into the given object and is valid while that object lives. A key that holds
  // null still gives a pointer, which is why callers test the type as well.
  auto it = object.find(key);
  return it != object.end() ? &*it : nullptr;
}

// Whether an MCP call's result is an error: an "Err", or an "Ok" (or bare
// result) that says "isError".
bool mcp_failed(const json* result) {
  if (!result || !result->is_object()) return false;
  // The presence of "Err" is enough, whatever it holds.
  if (result->contains("Err")) return true;
  const json* ok = member(*result, "Ok");
  // Both {"Ok":{"isError":true}} and a bare {"isError":true} end as failures; a value that is not
  // a boolean does not.
  const json& body = ok ? *ok : *result;
  const json* error = body.is_object() ? member(body, "isError") : nullptr;
  return error && error->is_boolean() && error->get<bool>();
}

// What the events and items say of the context, the MCP calls and the skills
// read; an event and the item that repeats it count once.
void read_use(const json& payload, const std::string* at, AgentMetrics& m, UseTally& uses) {
  const std::string* type = string_at(payload, "type");
  if (!type) return;
  if (*type == "token_count") {
    const json* info = member(payload, "info");
    if (!info || !info->is_object()) return;
    // The last call's input is the size of the context now. The running total in the same event
    // goes to count_activity, as it grows over the whole session.
    if (const json* last = member(*info, "last_token_usage")) {
      if (auto input = count_at(*last, "input_tokens")) m.context_tokens = *input;
    }
    if (auto window = count_at(*info, "model_context_window")) m.context_window = *window;
  } else if (*type == "mcp_tool_call_end") {
    const json* invocation = member(payload, "invocation");
    const std::string* server = invocation ? string_at(*invocation, "server") : nullptr;
    const std::string* tool = invocation ? string_at(*invocation, "tool") : nullptr;
    // The call is tallied before its error is reported, and both use the same call id, which is
    // what joins them.
    if (server) uses.mcp(*server, tool ? *tool : "", string_at(payload, "call_id"), at);
    if (mcp_failed(member(payload, "result"))) uses.mcp_error(string_at(payload, "call_id"));
  } else if (*type == "exec_command_end") {
    skill_reads(payload, "call_id", member(payload, "parsed_cmd"), at, uses);
  } else if (*type == "item_completed") {
    const json* item = member(payload, "item");
    const std::string* kind = item ? string_at(*item, "type") : nullptr;
    if (!kind) return;
    if (*kind == "McpToolCall") {
      const std::string* server = string_at(*item, "server");
      const std::string* tool = string_at(*item, "tool");
      if (server) uses.mcp(*server, tool ? *tool : "", string_at(*item, "id"), at);
      const std::string* status = string_at(*item, "status");
      // Either sign of failure is enough, and the error is reported once even when both are
      // present.
      if ((status && *status == "failed") || mcp_failed(member(*item, "result"))) uses.mcp_error(string_at(*item, "id"));
    } else if (*kind == "CommandExecution") {
      skill_reads(*item, "id", member(*item, "parsed_cmd"), at, uses);
    }
  }
}

// The user's typed messages: Codex reports each twice, as an event and as
// a completed item, and counts are of the messages, once each.
struct UserMessages {
  enum class Kind { Event, Item };
  std::optional<std::pair<Kind, std::string>> pending;  ///< the latest counted message, until its twin or the turn's end
  std::set<std::string, std::less<>> child_turns;       ///< turns of a child thread

  void message(Kind kind, const std::string* text, bool child_thread, AgentMetrics& m) {
    if (child_thread) return;
    if (text && machine_note(*text)) return;
    // An event "hi" counts and waits; an item "hi" is then its twin, so it clears the wait and
    // adds nothing. Two events "hi" in a row are two messages, because a twin must be of the other
    // kind.
    if (text && pending && pending->first != kind && pending->second == *text) {
      pending.reset();
      return;
    }
    ++m.user_turns;
    // A message without text has been counted but cannot be matched, so it leaves the waiting one
    // untouched.
    if (text) pending = std::pair(kind, *text);
  }

  // A note Codex adds itself, such as "<task-notification>…</task-notification>".
  static bool machine_note(std::string_view text) {
    text = agent_text::trim(text);
    for (std::string_view tag : {"task-notification", "scheduled-task", "local-command-stdout", "local-command-caveat"}) {
      const std::string open = fmt::format("<{}", tag), close = fmt::format("</{}>", tag);
      // Both tags are required, so a prompt that merely begins by quoting such a tag still counts
      // as the user's.
      if (text.starts_with(open) && text.ends_with(close)) return true;
    }
    return false;
  }
};

// What one event adds to the session's activity: the running token totals
// and the user's messages.
void count_activity(const json& payload, bool child_thread, AgentMetrics& m, UserMessages& users) {
  const std::string* type = string_at(payload, "type");
  if (!type) return;
  if (*type == "token_count") {
    const json* info = member(payload, "info");
    const json* total = info && info->is_object() ? member(*info, "total_token_usage") : nullptr;
    if (!total) return;
    const auto input = count_at(*total, "input_tokens");
    const auto cached = count_at(*total, "cached_input_tokens");
    const auto output = count_at(*total, "output_tokens");
    // A partial report is ignored whole, so the totals always come from one and the same event.
    if (!input || !cached || !output) return;
    // The figures are running totals, hence assigned and not added. Input includes the cached
    // part: 1000 with 800 cached leaves 200 here and 800 as cache reads. A cached count above the
    // input gives 0.
    m.input_tokens = *input > *cached ? *input - *cached : 0;
    m.cache_write_tokens = 0;
    m.cache_read_tokens = *cached;
    m.output_tokens = *output;
  } else if (*type == "task_started") {
    const std::string* turn = string_at(payload, "turn_id");
    // The turn is remembered because a user message item is matched to a child by its turn id
    // alone, further down.
    if (child_turn(payload) && turn) users.child_turns.insert(*turn);
  } else if (*type == "task_complete" || *type == "turn_aborted") {
    // When the session's own turn ends, the wait ends too. Otherwise the same text sent in the
    // next turn could pass for a twin and go uncounted.
    if (!child_turn(payload)) users.pending.reset();
  } else if (*type == "user_message") {
    users.message(UserMessages::Kind::Event, string_at(payload, "message"), child_thread, m);
  } else if (*type == "item_completed") {
    const json* item = member(payload, "item");
    const std::string* kind = item ? string_at(*item, "type") : nullptr;
    if (!kind || *kind != "UserMessage") return;
    const std::string* turn = string_at(payload, "turn_id");
    if (turn && users.child_turns.contains(*turn)) return;
    std::optional<std::string> text;
    if (const json* content = member(*item, "content"); content && content->is_array()) {
      for (const json& part : *content) {
        const std::string* part_type = string_at(part, "type");
        const std::string* said = string_at(part, "text");
        if (!part_type || *part_type != "text" || !said) continue;
        // Parts are joined into one text so that it can be compared with the event's message; "a"
        // and "b" give "a\nb".
        text = text ? *text + "\n" + *said : *said;
      }
    }
    users.message(UserMessages::Kind::Item, text ? &*text : nullptr, child_thread, m);
  }
}

}  // namespace

std::optional<std::string> skill_read_name(const json& part) {
  const std::string* type = string_at(part, "type");
  const std::string* path = string_at(part, "path");
  if (!type || *type != "read" || !path || path->size() <= 8 || !path->ends_with("/SKILL.md")) return std::nullopt;
  // For "/x/skills/pdf/SKILL.md" this is "pdf". A file right under the root has no folder name,
  // and the next line turns that into no skill.
  const fs::path folder = fs::path(*path).parent_path().filename();
  if (folder.empty()) return std::nullopt;
  return folder.string();
}

AgentMetrics parse(std::string_view text) {
  AgentMetrics m;
  UseTally uses;
  bool child_thread = false;
  UserMessages users;
  for_each_object(text, [&](const json& record) {
    if (const std::string* at = string_at(record, "timestamp")) {
      if (!m.started_at) m.started_at = *at;
      m.last_activity_at = *at;
    }
    auto payload = record.find("payload");
    if (payload == record.end() || !payload->is_object()) return;
    const std::string* kind = string_at(record, "type");
    if (!kind) return;
    if (*kind == "session_meta") {
      auto source = payload->find("source");
      // Once set, the mark holds for the rest of the rollout and affects the records after this
      // one, so messages read earlier stay counted.
      if (source != payload->end() && source->is_object() && source->contains("subagent")) child_thread = true;
    } else if (*kind == "turn_context") {
      if (const std::string* model = string_at(*payload, "model")) m.model = *model;
    } else if (*kind == "response_item") {
      const std::string* type = string_at(*payload, "type");
      // Tool calls are counted from response items alone; the events about the same calls feed the
      // tally of servers and skills but not this number.
      if (type && (*type == "function_call" || *type == "custom_tool_call")) ++m.tool_calls;
    } else if (*kind == "event_msg") {
      count_activity(*payload, child_thread, m, users);
      read_use(*payload, string_at(record, "timestamp"), m, uses);
      const std::string* type = string_at(*payload, "type");
      // A child thread's user message comes from the agent that started it, so it must not become
      // the last user text. Its other events still go on to the turn state.
      if (child_thread && type && *type == "user_message") return;
      read_event(record, *payload, m);
    }
  });
  uses.finish(m);
  m.parsed = true;
  return m;
}

}  // namespace tarnwick_core::metrics::codex
