/*
 * Prepares the reading of documents by command-line agents. One table says which agent reads which
 * kind of document, and both the command builder and the run plan consult it first. The builder
 * gives each agent the same request and the same reply schema, in the form its command line takes:
 * as an option, as a file path or inside the prompt. A separate helper takes one field out of an
 * agent's JSON output as text. Nothing here starts a process or writes a file.
 */
#include <tarnwick_app/kb_docs/kb_docs.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <tarnwick_kb/reply.hpp>

namespace tarnwick::kb_docs {

namespace docs = tarnwick_kb::docs;
using docs::DocKind;

// The id also goes to docs::pending with the stored documents. The return after the switch covers
// a value outside the enumerators.
auto agent_id(Agent agent) -> std::string_view {
  switch (agent) {
    case Agent::ClaudeCode: return "claude";
    case Agent::Codex: return "codex";
    case Agent::Shell: return "shell";
    case Agent::Cursor: return "cursor";
    case Agent::Gemini: return "gemini";
    case Agent::OpenCode: return "opencode";
    case Agent::Grok: return "grok";
    case Agent::Antigravity: return "antigravity";
    case Agent::Custom: return "custom";
  }
  return "custom";
}

// Agents not listed read nothing, so invocation gives them no command and index_plan counts their
// documents as unsupported.
bool reads(Agent agent, DocKind kind) {
  switch (agent) {
    case Agent::ClaudeCode:
    case Agent::Grok:
    case Agent::Antigravity: return true;
    case Agent::Codex:
    case Agent::Cursor: return kind != DocKind::Image;
    case Agent::OpenCode: return kind != DocKind::Pdf;
    default: return false;
  }
}

// The name is given relative to the current folder, so the agent has to be started in the folder
// that holds the file. The request allows an empty quote so that an image can still be answered.
auto prompt(std::string_view file) -> std::string {
  return fmt::format(
      "Read the file `{}` in the current folder. Extract the concepts it describes and the relations between them. "
      "Reply with only one JSON object that follows the given schema, with no other text. For each concept, copy into "
      "`quote` a literal fragment of the document that supports it. If you cannot copy text from the document (for "
      "example, an image), use an empty `quote`. Do not invent concepts that the document does not support. Do not "
      "write or change any file.",
      file);
}

auto invocation(Agent agent, DocKind kind, std::string_view file, const fs::path& schema,
                const std::optional<std::string>& model) -> std::optional<Invocation> {
  // Past this line the agent is known to read this kind, so the cases below need not check it.
  if (!reads(agent, kind)) return std::nullopt;
  const std::string p = prompt(file);
  // Cursor and OpenCode get the schema inside the prompt. Claude Code and Grok take its text as an
  // option, Codex and Antigravity the path of the schema file, which this function does not write.
  const std::string ps = p + "\n\nThe schema:\n" + std::string(docs::REPLY_SCHEMA);
  const std::string s(docs::REPLY_SCHEMA);
  const std::string f = platform::utf8::lossy(schema.string());
  switch (agent) {
    case Agent::ClaudeCode:
      return Invocation{"claude",
                        {"-p", p, "--output-format", "json", "--json-schema", s, "--tools", "Read", "--setting-sources", "",
                         "--strict-mcp-config", "--no-session-persistence"},
                        {"ANTHROPIC_API_KEY"},
                        std::nullopt};
    case Agent::Codex: {
      // Codex is told with -o to write its reply to this file beside the schema, and the path is
      // returned with the command so that the caller can find it. The other agents return no such
      // path.
      fs::path r = schema.parent_path() / "codex-reply.json";
      return Invocation{"codex",
                        {"exec", "--ephemeral", "-s", "read-only", "--skip-git-repo-check", "--ignore-user-config",
                         "--ignore-rules", "--json", "--output-schema", f, "-o", platform::utf8::lossy(r.string()), p},
                        {},
                        r};
    }
    case Agent::Cursor:
      // It runs in a folder that holds only the copy: trusting it trusts nothing else.
      return Invocation{"cursor-agent", {"-p", "--output-format", "json", "--trust", "--mode", "ask", ps}, {}, std::nullopt};
    case Agent::OpenCode:
      // OpenCode's command names a model, so a missing or empty one gives no command even for a
      // kind that it reads.
      if (!model || model->empty()) return std::nullopt;
      return Invocation{"opencode", {"run", "--pure", "--format", "json", "--model", *model, ps, "-f", std::string(file)}, {}, std::nullopt};
    case Agent::Grok:
      return Invocation{"grok",
                        {"-p", p, "--output-format", "json", "--json-schema", s, "--permission-mode", "dontAsk", "--allow",
                         "Read", "--sandbox", "read-only"},
                        {},
                        std::nullopt};
    case Agent::Antigravity:
      return Invocation{"agy",
                        {"--print", p, "--output-format", "json", "--json-schema", f, "--print-timeout", "200s",
                         "--settings", R"j({"permissions":{"allow":["read_file(*)"]}})j"},
                        {},
                        std::nullopt};
    default: return std::nullopt;
  }
}

// Gives the field as text whether the agent sent a string or structured JSON: "hi" comes back as
// hi without its quotes, and an object such as {"a":1} is written out again as JSON. A number, a
// boolean or null is an error, though the field is present.
auto field_text(const nlohmann::json& value, std::string_view field) -> std::expected<std::string, std::string> {
  // The object check comes first, and at() would throw on a missing field.
  if (!value.is_object() || !value.contains(field)) return std::unexpected(fmt::format("the agent output has no field {}", field));
  const auto& f = value.at(std::string(field));
  if (f.is_string()) return f.get<std::string>();
  if (f.is_object() || f.is_array()) return f.dump();
  return std::unexpected(fmt::format("the field {} is not a string, object or list", field));
}

auto index_plan(const std::vector<docs::DocInput>& inputs, const docs::Docs& stored, Agent agent) -> IndexPlan {
  IndexPlan plan;
  plan.agent = agent;
  auto pending = docs::pending(inputs, stored, agent_id(agent));
  std::vector<const docs::DocInput*> readable;
  for (const docs::DocInput& d : pending)
    if (reads(agent, d.kind)) readable.push_back(&d);
  // Counted before the list is cut: with RUN_LIMIT + 3 readable documents, later is 3. The
  // comparison keeps the unsigned subtraction from wrapping when there are fewer.
  if (readable.size() > RUN_LIMIT) plan.later = std::uint32_t(readable.size() - RUN_LIMIT);
  // Without the minimum, resize would fill a short list up with null pointers.
  readable.resize(std::min(readable.size(), RUN_LIMIT));
  for (const auto& in : inputs) {
    bool in_run = std::find(readable.begin(), readable.end(), &in) != readable.end();
    bool is_pending = std::any_of(pending.begin(), pending.end(), [&](const docs::DocInput& p) { return &p == &in; });
    // A kind the agent cannot read is counted here alone, whether or not the document is pending.
    if (!reads(agent, in.kind)) ++plan.unsupported;
    else if (in_run) {
      ++plan.send;
      if (in.kind != DocKind::Text) ++plan.unverified;
    } else if (!is_pending) ++plan.unchanged;
  }
  return plan;
}

}  // namespace tarnwick::kb_docs
