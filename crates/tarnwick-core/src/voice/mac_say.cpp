/*
 * Builds the argument lists for listing voices and for reading aloud, and turns two printed forms
 * of voice list into name and locale pairs. Both parsers cut the text into lines, pick the pieces
 * out as views into the caller's text, and copy them into strings when a voice goes through
 * add_once. Rows for mbrola voices depend on a predicate the caller passes in; mbrola_installed
 * has the right shape for it and looks at the disk.
 */
#include <tarnwick_core/voice/mac_say.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::voice::mac_say {

namespace {

// The lines of `text`, a carriage return before a line feed dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    from = end + 1;
  }
  return out;
}

// Words separated by Unicode white space.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  // npos while between words, otherwise the byte offset where the current word began.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = agent_text::is_space(agent_text::next_code_point(s, i));
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Name and locale are compared together, so one name with two locales stays as two voices.
void add_once(std::vector<MacVoice>& list, MacVoice v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
}

}  // namespace

std::vector<std::string> list_args() { return {"--voices"}; }

std::vector<std::string> say_args(const std::string& name) { return {"-v", name, "--stdin"}; }

// A row "5 en-us --/M English_(America) gmw/en-US" gives the name "English (America)" and the
// locale "en-us".
std::vector<MacVoice> parse_voices(std::string_view text, const std::function<bool(std::string_view)>& mbrola) {
  std::vector<MacVoice> out;
  for (std::string_view line : lines_of(text)) {
    const auto words = words_of(line);
    // Pty, Language, Age/Gender, VoiceName, File; the header names its columns.
    if (words.size() < 5 || words[0] == "Pty") continue;
    if (!std::all_of(words[0].begin(), words[0].end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string_view file = words[4];
    if (file.starts_with("mb/")) {
      // "mb/mb-us1" is asked about as "mb-us1"; when no predicate is given, mbrola rows are
      // dropped.
      std::string_view voice = file.substr(3);
      if (!mbrola || !mbrola(voice)) continue;
    }
    std::string name(words[3]);
    std::replace(name.begin(), name.end(), '_', ' ');
    add_once(out, MacVoice{std::move(name), std::string(words[1])});
  }
  return out;
}

std::vector<MacVoice> parse_say_voices(std::string_view text) {
  std::vector<MacVoice> out;
  for (std::string_view line : lines_of(text)) {
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = agent_text::trim(line);
    // The last white-space character splits name from locale.
    std::size_t split = std::string_view::npos;
    // For "Bad News  en_US" split ends at the second of the two blanks; trimming the left part
    // then gives "Bad News".
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t at = i;
      if (agent_text::is_space(agent_text::next_code_point(line, i))) split = at;
    }
    if (split == std::string_view::npos) continue;
    // White space can take more than one byte, so the locale starts after the whole code point,
    // not at split + 1.
    std::size_t after = split;
    agent_text::next_code_point(line, after);
    const std::string_view name = agent_text::trim(line.substr(0, split));
    if (name.empty()) continue;
    add_once(out, MacVoice{std::string(name), std::string(line.substr(after))});
  }
  return out;
}

bool mbrola_installed(std::string_view file) {
  // Debian's mbrola voices keep their database at /usr/share/mbrola/<voice>/<voice>.
  const std::string voice(file.starts_with("mb-") ? file.substr(3) : file);
  // With an error code the check does not throw; a path that cannot be examined counts as not
  // installed.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path("/usr/share/mbrola") / voice / voice, ec);
}

}  // namespace tarnwick_core::voice::mac_say
