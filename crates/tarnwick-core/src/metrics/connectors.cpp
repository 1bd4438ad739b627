#include <tarnwick_core/metrics/connectors.hpp>

#include <utf8proc.h>

#include <algorithm>
#include <optional>

#include <tarnwick_core/agent_text.hpp>

namespace tarnwick_core::metrics::connectors {
namespace {

// What the live list can write before a server's name.
constexpr std::string_view HOSTED_PREFIX = "claude.ai ";

void append(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
}

bool alphanumeric(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append(out, utf8proc_tolower(utf8proc_int32_t(agent_text::next_code_point(text, i))));
  return out;
}

// The first connector the key names: by its whole name, else by the part
// after its last ":" or after the hosted prefix.
std::optional<std::size_t> owner(const std::vector<Connector>& rows, const std::string& key) {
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

}  // namespace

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
  std::vector<std::pair<std::string, std::size_t>> keys;  // lower-case name, index
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(lower(rows[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const Connector& x = rows[a.second];
    const Connector& y = rows[b.second];
    if (x.calls != y.calls) return x.calls > y.calls;
    if (x.state != y.state) return x.state < y.state;
    return a.first < b.first;
  });
  std::vector<Connector> sorted;
  sorted.reserve(rows.size());
  for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
  return sorted;
}

}  // namespace tarnwick_core::metrics::connectors
