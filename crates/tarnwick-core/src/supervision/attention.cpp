/*
 * Times how long each session has held its agent state, orders and words those waits, and handles
 * the data behind the repeat counter: a hash per tool call and the parsed calls line. WaitClock
 * alone keeps state between calls, fed by observe and read by since; the free functions work from
 * their arguments only.
 */
#include <tarnwick_core/supervision/attention.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <platform/sha256.hpp>

namespace tarnwick_core::attention {

void WaitClock::observe(const std::map<std::string, agent_state::AgentState>& states, Instant now) {
  // A session that drops out loses its instant, so if it returns later its wait starts again from
  // that moment.
  std::erase_if(entries_, [&](const auto& entry) { return !states.contains(entry.first); });
  for (const auto& [id, state] : states) {
    // try_emplace leaves an existing entry alone, which is how an unchanged state keeps its first
    // instant.
    auto [entry, inserted] = entries_.try_emplace(id, state, now);
    if (!inserted && entry->second.first != state) entry->second = {state, now};
  }
}

std::optional<WaitClock::Instant> WaitClock::since(const std::string& session_id) const {
  auto entry = entries_.find(session_id);
  if (entry == entries_.end()) return std::nullopt;
  return entry->second.second;
}

std::expected<std::string, std::string> call_hash(const hook_input::HookInput& input) {
  if (!input.tool_name) return std::unexpected(std::string("the hook input has no tool_name"));
  std::string data = *input.tool_name;
  // The NUL marks where the name ends; without it "ab" with "c" and "a" with "bc" would hash
  // alike.
  data += '\0';
  data += input.tool_input;
  return platform::sha256::hex(data);
}

std::expected<std::string, std::string> call_hash(std::string_view text) {
  auto input = hook_input::parse(text);
  if (!input) return std::unexpected(input.error());
  return call_hash(*input);
}

std::optional<Calls> parse_calls(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && std::strchr(" \t\n\r\f\v", text[end - 1]) != nullptr) --end;
  text = text.substr(0, end);
  size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view number = text.substr(space + 1);
  // from_chars accepts no plus sign, so one is dropped here; "++3" still fails.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint32_t count = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
  // The whole rest must be digits that fit 32 bits: "abc 12" gives 12, while "abc 12x" and "abc
  // 4294967296" give nothing.
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return Calls{std::string(text.substr(0, space)), count};
}

std::vector<Waiting> queue(std::vector<Waiting> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Waiting& a, const Waiting& b) {
    const bool ra = a.kind == Waiting::Kind::Review, rb = b.kind == Waiting::Kind::Review;
    // When just one of the two is a review, a goes first exactly when b is that review.
    if (ra != rb) return rb;
    return a.waited > b.waited;
  });
  return entries;
}

std::string waited_label(std::chrono::steady_clock::duration waited) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(waited).count();
  if (minutes < 1) return "<1 min";
  // No fmt here: the hook modes link this file into a binary without it.
  if (minutes < 60) return std::to_string(minutes) + " min";
  // Whole minutes only, with the rest padded to two digits: 125 minutes reads "2 h 05 min".
  const auto rest = minutes % 60;
  return std::to_string(minutes / 60) + " h " + (rest < 10 ? "0" : "") + std::to_string(rest) + " min";
}

}  // namespace tarnwick_core::attention
