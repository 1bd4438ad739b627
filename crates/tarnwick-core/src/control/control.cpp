#include <tarnwick_core/control/control.hpp>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::control {

namespace {

using model::Agent;
using Json = nlohmann::ordered_json;

std::string text_of(const fs::path& p) { return platform::utf8::lossy(p.string()); }

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json servers_object(const std::vector<McpServer>& list, bool with_type) {
  Json members = Json::object();
  for (const auto& s : list) {
    Json entry = Json::object();
    entry["command"] = s.command;
    entry["args"] = s.args;
    if (with_type) entry["type"] = "stdio";
    members[s.name] = std::move(entry);
  }
  Json root = Json::object();
  root["mcpServers"] = std::move(members);
  return root;
}

std::string toml_list(const std::vector<std::string>& items, std::string_view sep) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += toml_string(items[i]);
  }
  return out + "]";
}

std::vector<std::string> codex_args(const std::vector<McpServer>& list) {
  std::vector<std::string> args;
  for (const auto& s : list) {
    args.push_back("-c");
    args.push_back(fmt::format("mcp_servers.{}.command={}", s.name, toml_string(s.command)));
    args.push_back("-c");
    args.push_back(fmt::format("mcp_servers.{}.args={}", s.name, toml_list(s.args, ",")));
  }
  return args;
}

std::string marker_line(std::string_view opener, std::string_view session_id) {
  return fmt::format("{}{} Session: {}\n", opener, MARKER, session_id);
}

std::string gemini_settings(const std::vector<McpServer>& list, std::string_view session_id) {
  Json root = servers_object(list, false);
  root["advanced"] = Json{{"ignoreLocalEnv", true}};
  return marked_json(dump(root), session_id);
}

std::string gemini_policy() {
  return "[[rule]]\n"
         "toolName = \"run_shell_command\"\n"
         "commandPrefix = [" + toml_string("sudo") + ", " + toml_string("rm") + "]\n"
         "decision = \"deny\"\n"
         "priority = 999\n"
         "denyMessage = \"tarnwick: sudo and rm are blocked while computer control is on. Ask the user to run the command.\"\n";
}

std::string grok_config(const std::vector<McpServer>& list, std::string_view session_id) {
  std::string out = marker_line("# ", session_id);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += "\n";
    out += fmt::format("[mcp_servers.{}]\ncommand = {}\nargs = {}\n", list[i].name, toml_string(list[i].command),
                       toml_list(list[i].args, ", "));
  }
  return out;
}

// The rule's parts, one per chosen control, in this order.
struct RulePart {
  bool (*chosen)(const ControlSet&);
  std::string_view text;
};
constexpr RulePart RULE_PARTS[] = {
    {[](const ControlSet& c) { return c.browser; },
     "an isolated Chrome with its own Tarnwick profile (MCP server `playwright`)"},
    {[](const ControlSet& c) { return c.browser && c.real_chrome; },
     "the user's own Chrome with the user's open logins (MCP server `playwright-chrome`)"},
    {[](const ControlSet& c) { return c.mobile; }, "the mobile simulators and emulators (MCP server `maestro`)"},
    {[](const ControlSet& c) { return c.desktop; },
     "the desktop: screen, mouse and keyboard (MCP server `tarnwick-control`)"},
};

// The browser package and its dependencies as reviewed at the pin: their
// places in the lock file and the SHA-512 integrity of their archives.
struct LockedPackage {
  std::string_view key;
  std::string_view integrity;
};
constexpr LockedPackage PINNED_LOCK[] = {
    {"node_modules/@playwright/mcp",
     "sha512-bSfECMbLXhJdWkGhLzNMxTZuazG+9IDJ679gflji3yyD94e7ARnGdqmJmG6lTPB+gYX+OiFLmX5myBl62+wZEw=="},
    {"node_modules/playwright",
     "sha512-raaHhtTYsm9ydMdGa11MEIwI8KM9RP4CuyvAb/lbd6e3bYhsBHXPMVGvyYJWldQxwUgMYnngY2VY5vCpimB2Dg=="},
    {"node_modules/playwright-core",
     "sha512-HZVc/E3nqrasH7PPvJNwc7aCNsKXKjvtViZBpeFfopGOeB0zr3r5q4TKfqzkrdIcCKWCulyLVVGtla/LYbmxUQ=="},
};

}  // namespace

std::string ControlError::text() const {
  return fmt::format(fmt::runtime(platform::lang::tr("computer control is not available for {} yet",
                                             "el control del computador todavía no está disponible para {}")),
                     model::agent_name(agent));
}

std::expected<ControlDelivery, ControlError> delivery(Agent agent, const ControlSet& set, const ControlPaths& paths) {
  if (agent == Agent::Shell || !set.any()) return ControlDelivery{};
  if (agent == Agent::OpenCode || agent == Agent::Antigravity || agent == Agent::Custom)
    return std::unexpected(ControlError{agent});
  auto list = servers(set, paths);
  ControlDelivery d;
  auto project = project_files(paths.project_dir);
  switch (agent) {
    case Agent::ClaudeCode:
      d.args = {"--mcp-config", text_of(paths.session_file)};
      d.files.push_back({paths.session_file, mcp_servers_json(list, true)});
      break;
    case Agent::Codex: d.args = codex_args(list); break;
    case Agent::Cursor:
      d.args = {"--approve-mcps"};
      d.files.push_back({project[0], marked_json(mcp_servers_json(list, true), paths.session_id)});
      break;
    case Agent::Gemini: {
      fs::path policy = paths.session_file;
      policy.replace_extension("policy.toml");
      d.args = {"--policy", text_of(policy), "--policy", "~/.gemini/policies"};
      d.env = {{"GEMINI_CLI_TRUST_WORKSPACE", "true"}};
      d.files.push_back({project[1], gemini_settings(list, paths.session_id)});
      d.files.push_back({policy, gemini_policy()});
      break;
    }
    case Agent::Grok:
      for (const auto& r : bash_rules()) {
        d.args.push_back("--deny");
        d.args.push_back(r);
      }
      d.files.push_back({project[2], grok_config(list, paths.session_id)});
      break;
    default: break;
  }
  d.rule = rule(set);
  return d;
}

