// The checks that turn a plug-in's file map into a `Plugin`: the manifest
// and its keys, files an agent would run without review, git heads,
// markdown that runs commands or declares hooks, the hooks file and the MCP
// servers. Every refusal names the file and the reason.

#include <nlohmann/json.hpp>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/yaml/yaml.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::plugin {

namespace {

using Json = nlohmann::ordered_json;
using K = Problem::Kind;

constexpr std::string_view ROOT_VAR = "${CLAUDE_PLUGIN_ROOT}";
constexpr std::string_view CASES = "several files have this name in a different case";
constexpr std::string_view NOT_REVIEWABLE = "Claude Code runs this file, and Tarnwick cannot review it";
constexpr std::string_view GIT_REASON =
    "a git repository inside the plugin: git can read refs, objects or a config outside the plugin from it, and "
    "Tarnwick cannot hash them. Copy the plugin without its git folder";
constexpr std::string_view MANIFEST_KEYS[] = {"name",     "mcpServers", "version",  "description", "author",
                                              "homepage", "repository", "license", "keywords"};
constexpr std::string_view FORBIDDEN_FOLDERS[] = {"monitors", "bin", "workflows", ".cursor-plugin"};

std::string q(std::string_view text) { return agent_text::debug_quoted(text); }
std::string shown(std::string_view rel) { return platform::utf8::lossy(rel); }

std::string with_root(std::string text, std::string_view folder) {
  std::string out;
  size_t at = 0;
  for (size_t hit = text.find(ROOT_VAR); hit != std::string::npos; hit = text.find(ROOT_VAR, at)) {
    out.append(text, at, hit - at);
    out += folder;
    at = hit + ROOT_VAR.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::expected<Json, Problem> json_object(std::string_view file, std::string_view bytes) {
  Json j;
  try {
    j = Json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number too large for a double
    std::string why = e.what();
    if (auto close = why.find("] "); why.starts_with("[json.exception") && close != std::string::npos) why = why.substr(close + 2);
    return std::unexpected(invalid(std::string(file), why));
  }
  if (!j.is_object()) return std::unexpected(invalid(std::string(file), "not a JSON object"));
  return j;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool ends_md(std::string_view text) {
  if (text.size() < 3) return false;
  auto tail = text.substr(text.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

std::string last_component(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

enum class Md { None, Skill, Command, Agent };

Md markdown_kind(std::string_view rel) {
  if (fold(rel) == "skill.md") return Md::Skill;
  if (auto rest = under(rel, "skills"); rest && rest->find('/') != std::string::npos && is_skill_file(last_component(rel)))
    return Md::Skill;
  if (auto rest = under(rel, "commands"); rest && ends_md(*rest)) return Md::Command;
  if (auto rest = under(rel, "agents"); rest && ends_md(*rest)) return Md::Agent;
  return Md::None;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Why the front matter cannot pass the review: hooks in it, read as a YAML
// reader reads them (flow mappings, quoted or complex keys, anchors and
// merge keys included), or front matter that is no YAML to read at all.
std::optional<std::string> front_matter_problem(std::string_view text) {
  auto matter = yaml::front_matter(text);
  if (!matter) return std::nullopt;
  auto parsed = yaml::parse(*matter);
  if (!parsed) return "the frontmatter cannot be read (" + parsed.error() + "): Tarnwick cannot review it";
  if (yaml::find(*parsed, "hooks")) return std::string("the frontmatter has \"hooks\": Tarnwick cannot review them");
  return std::nullopt;
}

bool runs_shell(std::string_view text) {
  for (auto line : lines_of(text)) {
    char run_char = 0;
    size_t run = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == '!') {
        if (i + 1 < line.size() && line[i + 1] == '`') return true;
        if (run >= 3 && (run_char == '`' || run_char == '~')) return true;
      }
      if (c == run_char) ++run;
      else {
        run_char = c;
        run = 1;
      }
    }
  }
  return false;
}

std::expected<std::vector<McpServer>, Problem> parse_servers(std::string_view file, const Json& servers, std::string_view folder) {
  std::vector<McpServer> out;
  for (const auto& [name, value] : servers.items()) {
    auto bad = [&, &name = name] { return std::unexpected(invalid(std::string(file), "the server " + q(name) + " is not valid")); };
    if (!value.is_object()) return bad();
    if (auto url = value.find("url"); url != value.end()) {
      if (!url->is_string()) return bad();
      out.push_back({name, UrlTransport{with_root(url->get<std::string>(), folder)}});
      continue;
    }
    auto command = value.find("command");
    if (command == value.end() || !command->is_string()) return bad();
    CommandTransport t{with_root(command->get<std::string>(), folder), {}, {}};
    if (auto args = value.find("args"); args != value.end()) {
      if (!args->is_array()) return bad();
      for (const auto& a : *args) {
        if (!a.is_string()) return bad();
        t.args.push_back(with_root(a.get<std::string>(), folder));
      }
    }
    if (auto env = value.find("env"); env != value.end()) {
      if (!env->is_object()) return bad();
      for (const auto& [k, v] : env->items()) {
        if (!v.is_string()) return bad();
        t.env[k] = with_root(v.get<std::string>(), folder);
      }
    }
    out.push_back({name, std::move(t)});
  }
  return out;
}

std::expected<std::vector<McpServer>, Problem> mcp_servers(const Json& manifest, const FileMap& files, std::string_view folder) {
  std::vector<McpServer> list;
  if (auto m = manifest.find("mcpServers"); m != manifest.end()) {
    if (!m->is_object()) return std::unexpected(invalid(std::string(MANIFEST), "\"mcpServers\" must be an object"));
    auto parsed = parse_servers(MANIFEST, *m, folder);
    if (!parsed) return parsed;
    list = std::move(*parsed);
  }
  auto file = find(files, ".mcp.json");
  if (!file) return std::unexpected(file.error());
  if (!*file) return list;
  auto obj = json_object(".mcp.json", **file);
  if (!obj) return std::unexpected(obj.error());
  const Json* servers = &*obj;
  if (auto m = obj->find("mcpServers"); m != obj->end()) {
    if (!m->is_object()) return std::unexpected(invalid(".mcp.json", "\"mcpServers\" must be an object"));
    servers = &*m;
  }
  auto more = parse_servers(".mcp.json", *servers, folder);
  if (!more) return more;
  for (auto& s : *more) {
    for (const auto& have : list)
      if (have.name == s.name)
        return std::unexpected(invalid(".mcp.json", "the server " + q(s.name) + " is also in .claude-plugin/plugin.json"));
    list.push_back(std::move(s));
  }
  return list;
}

std::expected<std::vector<Hook>, Problem> parse_hooks(const Json& obj, std::string_view folder) {
  constexpr std::string_view FILE = "hooks/hooks.json";
  for (const auto& [key, value] : obj.items())
    if (key != "hooks")
      return std::unexpected(invalid(std::string(FILE), "the key " + q(key) + " is not supported: Tarnwick cannot review it"));
  auto hooks = obj.find("hooks");
  if (hooks == obj.end() || !hooks->is_object()) return std::unexpected(invalid(std::string(FILE), "\"hooks\" must be an object"));
  std::vector<Hook> out;
  for (const auto& [event, groups] : hooks->items()) {
    if (!groups.is_array()) return std::unexpected(invalid(std::string(FILE), "the event " + q(event) + " must be a list"));
    auto bad = [&, &event = event] {
      return std::unexpected(
          invalid(std::string(FILE), "a hook of " + q(event) + " is not valid, or it has \"args\", which Tarnwick cannot review"));
    };
    for (const auto& group : groups) {
      if (!group.is_object()) return bad();
      std::optional<std::string> matcher;
      if (auto m = group.find("matcher"); m != group.end()) {
        if (!m->is_string()) return bad();
        matcher = m->get<std::string>();
      }
      auto entries = group.find("hooks");
      if (entries == group.end() || !entries->is_array()) return bad();
      for (const auto& entry : *entries) {
        if (!entry.is_object() || entry.contains("args")) return bad();
        auto type = entry.find("type");
        if (type == entry.end() || !type->is_string()) return bad();
        const Json* body = nullptr;
        for (const char* k : {"command", "prompt", "url"})
          if (!body && entry.contains(k)) body = &entry.at(k);
        if (!body || !body->is_string()) return bad();
        out.push_back({event, type->get<std::string>(), with_root(body->get<std::string>(), folder), matcher});
      }
    }
  }
  return out;
}

std::vector<std::string> names(const FileMap& files, std::string_view folder,
                               std::optional<std::string> (*naming)(std::string_view)) {
  std::vector<std::string> out;
  for (const auto& [rel, content] : files) {
    if (!platform::utf8::valid(rel)) continue;
    auto rest = under(rel, folder);
    if (!rest) continue;
    if (auto n = naming(*rest); n && !n->empty()) out.push_back(*n);
  }
  return out;
}

std::optional<std::string> skill_name(std::string_view rest) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !is_skill_file(rest.substr(slash + 1))) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

}  // namespace

std::optional<std::string> md_stem(std::string_view text) {
  if (!ends_md(text)) return std::nullopt;
  return std::string(text.substr(0, text.size() - 3));
}

bool is_skill_file(std::string_view text) { return fold(text) == "skill.md"; }

std::expected<std::optional<std::string>, Problem> find(const FileMap& files, std::string_view rel) {
  const std::string* hit = nullptr;
  for (const auto& [path, content] : files) {
    if (fold(path) != rel) continue;
    if (hit) return std::unexpected(invalid(std::string(rel), std::string(CASES)));
    hit = &content;
  }
  if (!hit) return std::nullopt;
  return *hit;
}

std::expected<void, Problem> check_git_heads(const FileMap& files) {
  for (const auto& [rel, content] : files)
    if (git_name(rel) == "head") return std::unexpected(invalid(shown(rel), std::string(GIT_REASON)));
  return {};
}

std::expected<void, Problem> check_markdown(const FileMap& files) {
  for (const auto& [rel, content] : files) {
    Md kind = markdown_kind(shown(rel));
    if (kind == Md::None) continue;
    // The checks look only at ASCII characters, which an ill-formed byte
    // never is, so the raw bytes give what the lossy text would.
    std::string_view text = content;
    if (kind == Md::Skill || kind == Md::Command)
      if (auto problem = front_matter_problem(text)) return std::unexpected(invalid(shown(rel), *problem));
    if (runs_shell(text))
      return std::unexpected(invalid(shown(rel), "it runs shell commands with \"!\": Tarnwick cannot review them"));
  }
  return {};
}

std::expected<Plugin, Problem> parse_plugin(const fs::path& folder, bool from_project, const FileMap& files,
                                            std::optional<std::string> hash) {
  auto manifest_text = find(files, MANIFEST);
  if (!manifest_text) return std::unexpected(manifest_text.error());
  if (!*manifest_text) return std::unexpected(Problem{K::NoManifest, "", ""});
  auto manifest = json_object(MANIFEST, **manifest_text);
  if (!manifest) return std::unexpected(manifest.error());
  auto name_it = manifest->find("name");
  std::string name = name_it != manifest->end() && name_it->is_string() ? name_it->get<std::string>() : "";
  if (!valid_name(name)) return std::unexpected(Problem{K::BadName, name, ""});
  for (const auto& [key, value] : manifest->items())
    if (std::find(std::begin(MANIFEST_KEYS), std::end(MANIFEST_KEYS), key) == std::end(MANIFEST_KEYS))
      return std::unexpected(invalid(std::string(MANIFEST), "the key " + q(key) + " is not supported: Tarnwick cannot review it"));
  for (const auto& [rel, content] : files) {
    bool forbidden = fold(rel) == ".lsp.json";
    for (auto f : FORBIDDEN_FOLDERS) forbidden = forbidden || under(rel, f).has_value();
    if (forbidden) return std::unexpected(invalid(shown(rel), std::string(NOT_REVIEWABLE)));
  }
  if (auto ok = check_git_heads(files); !ok) return std::unexpected(ok.error());
  if (auto ok = check_markdown(files); !ok) return std::unexpected(ok.error());
  std::string folder_text = platform::utf8::lossy(folder.string());
  auto servers = mcp_servers(*manifest, files, folder_text);
  if (!servers) return std::unexpected(servers.error());
  std::vector<Hook> hooks;
  auto hooks_text = find(files, "hooks/hooks.json");
  if (!hooks_text) return std::unexpected(hooks_text.error());
  if (*hooks_text) {
    auto obj = json_object("hooks/hooks.json", **hooks_text);
    if (!obj) return std::unexpected(obj.error());
    auto parsed = parse_hooks(*obj, folder_text);
    if (!parsed) return std::unexpected(parsed.error());
    hooks = std::move(*parsed);
  }
  Plugin p;
  p.name = name;
  p.folder = folder;
  p.hash = hash ? std::move(*hash) : folder_hash(files);
  p.mcp_servers = std::move(*servers);
  p.hooks = std::move(hooks);
  p.skills = names(files, "skills", skill_name);
  p.commands = names(files, "commands", [](std::string_view r) { return md_stem(r); });
  p.agents = names(files, "agents", [](std::string_view r) { return md_stem(r); });
  p.from_project = from_project;
  return p;
}

}  // namespace tarnwick_core::plugin
