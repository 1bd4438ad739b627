/*
 * Supplies the error texts and the whole-file read that the metrics readers share, and tallies the
 * uses of MCP servers and skills. UseTally is fed one use at a time, keeps its counts in maps by
 * name, and finish copies them, sorted, into an AgentMetrics. The call id links a failure to its
 * server, so mcp has to see a call before mcp_error can count its error.
 */
#include <tarnwick_core/metrics/metrics.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <algorithm>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/metrics/transcript_lines.hpp>

namespace tarnwick_core::metrics {

std::string MetricsError::text() const {
  using platform::lang::tr;
  switch (kind) {
    case MetricsErrorKind::NotFound:
      // Most often the agent has not started (not installed, or still
      // starting): said as such, the file it would write after.
      return fmt::format(fmt::runtime(tr("the agent has written no conversation yet (has it started?): {}",
                                         "el agente aún no ha escrito ninguna conversación (¿ha arrancado?): {}")),
                         path.string());
    case MetricsErrorKind::Io:
      return fmt::format(fmt::runtime(tr("could not read {}: {}", "no se pudo leer {}: {}")), path.string(), message);
    case MetricsErrorKind::CommandFailed:
      if (command.empty()) return message;
      return fmt::format(fmt::runtime(tr("`{}` failed: {}", "falló `{}`: {}")), command, message);
    case MetricsErrorKind::Parse:
      return std::string(tr("could not parse the output: ", "no se pudo interpretar la salida: ")) + message;
  }
  return message;
}

std::expected<std::string, MetricsError> read_text(const std::filesystem::path& path) {
  auto text = agent_state::read_file(path);
  if (text) return std::move(*text);
  if (text.error().kind == agent_state::IoKind::NotFound) return std::unexpected(MetricsError{MetricsErrorKind::NotFound, path, {}});
  // The reader's message is "<path>: <reason>"; the path is kept apart.
  std::string reason = text.error().message;
  // For path "/a/f" and message "/a/f: Permission denied" the reason kept is "Permission denied";
  // otherwise text() would print the path twice.
  if (const std::string prefix = path.string() + ": "; reason.starts_with(prefix)) reason.erase(0, prefix.size());
  return std::unexpected(MetricsError{MetricsErrorKind::Io, path, std::move(reason)});
}

bool UseTally::first_call(const std::string* call_id) {
  // A call without an id cannot be recognised again, so it counts each time; an id counts when
  // insert reports it as new.
  return !call_id || calls_.insert(*call_id).second;
}

void UseTally::mcp(std::string_view server, std::string_view tool, const std::string* call_id, const std::string* at) {
  if (!first_call(call_id)) return;
  auto it = mcp_.try_emplace(std::string(server)).first;
  it->second.tool = std::string(tool);
  ++it->second.count;
  // The use fed last sets the time, even when it has none and so clears an earlier one.
  it->second.at = at ? std::optional(*at) : std::nullopt;
  if (call_id) mcp_calls_.emplace(*call_id, std::string(server));
}

void UseTally::mcp_error(const std::string* call_id) {
  if (!call_id) return;
  const auto call = mcp_calls_.find(*call_id);
  // An id that mcp did not record is ignored, and failed_ admits an id once, so a repeated error
  // result adds nothing.
  if (call == mcp_calls_.end() || !failed_.insert(*call_id).second) return;
  if (auto use = mcp_.find(call->second); use != mcp_.end()) ++use->second.errors;
}

void UseTally::skill(std::string_view name, const std::string* at) {
  auto it = skills_.try_emplace(std::string(name)).first;
  ++it->second.count;
  it->second.at = at ? std::optional(*at) : std::nullopt;
}

namespace {

// Latest first: a use with a time before one without, the greater time
// first; the names (already ascending) break ties.
template <typename Use>
std::vector<std::pair<const std::string*, const Use*>> latest_first(const std::map<std::string, Use, std::less<>>& uses) {
  // The pairs point into the map, so they hold only while its entries stay in place; finish
  // consumes them at once.
  std::vector<std::pair<const std::string*, const Use*>> out;
  for (const auto& [name, use] : uses) out.emplace_back(&name, &use);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& x = a.second->at;
    const auto& y = b.second->at;
    if (x.has_value() != y.has_value()) return x.has_value();
    // Times compare as text, which matches time order when the stamps share one fixed format.
    return x && *x > *y;
  });
  return out;
}

}  // namespace

void UseTally::finish(AgentMetrics& m) {
  // Clearing first makes a second finish replace the lists and not double them.
  m.mcp.clear();
  for (const auto& [server, use] : latest_first(mcp_)) m.mcp.push_back({*server, use->tool, use->count, use->errors, use->at});
  m.skills.clear();
  for (const auto& [name, use] : latest_first(skills_)) m.skills.push_back({*name, use->count, use->at});
}

}  // namespace tarnwick_core::metrics
