// The common parts of the trajectory readers (the one-line summary, record
// times, the entry point by agent) and the scheduled runner's entry to the
// Codex reader.

#include <tarnwick_core/trajectory/trajectory.hpp>

#include <algorithm>
#include <chrono>

#include <platform/utf8.hpp>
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
  // chars counts the characters written, spaces included, while cut is the byte length of the
  // result just before its 120th character.
  std::size_t chars = 0, i = 0, cut = std::string::npos;
  bool gap = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const std::optional<char32_t> c = platform::utf8::next(text, i);
    if (c && is_space(*c)) {
      // A gap is only noted here and written before the next visible character, so spaces at
      // either end never reach the result.
      gap = !out.empty();
      continue;
    }
    if (gap) {
      // The joining space can itself be the 120th character; the cut then falls before it, and the
      // ellipsis directly follows the 119th.
      if (++chars == LIMIT) cut = out.size();
      out += ' ';
      gap = false;
    }
    if (++chars == LIMIT) cut = out.size();
    // Only a 121st character proves the text too long, so exactly 120 stay whole. Of 130 letters,
    // 119 and the ellipsis remain.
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
    // Bytes that do not decode count as content, so for_each_line still hands such a line on
    // instead of dropping it.
    if (!c || !is_space(*c)) return false;
  }
  return true;
}

std::optional<model::Instant> record_time(std::string_view text) { return model::parse_instant(text); }

std::optional<std::uint64_t> duration_between(const std::optional<model::Instant>& from,
                                              const std::optional<model::Instant>& to) {
  // The order test also protects the unsigned cast below, where a negative count would turn into a
  // huge one. Equal times give 0.
  if (!from || !to || *to < *from) return std::nullopt;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count());
}

std::expected<Trajectory, chat::ChatError> load_from(model::Agent agent, const std::filesystem::path& history) {
  using K = chat::ChatError::Kind;
  // A missing file keeps its path as a field of its own; other read errors are carried as finished
  // text.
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
    // The value is moved out by itself because load_claude's result has another error type.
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

std::expected<std::pair<std::vector<Step>, std::vector<std::string>>, std::string> load_codex_commands(
    const session::SessionEnv& env, const model::Session& session) {
  auto found = chat::history(env, session);
  if (!found) return std::unexpected(found.error().text());
  auto text = metrics::read_text(found->first);
  if (!text) {
    // Rebuilt as a chat error so that a missing file reads the same here as it does from
    // load_from.
    if (text.error().kind == metrics::MetricsErrorKind::NotFound) {
      chat::ChatError missing;
      missing.kind = chat::ChatError::Kind::NotFound;
      missing.path = text.error().path;
      return std::unexpected(missing.text());
    }
    return std::unexpected(text.error().text());
  }
  std::pair<std::vector<Step>, std::vector<std::string>> out;
  // One parse fills both lists in step, which keeps position i of each on the same call.
  for (auto& [step, full] : codex::parse(*text)) {
    out.first.push_back(std::move(step));
    out.second.push_back(std::move(full));
  }
  return out;
}

}  // namespace tarnwick_core::trajectory
