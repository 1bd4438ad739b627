// The common parts of the trajectory readers (the one-line summary, record
// times, the entry point by agent) and the Codex command reader of the
// scheduled runner's watch.

#include <tarnwick_core/trajectory/trajectory.hpp>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/trajectory/claude.hpp>
#include <tarnwick_core/trajectory/codex.hpp>

namespace tarnwick_core::trajectory {

namespace {

// Unicode's White_Space characters.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string one_line(std::string_view text) {
  constexpr std::size_t LIMIT = 120;
  std::string out;
  out.reserve(std::min<std::size_t>(text.size(), 4 * LIMIT));
  std::size_t chars = 0, i = 0, cut = std::string::npos;
  bool gap = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const std::optional<char32_t> c = platform::utf8::next(text, i);
    if (c && is_space(*c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) {
      if (++chars == LIMIT) cut = out.size();
      out += ' ';
      gap = false;
    }
    if (++chars == LIMIT) cut = out.size();
    if (chars > LIMIT) {
      out.resize(cut);
      out += "\u2026";
      return out;
    }
    if (c) out.append(text.substr(at, i - at));
    else out += "\uFFFD";
  }
  return out;
}

bool blank(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<char32_t> c = platform::utf8::next(text, i);
    if (!c || !is_space(*c)) return false;
  }
  return true;
}

std::optional<model::Instant> record_time(std::string_view text) { return model::parse_instant(text); }

std::optional<std::uint64_t> duration_between(const std::optional<model::Instant>& from,
                                              const std::optional<model::Instant>& to) {
  if (!from || !to || *to < *from) return std::nullopt;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count());
}

std::expected<Trajectory, chat::ChatError> load_from(model::Agent agent, const std::filesystem::path& history) {
  using K = chat::ChatError::Kind;
  const auto wrapped = [](const metrics::MetricsError& e) {
    chat::ChatError out;
    if (e.kind == metrics::MetricsErrorKind::NotFound) {
      out.kind = K::NotFound;
      out.path = e.path;
    } else {
      out.kind = K::Metrics;
      out.message = e.text();
    }
    return out;
  };
  if (agent == model::Agent::ClaudeCode) {
    auto loaded = claude::load_claude(history);
    if (!loaded) return std::unexpected(wrapped(loaded.error()));
    return std::move(*loaded);
  }
  if (agent == model::Agent::Codex) {
    auto text = metrics::read_text(history);
    if (!text) return std::unexpected(wrapped(text.error()));
    return Trajectory{codex::parse_codex(*text), {}};
  }
  chat::ChatError unsupported;
  unsupported.kind = K::Unsupported;
  unsupported.agent = agent;
  return std::unexpected(unsupported);
}

namespace {

using nlohmann::json;

// A command given as a word list: a shell's "-c"/"-lc" script is the
// command itself; other lists are joined by blanks.
std::string from_words(const json& words) {
  std::vector<std::string> w;
  for (const auto& word : words)
    if (word.is_string()) w.push_back(word.get<std::string>());
  if (w.size() == 3 && (w[1] == "-c" || w[1] == "-lc")) return w[2];
  std::string line;
  for (const auto& word : w) line += (line.empty() ? "" : " ") + word;
  return line;
}

std::string command_of(const json& args) {
  if (!args.is_object()) return {};
  for (const char* key : {"command", "cmd"}) {
    auto it = args.find(key);
    if (it == args.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_array()) return from_words(*it);
  }
  return {};
}

// The step of one response item, when it is a tool call.
std::optional<std::pair<Step, std::string>> step_of(const json& item) {
  const std::string type = item.value("type", "");
  if (type == "local_shell_call") {
    const json action = item.value("action", json::object());
    return std::pair(Step{"local_shell"}, command_of(action));
  }
  if (type != "function_call" && type != "custom_tool_call") return std::nullopt;
  Step step{item.value("name", "")};
  json args = json::object();
  if (auto it = item.find("arguments"); it != item.end() && it->is_string())
    args = json::parse(it->get<std::string>(), nullptr, false);
  else if (it != item.end())
    args = *it;
  return std::pair(std::move(step), command_of(args));
}

}  // namespace

std::pair<std::vector<Step>, std::vector<std::string>> parse_codex_commands(std::string_view rollout) {
  std::pair<std::vector<Step>, std::vector<std::string>> out;
  while (!rollout.empty()) {
    const auto end = rollout.find('\n');
    std::string_view line = rollout.substr(0, end);
    rollout.remove_prefix(end == std::string_view::npos ? rollout.size() : end + 1);
    json value = json::parse(line, nullptr, false);
    if (!value.is_object() || value.value("type", "") != "response_item") continue;
    auto payload = value.find("payload");
    if (payload == value.end() || !payload->is_object()) continue;
    if (auto step = step_of(*payload)) {
      out.first.push_back(std::move(step->first));
      out.second.push_back(std::move(step->second));
    }
  }
  return out;
}

std::expected<std::pair<std::vector<Step>, std::vector<std::string>>, std::string> load_codex_commands(
    const session::SessionEnv& env, const model::Session& session) {
  using platform::lang::tr;
  const std::string id = session.agent_session_id.value_or("");
  auto path = id.empty() ? std::expected<std::filesystem::path, metrics::MetricsError>(std::unexpected(
                               metrics::MetricsError{metrics::MetricsErrorKind::NotFound, env.codex_sessions, {}}))
                         : metrics::codex::find_rollout(env.codex_sessions, id);
  if (!path) {
    if (path.error().kind == metrics::MetricsErrorKind::NotFound)
      return std::unexpected(fmt::format(fmt::runtime(tr("the agent history does not exist: {}",
                                                         "no existe el historial del agente: {}")),
                                         path.error().path.string()));
    return std::unexpected(path.error().text());
  }
  auto text = metrics::read_text(*path);
  if (!text) return std::unexpected(text.error().text());
  return parse_codex_commands(*text);
}

}  // namespace tarnwick_core::trajectory
