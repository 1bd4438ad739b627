/*
 * Reads the text of a usage report into a ContextBreakdown, or into nothing when a needed part
 * does not fit. parse_table walks the trimmed lines from the title to the category heading,
 * picking up the model and token figures, then hands the next line's index to parse_rows for the
 * table. Rows go through cells, parse_tokens and parse_percent, and a failure in one of them
 * travels up as an empty optional, so a caller does not get half a table. Figures are built with
 * integers and checked before each step that could overflow.
 */
#include <tarnwick_core/metrics/context.hpp>

#include <limits>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick_core::metrics::context {
namespace {

using tarnwick_core::agent_text::trim;

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

// ASCII digits only, and false for empty text. number checks neither, and would read empty text as
// 0, so its callers test with this first.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal digits as a number; none past 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = std::uint64_t(c - '0');
    // Tests before multiplying, as the product itself could wrap. With 1844674407370955161 read so
    // far, a next digit 5 gives exactly MAX and passes, while 6 is refused.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> times_ten_to(std::uint64_t value, int exponent) {
  for (int i = 0; i < exponent; ++i) {
    if (value > MAX / 10) return std::nullopt;
    value *= 10;
  }
  return value;
}

// The text's lines split at "\n", a "\r" before it dropped, each trimmed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out = pane_lines::split(text);
  for (std::string_view& line : out) line = trim(line);
  return out;
}

// Gives tenths of a percent without going through floating point: "22.6%" is 22 * 10 + 6 = 226,
// and "23%" is 230. One decimal at most is taken, and ".5%" fails because the whole part is empty.
std::optional<std::uint32_t> parse_percent(std::string_view cell) {
  if (!cell.ends_with('%')) return std::nullopt;
  cell.remove_suffix(1);
  const std::size_t dot = cell.find('.');
  const std::string_view whole = cell.substr(0, dot);
  if (!digits(whole)) return std::nullopt;
  std::uint64_t tenth = 0;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = cell.substr(dot + 1);
    if (fraction.size() != 1 || !digits(fraction)) return std::nullopt;
    tenth = std::uint64_t(fraction[0] - '0');
  }
  const auto value = number(whole);
  // Bounding the whole part to 32 bits first means the multiplication by ten below cannot overflow
  // 64 bits; the result then needs its own 32-bit check.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const std::uint64_t tenths = *value * 10 + tenth;
  if (tenths > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::uint32_t(tenths);
}

std::optional<ContextCategory> parse_row(std::string_view line) {
  const auto parts = cells(line);
  // A name that itself holds a "|" splits into more than three cells, so its row is refused rather
  // than read with shifted columns.
  if (!parts || parts->size() != 3 || (*parts)[0].empty()) return std::nullopt;
  const auto tokens = parse_tokens((*parts)[1]);
  const auto percent = parse_percent((*parts)[2]);
  if (!tokens || !percent) return std::nullopt;
  const std::string_view name = (*parts)[0];
  return ContextCategory{std::string(name), *tokens, *percent, name.ends_with(" (deferred)")};
}

bool separator_cell(std::string_view cell) {
  if (cell.empty()) return false;
  for (char c : cell) {
    if (c != ':' && c != '-') return false;
  }
  return true;
}

