/*
 * Decides whether a shell command that Antigravity is about to run needs a card. The gate first
 * rules out requests by their fields and by the hook timeout, then loads the grants for the
 * working folder and asks for a verdict on the command line. Grant patterns and the command go
 * through the same tokenizer, so they are compared word by word and not as raw text. Nothing is
 * cached: each gate check that gets that far reads the files again, and a file that doesn't read
 * as a JSON object adds no grants.
 */
#include "AgyPermissionRules.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "AgentFiles.hpp"
#include "AgentJson.hpp"

#include <platform/text.hpp>
#include <platform/url.hpp>

namespace pemma {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Words = std::vector<std::string>;

std::optional<json> readObject(const fs::path& path) {
  auto bytes = readRegularFile(path);
  if (!bytes) return std::nullopt;
  auto parsed = AgentJson::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Returns a reference into `object`, or to a shared null when the key is absent or `object` is no
// object. Lookups can therefore be chained without checks in between, with one type check at the
// end. The result must not outlive `object`.
const json& member(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

void commandRules(const json& list, std::vector<std::string>& out) {
  if (!list.is_array()) return;
  for (const json& item : list) {
    if (!item.is_string()) continue;
    std::string_view grant = platform::text::trim(item.get_ref<const std::string&>());
    constexpr std::string_view open = "command(";
    // The length test guarantees that the closing bracket lies beyond the opening text.
    // "command(git log)" yields "git log"; "command()" yields an empty pattern, which parses to no
    // segments and matches nothing.
    if (grant.size() >= open.size() + 1 && grant.substr(0, open.size()) == open && grant.back() == ')')
      out.emplace_back(grant.substr(open.size(), grant.size() - open.size() - 1));
  }
}

void add(AgyPermissionRules& rules, const json& grants) {
  commandRules(member(grants, "allow"), rules.allow);
  commandRules(member(grants, "deny"), rules.deny);
}

// Accepts the grants either directly under "permissionGrants" or wrapped in a second object of the
// same name; the inner one wins when it is an object.
const json& projectGrants(const json& file) {
  const json& grants = member(file, "permissionGrants");
  const json& inner = member(grants, "permissionGrants");
  return inner.is_object() ? inner : grants;
}

std::vector<std::string> projectFolders(const json& file) {
  std::vector<std::string> folders;
  const json& resources = member(member(file, "projectResources"), "resources");
  if (!resources.is_array()) return folders;
  for (const json& resource : resources) {
    // The folder may sit on the resource itself or inside its "gitFolder"; a resource with neither
    // as a string is skipped.
    const json* uri = &member(resource, "folderUri");
    if (!uri->is_string()) uri = &member(member(resource, "gitFolder"), "folderUri");
    if (!uri->is_string()) continue;
    if (auto path = platform::url::file_path(uri->get_ref<const std::string&>())) folders.push_back(*path);
  }
  return folders;
}

// Compares whole words, so the prefix "git st" does not cover "git status". An empty prefix would
// match everything, which is why callers pass only non-empty segments.
bool startsWith(const Words& words, const Words& prefix) {
  return words.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

// Used for deny rules. A rule of several segments must equal the whole command, while a
// one-segment rule hits if any segment begins with it: "rm" matches "ls && rm -r x" through its
// second segment.
bool matches(const AgyPermissionRules::Parsed& rule, const AgyPermissionRules::Parsed& command) {
  if (rule.segments.size() > 1) return rule.segments == command.segments;
  if (rule.segments.empty()) return false;
  return std::any_of(command.segments.begin(), command.segments.end(),
                     [&](const Words& segment) { return startsWith(segment, rule.segments[0]); });
}

std::vector<AgyPermissionRules::Parsed> parseAll(const std::vector<std::string>& patterns) {
  std::vector<AgyPermissionRules::Parsed> rules;
  for (const std::string& p : patterns)
    if (auto parsed = AgyPermissionRules::parse(p)) rules.push_back(std::move(*parsed));
  return rules;
}

}  // namespace

// Works on the text alone: the file system is not consulted and symbolic links are not followed.
// "/a/./b/../c/" becomes "/a/c", and ".." at the root is dropped. A path that is still relative
// after "~" is expanded comes back unchanged.
std::string standardizePath(std::string_view path, const fs::path& home) {
  std::string full(path);
  if (full == "~" || full.rfind("~/", 0) == 0) full = home.string() + full.substr(1);
  if (full.empty() || full.front() != '/') return full.empty() ? std::string() : full;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes full.size(), so a trailing slash gives one last empty part, which is
  // skipped; start then passes the end and the loop stops.
  while (start <= full.size()) {
    std::size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

AgyPermissionRules AgyPermissionRules::load(const fs::path& home, const std::string& cwd) {
  AgyPermissionRules rules;
  const fs::path gemini = home / ".gemini";
  if (auto cli = readObject(gemini / "antigravity-cli" / "settings.json")) add(rules, member(*cli, "permissions"));
  if (auto config = readObject(gemini / "config" / "config.json"))
    add(rules, member(member(*config, "userSettings"), "globalPermissionGrants"));

  const fs::path projects = gemini / "config" / "projects";
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing folder sets ec and leaves no files; an error midway ends the listing but keeps the
  // paths found so far.
  for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  // Directory order is unspecified, so sorting by name keeps the order of the loaded rules stable,
  // which matters to the defaulted operator==.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

  const std::string folder = standardizePath(cwd, home);
  bool applied = false;
  for (const fs::path& file : files) {
    // The outside-of-project file is held back here, because it counts only when no project file
    // applied.
    if (file.extension() != ".json" || file.filename() == "outside-of-project.json") continue;
    auto object = readObject(file);
    if (!object) continue;
    for (const std::string& project : projectFolders(*object)) {
      std::string root = standardizePath(project, home);
      // A project rooted at "/" is not counted as containing the folder. An empty cwd matches no
      // project either, so it falls through to the outside-of-project grants.
      if (root.empty() || root == "/" || folder.empty()) continue;
      // The added slash keeps "/a/bc" from counting as inside "/a/b".
      if (folder == root || folder.rfind(root + "/", 0) == 0) {
        add(rules, projectGrants(*object));
        applied = true;
        // One matching folder is enough; going on would add the same file's grants again for each
        // further match.
        break;
      }
    }
  }
  if (!applied) {
    if (auto outside = readObject(projects / "outside-of-project.json")) add(rules, projectGrants(*outside));
  }
  return rules;
}

std::optional<AgyPermissionRules::Parsed> AgyPermissionRules::parse(std::string_view command) {
  enum class Quote { none, single, dbl };
  std::string s(command);
  s.push_back(' ');
  const std::size_t n = s.size();
  Parsed result;
  std::string word;
  // Set by an opening quote as well as by a character, so that "" counts as an empty word while a
  // run of blanks gives none.
  bool started = false;
  Words words;
  Quote quote = Quote::none;
  auto endWord = [&] {
    if (started) words.push_back(word);
    word.clear();
    started = false;
  };
  // Empty segments are dropped, so a trailing ";" or a blank line adds nothing and every stored
  // segment has at least one word.
  auto endSegment = [&] {
    endWord();
    if (!words.empty()) result.segments.push_back(std::move(words));
    words.clear();
  };
  auto addChar = [&](char c) {
    word.push_back(c);
    started = true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    if (quote == Quote::single) {
      if (c == '\'') quote = Quote::none;
      else word.push_back(c);
      continue;
    }
    if (quote == Quote::dbl) {
      if (c == '"') {
        quote = Quote::none;
      } else if (c == '\\' && (next == '"' || next == '\\' || next == '$' || next == '`')) {
        word.push_back(next);
        ++i;
      } else {
        if (c == '`' || (c == '$' && next == '(')) result.hasSubstitution = true;
        word.push_back(c);
      }
      continue;
    }
    switch (c) {
      case '\'':
        quote = Quote::single;
        started = true;
        break;
      case '"':
        quote = Quote::dbl;
        started = true;
        break;
      case '\\':
        if (i + 1 < n) {
          // A backslash before a line feed joins the two lines, so neither character enters the
          // word.
          if (next != '\n') addChar(next);
          ++i;
        }
        break;
      case ' ':
      case '\t': endWord(); break;
      case '\n':
      case ';': endSegment(); break;
      case '\r':
        endSegment();
        if (next == '\n') ++i;
        break;
      case '&':
      case '|':
        // An "&" belonging to a redirection stays in its word instead of ending the segment. "make
        // 2>&1 | tee log" gives [make, 2>&1] and [tee, log], and "&>log" stays one word.
        if (c == '&' && ((started && !word.empty() && (word.back() == '>' || word.back() == '<')) || next == '>')) {
          addChar(c);
          break;
        }
        endSegment();
        // Takes the second character of "&&" or "||" together with the first.
        if (next == c) ++i;
        break;
      default:
        if (c == '`' || (c == '$' && next == '(')) result.hasSubstitution = true;
        addChar(c);
    }
  }
  if (quote != Quote::none) return std::nullopt;
  endSegment();
  return result;
}

AgyPermissionRules::Verdict AgyPermissionRules::verdict(std::string_view command) const {
  auto parsed = parse(command);
  // A line that cannot be split, or that holds no words, is matched against no rule and gives ask.
  if (!parsed || parsed->segments.empty()) return Verdict::ask;
  const auto denyRules = parseAll(deny);
  const auto allowRules = parseAll(allow);
  for (const Parsed& rule : denyRules)
    if (matches(rule, *parsed)) return Verdict::deny;
  for (const Parsed& rule : allowRules)
    if (rule.segments.size() > 1 && rule.segments == parsed->segments) return Verdict::allow;
  // The first words do not show what a substitution will run, so a prefix rule is not enough here;
  // the segments must equal those of a rule.
  if (parsed->hasSubstitution) {
    bool exact = std::any_of(allowRules.begin(), allowRules.end(),
                             [&](const Parsed& rule) { return !rule.segments.empty() && rule.segments == parsed->segments; });
    return exact ? Verdict::allow : Verdict::ask;
  }
  // Every segment needs a rule of its own, though not the same one. With only "git" allowed, "git
  // log | head" is ask, because nothing covers [head].
  bool covered = std::all_of(parsed->segments.begin(), parsed->segments.end(), [&](const Words& segment) {
    return std::any_of(allowRules.begin(), allowRules.end(), [&](const Parsed& rule) {
      return rule.segments.size() == 1 && startsWith(segment, rule.segments[0]);
    });
  });
  return covered ? Verdict::allow : Verdict::ask;
}

std::optional<int> agyPreToolTimeout(const fs::path& home) {
  auto hooks = readObject(home / ".gemini" / "config" / "hooks.json");
  if (!hooks) return std::nullopt;
  const json& groups = member(member(*hooks, "pemma"), "PreToolUse");
  if (!groups.is_array()) return std::nullopt;
  for (const json& group : groups) {
    const json& entries = member(group, "hooks");
    if (!entries.is_array()) continue;
    for (const json& entry : entries) {
      // The first relay entry in file order decides the result; later ones are not looked at.
      if (!isRelayCommand(member(entry, "command"))) continue;
      const json& timeout = member(entry, "timeout");
      if (!timeout.is_number()) return 30;
      double seconds = timeout.get<double>();
      // Limits the value before the cast, since converting a double outside int's range is
      // undefined. Fractions are cut off: 120.9 gives 120.
      if (seconds > 1e6) return 1000000;
      if (seconds < -1e6) return -1000000;
      return static_cast<int>(seconds);
    }
  }
  return std::nullopt;
}

std::optional<AgyGate> agyApprovalGate(const json& request, bool approvalsEnabled, const fs::path& home) {
  if (!approvalsEnabled || !request.is_object()) return std::nullopt;
  if (member(request, "olvane_agent") != "antigravity") return std::nullopt;
  const json& tool = member(request, "tool_name");
  if (!tool.is_string()) return std::nullopt;
  const std::string& name = tool.get_ref<const std::string&>();
  constexpr std::string_view suffix = ":run_command";
  // Matches the bare name or any name ending in ":run_command"; the colon keeps out names that
  // merely end in the same letters.
  bool shell = name == "run_command" ||
               (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
  if (!shell) return std::nullopt;
  const json& command = member(member(request, "tool_input"), "command");
  if (!command.is_string()) return std::nullopt;
  std::string line(platform::text::trim(command.get_ref<const std::string&>()));
  if (line.empty()) return std::nullopt;
  auto timeout = agyPreToolTimeout(home);
  if (!timeout || *timeout < 120) return std::nullopt;
  const json& cwd = member(request, "cwd");
  auto rules = AgyPermissionRules::load(home, cwd.is_string() ? cwd.get<std::string>() : std::string());
  // On allow or deny the grants already settle the command, so no card is made.
  if (rules.verdict(line) != AgyPermissionRules::Verdict::ask) return std::nullopt;
  // At the minimum timeout of 120 this gives 110, and longer timeouts stay at that cap, so the
  // card ends at least 10 s before the hook does.
  return AgyGate{line, std::min(110.0, static_cast<double>(*timeout) - 10)};
}

}  // namespace pemma
