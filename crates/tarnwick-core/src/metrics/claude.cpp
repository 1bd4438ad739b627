/*
 * Works out where a Claude Code transcript lies and condenses its records into one AgentMetrics.
 * The parser walks the records in file order and hands them to helpers for activity counts, model
 * calls, tool errors and turn state, in that order. State fields keep the latest value seen, so
 * the order of records matters. The id sets and the tool tally live for one parse and keep a
 * response or call repeated over several records from counting twice.
 */
#include <tarnwick_core/metrics/claude.hpp>

#include <stdlib.h>

#include <array>
#include <memory>
#include <set>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>

namespace tarnwick_core::metrics::claude {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns "/a/é.b" into "-a---b": the two-byte é gives one dash, not two. The mapping cannot be
// undone, since "/a.b" and "/a-b" both become "-a-b".
std::string encode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(plain ? char(c) : '-');
    std::size_t n = platform::utf8::sequence_length(text, i);
    // A length of 0 marks a byte that starts no valid sequence; stepping by one there keeps the
    // loop moving.
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string cwd_folder(const fs::path& cwd) {
  // With a null buffer realpath allocates its result, which the caller must release with free,
  // hence the deleter. The view into it is used up by encode_text before the buffer goes away.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(cwd.c_str(), nullptr), &::free);
  return encode_text(real ? std::string_view(real.get()) : std::string_view(cwd.native()));
}

fs::path transcript_path_in(const fs::path& projects, const fs::path& cwd, std::string_view session_id) {
  return projects / cwd_folder(cwd) / (std::string(session_id) + ".jsonl");
}

// The prefixes are compared at the very first byte, so a text with a leading space passes as
// human, and so does an empty one.
bool is_human_text(std::string_view text) {
  constexpr std::array<std::string_view, 4> MACHINE = {"[Request interrupted by user", "<local-command-",
                                                       "<bash-stdout>", "<bash-stderr>"};
  for (std::string_view prefix : MACHINE) {
    if (text.starts_with(prefix)) return false;
  }
  return true;
}

namespace {

// The message's first text: a content string, or the first "text" item's text.
const std::string* first_text(const json& message) {
  auto content = message.find("content");
  if (content == message.end()) return nullptr;
  if (content->is_string()) return content->get_ptr<const std::string*>();
  if (!content->is_array()) return nullptr;
  for (const json& item : *content) {
    const std::string* type = string_at(item, "type");
    // The first item of type "text" ends the search even if its text is absent, in which case the
    // result is null and later items are not tried.
    if (type && *type == "text") return string_at(item, "text");
  }
  return nullptr;
}

// Every "text" item's text joined with newlines, or a content string whole.
std::optional<std::string> message_text(const json& message) {
  auto content = message.find("content");
  if (content == message.end()) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::optional<std::string> text;
  for (const json& item : *content) {
    const std::string* type = string_at(item, "type");
    const std::string* part = string_at(item, "text");
    if (!type || *type != "text" || !part) continue;
    // The separator goes in only once a part exists, so "a" and "b" give "a\nb". With no text item
    // the result stays empty, which differs from an empty string.
    if (text) *text += '\n';
    text = text.value_or("") + *part;
  }
  return text;
}

bool flag(const json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

bool blank(std::string_view s) { return platform::text::trim(s).empty(); }

void read_assistant(const json& message, AgentMetrics& m) {
  m.user_spoke_last = false;
  const std::string* stop = string_at(message, "stop_reason");
  // A stop reason other than "end_turn", or none, leaves the turn open, as when the model stops to
  // call a tool and will go on after the result.
  m.turn_open = stop && *stop == "end_turn" ? TurnOpen::Closed : TurnOpen::Open;
  std::optional<std::string> said;
  if (auto content = message.find("content"); content != message.end() && content->is_array()) {
    for (const json& item : *content) {
      const std::string* type = string_at(item, "type");
      const std::string* part = string_at(item, "text");
      if (!type || *type != "text" || !part || blank(*part)) continue;
      said = said ? *said + "\n" + *part : *part;
    }
  }
  const std::string* model = string_at(message, "model");
  // Without a non-blank text the earlier one stays, so a record holding just tool calls does not
  // erase what the agent last said. A synthetic message has already changed the turn state above,
  // but its text is not kept.
  if (said && !(model && *model == "<synthetic>")) m.last_agent_text = std::move(said);
}

// The record's own id, else its timestamp.
std::optional<std::string> record_key(const json& record, const char* id) {
  if (const std::string* key = string_at(record, id)) return *key;
  if (const std::string* at = string_at(record, "timestamp")) return *at;
  return std::nullopt;
}

void read_user(const json& record, const json& message, AgentMetrics& m) {
  const std::string* first = first_text(message);
  if (first && first->starts_with("[Request interrupted by user")) {
    m.turn_open = TurnOpen::Closed;
    m.user_spoke_last = false;
  } else {
    // Tool results also arrive as user records; they keep the turn open because the model still
    // has to answer them.
    m.turn_open = TurnOpen::Open;
  }
  auto origin = record.find("origin");
  const std::string* kind = origin != record.end() ? string_at(*origin, "kind") : nullptr;
  // A prompt the user typed opens a turn (tool results and interruptions do
  // not; Claude Code writes no origin on a typed prompt, another origin on
  // the prompts it queues itself).
  if (first && is_human_text(*first) && (origin == record.end() || (kind && *kind == "human"))) {
    // Key and start time change together here, so the records that follow within the turn leave
    // both as they are.
    m.turn_key = record_key(record, "uuid");
    const std::string* at = string_at(record, "timestamp");
    m.turn_started_at = at ? std::optional(*at) : std::nullopt;
  }
  if (kind && *kind == "human") {
    m.last_user_text = message_text(message);
    m.user_spoke_last = true;
  }
}

// What one model call says of the model, the context and the tools: a
// response repeated over several records adds its tool calls once; the
// context is that of the latest record.
void read_model_call(const json& record, const json& message, AgentMetrics& m, UseTally& uses) {
  const std::string* model = string_at(message, "model");
  // Leaving before the assignments keeps the real model's name and its context size in place.
  if (model && *model == "<synthetic>") return;
  if (model) m.model = *model;
  if (auto usage = message.find("usage"); usage != message.end()) {
    if (auto input = count_at(*usage, "input_tokens")) {
      // The context is the sum of uncached, newly cached and cache-read input: 10 + 200 + 3000
      // gives 3210. It is assigned, not added, and without "input_tokens" the previous figure
      // stays.
      m.context_tokens = *input + count_at(*usage, "cache_creation_input_tokens").value_or(0) +
                         count_at(*usage, "cache_read_input_tokens").value_or(0);
    }
  }
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return;
  const std::string* at = string_at(record, "timestamp");
  for (const json& item : *content) {
    const std::string* type = string_at(item, "type");
    if (!type || *type != "tool_use") continue;
    const std::string* id = string_at(item, "id");
    const std::string* name = string_at(item, "name");
    if (!name) {
      // The id is registered although there is no name to tally, so that the call is already known
      // if its id comes up again.
      uses.first_call(id);
      continue;
    }
    if (name->starts_with("mcp__")) {
      // For "mcp__files__read_all" the rest is "files__read_all", giving server "files" and tool
      // "read_all". The first "__" splits, so a later one stays in the tool's name; with none, the
      // whole rest is the server and the tool is empty.
      const std::string_view rest = std::string_view(*name).substr(5);
      const auto split = rest.find("__");
      const std::string_view server = rest.substr(0, split);
      const std::string_view tool = split == std::string_view::npos ? std::string_view() : rest.substr(split + 2);
      uses.mcp(server, tool, id, at);
    } else if (uses.first_call(id) && *name == "Skill") {
      // The condition has just claimed the call's id, so a repeated record does not count the
      // skill again. An MCP call hands its id to the tally instead, where read_tool_errors refers
      // to it.
      auto input = item.find("input");
      if (const std::string* skill = input != item.end() ? string_at(*input, "skill") : nullptr) uses.skill(*skill, at);
    }
  }
}

// The tool results of a user record that report an error: an MCP call's
// counts against its server.
void read_tool_errors(const json& message, UseTally& uses) {
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return;
  for (const json& item : *content) {
    const std::string* type = string_at(item, "type");
    if (!type || *type != "tool_result" || !flag(item, "is_error")) continue;
    // A result names its call by id alone; the server is known from the tool use that came earlier
    // in the transcript.
    uses.mcp_error(string_at(item, "tool_use_id"));
  }
}

// A user record the user typed: its origin says so when it has one, else
// its content does (plain text, or text or images without tool results).
bool human_turn(const json& record, const json& message) {
  // These two flags are tested before the origin, so a flagged record is no typed prompt whatever
  // its origin says.
  if (flag(record, "isMeta") || flag(record, "isCompactSummary")) return false;
  if (auto origin = record.find("origin"); origin != record.end()) {
    const std::string* kind = string_at(*origin, "kind");
    return kind && *kind == "human";
  }
  auto content = message.find("content");
  if (content == message.end()) return false;
  if (content->is_string()) return is_human_text(content->get_ref<const std::string&>());
  if (!content->is_array()) return false;
  bool shown = false;
  const std::string* first = nullptr;
  for (const json& item : *content) {
    const std::string* type = string_at(item, "type");
    // One tool result settles it, even after a text item, because the record then answers a call.
    if (type && *type == "tool_result") return false;
    if (type && (*type == "text" || *type == "image")) shown = true;
    if (!first) first = string_at(item, "text");
  }
  // An image alone counts as a turn, since there is no text to judge. Where there is text, the
  // first one must not begin with a machine prefix.
  return shown && (!first || is_human_text(*first));
}

// The message and tool-call ids a transcript has counted.
struct Counted {
  std::set<std::string, std::less<>> messages, tools;
};

// What one record adds to the session's activity: tokens of a model call
// (a response repeated over several records counts once), its tool calls,
// a typed prompt, and a /context report, which a later model call makes
// out of date.
void count_activity(const json& record, const json* message, const std::string* type, AgentMetrics& m, Counted& counted) {
  if (!type) return;
  if (*type == "assistant") {
    if (m.context) m.context->stale = true;
    if (!message) return;
    const std::string* model = string_at(*message, "model");
    if (model && *model == "<synthetic>") return;
    if (auto usage = message->find("usage"); usage != message->end()) {
      if (auto input = count_at(*usage, "input_tokens")) {
        const std::string* id = string_at(*message, "id");
        // The id is claimed only once a usable input count is found, so a record without usage
        // does not block a later one of the same response. Two records with id "m1" and 10 input
        // tokens add 10, not 20; a message without an id is added each time.
        if (!id || counted.messages.insert(*id).second) {
          m.input_tokens += *input;
          m.cache_write_tokens += count_at(*usage, "cache_creation_input_tokens").value_or(0);
          m.cache_read_tokens += count_at(*usage, "cache_read_input_tokens").value_or(0);
          m.output_tokens += count_at(*usage, "output_tokens").value_or(0);
        }
      }
    }
    auto content = message->find("content");
    if (content == message->end() || !content->is_array()) return;
    for (const json& item : *content) {
      const std::string* kind = string_at(item, "type");
      if (!kind || *kind != "tool_use") continue;
      const std::string* id = string_at(item, "id");
      // Works as for messages: a repeated id adds nothing, and a call without an id counts
      // whenever it appears.
      if (!id || counted.tools.insert(*id).second) ++m.tool_calls;
    }
  } else if (*type == "user" && message) {
    if (human_turn(record, *message)) ++m.user_turns;
    const std::string* first = first_text(*message);
    if (flag(record, "isMeta") && first && first->starts_with("## Context Usage")) {
      // A report that cannot be parsed leaves the earlier one in place; one that can replaces it
      // whole, with the time of its own record.
      if (auto report = context::parse_table(*first)) {
        const std::string* at = string_at(record, "timestamp");
        report->reported_at = at ? std::optional(*at) : std::nullopt;
        m.context = std::move(*report);
      }
    }
  }
}

}  // namespace

AgentMetrics parse(std::string_view text) {
  AgentMetrics m;
  UseTally uses;
  Counted counted;
  for_each_object(text, [&](const json& record) {
    if (const std::string* at = string_at(record, "timestamp")) {
      // The times are taken before the filters below, so side-chain and meta records still move
      // the session's start and last activity.
      if (!m.started_at) m.started_at = *at;
      m.last_activity_at = *at;
    }
    // Past this point a side chain's records would mix another agent's tokens, tools and turn
    // state into this session's.
    if (flag(record, "isSidechain")) return;
    auto message = record.find("message");
    const std::string* type = string_at(record, "type");
    const bool object = message != record.end() && message->is_object();
    // This must run before the meta filter, because the context report it looks for is itself a
    // meta record. It also accepts a record without a message object, which the next line drops.
    count_activity(record, object ? &*message : nullptr, type, m, counted);
    if (!object) return;
    if (type && *type == "assistant") read_model_call(record, *message, m, uses);
    if (type && *type == "user") read_tool_errors(*message, uses);
    if (!type || flag(record, "isMeta")) return;
    if (*type == "user" && flag(record, "isCompactSummary")) {
      // The summary is stored as a user record. Returning here keeps read_user from taking it as
      // input that opens a turn.
      if (auto content = message->find("content"); content != message->end() && content->is_string())
        m.compaction_summary = content->get<std::string>();
      return;
    }
    if (*type == "assistant") read_assistant(*message, m);
    else if (*type == "user") read_user(record, *message, m);
  });
  // The tally goes into the result after the last record, once calls and their errors have been
  // gathered.
  uses.finish(m);
  m.parsed = true;
  return m;
}

}  // namespace tarnwick_core::metrics::claude