// The table after the category heading: header, separator, data rows.
std::optional<std::vector<ContextCategory>> parse_rows(const std::vector<std::string_view>& lines, std::size_t at) {
  while (at < lines.size() && lines[at].empty()) ++at;
  if (at >= lines.size() || !lines[at].starts_with('|')) return std::nullopt;
  // Only the number of header cells counts; their titles are not compared.
  if (auto header = cells(lines[at]); !header || header->size() != 3) return std::nullopt;
  ++at;
  if (at >= lines.size() || lines[at].empty() || !lines[at].starts_with('|')) return std::nullopt;
  const auto separator = cells(lines[at]);
  if (!separator || separator->size() != 3) return std::nullopt;
  for (std::string_view cell : *separator) {
    if (!separator_cell(cell)) return std::nullopt;
  }
  std::vector<ContextCategory> rows;
  // The table ends at the first line that is empty or does not start with "|"; whatever follows is
  // not looked at.
  for (++at; at < lines.size() && !lines[at].empty() && lines[at].starts_with('|'); ++at) {
    auto row = parse_row(lines[at]);
    // One unreadable row refuses the whole table, as dropping it would leave a list that looks
    // complete.
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  if (rows.empty()) return std::nullopt;
  return rows;
}

// "45.2k / 200k (23%)": both figures, or none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> tokens_line(std::string_view rest) {
  rest = trim(rest);
  const std::size_t slash = rest.find(" / ");
  if (slash == std::string_view::npos) return std::nullopt;
  const auto used = parse_tokens(rest.substr(0, slash));
  std::string_view after = trim(rest.substr(slash + 3));
  std::size_t word_end = 0;
  // Finds the end of the first word after the slash: for "200k (23%)" the scan stops at the space
  // with word_end 4, leaving "200k". Without a space word_end reaches the end of the text.
  // next_code_point moves i on, which is why the loop has no step. The percentage in brackets is
  // not read.
  for (std::size_t i = 0; i < after.size();) {
    word_end = i;
    if (agent_text::is_space(agent_text::next_code_point(after, i))) break;
    word_end = i;
  }
  const auto total = parse_tokens(after.substr(0, word_end));
  if (!used || !total) return std::nullopt;
  return std::pair(*used, *total);
}

}  // namespace

// Splits off the suffix, then scales the whole and decimal parts separately: "45.2k" has exponent
// 3, so 45 becomes 45000, 2 becomes 2 * 10^(3-1) = 200, and the sum is 45200.
std::optional<std::uint64_t> parse_tokens(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int exponent = 0;
  if (text.back() == 'M') exponent = 6;
  else if (text.back() == 'k') exponent = 3;
  if (exponent) text.remove_suffix(1);
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (!digits(whole)) return std::nullopt;
  std::string_view fraction;
  if (dot != std::string_view::npos) {
    fraction = text.substr(dot + 1);
    // The decimals may not outnumber the exponent, so the result stays a whole number. Without a
    // suffix the exponent is 0 and any decimal part is refused.
    if (fraction.empty() || int(fraction.size()) > exponent || !digits(fraction)) return std::nullopt;
  }
  const auto w = number(whole);
  if (!w) return std::nullopt;
  const auto scaled = times_ten_to(*w, exponent);
  if (!scaled) return std::nullopt;
  std::uint64_t part = 0;
  if (!fraction.empty()) {
    // number cannot fail here: the check above left at most six digits.
    const auto f = times_ten_to(*number(fraction), exponent - int(fraction.size()));
    if (!f) return std::nullopt;
    part = *f;
  }
  if (*scaled > MAX - part) return std::nullopt;
  return *scaled + part;
}

std::optional<std::vector<std::string_view>> cells(std::string_view row) {
  // The size test keeps a lone "|" from serving as both the opening and closing bar, which would
  // make the size below wrap around.
  if (row.size() < 2 || !row.starts_with('|') || !row.ends_with('|')) return std::nullopt;
  const std::string_view inner = row.substr(1, row.size() - 2);
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t bar = inner.find('|', at);
    out.push_back(trim(inner.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at)));
    if (bar == std::string_view::npos) break;
    at = bar + 1;
  }
  return out;
}

std::optional<ContextBreakdown> parse_table(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  std::size_t at = 0;
  while (at < lines.size() && lines[at].empty()) ++at;
  // The title must be the first line that is not empty.
  if (at >= lines.size() || lines[at] != "## Context Usage") return std::nullopt;
  ContextBreakdown out;
  bool figures = false;
  for (++at; at < lines.size(); ++at) {
    const std::string_view line = lines[at];
    if (line == "### Estimated usage by category") break;
    if (line.starts_with("**Model:**")) {
      // 10 is the length of "**Model:**", as 11 below is that of "**Tokens:**".
      const std::string_view model = trim(line.substr(10));
      out.model = model.empty() ? std::nullopt : std::optional<std::string>(model);
    } else if (line.starts_with("**Tokens:**")) {
      const auto both = tokens_line(line.substr(11));
      if (!both) return std::nullopt;
      out.used = both->first;
      out.total = both->second;
      figures = true;
    }
  }
  // Running out of lines means the category heading never came. The token figures are required
  // too, while the model may be absent.
  if (at >= lines.size() || !figures) return std::nullopt;
  auto rows = parse_rows(lines, at + 1);
  if (!rows) return std::nullopt;
  out.categories = std::move(*rows);
  return out;
}

}  // namespace tarnwick_core::metrics::context
