/*
 * Builds the step line by choosing a verb for the tool and then looking for the best subject in
 * its input. localizedStep() takes the verb from a table, from the parts of an "mcp__" name or,
 * for Bash, from bashVerb(), and falls back to the bare verb when no subject is found. Free text
 * goes through oneLine(), while paths are cut to their last component. Verbs from the table pass
 * through the caller's Localize; planTitle() works on its own and uses no verb.
 */
#include "StepText.hpp"

#include <OlvaneKit/Questions/AskQuestion.hpp>

#include <array>
#include <nlohmann/json.hpp>
#include <platform/utf8.hpp>
#include <utility>

namespace pemma::StepText {

namespace {

using nlohmann::json;

constexpr std::string_view separator = " \u00B7 ";

// The key for the string table, with the English word to use when the table lacks it.
struct Verb {
  const char* key;
  const char* english;
};

constexpr Verb runs{"step.runs", "Runs"}, reads{"step.reads", "Reads"}, writes{"step.writes", "Writes"},
    edits{"step.edits", "Edits"}, searches{"step.searches", "Searches"}, webSearch{"step.web-search", "Searches the web"},
    fetches{"step.fetches", "Fetches"}, tasks{"step.tasks", "Tasks"}, agent{"step.agent", "Agent"},
    lists{"step.lists", "Lists"}, notebook{"step.notebook", "Notebook"}, needsInput{"step.needs-input", "Needs input"},
    tests{"step.tests", "Tests"};

// Names must match exactly; a tool not listed here keeps its own name as the verb.
const std::array<std::pair<const char*, Verb>, 17> toolVerbs = {{
    {"Bash", runs},          {"Read", reads},          {"Write", writes},     {"Edit", edits},
    {"Glob", searches},      {"Grep", searches},       {"WebSearch", webSearch}, {"WebFetch", fetches},
    {"TodoWrite", tasks},    {"Task", agent},          {"LS", lists},         {"MultiEdit", edits},
    {"NotebookEdit", notebook}, {"apply_patch", edits}, {"update_plan", tasks}, {"spawn_agent", agent},
    {"ask_question", needsInput},
}};

const char* readWords[] = {"cat", "bat", "head", "tail", "less", "more", "nl"};
const char* searchWords[] = {"rg", "grep", "find", "fd", "ls", "tree", "wc"};
// These are looked for anywhere in the command, unlike the words above, which must equal its first
// word.
const char* testMarkers[] = {"pytest",    "vitest",     "jest",       "npm test",       "npm run test", "cargo test",
                             "go test",   "swift test", "make test",  "xcodebuild test", "unittest"};

std::string say(const Localize& localize, const Verb& verb) { return localize(verb.key, verb.english); }

// The pointer refers into the JSON value, so it is good only while that value lives unchanged.
// Null covers a non-object, a missing key and a value that is not a string.
const std::string* textAt(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Trailing slashes are dropped first: "src/app/" gives "app", and "/" stays "/".
std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// An empty string counts as blank too.
bool blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

std::string english(std::string_view, std::string_view englishText) { return std::string(englishText); }

// Empty pieces are skipped, so a run of breaks gives one space: "a\n\n\tb" becomes "a b". Ordinary
// spaces inside a piece are kept as they are. The limit is applied after joining, and the ellipsis
// comes on top of it.
std::string oneLine(std::string_view text, std::size_t limit) {
  std::string joined, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // The bytes are copied from the input by position, so a sequence without a code point is kept
    // as it stands.
    std::size_t at = i;
    auto cp = platform::utf8::next(text, i);
    bool brk = cp && (*cp == '\n' || *cp == '\v' || *cp == '\f' || *cp == '\r' || *cp == '\t' || *cp == 0x85 ||
                      *cp == 0x2028 || *cp == 0x2029);
    if (brk) flush();
    else piece.append(text.substr(at, i - at));
  }
  flush();
  if (characterCount(joined) <= limit) return joined;
  return prefixCharacters(joined, limit) + "\u2026";
}

// The first word is tried before the test markers, so "grep pytest setup.cfg" searches, while "cd
// app && npm test" tests. An empty command, or a program given with its folder such as "/bin/cat",
// falls to "Runs".
std::string bashVerb(const std::string& command, const Localize& localize) {
  std::size_t start = command.find_first_not_of(" \t\n\r\v\f");
  std::string first;
  if (start != std::string::npos) first = command.substr(start, command.find_first_of(" \t\n\r\v\f", start) - start);
  for (const char* w : readWords)
    if (first == w) return say(localize, reads);
  for (const char* w : searchWords)
    if (first == w) return say(localize, searches);
  for (const char* marker : testMarkers)
    if (command.find(marker) != std::string::npos) return say(localize, tests);
  return say(localize, runs);
}

std::string localizedStep(const std::string& tool, const json& input, const Localize& localize) {
  // A prefixed name such as "x:ask_question" shares the verb and the question handling of the
  // plain one.
  const std::string lookup = tool == "ask_question" || endsWith(tool, ":ask_question") ? "ask_question" : tool;
  std::string verb = tool;
  for (const auto& [name, v] : toolVerbs)
    if (lookup == name) verb = say(localize, v);
  // The first part is set apart and the rest joined again: "mcp__notes__list__all" gives "notes ·
  // list__all". With nothing to split, "mcp__notes" gives "notes".
  if (tool.rfind("mcp__", 0) == 0) {
    std::string rest = tool.substr(5);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      std::size_t cut = rest.find("__", start);
      parts.push_back(rest.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 2;
    }
    if (parts.size() >= 2) {
      std::string tail;
      for (std::size_t i = 1; i < parts.size(); ++i) tail += (i > 1 ? "__" : "") + parts[i];
      verb = parts[0] + std::string(separator) + tail;
    } else {
      verb = rest;
    }
  }
  const std::string* command = textAt(input, "command");
  if (tool == "Bash" && command) return bashVerb(*command, localize) + std::string(separator) + oneLine(*command, 60);
  if (tool == "apply_patch" && command) {
    // The first file header in the patch supplies the subject, so a patch of several files shows
    // one: "*** Add File: src/a.txt" gives "Edits · a.txt" in English. Without a header the verb
    // stands alone.
    for (std::size_t start = 0; start < command->size();) {
      std::size_t end = command->find('\n', start);
      std::string line = command->substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? command->size() : end + 1;
      for (const char* header : {"*** Update File: ", "*** Add File: ", "*** Delete File: "})
        if (line.rfind(header, 0) == 0) return verb + std::string(separator) + lastComponent(line.substr(std::string_view(header).size()));
    }
    return verb;
  }
  if (lookup == "ask_question" && input.is_object()) {
    auto questions = input.find("questions");
    if (questions != input.end() && questions->is_array() && !questions->empty()) {
      // One element that is not an object discards the question text; the general keys below are
      // then tried.
      bool objects = true;
      for (const json& q : *questions) objects = objects && q.is_object();
      const std::string* question = objects ? textAt((*questions)[0], "question") : nullptr;
      if (question && !blank(*question)) return verb + std::string(separator) + oneLine(*question, 60);
    }
  }
  if (input.is_object() && !input.empty()) {
    // The order decides when several keys are present: a Grep with path "src" and a query shows
    // "Searches · src", not the query.
    if (command) return verb + std::string(separator) + oneLine(*command, 60);
    if (auto path = textAt(input, "path")) return verb + std::string(separator) + lastComponent(*path);
    if (auto path = textAt(input, "file_path")) return verb + std::string(separator) + lastComponent(*path);
    if (auto query = textAt(input, "query")) return verb + std::string(separator) + oneLine(*query, 60);
  }
  return verb;
}

// "\n## Fix login\nSteps" gives "Fix login": the blank line is passed over and the marks are cut.
std::string planTitle(const std::optional<std::string>& plan) {
  if (!plan) return "Plan";
  for (std::size_t start = 0; start < plan->size();) {
    std::size_t end = plan->find('\n', start);
    std::string line = plan->substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? plan->size() : end + 1;
    if (line.empty() || blank(line)) continue;
    std::size_t keep = line.find_first_not_of("# ");
    // A first non-blank line of only "#"s and spaces ends the search; later lines are not tried.
    if (keep == std::string::npos) return "Plan";
    return line.substr(keep);
  }
  return "Plan";
}

}  // namespace pemma::StepText