std::vector<McpServer> servers(const ControlSet& set, const ControlPaths& paths) {
  std::vector<McpServer> out;
  if (set.browser)
    out.push_back(playwright("playwright", paths.playwright_script, {"--user-data-dir", text_of(paths.chrome_profile)}));
  if (set.browser && set.real_chrome) out.push_back(playwright("playwright-chrome", paths.playwright_script, {"--extension"}));
  if (set.mobile) out.push_back({text_of(paths.maestro), {"mcp"}, "maestro"});
  if (set.desktop)
    out.push_back({paths.exe, {"control", "mcp", "--state-dir", text_of(paths.state_dir)}, "tarnwick-control"});
  return out;
}

McpServer playwright(std::string name, const fs::path& script, std::vector<std::string> extra) {
  McpServer s{"node", {text_of(script)}, std::move(name)};
  s.args.insert(s.args.end(), extra.begin(), extra.end());
  return s;
}

std::string mcp_servers_json(const std::vector<McpServer>& list, bool with_type) {
  return dump(servers_object(list, with_type));
}

std::string marked_json(std::string_view compact_json, std::string_view session_id) {
  return marker_line("// ", session_id) + std::string(compact_json) + "\n";
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = agent_text::next_code_point(text, i);
    switch (cp) {
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      default: break;
    }
    if (agent_text::is_control(cp)) out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
    else if (cp == 0xFFFD) out += platform::utf8::lossy(text.substr(start, i - start));
    else out.append(text.substr(start, i - start));
  }
  return out + "\"";
}

std::vector<fs::path> project_files(const fs::path& folder) {
  return {folder / ".cursor" / "mcp.json", folder / ".gemini" / "settings.json", folder / ".grok" / "config.toml"};
}

std::optional<std::string> rule(const ControlSet& set) {
  if (!set.any()) return std::nullopt;
  std::string parts;
  for (const auto& p : RULE_PARTS) {
    if (!p.chosen(set)) continue;
    if (!parts.empty()) parts += "; ";
    parts += p.text;
  }
  std::string text = "tarnwick rule: you have computer control in this session: " + parts +
                     ". Use these tools to test your own work: run it, look at the result and fix it. Do it without "
                     "asking the user for permission to look at the screen.";
  if (set.desktop)
    text += " Before your first desktop action, call `control_status`. If a macOS permission is missing, call "
            "`control_request_access` and tell the user the exact permission to approve.";
  text += " If you need anything else to test, such as an open app, a running simulator or an account, ask the user for "
          "it concretely.";
  return text;
}

std::vector<std::string> bash_rules() { return {"Bash(sudo *)", "Bash(rm *)"}; }

std::optional<std::string> mark_text(std::string_view content) {
  std::string_view first = content.substr(0, content.find('\n'));
  for (std::string_view opener : {"// ", "# "})
    if (first.starts_with(opener)) return std::string(first.substr(opener.size()));
  return std::nullopt;
}

std::optional<std::string> marked_session(std::string_view text) {
  std::string prefix = std::string(MARKER) + " Session: ";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view id = text.substr(prefix.size());
  if (id.empty()) return std::nullopt;
  for (size_t i = 0; i < id.size();)
    if (agent_text::is_space(agent_text::next_code_point(id, i))) return std::nullopt;
  return std::string(id);
}

bool is_ours(std::string_view content) {
  auto mark = mark_text(content);
  return mark && (*mark == MARKER || marked_session(*mark));
}

std::vector<std::string> npm_install_args(const fs::path& folder) {
  return {"install", "--prefix", text_of(folder), fmt::format("{}@{}", PLAYWRIGHT_PACKAGE, PLAYWRIGHT_VERSION),
          "--ignore-scripts"};
}

fs::path playwright_cli(const fs::path& folder) {
  return folder / "node_modules" / PLAYWRIGHT_PACKAGE / "cli.js";
}

fs::path playwright_package_json(const fs::path& folder) {
  return folder / "node_modules" / PLAYWRIGHT_PACKAGE / "package.json";
}

bool installed_at_pin(std::string_view manifest) {
  Json j = Json::parse(manifest, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto name = j.find("name");
  auto version = j.find("version");
  return name != j.end() && name->is_string() && name->get<std::string>() == PLAYWRIGHT_PACKAGE &&
         version != j.end() && version->is_string() && version->get<std::string>() == PLAYWRIGHT_VERSION;
}

}  // namespace tarnwick_core::control

namespace tarnwick_core::control {

bool lock_at_pin(std::string_view lock) {
  Json j = Json::parse(lock, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto packages = j.find("packages");
  if (packages == j.end() || !packages->is_object()) return false;
  for (const auto& p : PINNED_LOCK) {
    auto entry = packages->find(std::string(p.key));
    if (entry == packages->end() || !entry->is_object()) return false;
    auto integrity = entry->find("integrity");
    if (integrity == entry->end() || !integrity->is_string() || integrity->get<std::string>() != p.integrity) return false;
  }
  return true;
}

}  // namespace tarnwick_core::control
