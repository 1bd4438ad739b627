/*
 * Turns values the caller already holds into the numbers, texts and verdicts of computer control,
 * without touching a display and without state kept between calls. A Geometry is the shared
 * thread: to_screen takes picture pixels out to the screen for input, while to_picture brings
 * element frames back for frame_part and node_line. Failures return as finished sentences inside
 * std::expected, so a caller can pass them on unchanged. Key text is split and resolved by
 * parse_key, and process listings are cut into lines and filtered by server_pids, both stepping
 * through UTF-8 with the same decoder. The helpers in the unnamed namespace do the clamping,
 * trimming and number parsing these functions rely on.
 */
#include <tarnwick_app/control/logic.hpp>

#include <utf8proc.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/json/json_text.hpp>
#include <tarnwick_core/json/quoted.hpp>

namespace tarnwick::control::logic {
namespace {

// Counted in decoded characters of the input, not in bytes and not in the escapes written out.
constexpr std::size_t QUOTE_LIMIT = 120;

// NaN is caught first because std::clamp would hand it through. Infinities land on the limits, and
// -7.9 becomes -7.
double to_i32_range(double v) {
  if (std::isnan(v)) return 0;
  return std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX));
}

// The result stays a double but is a whole number that fits 32 unsigned bits; infinity becomes
// 4294967295.
double to_u32_range(double v) {
  if (std::isnan(v) || v < 0) return 0;
  return std::min(std::trunc(v), double(UINT32_MAX));
}

// The clamp has to come before the cast, since converting an out-of-range double to an integer is
// undefined. Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t rounded_i32(double v) {
  if (std::isnan(v)) return 0;
  return std::int32_t(std::clamp(std::round(v), double(INT32_MIN), double(INT32_MAX)));
}

// Nearest whole number, a tie going to the even neighbour.
std::string whole(double v) {
  // NaN and infinities take the words of plain_number instead of going through the rounding.
  if (!std::isfinite(v)) return plain_number(v);
  // The tie rule comes from the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(v);
  // A small negative such as -0.4 keeps its sign and prints "-0", while a true negative zero
  // prints "0".
  if (r == 0) return std::signbit(v) && v != 0 ? "-0" : "0";
  return fmt::format("{:.0f}", r);
}

// Works on bytes and ignores the locale. Bytes from 0x80 up pass unchanged, so multi-byte UTF-8
// characters survive the lowering.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string unknown_key(std::string_view key, std::string_view text) {
  return "unknown key " + tarnwick_core::quoted::debug(key) + " in " + tarnwick_core::quoted::debug(text);
}

// One accepted spelling and the key it stands for; several rows may share a key.
struct NamedRow {
  std::string_view name;
  NamedKey key;
};
// Names must be written in lower case here, because parse_key compares them with the lowered text.
// "backspace" and "delete" mean the same key; deleting forward needs "forwarddelete".
constexpr NamedRow NAMED[] = {
    {"enter", NamedKey::Return},      {"return", NamedKey::Return},
    {"tab", NamedKey::Tab},           {"esc", NamedKey::Escape},
    {"escape", NamedKey::Escape},     {"space", NamedKey::Space},
    {"backspace", NamedKey::Delete},  {"delete", NamedKey::Delete},
    {"forwarddelete", NamedKey::ForwardDelete},
    {"up", NamedKey::Up},             {"arrowup", NamedKey::Up},
    {"down", NamedKey::Down},         {"arrowdown", NamedKey::Down},
    {"left", NamedKey::Left},         {"arrowleft", NamedKey::Left},
    {"right", NamedKey::Right},       {"arrowright", NamedKey::Right},
    {"home", NamedKey::Home},         {"end", NamedKey::End},
    {"pageup", NamedKey::PageUp},     {"pagedown", NamedKey::PageDown},
};

// "5", "05", "+5": a function key number from 1 to 12.
std::optional<int> function_number(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
    // Stopping here also keeps the multiplication from overflowing on a long run of digits.
    if (value > 255) return std::nullopt;  // past every key; the digits only grow it
  }
  if (value < 1 || value > 12) return std::nullopt;
  return int(value);
}

// The fixed set of code points that separate or surround fields in this file. Zero-width
// characters such as U+200B are not in it.
bool unicode_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The byte length of the white space that starts at `i`, 0 when none does.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Decoding works on a copy of the index, so the caller's position stays put. Bytes that do not
  // decode count as no space.
  std::size_t at = i;
  auto c = platform::utf8::next(s, at);
  return c && unicode_space(*c) ? at - i : 0;
}

