/*
 * Judges from a pane's text whether the prompt box again holds an expected message. rewound finds
 * the box from the bottom up, checks the edge above it, looks for a running spinner, and then
 * compares the texts with white space collapsed. CannotTell means the expected layout was not
 * found; No means it was, but a spinner shows or the text does not match.
 */
#include <tarnwick_core/supervision/claude_pane.hpp>

#include <algorithm>
#include <cctype>

#include <platform/utf8.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick_core::claude_pane {

namespace {

constexpr std::string_view PROMPT = "\u276F";  // ❯
constexpr std::string_view EDGE = "\u2500";    // ─
constexpr std::string_view ELLIPSIS = "\u2026";

// The cast matters: isspace is undefined for negative values, which bytes of UTF-8 text can be
// where char is signed.
bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len = platform::utf8::sequence_length(s, i);
    // A byte that starts no valid sequence counts as one character, so the loop always moves on.
    i += len == 0 ? 1 : len;
  }
  return n;
}

// A symbol that is not ASCII, a space, and a word of more than 2 bytes ending in "…".
bool spinner(std::string_view line) {
  if (line.empty() || static_cast<unsigned char>(line[0]) < 0x80) return false;
  std::size_t len = platform::utf8::sequence_length(line, 0);
  if (len == 0 || len >= line.size() || line[len] != ' ') return false;
  std::string_view rest = line.substr(len + 1);
  std::size_t start = 0;
  while (start < rest.size() && space(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !space(rest[end])) ++end;
  std::string_view word = rest.substr(start, end - start);
  return word.size() > 2 && word.ends_with(ELLIPSIS);
}

}  // namespace

std::string collapse(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !space(text[end])) ++end;
    // Trailing white space leaves an empty word here, which must not add a space at the end.
    if (end > i) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

Rewound rewound(std::string_view pane, std::string_view expected) {
  if (pane.find("Showing detailed transcript") != std::string_view::npos) return Rewound::CannotTell;
  auto lines = pane_lines::split(pane);
  std::size_t p = lines.size();
  // Searching upwards picks the lowest prompt line, since earlier messages higher up may start
  // with the same sign.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (pane_lines::trim_start(lines[i]).starts_with(PROMPT)) {
      p = i;
      break;
    }
  }
  if (p == lines.size() || p == 0) return Rewound::CannotTell;
  std::size_t edge = p;
  while (edge-- > 0 && pane_lines::blank(lines[edge])) {
  }
  // If all lines above are blank, edge wraps past zero to the largest size_t, and edge >= p
  // catches that before it is used as an index.
  if (edge >= p || !lines[edge].starts_with(EDGE)) return Rewound::CannotTell;
  int looked = 0;
  // Only the four nearest non-blank lines above the edge are examined; blank ones do not use up
  // the count.
  for (std::size_t i = edge; i-- > 0 && looked < 4;) {
    if (pane_lines::blank(lines[i])) continue;
    ++looked;
    if (spinner(lines[i])) return Rewound::No;
  }
  std::string_view box = pane_lines::trim_start(lines[p]);
  while (box.starts_with(PROMPT)) box.remove_prefix(PROMPT.size());
  const std::string a = collapse(box);
  const std::string b = collapse(expected);
  // The box line may show just the start of a long message, so a prefix is enough, but at least 10
  // characters or the whole message if shorter. For a 40-character message "please fix" can match,
  // while "please" is too short.
  if (a.empty() || chars(a) < std::min<std::size_t>(10, chars(b)) || a.size() > b.size()) return Rewound::No;
  return b.starts_with(a) ? Rewound::Yes : Rewound::No;
}

}  // namespace tarnwick_core::claude_pane
