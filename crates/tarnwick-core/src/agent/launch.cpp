// The agent command lines: launch, resume, fork, resume-as-fork, reviewer and
// custom agents, built from the pieces below in one fixed order: environment
// assignments, base, settings, approval option, model, effort, provider
// overrides, quoted and plain control arguments, rules option, prompt.

#include <fmt/format.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/provider/provider.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::agent {

using platform::utf8::lossy;
using K = AgentErrorKind;

namespace {

using Built = std::expected<std::string, AgentError>;

// Puts one space before the piece and quotes nothing, so a piece holding foreign text must come in
// already quoted.
void add(std::string& cmd, std::string_view piece) {
  cmd += ' ';
  cmd += piece;
}

std::unexpected<AgentError> fail(AgentErrorKind k) { return std::unexpected(AgentError::of(k)); }

// A stored id that must be a UUID, in the hyphenated lower-case form.
Built required_uuid(const std::optional<std::string>& id) {
  // A missing id and a malformed one give different errors.
  if (!id) return fail(K::MissingAgentSessionId);
  if (auto n = agent_text::normalize_uuid(*id)) return *n;
  return std::unexpected(AgentError::invalid_id(*id));
}

// The check stands in for quoting: a normalised UUID has only hex digits and hyphens, so callers
// append it bare.
Built uuid_of(std::string_view text) {
  if (auto n = agent_text::normalize_uuid(text)) return *n;
  return std::unexpected(AgentError::invalid_id(std::string(text)));
}

// Claude Code's own id: the stored one (checked) or the session id as it is.
Built claude_id(const Session& s) {
  if (!s.agent_session_id) return s.id;
  return uuid_of(*s.agent_session_id);
}

// Any one control is enough to make with_auto_flag leave the approval flag off for Codex and
// Cursor.
bool control_on(const Session& s) { return s.control.browser || s.control.mobile || s.control.desktop; }

// The rules text first, then an empty line and the prompt when there is one.
std::string rules_then_prompt(std::string rules, const std::optional<std::string>& prompt) {
  if (prompt) rules += "\n\n" + *prompt;
  return rules;
}

// Auto flag, model, provider and control: the common middle of launch and resume.
Built middle(std::string cmd, Agent kind, const Session& s, const ProviderSettings& providers,
             const control::ControlDelivery& delivery) {
  // with_control has to come last of the four, because it puts the environment assignments in
  // front of everything built so far. The rule and the prompt are added by the callers afterwards.
  cmd = with_auto_flag(std::move(cmd), kind, s);
  cmd = with_model(std::move(cmd), kind, s);
  auto provided = with_provider(std::move(cmd), kind, s, providers);
  if (!provided) return provided;
  return with_control(std::move(*provided), delivery);
}

// The pointer leads into `list` and holds only while that vector is unchanged. Null covers both a
// session without a custom agent and one whose agent is no longer in the list.
const CustomAgent* find_custom(const Session& s, const std::vector<CustomAgent>& list) {
  if (!s.custom_agent) return nullptr;
  for (const auto& a : list)
    if (a.id == *s.custom_agent) return &a;
  return nullptr;
}

bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("._:/@=,[]-").find(c) != std::string_view::npos;
}

}  // namespace

// Quoted as one shell word; otherwise the shell would remove the double quotes and break the JSON.
std::string agy_command() { return "agy --settings " + platform::shell::quote(R"({"agentMode":""})"); }

// `exec` replaces the shell that runs this line, so no extra process stays behind. An unset or
// empty SHELL falls back to /bin/bash.
std::string shell_command() { return R"(exec "${SHELL:-/bin/bash}" -l)"; }

std::string with_settings(std::string cmd, const std::optional<Path>& settings_path) {
  if (settings_path) add(cmd, "--settings " + platform::shell::quote(lossy(settings_path->string())));
  return cmd;
}

// Adds at most one approval option. With auto mode off, only a Claude Code session with `guide`
// set gets one.
std::string with_auto_flag(std::string cmd, Agent kind, const Session& s) {
  if (!s.auto_mode) {
    if (kind == Agent::ClaudeCode && s.guide) add(cmd, "--permission-mode manual");
    return cmd;
  }
  // With any control on, Codex and Cursor run without the flag even though auto mode is set.
  if ((kind == Agent::Codex || kind == Agent::Cursor) && control_on(s)) return cmd;
  // Indexed by the numeric value of Agent, so the entries must follow the order of that enum, and
  // a new kind needs an entry here and in the table of resume_command_with_prompt. An empty entry
  // means no flag.
  static constexpr std::array<std::string_view, 9> FLAGS = {
      "--dangerously-skip-permissions", "--approve-for-me", "", "--force", "--approval-mode yolo", "--auto",
      "--always-approve", "", ""};
  if (auto flag = FLAGS[static_cast<size_t>(kind)]; !flag.empty()) add(cmd, flag);
  return cmd;
}

