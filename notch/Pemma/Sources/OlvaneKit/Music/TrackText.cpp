/*
 * Shortens titles, strips guests from artists and bounds raw player text. The two clean-ups fall
 * back to their input rather than return nothing.
 */
#include "TrackText.hpp"

#include <platform/text.hpp>
#include <platform/utf8.hpp>

namespace pemma {

std::string shortTitle(std::string_view title) {
  if (title.empty()) return std::string(title);
  std::string_view text = title;
  if (auto dash = text.find(" - "); dash != std::string_view::npos) text = text.substr(0, dash);
  text = platform::text::trim(text, platform::text::BLANK);
  // Drops one trailing group a turn: "Song (Live) [Mono]" becomes "Song (Live)", then "Song".
  while (!text.empty()) {
    const char last = text.back();
    const char opener = last == ')' ? '(' : last == ']' ? '[' : '\0';
    if (opener == '\0') break;
    const auto at = text.rfind(opener);
    if (at == std::string_view::npos) break;
    const std::string_view before = platform::text::trim(text.substr(0, at), platform::text::BLANK);
    // A title that is one whole group, such as "(Intro)", is kept.
    if (before.empty()) break;
    text = before;
  }
  text = platform::text::trim(text, platform::text::BLANK);
  return std::string(text.empty() ? title : text);
}

std::string cleanArtist(std::string_view artist) {
  // ASCII lowering leaves the byte count alone, so an offset found in `lower` also fits `artist`.
  const std::string lower = platform::text::ascii_lower(artist);
  auto at = lower.find(" feat.");
  if (at == std::string::npos) at = lower.find(" ft.");
  if (at == std::string::npos) return std::string(artist);
  const std::string_view kept = platform::text::trim(artist.substr(0, at), platform::text::BLANK);
  return std::string(kept.empty() ? artist : kept);
}

std::string playerText(std::string_view raw) {
  // Only the head can be kept: repair no more than it (a code point is at
  // most 4 bytes, a replaced byte grows to 3).
  std::string text = platform::utf8::lossy(raw.substr(0, PLAYER_TEXT_LIMIT + 4));
  if (text.size() <= PLAYER_TEXT_LIMIT) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    // Steps by whole characters, so a three-byte one starting at byte 510 is left out instead of
    // split.
    const std::size_t n = platform::utf8::sequence_length(text, end);
    if (n == 0 || end + n > PLAYER_TEXT_LIMIT) break;
    end += n;
  }
  text.resize(end);
  return text;
}

}  // namespace pemma
