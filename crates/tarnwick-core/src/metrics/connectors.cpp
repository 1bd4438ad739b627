/*
 * Builds the connector rows of the panel. list_claude runs "claude mcp list" with a time limit,
 * and parse_mcp_list turns its lines into names and states through parse_line. merge joins those
 * live rows with the configured names, adds the call counts of the uses and sorts the result. Uses
 * are matched to rows by the keys that normalize makes, so both sides of a comparison must go
 * through it.
 */
#include <tarnwick_core/metrics/connectors.hpp>
#include <tarnwick_core/metrics/connector_badge.hpp>

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick_core::metrics::connectors {
namespace {

// What the live list can write before a server's name.
constexpr std::string_view HOSTED_PREFIX = "claude.ai ";

void append(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  // Four bytes are enough for any code point in UTF-8.
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
}

bool alphanumeric(utf8proc_int32_t cp) {
  // Combining marks are not in this list, so normalize turns a separate accent into an underscore.
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// The first connector the key names: by its whole name, else by the part
// after its last ":" or after the hosted prefix.
std::optional<std::size_t> owner(const std::vector<Connector>& rows, const std::string& key) {
  // `key` must already be normalized. Whole names are tried on all rows first, so for the key
  // "docs" a row "docs" wins over an earlier row "plugin:docs".
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (normalize(rows[i].name) == key) return i;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view name = rows[i].name;
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos && normalize(name.substr(colon + 1)) == key) {
      return i;
    }
    if (name.starts_with(HOSTED_PREFIX) && normalize(name.substr(HOSTED_PREFIX.size())) == key) return i;
  }
  return std::nullopt;
}

// The first `n` characters of a text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  // Stepping by code point keeps the cut from splitting a character; a shorter text is returned
  // whole.
  for (std::size_t count = 0; count < n && at < text.size(); ++count) agent_text::next_code_point(text, at);
  return std::string(text.substr(0, at));
}

// The name before a mark: the part before the first ": ", trimmed.
std::string name_before(std::string_view text) {
  // The space after the colon matters: "plugin:docs: npx docs" gives "plugin:docs", not "plugin".
  if (const auto colon = text.find(": "); colon != std::string_view::npos) text = text.substr(0, colon);
  return std::string(agent_text::trim(text));
}

// A hung "claude mcp list" (a server that never answers) ends the question.
constexpr std::chrono::seconds LIST_LIMIT{60};
// Counted in code points, not bytes.
constexpr std::size_t MESSAGE_CHARS = 120;

}  // namespace

std::optional<Connector> parse_line(std::string_view raw) {
  const std::string_view line = agent_text::trim(raw);
  if (line.empty()) return std::nullopt;
  for (std::size_t end = line.size(); end > 0;) {
    const std::size_t at = line.rfind(" - ", end - 1);
    if (at == std::string_view::npos) break;
    end = at;
    std::size_t next = at + 3;
    if (next >= line.size()) continue;
    const std::size_t mark_at = next;
    const char32_t mark = agent_text::next_code_point(line, next);
    const std::string_view rest = agent_text::trim(line.substr(next));
    Connector c;
    if (mark == U'\u2718') {
      std::string_view message = rest;
      if (const auto dash = rest.find("\u2014"); dash != std::string_view::npos) {
        // The em dash takes three bytes in UTF-8. Without one, the whole rest is the message.
        message = agent_text::trim(rest.substr(dash + 3));
      }
      c.state = ConnectorState::Failed;
      c.message = first_chars(message, MESSAGE_CHARS);
    } else if (mark == U'\u2714') {
      c.state = ConnectorState::Connected;
    } else if (mark == U'!' && next == mark_at + 1) {
      if (rest == "Needs authentication") {
        c.state = ConnectorState::NeedsAuth;
      } else {
        c.state = ConnectorState::Warning;
        c.message = first_chars(rest, MESSAGE_CHARS);
      }
    } else {
      continue;
    }
    c.name = name_before(line.substr(0, at));
    return c;
  }
  // No mark was found. A line with ": " still names a connector, which keeps its default state;
  // anything else, such as a heading, gives none.
  if (line.find(": ") == std::string_view::npos) return std::nullopt;
  return Connector{.name = name_before(line)};
}