// Codex takes the effort as a configuration override. The inner double quotes belong to the value
// Codex parses, and the shell quoting around the whole keeps them intact. Kinds without such an
// option give none, and the chosen effort is then left out without an error.
std::optional<std::string> effort_arg(Agent kind, Effort effort) {
  if (kind == Agent::ClaudeCode || kind == Agent::Antigravity) return fmt::format("--effort {}", effort_word(effort));
  if (kind == Agent::Codex)
    return "-c " + platform::shell::quote(fmt::format("model_reasoning_effort=\"{}\"", effort_word(effort)));
  return std::nullopt;
}

// Model and effort are independent; either may be set alone. OpenCode, Shell and Custom get no
// model option, so a model set for them has no effect on the line.
std::string with_model(std::string cmd, Agent kind, const Session& s) {
  if (s.model) {
    if (kind == Agent::Codex || kind == Agent::Gemini || kind == Agent::Grok)
      add(cmd, "-m " + platform::shell::quote(*s.model));
    else if (kind == Agent::ClaudeCode || kind == Agent::Cursor || kind == Agent::Antigravity)
      add(cmd, "--model " + platform::shell::quote(*s.model));
  }
  if (s.effort)
    if (auto arg = effort_arg(kind, *s.effort)) add(cmd, *arg);
  return cmd;
}

Built with_provider(std::string cmd, Agent kind, const Session& s, const ProviderSettings& providers) {
  if (!s.provider) return cmd;
  auto launch = provider::provider_launch(kind, *s.provider, providers);
  if (!launch) return std::unexpected(launch.error());
  // Appended as they come, without quoting, so provider_launch must deliver them in shell form.
  for (const auto& arg : launch->codex_args) add(cmd, arg);
  return cmd;
}

Built with_control(std::string cmd, const control::ControlDelivery& d) {
  // Names are written bare in front of the command, since a quoted name would not be read as an
  // assignment. They are therefore all checked before anything is built: "A_1" passes, while "1A",
  // "A-B", "a" and an empty name fail the whole launch.
  for (const auto& [name, value] : d.env) {
    bool ok = !name.empty() && ((name[0] >= 'A' && name[0] <= 'Z') || name[0] == '_');
    for (char c : name) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    if (!ok) return std::unexpected(AgentError::with_text(K::InvalidEnvName, name));
  }
  std::string out;
  for (const auto& [name, value] : d.env) out += name + "=" + platform::shell::quote(value) + " ";
  out += cmd;
  // Plain arguments are quoted here, one shell word each; the raw ones go in untouched and must
  // already be valid shell text.
  for (const auto& arg : d.args) add(out, platform::shell::quote(arg));
  for (const auto& arg : d.raw_args) add(out, arg);
  return out;
}

// The prompt must be the last piece, as some kinds take it as a bare positional argument. Shell
// and Custom drop it here; custom agents receive theirs through custom_launch_command.
std::string with_prompt(std::string cmd, Agent kind, const std::optional<std::string>& prompt) {
  if (!prompt) return cmd;
  switch (kind) {
    case Agent::ClaudeCode:
    case Agent::Codex:
    case Agent::Cursor:
    case Agent::Grok: add(cmd, platform::shell::quote(*prompt)); break;
    case Agent::Gemini:
    case Agent::Antigravity: add(cmd, "-i " + platform::shell::quote(*prompt)); break;
    case Agent::OpenCode: add(cmd, "--prompt " + platform::shell::quote(*prompt)); break;
    case Agent::Shell:
    case Agent::Custom: break;
  }
  return cmd;
}