// Returns a view into the same bytes, so the result lives only as long as the caller's text. Text
// made of white space alone becomes empty.
std::string_view trimmed(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  // From the end: step back over whole sequences.
  for (;;) {
    // Continuation bytes have the form 10xxxxxx, so this walks back to just after the last lead
    // byte, and the decrement below then lands on that byte.
    std::size_t start = s.size();
    while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) break;
    --start;
    // The space must reach exactly to the end of the text. A tail with stray continuation bytes
    // fails this test and is kept.
    if (space_at(s, start) != s.size() - start) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Accepts one optional plus and then decimal digits only. The plus is removed by hand because
// std::from_chars does not take one.
std::optional<std::uint32_t> parse_pid(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  for (char c : token)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Catches numbers beyond 32 bits: 4294967295 is accepted, 4294967296 gives nothing.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// Decides which characters quoted writes as they are. Control, format, surrogate, private-use and
// unassigned code points and the line and paragraph separators are escaped; ordinary spaces count
// as printable.
bool printable(char32_t c) {
  switch (utf8proc_category(utf8proc_int32_t(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return false;
    default: return true;
  }
}

}  // namespace

Geometry geometry_of(double origin_x, double origin_y, double width, double height, std::uint32_t capture_width,
                     std::uint32_t picture_width, std::uint32_t picture_height) {
  return {to_i32_range(origin_x), to_i32_range(origin_y), to_u32_range(width), to_u32_range(height),
          capture_width,          picture_width,          picture_height};
}

// Both sides use the same factor, which keeps the proportions up to rounding: 3840x2160 becomes
// 1568x882, as 2160 * 1568 / 3840 is 882.
Size scaled_size(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t longest = std::max(w, h);
  if (longest <= LONG_SIDE) return {w, h};
  auto side = [&](std::uint32_t v) {
    const double scaled = std::round(double(v) * LONG_SIDE / double(longest));
    // A very thin capture would otherwise lose a side: 5000x1 scales to 0.31, rounds to 0 and is
    // raised to 1.
    return std::max<std::uint32_t>(1, std::uint32_t(scaled));
  };
  return {side(w), side(h)};
}

std::string screenshot_text(const Geometry& g) {
  return fmt::format(R"({{"width":{},"height":{},"scale":{},"coordinates":"The input tools take x and y in pixels of this screenshot."}})",
                     g.picture_width, g.picture_height,
                     tarnwick_core::json::format_f64(double(g.picture_width) / double(g.capture_width)));
}

std::string plain_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation can be long: the largest doubles have 309 digits and the tiniest need over 320
  // characters, which the buffer holds.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::expected<ScreenPoint, std::string> to_screen(const std::optional<Geometry>& g, double x, double y) {
  if (!g) return std::unexpected("call screenshot first: the coordinates are pixels of the last screenshot");
  // Written as a positive test so that NaN fails it and is refused. It also rejects every point of
  // a picture with a zero side, so the divisions below never divide by zero. The right and bottom
  // edges are excluded: in a 1568 wide picture 1567.5 is valid and 1568 is not.
  const bool inside = x >= 0 && x < double(g->picture_width) && y >= 0 && y < double(g->picture_height);
  if (!inside)
    return std::unexpected(fmt::format(
        "the point ({}, {}) is outside the last screenshot ({}x{}); use coordinates of that screenshot",
        plain_number(x), plain_number(y), g->picture_width, g->picture_height));
  // Scales first, then shifts by the output's origin. With a 3840 wide output at origin 1920 shown
  // 1568 wide, x = 784 gives 784 * 3840 / 1568 + 1920 = 3840.
  const double sx = x * g->width / double(g->picture_width) + g->origin_x;
  const double sy = y * g->height / double(g->picture_height) + g->origin_y;
  return ScreenPoint{rounded_i32(sx), rounded_i32(sy)};
}

std::optional<PixelRect> to_picture(const Geometry& g, double x, double y, double w, double h) {
  const double px = (x - g.origin_x) * double(g.picture_width) / g.width;
  const double py = (y - g.origin_y) * double(g.picture_height) / g.height;
  // The negation makes NaN and infinity fail too, which covers a zero screen width or height. Only
  // the corner is tested, so a rectangle may run past the right or bottom edge.
  if (!(px >= 0 && px < double(g.picture_width) && py >= 0 && py < double(g.picture_height))) return std::nullopt;
  return PixelRect{std::floor(px), std::floor(py), std::floor(w * (double(g.picture_width) / g.width)),
                   std::floor(h * (double(g.picture_height) / g.height))};
}

std::string BatchReport::text() const {
  if (!error) return fmt::format("batch done: {} of {} steps ran", done, total);
  std::string rest;
  // failed_index counts from 0 but the sentence counts from 1, so the first step not run is
  // failed_index + 2. With failed_index 1 and total 4, step 2 failed and "3, 4" is listed; a
  // failure in the last step gives "none".
  for (std::size_t step = failed_index + 2; step <= total; ++step) {
    if (!rest.empty()) rest += ", ";
    rest += std::to_string(step);
  }
  if (rest.empty()) rest = "none";
  return fmt::format("batch failed: step {} of {} failed: {}. Steps done: {}. Steps not run: {}.", failed_index + 1,
                     total, *error, done, rest);
}

std::expected<Modifier, std::string> parse_modifier(std::string_view name) {
  const std::string lower = ascii_lowered(name);
  if (lower == "cmd" || lower == "command" || lower == "meta" || lower == "super") return Modifier::Command;
  if (lower == "ctrl" || lower == "control") return Modifier::Control;
  if (lower == "alt" || lower == "opt" || lower == "option") return Modifier::Option;
  if (lower == "shift") return Modifier::Shift;
  return std::unexpected("unknown modifier " + tarnwick_core::quoted::debug(name) +
                         "; use cmd, ctrl, option or shift");
}

std::expected<KeyCombo, std::string> parse_key(std::string_view text) {
  std::optional<std::string_view> modifier_part;
  std::string_view key;
  // The plus is both separator and key, so this case must come before the split at the last plus.
  // "cmd++" gives modifier text "cmd" and key "+", whereas a plain split would leave the key
  // empty.
  if (text.size() >= 2 && text.ends_with("++")) {
    key = "+";
    modifier_part = text.substr(0, text.size() - 2);
  } else if (text == "+") {
    key = "+";
  } else if (auto plus = text.rfind('+'); plus != std::string_view::npos) {
    modifier_part = text.substr(0, plus);
    key = text.substr(plus + 1);
  } else {
    key = text;
  }
  KeyCombo combo;
  if (modifier_part) {
    std::string_view rest = *modifier_part;
    // Each piece between pluses must be a modifier, including an empty one: "+a" fails with an
    // unknown modifier before its key is looked at.
    for (;;) {
      const std::size_t plus = rest.find('+');
      auto m = parse_modifier(rest.substr(0, plus));
      if (!m) return std::unexpected(m.error());
      combo.modifiers.push_back(*m);
      if (plus == std::string_view::npos) break;
      rest.remove_prefix(plus + 1);
    }
  }
  // Reached only after the modifiers passed, so "ctrl+" reports an unknown key. The check also
  // guarantees that lower.front() below has a character to read.
  if (key.empty()) return std::unexpected(unknown_key(key, text));
  std::size_t at = 0;
  const auto first = platform::utf8::next(key, at);
  // True when the whole key is a single character. It is tested before the names, so "f" is the
  // letter and "F5" goes on to the function keys.
  if (first && at == key.size()) {
    combo.key = char32_t(utf8proc_tolower(utf8proc_int32_t(*first)));
    return combo;
  }
  const std::string lower = ascii_lowered(key);
  for (const NamedRow& row : NAMED)
    if (row.name == lower) {
      combo.key = row.key;
      return combo;
    }
  if (lower.front() == 'f')
    if (auto n = function_number(std::string_view(lower).substr(1))) {
      // Relies on F1 to F12 standing next to each other in NamedKey: "f5" gives F1 + 5 - 1, which
      // is F5.
      combo.key = NamedKey(int(NamedKey::F1) + *n - 1);
      return combo;
    }
  return std::unexpected(unknown_key(key, text));
}

// Decodes one character at a time and stops after QUOTE_LIMIT of them, so a multi-byte character
// is never cut in half.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < QUOTE_LIMIT) {
    const std::size_t start = i;
    const auto c = platform::utf8::next(text, i);
    ++count;
    // A malformed sequence is written as the escape of the replacement character and counts as one
    // character.
    if (!c) {
      out += "\\u{fffd}";
      continue;
    }
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (printable(*c)) out.append(text.substr(start, i - start));
        else out += fmt::format("\\u{{{:x}}}", std::uint32_t(*c));
    }
  }
  // Bytes left over mean the limit ended the loop. The mark goes inside the closing quote.
  if (i < text.size()) out += "…";
  out += '"';
  return out;
}

