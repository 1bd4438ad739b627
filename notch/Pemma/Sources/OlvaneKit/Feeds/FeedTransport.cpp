/*
 * Shared helpers for the feeds: they read answer headers, work out how long to leave a server
 * alone, build addresses and queries, and tie a feed to its pill switch. `feedHoldUntil` turns a
 * rate-limited answer into a moment before which the caller should send nothing; keeping that
 * moment is the caller's task.
 */
#include "FeedTransport.hpp"

#include <charconv>
#include <cstdlib>

#include <platform/text.hpp>
#include <platform/url.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

namespace {

constexpr double LONGEST_HOLD = 3600;
constexpr double DEFAULT_HOLD = 60;

// Only a whole number with optional blanks around it counts: " 30 " gives 30, while "1.5" or a
// date gives none.
std::optional<double> wholeNumber(std::string_view text) {
  text = platform::text::trim(text);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace

// Compares names exactly, and the lookups below use lower case, so the answer's header names must
// be lower case to be found.
std::optional<std::string> feedHeader(const FeedAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return std::nullopt;
}

std::optional<Instant> feedHoldUntil(const FeedAnswer& answer, Instant now) {
  const auto retryAfter = feedHeader(answer, "retry-after");
  const auto remaining = feedHeader(answer, "x-ratelimit-remaining");
  const bool exhausted = remaining && wholeNumber(*remaining) == 0.0;
  // A 429 always means waiting. A 403 does so only with a sign of rate limiting, since it can also
  // be a plain refusal.
  if (answer.status != 429 && !(answer.status == 403 && (retryAfter || exhausted))) return std::nullopt;
  double wait = DEFAULT_HOLD;
  // A usable retry-after is a number of seconds from now and comes first. The reset header is a
  // moment in Unix seconds instead: a reset at 1000 read at 970 means waiting 30.
  if (retryAfter && wholeNumber(*retryAfter)) {
    wait = *wholeNumber(*retryAfter);
  } else if (exhausted) {
    if (const auto reset = feedHeader(answer, "x-ratelimit-reset"); reset && wholeNumber(*reset))
      wait = *wholeNumber(*reset) - unixSeconds(now);
  }
  // A reset already past still waits one second, and a wait of 7200 is cut to an hour.
  if (wait < 1) wait = 1;
  if (wait > LONGEST_HOLD) wait = LONGEST_HOLD;
  return now + secondsOf(wait);
}

std::string feedOrigin(const char* variable, std::string_view publicHost) {
  const char* named = std::getenv(variable);
  std::string text = named != nullptr ? std::string(platform::text::trim(named)) : std::string();
  while (text.ends_with('/')) text.pop_back();
  return text.empty() ? std::string(publicHost) : text;
}

// The first item is preceded by "?", later ones by "&"; an empty list gives empty text, so the
// result can be appended to any path as it is.
std::string feedQuery(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out;
  for (const auto& [key, value] : items) {
    out += out.empty() ? '?' : '&';
    out += platform::url::percent_encode(key);
    out += '=';
    out += platform::url::percent_encode(value);
  }
  return out;
}

void followPillSwitch(AppState& state, MainQueue& queue, std::string pill, std::weak_ptr<bool> alive,
                      std::function<void()> changed) {
  auto run = [alive, changed] {
    if (const auto live = alive.lock(); live && *live) changed();
  };
  // State changes of every kind arrive here; comparing with the last seen value lets only a flip
  // of this pill through.
  auto last = std::make_shared<bool>(state.activeIntegrations().contains(pill));
  state.onChange([&state, &queue, pill = std::move(pill), alive, last, run] {
    const auto live = alive.lock();
    if (!live || !*live) return;
    const bool on = state.activeIntegrations().contains(pill);
    if (on == *last) return;
    *last = on;
    // Runs later on the queue, not inside the state's notification. `run` checks `alive` again
    // because the owner may be gone by then.
    queue.post(run);
  });
  // One first run whatever the switch's position, so the owner can set itself up.
  queue.post(run);
}

}  // namespace pemma