// Builds the first start of a built-in agent. Claude Code, Gemini and Grok are told which id to
// use; Cursor resumes a chat that must already exist, so its stored id is required; Codex,
// OpenCode and Antigravity start without one.
Built launch_command_with_prompt(Agent kind, const Session& s, const std::optional<Path>& settings_path,
                                 const std::optional<std::string>& prompt,
                                 const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
                                 const control::ControlDelivery& delivery) {
  std::string cmd;
  switch (kind) {
    case Agent::ClaudeCode: {
      auto id = claude_id(s);
      if (!id) return id;
      cmd = with_settings("claude --session-id " + *id, settings_path);
      break;
    }
    case Agent::Codex: cmd = "codex"; break;
    // Returns at once, so a plain shell gets no provider, control, rules or prompt.
    case Agent::Shell: return shell_command();
    case Agent::Cursor:
    case Agent::Gemini:
    case Agent::Grok: {
      auto id = required_uuid(s.agent_session_id);
      if (!id) return id;
      static constexpr std::array<std::string_view, 3> BASES = {"cursor-agent --resume ", "gemini --session-id ",
                                                                "grok --session-id "};
      // The index must match the order of BASES: Cursor, Gemini, Grok.
      cmd = std::string(BASES[kind == Agent::Cursor ? 0 : kind == Agent::Gemini ? 1 : 2]) + *id;
      break;
    }
    case Agent::OpenCode: cmd = "opencode"; break;
    case Agent::Antigravity: cmd = agy_command(); break;
    case Agent::Custom: return fail(K::CustomAgentMissing);
  }
  auto built = middle(std::move(cmd), kind, s, providers, delivery);
  if (!built) return built;
  cmd = with_rule(std::move(*built), kind, s.id, extra_rules, delivery.rule);
  std::optional<std::string> text = prompt;
  // These four kinds receive the session rules as the start of the prompt, so they get a prompt
  // even when the caller gave none.
  if (kind == Agent::Cursor || kind == Agent::Gemini || kind == Agent::OpenCode || kind == Agent::Antigravity)
    text = rules_then_prompt(session_rules(s.id, extra_rules, delivery.rule), prompt);
  return with_prompt(std::move(cmd), kind, text);
}

// Continues a stored conversation. OpenCode and Antigravity check the id with their own rules; the
// others need a UUID. All these checks run before the id goes unquoted into the line.
Built resume_command_with_prompt(Agent kind, const Session& s, const std::optional<Path>& settings_path,
                                 const std::optional<std::string>& prompt,
                                 const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
                                 const control::ControlDelivery& delivery) {
  if (kind == Agent::Shell) return fail(K::NotResumable);
  if (kind == Agent::Custom) return fail(K::CustomAgentMissing);
  std::string cmd;
  if (kind == Agent::OpenCode) {
    if (!s.agent_session_id) return fail(K::MissingAgentSessionId);
    auto id = valid_opencode_id(*s.agent_session_id);
    if (!id) return std::unexpected(id.error());
    cmd = "opencode -s " + *id;
  } else if (kind == Agent::Antigravity) {
    if (!s.agent_session_id) return fail(K::MissingAgentSessionId);
    auto id = valid_antigravity_id(*s.agent_session_id);
    if (!id) return std::unexpected(id.error());
    cmd = agy_command() + " --conversation=" + *id;
  } else {
    auto id = required_uuid(s.agent_session_id);
    if (!id) return id;
    // Indexed by Agent like the flag table. The empty entries belong to kinds that were refused or
    // handled above, so they are never used.
    static constexpr std::array<std::string_view, 9> BASES = {
        "claude --resume ", "codex resume ", "", "cursor-agent --resume ", "gemini --resume ", "", "grok --resume ", "", ""};
    cmd = std::string(BASES[static_cast<size_t>(kind)]) + *id;
    if (kind == Agent::ClaudeCode) cmd = with_settings(std::move(cmd), settings_path);
  }
  auto built = middle(std::move(cmd), kind, s, providers, delivery);
  if (!built) return built;
  cmd = std::move(*built);
  std::optional<std::string> text = prompt;
  // Unlike at launch, Cursor and Gemini get just the control rule in front of the prompt, and only
  // when there is one. OpenCode and Antigravity get the bare prompt. With neither rule nor prompt
  // nothing is appended.
  if (kind == Agent::ClaudeCode || kind == Agent::Codex || kind == Agent::Grok)
    cmd = with_rule(std::move(cmd), kind, s.id, extra_rules, delivery.rule);
  else if ((kind == Agent::Cursor || kind == Agent::Gemini) && delivery.rule)
    text = rules_then_prompt(*delivery.rule, prompt);
  return with_prompt(std::move(cmd), kind, text);
}