// The label tells the reader which units the numbers are in, so a frame off the picture is not
// mistaken for coordinates the input tools accept.
std::string frame_part(const Rect& f, const std::optional<Geometry>& g) {
  if (g)
    if (auto p = to_picture(*g, f.x, f.y, f.w, f.h))
      return fmt::format(" frame=({},{} {}x{})", whole(p->x), whole(p->y), whole(p->w), whole(p->h));
  return fmt::format(" frame_points=({},{} {}x{})", whole(f.x), whole(f.y), whole(f.w), whole(f.h));
}

// Two spaces per level match the indentation Walker uses for its unreadable-children line. The
// texts pass through quoted, which escapes line feeds, so a title or value cannot split the line.
std::string node_line(const AxNode& node, std::size_t depth, const std::optional<Geometry>& g) {
  std::string line(depth * 2, ' ');
  line += node.role;
  auto member = [&](std::string_view label, const std::optional<std::string>& text) {
    if (!text || text->empty()) return;
    line += ' ';
    line += label;
    line += '=';
    line += logic::quoted(*text);
  };
  member("title", node.title);
  member("value", node.value);
  member("description", node.description);
  if (node.frame) line += frame_part(*node.frame, g);
  line += '\n';
  return line;
}

std::string truncated_line(std::size_t max_nodes) {
  return fmt::format(
      "… truncated: the limit of {} nodes was reached; ask for a smaller max_depth or a larger max_nodes\n", max_nodes);
}

