/*
 * Finds which agent programs are installed and turns that into menu choices. detect() asks
 * on_path() about the program of each OFFER_ORDER row and about the first_word() of each custom
 * command. The two lists it returns have the shapes that offered() and custom_choices() take, and
 * those two only filter and pair data, without touching the file system. on_path() picks the PATH
 * text and leaves the search to missing_tools(), which tests candidates with is_executable().
 */
#include <tarnwick_core/agent/agent_cli.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <platform/environment.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::agent_cli {

std::vector<Agent> offered(const std::optional<std::vector<Agent>>& detected) {
  if (!detected) return {Agent::ClaudeCode, Agent::Codex};
  std::vector<Agent> out;
  // Walking the table, not `detected`, fixes the order and drops duplicates and any kind that has
  // no row: {Codex, ClaudeCode} comes out as ClaudeCode, Codex.
  for (const auto& row : OFFER_ORDER)
    if (std::find(detected->begin(), detected->end(), row.kind) != detected->end()) out.push_back(row.kind);
  return out;
}

std::vector<CustomChoice> custom_choices(const std::vector<CustomAgent>& agents,
                                         const std::optional<std::vector<std::string>>& ids) {
  std::vector<CustomChoice> out;
  for (const auto& a : agents)
    out.push_back({a.id, ids && std::find(ids->begin(), ids->end(), a.id) != ids->end()});
  return out;
}

std::string session_label(Agent kind, const std::optional<std::string>& custom_agent,
                          const std::vector<CustomAgent>& agents) {
  if (kind != Agent::Custom) return std::string(agent::agent_label(kind));
  if (custom_agent)
    for (const auto& a : agents)
      if (a.id == *custom_agent) return a.name;
  return "personalizado";
}

bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::vector<std::string> missing_tools(std::string_view path_text, const std::vector<std::string>& names) {
  std::vector<std::string> dirs;
  size_t start = 0;
  // Empty entries add no folder. For "/a::/b" the steps are "/a" at 0, nothing at 3, "/b" at 4;
  // then start is 7, past the size of 6, and the loop ends.
  while (start <= path_text.size()) {
    size_t end = path_text.find(':', start);
    if (end == std::string_view::npos) end = path_text.size();
    if (end > start) dirs.emplace_back(path_text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> missing;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& dir : dirs) {
      std::string candidate = !name.empty() && name[0] == '/' ? name : dir + "/" + name;
      if ((found = is_executable(candidate))) break;
    }
    if (!found) missing.push_back(name);
  }
  return missing;
}

bool on_path(const std::string& name) {
  std::string text;
  // The process PATH is read only when there is no effective one. If that is unset or not UTF-8,
  // the text stays empty and the program counts as not found.
  if (auto path = host::effective_path()) text = platform::utf8::lossy(*path);
  else if (auto env = platform::environment::get("PATH"); env && platform::utf8::valid(*env)) text = *env;
  return missing_tools(text, {name}).empty();
}

std::optional<std::string> first_word(std::string_view command) {
  size_t i = 0, start = std::string_view::npos;
  while (i < command.size()) {
    // `at` keeps where the code point began, because reading it moves `i` on; a word so ends
    // before a space of several bytes. In "  claude -x" the word starts at 2, the space is at 8,
    // and the result is "claude".
    size_t at = i;
    bool space = agent_text::is_space(agent_text::next_code_point(command, i));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) return std::string(command.substr(start, at - start));
  }
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(command.substr(start));
}

Detected detect(const std::vector<CustomAgent>& agents) {
  Detected out;
  for (const auto& row : OFFER_ORDER)
    if (on_path(std::string(row.program))) out.kinds.push_back(row.kind);
  for (const auto& a : agents)
    if (auto word = first_word(a.command); word && on_path(*word)) out.custom_ids.push_back(a.id);
  return out;
}

}  // namespace tarnwick_core::agent_cli