std::vector<Connector> parse_mcp_list(std::string_view text) {
  std::vector<Connector> out;
  pane_lines::for_each(text, [&](std::string_view line) {
    if (auto c = parse_line(line)) out.push_back(std::move(*c));
  });
  return out;
}

std::expected<std::vector<Connector>, MetricsError> list_claude(const std::filesystem::path& project) {
  using platform::lang::tr;
  host::Command command = host::command("claude", project);
  command.argv.insert(command.argv.end(), {"mcp", "list"});
  const host::RunOutput ran = host::run_killing(std::move(command), LIST_LIMIT, true);
  const auto failed = [](std::string message) {
    return std::unexpected(MetricsError{MetricsErrorKind::CommandFailed, {}, std::move(message), "claude mcp list"});
  };
  if (ran.not_found) {
    // The format text is picked by language at run time, so it needs fmt::runtime to pass fmt's
    // compile-time check.
    return failed(fmt::format(fmt::runtime(tr("{} is not in the PATH", "{} no está en el PATH")), "claude"));
  }
  if (ran.timed_out) {
    return failed(fmt::format(fmt::runtime(tr("no answer within {} s", "sin respuesta en {} s")), LIST_LIMIT.count()));
  }
  // Falls back to stderr when stdout is blank.
  const std::string& text = agent_text::trim(ran.stdout).empty() ? ran.stderr : ran.stdout;
  // Any text is parsed even after a non-zero status, and blank output with status 0 is an empty
  // list. Just the two together, blank and non-zero, count as a failure.
  if (ran.code == 0 || !agent_text::trim(text).empty()) return parse_mcp_list(text);
  return failed(std::string(tr("empty output with a non-zero status", "salida vacía con estado distinto de 0")));
}

// Each code point that is no letter or digit becomes one underscore: "My - Docs" gives
// "my___docs". Different names can share a key, as "a.b" and "a-b" do.
std::string normalize(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto cp = utf8proc_int32_t(agent_text::next_code_point(name, i));
    if (alphanumeric(cp)) append(out, utf8proc_tolower(cp));
    else out.push_back('_');
  }
  return out;
}

std::string badge_letter(std::string_view name) {
  if (name.size() > 9 && name.starts_with(HOSTED_PREFIX)) name.remove_prefix(HOSTED_PREFIX.size());
  // Runs after the hosted prefix is gone; a name that ends in ":" leaves nothing to search and
  // gives "?".
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  for (std::size_t i = 0; i < name.size();) {
    const auto cp = utf8proc_int32_t(agent_text::next_code_point(name, i));
    if (!alphanumeric(cp)) continue;
    std::string out;
    append(out, utf8proc_toupper(cp));
    return out;
  }
  return "?";
}

// Live rows are added first, so their state is kept when a configured name repeats them; rows are
// the same when their names match exactly. Uses that no row owns are dropped, and several uses
// owned by one row add up.
std::vector<Connector> merge(const std::vector<std::string>& configured, std::vector<Connector> live,
                             const std::vector<McpUse>& uses) {
  std::vector<Connector> rows;
  const auto add = [&](Connector c) {
    const bool known = std::any_of(rows.begin(), rows.end(), [&](const Connector& row) { return row.name == c.name; });
    if (!known) rows.push_back(std::move(c));
  };
  for (Connector& c : live) add(std::move(c));
  for (const std::string& name : configured) add(Connector{.name = name});
  if (!rows.empty()) {
    for (const McpUse& use : uses) {
      if (auto i = owner(rows, normalize(use.server))) rows[*i].calls += use.calls;
    }
  }
  // Sorting indexes with ready lower-case names lowers each name once rather than at every
  // comparison, and leaves `rows` unmoved while the comparison reads it.
  std::vector<std::pair<std::string, std::size_t>> keys;  // lower-case name, index
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(platform::text::lower(rows[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const Connector& x = rows[a.second];
    const Connector& y = rows[b.second];
    // Most calls first, then the lower state value, then the name; full ties keep the order in
    // which the rows were added.
    if (x.calls != y.calls) return x.calls > y.calls;
    if (x.state != y.state) return x.state < y.state;
    return a.first < b.first;
  });
  std::vector<Connector> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once in `keys`, so no row is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
  return sorted;
}

}  // namespace tarnwick_core::metrics::connectors
