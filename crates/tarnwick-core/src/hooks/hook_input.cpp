/*
 * Turns the JSON text of a hook's standard input into the few values the hooks check, and tells
 * broken JSON, which is an error, from well-formed JSON without the wanted members, which is not.
 */
#include <tarnwick_core/hooks/hook_input.hpp>
#include <tarnwick_core/json/json.hpp>

#include <nlohmann/json.hpp>

namespace tarnwick_core::hook_input {

namespace {

using Json = nlohmann::json;

std::optional<std::string> string_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<HookInput, std::string> parse(std::string_view text) {
  if (json::too_deep(text)) return std::unexpected(std::string("the hook input is not valid JSON: recursion limit exceeded"));
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("the hook input is not valid JSON: ") + e.what());
  }
  HookInput input;
  if (!json.is_object()) return input;
  input.tool_name = string_member(json, "tool_name");
  input.cwd = string_member(json, "cwd");
  // A value of any JSON type is dumped, so an array or a string counts too, while the command is
  // read only from an object. An explicit null gives the same text as a missing member.
  if (auto tool_input = json.find("tool_input"); tool_input != json.end()) {
    // The call counter hashes this exact text: changing the dump changes
    // every recorded hash.
    input.tool_input = tool_input->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (tool_input->is_object()) input.command = string_member(*tool_input, "command");
  }
  return input;
}

}  // namespace tarnwick_core::hook_input