// Any value other than ScreenRecording reads as Accessibility here, in instruction and in
// status_json; a further permission needs a branch in each.
std::string_view permission_name(Permission p) {
  return p == Permission::ScreenRecording ? "Screen Recording" : "Accessibility";
}

std::string_view instruction(Permission p) {
  if (p == Permission::ScreenRecording)
    return "Ask the user to run Tarnwick in an X11 session (not Wayland) whose display Tarnwick can read, then quit "
           "and reopen Tarnwick. Call control_request_access to check it again.";
  return "Ask the user to run Tarnwick in an X11 session (not Wayland) whose X server has the XTEST extension, with "
         "at-spi2-core installed so that the accessibility bus runs, then quit and reopen Tarnwick. Call "
         "control_request_access to check it again.";
}

std::string missing_text(Permission p) {
  return fmt::format(
      "the permission {} of this computer is missing for Tarnwick. Call control_request_access to ask for it, or "
      "call control_status for the exact step for the user.",
      permission_name(p));
}

std::string status_json(const Status& s) {
  using tarnwick_core::json::Writer;
  Writer w;
  const bool missing_any = !s.screen_recording || !s.accessibility;
  const bool ready = !s.stopped && !missing_any;
  w.begin_object();
  w.key("ready");
  w.boolean(ready);
  w.key("screen_recording");
  w.boolean(s.screen_recording);
  w.key("accessibility");
  w.boolean(s.accessibility);
  w.key("stopped");
  w.boolean(s.stopped);
  w.key("missing");
  w.begin_array();
  // Filled even while control is stopped, in the order of PERMISSIONS, and left as an empty array
  // when both are granted.
  for (Permission p : PERMISSIONS) {
    const bool granted = p == Permission::ScreenRecording ? s.screen_recording : s.accessibility;
    if (granted) continue;
    w.begin_object();
    w.key("permission");
    w.string(permission_name(p));
    w.key("instruction");
    w.string(instruction(p));
    w.end_object();
  }
  w.end_array();
  w.key("summary");
  // Being stopped outranks missing permissions in the summary, because granting them would not let
  // an action run.
  if (s.stopped) w.string("The user stopped the computer control in Tarnwick. No action runs until the user turns it on again.");
  else if (ready) w.string("Ready: screenshot, input and the accessibility tree work.");
  else w.string("Some permissions are missing. Call control_request_access, then tell the user the steps in `missing`.");
  w.end_object();
  return tarnwick_core::json::compact(w.take());
}

// Ids keep the order of the listing. Lines that do not start with a number, such as a column
// heading, are skipped silently, and the suffix is compared exactly, case included.
std::vector<std::uint32_t> server_pids(std::string_view listing, std::uint32_t own_pid, std::string_view suffix) {
  std::vector<std::uint32_t> out;
  while (!listing.empty()) {
    const std::size_t nl = listing.find('\n');
    std::string_view line = trimmed(listing.substr(0, nl));
    // Advances before any continue below, so a skipped line cannot be read again. A last line
    // without a line feed is still handled.
    listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
    // split ends at the first white space and width is that character's byte length. Stepping at
    // least one byte keeps the search moving; a line holding only an id runs to its end and is
    // skipped.
    std::size_t split = 0, width = 0;
    while (split < line.size() && (width = space_at(line, split)) == 0) split += std::max<std::size_t>(1, platform::utf8::sequence_length(line, split));
    if (split >= line.size()) continue;
    const auto pid = parse_pid(line.substr(0, split));
    if (!pid) continue;
    const std::string_view command = trimmed(line.substr(split + width));
    if (*pid == own_pid) continue;
    if (command.ends_with(suffix)) out.push_back(*pid);
  }
  return out;
}

}  // namespace tarnwick::control::logic
