// The rules given to agents besides the user's prompt (plan rule, Codex
// continuation, guided mode, knowledge base), how each kind receives them,
// and three small texts: kb allow rules, dropped paths, a side command's
// failure.

#include <fmt/format.h>

#include <tarnwick_core/agent/agent.hpp>
#include <platform/lang.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::agent {

namespace {

// Begins with a blank because with_rule glues it straight onto the last sentence of session_rule,
// with no separator of its own.
constexpr std::string_view CONTINUATION =
    " If a later message starts with «tarnwick rule» and names another plan, that message replaces this rule: "
    "from then on use only the plan it names.";

// Leans on session_rule: "the plan file that the tarnwick rule names" only means something when
// that rule comes first, as it does in hook_rules.
constexpr std::string_view GUIDED =
    "tarnwick guided mode: the person in this session has no programming experience. Answer in the language the "
    "person writes in. Use plain words and no jargon; if a technical word is needed, explain it in one short "
    "sentence. Ask only one question per turn, then wait for the answer. Before each step, explain in simple words "
    "what you will do and why, then do it. Keep a numbered checklist of the work in the plan file that the tarnwick "
    "rule names (under docs/plans/), in its format: 1. [ ] for an item, [~] when you start it, [x] when you finish "
    "it. Save the file after each change.";

// Template for kb_rule: {0} is the shell-quoted executable, {1} the project id and {2} the short
// session id. The text goes through fmt, so a literal brace added here must be doubled.
constexpr std::string_view KB_RULE =
    "tarnwick rule: this project has a knowledge base, a map of its files and symbols. Before you explore the code, "
    "run `{0} kb summary {1} --session {2}`. To find a symbol and the files that use it, run `{0} kb query {1} <name> "
    "--session {2}`. The map describes the main checkout and can be out of date: read the file before you rely on "
    "it. To search the project documents, notes and memory, run `{0} kb docs {1} <term> --session {2}`. To search "
    "past sessions of this project, run `{0} kb history {1} <term> --session {2}`. To save a durable fact for future "
    "sessions, run `{0} kb remember {1} \"<fact>\" --session {2}`. Only for a preference of the person that applies "
    "to every project, run `{0} kb remember --global {1} \"<fact>\" --session {2}`; the fact waits until the person "
    "approves it in tarnwick. Never save secrets, keys or personal data.";

// "remember --global" needs its own entry because the project id follows the subcommand directly
// in each allow rule. A rule for "kb remember P" does not match a command that starts "kb remember
// --global P".
constexpr std::array<std::string_view, 7> KB_SUBCOMMANDS = {"summary", "query",   "map",           "docs",
                                                            "history", "remember", "remember --global"};

// Each present block becomes its own paragraph, a before b. An absent one adds nothing, but a
// present empty string still adds the blank line.
void append_blocks(std::string& text, const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a) text += "\n\n" + *a;
  if (b) text += "\n\n" + *b;
}

}  // namespace

// Cuts at the first hyphen: "3f2a-91" gives "3f2a". Without a hyphen, find returns npos and the
// whole id is kept. The result is a view into the argument, so it must not outlive it.
std::string_view id_prefix(std::string_view session_id) { return session_id.substr(0, session_id.find('-')); }
std::string_view guided_text() { return GUIDED; }
std::string_view codex_continuation() { return CONTINUATION; }

// The same prefix fills the search pattern and the name to create, so a new plan-3f2a.md is found
// by *-3f2a.md the next time.
std::string session_rule(std::string_view session_id) {
  const auto p = id_prefix(session_id);
  return fmt::format(
      "tarnwick rule: the plan of this session is the file docs/plans/*-{0}.md. If it does not exist, create it as "
      "docs/plans/plan-{0}.md. Before working on a task, write a numbered checklist (1. [ ] …) in that file if it "
      "does not have one yet. Mark an item [~] when you start it and [x] when you finish it, and save the file.",
      p);
}

