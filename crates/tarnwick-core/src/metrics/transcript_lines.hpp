#pragma once
// The line walk both transcript readers share: each line of a JSONL text
// that parses as a JSON object, a "\r" before the newline dropped.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick_core::metrics {

template <typename F>
void for_each_object(std::string_view text, F&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_object()) visit(value);
  }
}

/// The string at `key` of an object, or nullptr when absent or not a string.
inline const std::string* string_at(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace tarnwick_core::metrics