Built launch_for(const Session& s, const std::vector<CustomAgent>& custom_agents,
                 const std::optional<Path>& settings_path, const std::optional<std::string>& prompt,
                 const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
                 const control::ControlDelivery& delivery) {
  if (s.agent != Agent::Custom)
    return launch_command_with_prompt(s.agent, s, settings_path, prompt, extra_rules, providers, delivery);
  const CustomAgent* agent = find_custom(s, custom_agents);
  if (!agent) return fail(K::CustomAgentMissing);
  // For a custom agent the prompt is already inside the command, so provider and control arguments
  // follow it. Auto mode, model and effort are not applied.
  auto provided = with_provider(custom_launch_command(*agent, s.id, prompt, extra_rules), Agent::Custom, s, providers);
  if (!provided) return provided;
  return with_control(std::move(*provided), delivery);
}

Built resume_for(const Session& s, const std::vector<CustomAgent>& custom_agents,
                 const std::optional<Path>& settings_path, const std::optional<std::string>& prompt,
                 const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
                 const control::ControlDelivery& delivery) {
  // Custom agents have no resume form; they are started anew with the same prompt and rules.
  if (s.agent == Agent::Custom)
    return launch_for(s, custom_agents, settings_path, prompt, extra_rules, providers, delivery);
  return resume_command_with_prompt(s.agent, s, settings_path, prompt, extra_rules, providers, delivery);
}

// Branches off the conversation stored in `s` into a new one. `new_id` is checked for every kind
// but passed on only to Claude Code and Grok. Codex is given no id, so its fork has to be found
// later through codex_link. Model and effort are not put on the line.
Built fork_command(Agent kind, const Session& s, std::string_view new_id, const std::optional<Path>& settings_path,
                   const std::optional<std::string>& extra_rules, const ProviderSettings& providers,
                   const control::ControlDelivery& delivery) {
  if (kind == Agent::Cursor || kind == Agent::Gemini || kind == Agent::OpenCode || kind == Agent::Antigravity)
    return fail(K::ForkUnsupported);
  if (kind == Agent::Shell || kind == Agent::Custom) return fail(K::NotResumable);
  auto old_id = required_uuid(s.agent_session_id);
  if (!old_id) return old_id;
  auto fresh = uuid_of(new_id);
  if (!fresh) return fresh;
  std::string cmd;
  if (kind == Agent::ClaudeCode)
    cmd = with_settings("claude --resume " + *old_id + " --fork-session --session-id " + *fresh, settings_path);
  else if (kind == Agent::Codex) cmd = "codex fork " + *old_id;
  else cmd = "grok --resume " + *old_id + " --fork-session --session-id " + *fresh;
  cmd = with_auto_flag(std::move(cmd), kind, s);
  auto provided = with_provider(std::move(cmd), kind, s, providers);
  if (!provided) return provided;
  auto controlled = with_control(std::move(*provided), delivery);
  if (!controlled) return controlled;
  // Codex gets the rules as its positional prompt, which is why they go last. They are built for
  // the new id, not for the session forked from.
  if (kind == Agent::Codex) {
    add(*controlled, platform::shell::quote(session_rules(*fresh, extra_rules, delivery.rule)));
    return controlled;
  }
  return with_rule(std::move(*controlled), kind, *fresh, extra_rules, delivery.rule);
}

// The roles are the reverse of fork_command: `source_id` names the conversation to branch from,
// and the session's own id becomes the new one. No rules or prompt are added.
Built resume_fork_command(const Session& s, std::string_view source_id, const std::optional<Path>& settings_path,
                          const ProviderSettings& providers, const control::ControlDelivery& delivery) {
  if (s.agent == Agent::Shell || s.agent == Agent::Custom) return fail(K::NotResumable);
  if (s.agent != Agent::ClaudeCode) return fail(K::ForkUnsupported);
  auto source = uuid_of(source_id);
  if (!source) return source;
  auto fresh = claude_id(s);
  if (!fresh) return fresh;
  auto cmd = with_settings("claude --resume " + *source + " --fork-session --session-id " + *fresh, settings_path);
  cmd = with_auto_flag(std::move(cmd), Agent::ClaudeCode, s);
  auto provided = with_provider(std::move(cmd), Agent::ClaudeCode, s, providers);
  if (!provided) return provided;
  return with_control(std::move(*provided), delivery);
}