// Variant without the guided text or the Codex continuation; with_rule uses it for Grok.
std::string session_rules(std::string_view session_id, const std::optional<std::string>& extra_rules,
                          const std::optional<std::string>& control_rule) {
  std::string text = session_rule(session_id);
  append_blocks(text, extra_rules, control_rule);
  return text;
}

std::string hook_rules(const Session& s, const std::optional<std::string>& extra_rules,
                       const std::optional<std::string>& control_rule) {
  std::string text = session_rule(s.id);
  // The guided text joins the rule's own paragraph, ahead of the extra and control blocks.
  if (s.guide) text += " " + std::string(GUIDED);
  append_blocks(text, extra_rules, control_rule);
  return text;
}

std::string with_rule(std::string cmd, Agent kind, std::string_view session_id,
                      const std::optional<std::string>& extra_rules, const std::optional<std::string>& control_rule) {
  // Only Codex and Grok take the rules on the command line here; for any other kind cmd comes back
  // unchanged.
  if (kind == Agent::Codex) {
    std::string text = session_rule(session_id) + std::string(CONTINUATION);
    append_blocks(text, extra_rules, control_rule);
    // Two layers of quoting, and the order matters: json_quote makes the text one string value for
    // the setting, then the shell quoting keeps the whole key=value pair one argument.
    cmd += " -c " + platform::shell::quote("developer_instructions=" + agent_text::json_quote(text));
  } else if (kind == Agent::Grok) {
    cmd += " --rules " + platform::shell::quote(session_rules(session_id, extra_rules, control_rule));
  }
  return cmd;
}

std::string kb_rule(const Path& exe, std::string_view project_id, std::string_view session_id) {
  // The template is a named constant passed through fmt::runtime, so a placeholder without an
  // argument shows up as an exception at run time, not as a compile error.
  return fmt::format(fmt::runtime(KB_RULE), platform::shell::quote(platform::utf8::lossy(exe.string())), project_id,
                     id_prefix(session_id));
}

// Gives two rules per subcommand, one with the bare path and one with the quoted path that kb_rule
// tells the agent to type, so either spelling matches.
std::vector<std::string> kb_permissions(const Path& exe, std::string_view project_id) {
  const std::string plain = platform::utf8::lossy(exe.string());
  const std::string quoted = platform::shell::quote(plain);
  std::vector<std::string> rules;
  for (auto sub : KB_SUBCOMMANDS) {
    rules.push_back(fmt::format("Bash({} kb {} {}:*)", plain, sub, project_id));
    rules.push_back(fmt::format("Bash({} kb {} {}:*)", quoted, sub, project_id));
  }
  return rules;
}

DroppedText dropped_text(const std::vector<Path>& paths) {
  DroppedText out;
  for (const auto& p : paths) {
    std::string text = platform::utf8::lossy(p.string());
    // A path with control characters is handed back in refused and leaves no trace in the text;
    // the remaining paths are still processed.
    if (agent_text::has_control(text)) {
      out.refused.push_back(p);
      continue;
    }
    // The blank after each path separates it from the next one and from whatever is typed after
    // the drop.
    out.text += platform::shell::quote(text) + " ";
  }
  return out;
}

std::string failure_text(const StreamReceiver& receiver) {
  using platform::lang::tr;
  // Waits at most one second. A null receiver ends up as the same nullopt as a wait that ran out,
  // so both give the "did not end" text.
  auto result = receiver ? receiver->recv_for(std::chrono::seconds(1)) : std::nullopt;
  if (!result) return std::string(tr("its error output did not end", "su salida de error no terminó"));
  // The outer optional says whether something arrived, the inner value whether reading worked; a
  // read error is returned as its own text.
  if (!*result) return result->error();
  auto trimmed = agent_text::trim(**result);
  if (trimmed.empty()) return std::string(tr("it printed nothing", "no imprimió nada"));
  return std::string(trimmed);
}

}  // namespace tarnwick_core::agent
