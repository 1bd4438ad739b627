/*
 * Turns raw figures and session state into short strings, bar segments and decisions on whether a
 * command may be sent. The functions keep no state between calls: each result depends on the
 * arguments and, for some, on the interface language or the current theme. The two send gates are
 * chained, so a refusal is worded in one place for both commands.
 */
#include <tarnwick_app/workspace/panels/card_text.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>

namespace tarnwick::session_view {


std::string short_tokens(std::uint64_t count) {
  if (count < 1000) return std::to_string(count);
  const bool millions = count >= 1000000;
  std::string text = fmt::format("{:.1f}", double(count) / (millions ? 1000000.0 : 1000.0));
  // 2000 is formatted as "2.0" and cut to "2", while 1500 stays "1.5". The cut has to come before
  // the Spanish comma replaces the point, or ".0" would no longer match.
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  if (platform::lang::spanish()) std::replace(text.begin(), text.end(), '.', ',');
  return text + (millions ? "M" : "k");
}

std::vector<Segment> segments(const tarnwick_core::metrics::context::ContextBreakdown& breakdown) {
  std::vector<Segment> out;
  if (breakdown.total == 0) return out;
  float left = 1.0f;
  for (std::size_t i = 0; i < breakdown.categories.size(); ++i) {
    const auto& category = breakdown.categories[i];
    if (category.deferred || category.name == "Free space") continue;
    // Capped at what is left of the bar: with 0.75 already taken, a category worth 0.5 gets 0.25
    // and the ones after it get 0. The stored position also counts skipped categories, so it
    // indexes the breakdown's own list.
    const float share = std::min(float(double(category.tokens) / double(breakdown.total)), left);
    out.push_back({i, share});
    left -= share;
  }
  return out;
}

theme::Rgba segment_color(std::size_t n) {
  const theme::ThemeColors& c = theme::current();
  const theme::Rgba colours[] = {c.accent, c.success, c.text, c.text_muted, c.text_faint};
  return colours[n % 5];
}

}  // namespace tarnwick::session_view

namespace tarnwick::metrics_panel {

std::string short_timestamp(std::string_view stamp) {
  // The length test comes first so that the fixed positions can be read.
  // "2025-01-31T14:05:09.123Z" passes and becomes "2025-01-31 14:05:09 UTC", its fraction dropped.
  if (stamp.size() <= 18 || stamp[4] != '-' || stamp[10] != 'T' || stamp[13] != ':') return std::string(stamp);
  // A cut inside a character would break the text: such a stamp stays whole.
  if (stamp.size() > 19 && (static_cast<unsigned char>(stamp[19]) & 0xC0) == 0x80) return std::string(stamp);
  std::string out = fmt::format("{} {}", stamp.substr(0, 10), stamp.substr(11, 8));
  if (stamp.ends_with('Z')) out += " UTC";
  return out;
}

std::string share_text(std::uint32_t tenths) {
  if (platform::lang::spanish()) return fmt::format("{},{} %", tenths / 10, tenths % 10);
  return fmt::format("{}.{}%", tenths / 10, tenths % 10);
}

}  // namespace tarnwick::metrics_panel

namespace tarnwick::progress_view {

using platform::lang::tr;
using tarnwick_core::model::Agent;

SendGate compact_button(Agent agent, bool running, std::optional<bool> working) {
  const auto no = [](std::string_view en, std::string_view es) { return SendGate{std::string(tr(en, es)), false}; };
  if (!running) return no("The session is not running", "La sesión no está corriendo");
  if (agent == Agent::Codex) return no("Not verified in Codex", "Sin verificar en Codex");
  if (agent == Agent::Shell || agent == Agent::Custom) {
    return no("a terminal has no context to compact", "una terminal no tiene contexto que compactar");
  }
  // Has to precede the read of `*working`, since an empty optional holds no value. An unknown
  // state refuses just as a busy agent does.
  if (!working) return no("Agent state unknown", "Estado del agente desconocido");
  if (*working) return no("The agent is working", "El agente está trabajando");
  return {std::string(tr("Sends /compact to the agent. Asks for confirmation first.",
                         "Envía /compact al agente. Pide confirmación antes.")),
          true};
}

SendGate context_button(Agent agent, bool running, std::optional<bool> working) {
  SendGate gate = compact_button(agent, running, working);
  if (gate.enabled) {
    gate.text = tr("Sends /context to the agent. Asks for confirmation first.",
                   "Envía /context al agente. Pide confirmación antes.");
  }
  return gate;
}

}  // namespace tarnwick::progress_view