// Builds a leaner line than a normal launch: auto mode, effort, provider, control and rules of the
// session are all left out, and the model comes from the argument, not from `s.model`.
Built reviewer_launch_command(Agent kind, const Session& s, const std::optional<Path>& settings_path,
                              const std::optional<std::string>& model, const std::optional<std::string>& prompt) {
  std::string cmd;
  switch (kind) {
    case Agent::ClaudeCode: {
      auto id = claude_id(s);
      if (!id) return id;
      cmd = with_settings("claude --session-id " + *id, settings_path) + " --permission-mode default";
      break;
    }
    case Agent::Codex: cmd = "codex"; break;
    case Agent::OpenCode: cmd = "opencode"; break;
    case Agent::Cursor:
    case Agent::Gemini:
    case Agent::Grok: {
      auto id = required_uuid(s.agent_session_id);
      if (!id) return id;
      cmd = std::string(kind == Agent::Cursor ? "cursor-agent --resume " : kind == Agent::Gemini ? "gemini --session-id "
                                                                                                  : "grok --session-id ") +
            *id;
      break;
    }
    case Agent::Antigravity: {
      std::string cwd = lossy(s.cwd.string());
      // Two layers of quoting, and their order matters: json_quote makes the folder a JSON string,
      // then the finished JSON becomes one shell word. The lists allow reading and a few
      // inspecting commands and deny file writes.
      std::string settings =
          R"J({"agentMode":"","permissions":{"allow":["read_file(*)","command(git status)","command(git diff)",)J"
          R"J("command(git log)","command(git show)","command(ls)","command(cat)","command(grep)","command(wc)",)J"
          R"J("command(head)","command(tail)"],"deny":["write_file(*)"]},"trustedWorkspaces":[)J" +
          agent_text::json_quote(cwd) + "]}";
      cmd = "agy --settings " + platform::shell::quote(settings);
      break;
    }
    case Agent::Shell:
    case Agent::Custom: return fail(K::ReviewUnsupported);
  }
  if (model) {
    // A model for these two is an error, whereas with_model would put it on the line.
    if (kind == Agent::Cursor || kind == Agent::Gemini) {
      AgentError e = AgentError::of(K::ReviewerModelUnsupported);
      e.agent = kind;
      return std::unexpected(e);
    }
    const char* flag = kind == Agent::ClaudeCode || kind == Agent::Antigravity ? "--model " : "-m ";
    add(cmd, flag + platform::shell::quote(*model));
  }
  return with_prompt(std::move(cmd), kind, prompt);
}

// Without a prompt flag the command runs as it is, and neither rules nor prompt reach the agent.
// Otherwise session rule, extra rules and prompt are joined by empty lines into one quoted
// argument. Command and flag stay unquoted, so each may consist of several words.
std::string custom_launch_command(const CustomAgent& agent, std::string_view session_id,
                                  const std::optional<std::string>& prompt,
                                  const std::optional<std::string>& extra_rules) {
  if (!agent.prompt_flag) return agent.command;
  std::string text = session_rule(session_id);
  if (extra_rules) text += "\n\n" + *extra_rules;
  if (prompt) text += "\n\n" + *prompt;
  return agent.command + " " + *agent.prompt_flag + " " + platform::shell::quote(text);
}

// Three outcomes: blank text gives none, meaning no model chosen; a valid name comes back trimmed;
// the rest is an error. " abc " gives "abc", while "a b" fails on the space.
std::expected<std::optional<std::string>, AgentError> valid_model(std::string_view text) {
  auto trimmed = agent_text::trim(text);
  if (trimmed.empty()) return std::optional<std::string>{};
  // A leading hyphen is refused because the agent could read the name as an option.
  bool ok = agent_text::code_points(trimmed) <= 120 && trimmed.front() != '-';
  for (char c : trimmed) ok = ok && model_char(c);
  if (!ok) return std::unexpected(AgentError::with_text(K::InvalidModel, std::string(trimmed)));
  return std::optional<std::string>(std::string(trimmed));
}

// Tells check_rollout how to recognise this session's rollout: a fork by its parent's id, any
// other by the marker. The marker is searched as plain text, "*" included, so it works only if the
// text Codex received holds exactly this string.
CodexLink codex_link(const Session& s) {
  if (s.forked_from_agent_id) return CodexLink{CodexLink::Kind::ForkOf, *s.forked_from_agent_id};
  return CodexLink{CodexLink::Kind::Marker, "docs/plans/*-" + std::string(id_prefix(s.id)) + ".md"};
}

}  // namespace tarnwick_core::agent
