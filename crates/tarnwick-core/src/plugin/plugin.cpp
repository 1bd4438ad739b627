#include <tarnwick_core/plugin/plugin.hpp>

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>
#include <platform/sha256.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::plugin {

namespace {

using K = Problem::Kind;

struct ProblemText {
  std::string_view en;
  std::string_view es;
};
// Indexed by Problem::Kind.
constexpr ProblemText PROBLEM_TEXTS[] = {
    {"could not read {}: {}", "no se pudo leer {}: {}"},
    {"{} is missing", "falta {}"},
    {"{} is not valid: {}", "{} no es válido: {}"},
    {"the name {} must be non-empty and use only a-z, 0-9 and -", "el nombre {} no puede estar vacío y solo admite a-z, 0-9 y -"},
    {"another plugin already has the name {}", "otro plugin ya tiene el nombre {}"},
    {"{} is a symbolic link; plugins cannot have links", "{} es un enlace simbólico; un plugin no puede tener enlaces"},
    {"{} is not a regular file or folder", "{} no es un archivo ni una carpeta normal"},
    {"the plugin has more than {} files", "el plugin tiene más de {} archivos"},
    {"the plugin is larger than {} MB", "el plugin pesa más de {} MB"},
    {"the plugin path has a control character", "la ruta del plugin tiene un carácter de control"},
};

bool git_ignored(char32_t cp) {
  return (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x206A && cp <= 0x206F) ||
         cp == 0xFEFF;
}

// Codex takes a server under a plain dotted key only.
bool codex_name(std::string_view name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

void codex_parts(std::vector<std::string>& out, const Plugin& p) {
  for (const auto& server : p.mcp_servers) {
    const auto* cmd = std::get_if<CommandTransport>(&server.transport);
    if (!cmd || !codex_name(server.name)) continue;
    std::string key = "mcp_servers." + p.name + "_" + server.name;
    std::string args;
    for (size_t i = 0; i < cmd->args.size(); ++i) args += (i ? ", " : "") + toml_string(cmd->args[i]);
    out.push_back("-c");
    out.push_back(platform::shell::quote(key + ".command=" + toml_string(cmd->command)));
    out.push_back("-c");
    out.push_back(platform::shell::quote(key + ".args=[" + args + "]"));
    if (cmd->env.empty()) continue;
    std::string env;
    for (const auto& [name, value] : cmd->env) env += (env.empty() ? "" : ", ") + toml_string(name) + " = " + toml_string(value);
    out.push_back("-c");
    out.push_back(platform::shell::quote(key + ".env={" + env + "}"));
  }
}

}  // namespace

std::vector<Piece> Plugin::pieces() const {
  std::vector<Piece> out;
  if (!mcp_servers.empty()) out.push_back(Piece::McpServers);
  if (!skills.empty()) out.push_back(Piece::Skills);
  if (!commands.empty()) out.push_back(Piece::Commands);
  if (!agents.empty()) out.push_back(Piece::Agents);
  if (!hooks.empty()) out.push_back(Piece::Hooks);
  return out;
}

std::string Problem::text() const {
  const auto& t = PROBLEM_TEXTS[static_cast<size_t>(kind)];
  auto f = fmt::runtime(platform::lang::tr(t.en, t.es));
  switch (kind) {
    case K::Read:
    case K::Invalid: return fmt::format(f, first, second);
    case K::NoManifest: return fmt::format(f, MANIFEST);
    case K::BadName:
    case K::DuplicateName: return fmt::format(f, agent_text::debug_quoted(first));
    case K::Symlink:
    case K::NotRegular: return fmt::format(f, first);
    case K::TooManyFiles: return fmt::format(f, MAX_FILES);
    case K::TooLarge: return fmt::format(f, 20);
    case K::ControlCharacter: return std::string(platform::lang::tr(t.en, t.es));
  }
  return {};
}

std::string fold(std::string_view text) {
  // ASCII folds to its lower case; only other text needs the Unicode tables.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string valid = platform::utf8::lossy(text);
  utf8proc_uint8_t* out = nullptr;
  auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()), static_cast<utf8proc_ssize_t>(valid.size()),
                        &out, static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD));
  if (n < 0) return valid;
  std::string folded(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return folded;
}

std::string git_name(std::string_view rel) {
  size_t slash = rel.rfind('/');
  std::string last = fold(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  std::string out;
  for (size_t i = 0; i < last.size();) {
    size_t start = i;
    char32_t cp = agent_text::next_code_point(last, i);
    if (!git_ignored(cp)) out.append(last, start, i - start);
  }
  return out;
}

std::optional<std::string> under(std::string_view rel, std::string_view folder) {
  for (size_t slash = rel.find('/'); slash != std::string_view::npos; slash = rel.find('/', slash + 1))
    if (fold(rel.substr(0, slash)) == folder) return std::string(rel.substr(slash + 1));
  return std::nullopt;
}

Problem invalid(std::string what, std::string why) { return Problem{K::Invalid, std::move(what), std::move(why)}; }

Problem io_problem(const fs::path& path, std::error_code error) {
  return Problem{K::Read, platform::utf8::lossy(path.string()), error.message()};
}

std::string folder_hash(const FileMap& files) {
  platform::sha256::Hasher hasher;
  static constexpr char NUL = 0;
  for (const auto& [path, content] : files) {
    hasher.update(path);
    hasher.update({&NUL, 1});
    hasher.update(std::to_string(content.size()));
    hasher.update({&NUL, 1});
    hasher.update(content);
  }
  return hasher.finish();
}

bool approved(const Trust& trust, std::string_view name, std::string_view hash) {
  auto it = trust.find(std::string(name));
  return it != trust.end() && it->second == hash;
}

std::optional<std::string> changed_notice(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return fmt::format(fmt::runtime(platform::lang::tr("Plugin changed since its approval, not loaded in this session: {}. Review it and approve it again.",
                                             "Plugin cambiado desde su aprobación, no se cargó en esta sesión: {}. Revísalo y apruébalo otra vez.")),
                     joined);
}

PluginLaunch for_launch(model::Agent agent, Discovery discovery, const Trust& user, const Trust& project) {
  PluginLaunch out;
  std::vector<Plugin> ok;
  for (auto& p : discovery.plugins) {
    const Trust& trust = p.from_project ? project : user;
    auto it = trust.find(p.name);
    if (it == trust.end()) out.not_approved.push_back(p.name);
    else if (it->second != p.hash) out.changed.push_back(p.name);
    else ok.push_back(std::move(p));
  }
  out.args = launch_parts(agent, ok);
  out.errors = std::move(discovery.errors);
  return out;
}

std::vector<std::string> launch_parts(model::Agent agent, const std::vector<Plugin>& approved_plugins) {
  std::vector<std::string> out;
  for (const auto& p : approved_plugins) {
    if (agent == model::Agent::ClaudeCode || agent == model::Agent::Cursor) {
      out.push_back("--plugin-dir");
      out.push_back(platform::shell::quote(platform::utf8::lossy(p.folder.string())));
    } else if (agent == model::Agent::Codex) {
      codex_parts(out, p);
    }
  }
  return out;
}

std::string toml_string(std::string_view text) {
  std::string s = platform::utf8::lossy(text);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t cp = agent_text::next_code_point(s, i);
    if (cp == U'"') out += "\\\"";
    else if (cp == U'\\') out += "\\\\";
    else if (agent_text::is_control(cp)) out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
    else out.append(s, start, i - start);
  }
  return out + "\"";
}

}  // namespace tarnwick_core::plugin
