/*
 * Tries the places an explanation can stand in, from the most specific to the vaguest, and returns
 * the first that is usable. Written messages come first, then a fixed sentence for a known error
 * kind, then the agent's last message, and last the bare kind itself.
 */
#include "StopFailure.hpp"

#include <OlvaneKit/Agents/DiffEngine.hpp>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include <platform/text.hpp>

namespace pemma {

namespace {

using nlohmann::json;

struct Kind {
  const char* name;
  const char* text;
};

constexpr Kind kinds[] = {
    {"rate_limit", "Claude's rate limit is reached. Try again in a moment."},
    {"overloaded", "Claude is overloaded. Try again in a moment."},
    {"authentication_failed", "Claude Code is not signed in, or its key is no longer valid."},
    {"oauth_org_not_allowed", "Claude Code is not signed in, or its key is no longer valid."},
    {"billing_error", "Billing problem on the Claude account."},
    {"server_error", "Claude's servers had a problem. Try again."},
    {"max_output_tokens", "The answer was too long and was cut."},
    {"model_not_found", "This model is not available."},
};

const std::string* textAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// One leading sign is allowed, but at least one digit must follow: "-12" passes, "+" and "" do
// not.
bool wholeNumber(const std::string& s) {
  std::size_t start = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  return s.size() > start && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(),
                                         [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::string> stopFailureDetail(const json& payload, const StepText::Localize& localize) {
  if (!payload.is_object()) return std::nullopt;
  for (const char* key : {"error_message", "error_details", "message"}) {
    const std::string* text = textAt(payload, key);
    if (text && text->find_first_not_of(" \t\n\r\v\f") != std::string::npos) return DiffEngine::toOneLine(*text, 200);
  }
  // "error" may be an object with a message, used here, or a plain string, read below as the kind.
  if (auto error = payload.find("error"); error != payload.end() && error->is_object()) {
    const std::string* message = textAt(*error, "message");
    if (message && !message->empty()) return DiffEngine::toOneLine(*message, 200);
  }
  std::string kind;
  if (const std::string* t = textAt(payload, "error_type")) kind = *t;
  else if (const std::string* e = textAt(payload, "error")) kind = *e;
  for (const Kind& k : kinds)
    if (kind == k.name) return localize(k.text, k.text);
  if (const std::string* last = textAt(payload, "last_assistant_message")) {
    // The last message may be an ordinary answer, so it counts only if it mentions "error" in any
    // letter case.
    if (platform::text::ascii_lower(*last).find("error") != std::string::npos) return DiffEngine::toOneLine(*last, 200);
  }
  // A bare code explains nothing to a reader: "529" and "abc" give nothing, while "timeout" is
  // returned as it is.
  if (kind.size() > 3 && !wholeNumber(kind) && kind != "unknown") return kind;
  return std::nullopt;
}

}  // namespace pemma
