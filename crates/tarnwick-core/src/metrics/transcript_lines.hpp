#pragma once
// What both transcript readers share: the line walk (each line of a JSONL
// text that parses as a JSON object, a "\r" before the newline dropped) and
// the tally of the MCP servers and skills a transcript used.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick_core::metrics {

template <typename F>
void for_each_object(std::string_view text, F&& visit) {
  pane_lines::for_each(text, [&](std::string_view line) {
    if (line.empty()) return;
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_object()) visit(value);
  });
}

/// The string at `key` of an object, or nullptr when absent or not a string.
inline const std::string* string_at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

/// The calls to MCP servers and the skill uses of one transcript, each with
/// the time of its latest use (the record's timestamp text, when it had one).
class UseTally {
 public:
  /// Counts a call to `server`'s `tool`; a call id seen before counts nothing.
  void mcp(std::string_view server, std::string_view tool, const std::string* call_id, const std::string* at);
  /// Counts the result of the call `call_id` as an error, when that call
  /// was one to an MCP server.
  void mcp_error(const std::string* call_id);
  /// Counts a use of the skill `name`.
  void skill(std::string_view name, const std::string* at);
  /// A call id not seen before (each one true once); no id is always new.
  bool first_call(const std::string* call_id);
  /// Both lists into `m`: the ones with a time first, the latest first, then
  /// by name.
  void finish(AgentMetrics& m);

 private:
  struct Use {
    std::string tool;
    std::uint32_t count = 0;
    std::uint32_t errors = 0;
    std::optional<std::string> at;
  };
  std::map<std::string, Use, std::less<>> mcp_, skills_;
  std::set<std::string, std::less<>> calls_;
  std::map<std::string, std::string, std::less<>> mcp_calls_;  ///< call id -> server
  std::set<std::string, std::less<>> failed_;                  ///< call ids whose error was counted
};

/// An unsigned integer at `key` of an object.
inline std::optional<std::uint64_t> count_at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  return it != object.end() && it->is_number_unsigned() ? std::optional(it->get<std::uint64_t>()) : std::nullopt;
}

}  // namespace tarnwick_core::metrics
