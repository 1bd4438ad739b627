/*
 * Turns usage events into one day's token rows and writes the daily report as JSON. daily_tokens
 * drops repeated events, keeps those of the wanted day, adds them up per source and cleaned model
 * name, and passes the rows to cap_rows, which bounds their number without losing tokens. to_json
 * then writes a filled DailyReport by hand in a fixed key order. The functions share no state.
 */
#include <tarnwick_core/telemetry/report.hpp>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/usage/aggregate.hpp>

namespace tarnwick_core::telemetry {

namespace {

// Plain ASCII ranges do not depend on the locale, and a byte of a multi-byte UTF-8 character fails
// the test.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void quoted(std::string& out, std::string_view s) { json::append_quoted(out, s); }

}  // namespace

std::string DailyReport::to_json() const {
  // Doubled braces are fmt's escape for one literal brace; the pieces added with += take single
  // ones.
  std::string out = fmt::format("{{\"v\":{},\"install_id\":", v);
  quoted(out, install_id);
  out += ",\"day\":";
  quoted(out, day);
  out += ",\"app_version\":";
  quoted(out, app_version);
  out += ",\"os_version\":";
  quoted(out, os_version);
  out += ",\"arch\":";
  quoted(out, arch);
  out += ",\"sessions\":{";
  bool first = true;
  for (const auto& [name, n] : counters.sessions) {
    if (!first) out += ',';
    first = false;
    quoted(out, name);
    fmt::format_to(std::back_inserter(out), ":{}", n);
  }
  const Features& f = counters.features;
  fmt::format_to(std::back_inserter(out),
                 "}},\"features\":{{\"voice\":{},\"cloud\":{},\"diff\":{},\"metrics_panel\":{},\"office\":{}}},\"tokens\":[",
                 f.voice, f.cloud, f.diff, f.metrics_panel, f.office);
  first = true;
  for (const TokenRow& r : tokens) {
    if (!first) out += ',';
    first = false;
    out += "{\"source\":";
    quoted(out, r.source);
    out += ",\"model\":";
    quoted(out, r.model);
    fmt::format_to(std::back_inserter(out), ",\"input\":{},\"cache_write\":{},\"cache_read\":{},\"output\":{}}}", r.input,
                   r.cache_write, r.cache_read, r.output);
  }
  out += "]}";
  return out;
}

std::string clean_model(std::string_view model) {
  if (model.ends_with(']')) {
    size_t open = model.rfind('[');
    if (open != std::string_view::npos) {
      // For "m[1m]" the size is 5 and open is 1, so this takes 5 - 1 - 2 = 2 characters, "1m", and
      // the name becomes "m". Empty brackets stay, and the character test below then gives
      // "other".
      std::string_view inside = model.substr(open + 1, model.size() - open - 2);
      if (!inside.empty() && inside.size() <= 8 && std::all_of(inside.begin(), inside.end(), alnum))
        model = model.substr(0, open);
    }
  }
  const bool fits = !model.empty() && model.size() <= 64 && std::all_of(model.begin(), model.end(), [](char c) {
    return alnum(c) || c == '-' || c == '.' || c == ':' || c == '_';
  });
  return fits ? std::string(model) : std::string("other");
}

std::int64_t day_number(std::int64_t unix_seconds) {
  std::int64_t d = unix_seconds / 86400;
  // Division truncates toward zero, so a negative remainder needs one day less: -1 / 86400 is 0,
  // and the result is -1.
  if (unix_seconds % 86400 < 0) --d;
  return d;
}

std::vector<TokenRow> cap_rows(std::vector<TokenRow> rows) {
  auto by_key = [](const TokenRow& a, const TokenRow& b) {
    return std::tie(a.source, a.model) < std::tie(b.source, b.model);
  };
  std::sort(rows.begin(), rows.end(), by_key);
  if (rows.size() > MAX_TOKEN_ROWS) {
    std::set<std::string> sources;
    for (const TokenRow& r : rows) sources.insert(r.source);
    // Rows already named "other" go last whatever their total, so they do not take places from
    // named models.
    std::stable_sort(rows.begin(), rows.end(), [](const TokenRow& a, const TokenRow& b) {
      const bool ao = a.model == "other", bo = b.model == "other";
      if (ao != bo) return bo;
      return a.total() > b.total();
    });
    // One place per source is held back for its "other" row: 60 rows of 2 sources keep 48, fold 12
    // and end with at most 50. There must be no more sources than MAX_TOKEN_ROWS, or the
    // subtraction wraps.
    const size_t keep = MAX_TOKEN_ROWS - sources.size();
    std::vector<TokenRow> kept(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep));
    for (size_t i = keep; i < rows.size(); ++i) {
      const TokenRow& r = rows[i];
      auto other = std::find_if(kept.begin(), kept.end(),
                                [&](const TokenRow& k) { return k.source == r.source && k.model == "other"; });
      if (other == kept.end()) {
        kept.push_back(TokenRow{r.source, "other", 0, 0, 0, 0});
        // push_back may move the vector's storage, so the iterator is taken anew.
        other = kept.end() - 1;
      }
      other->input += r.input;
      other->cache_write += r.cache_write;
      other->cache_read += r.cache_read;
      other->output += r.output;
    }
    rows = std::move(kept);
    // The kept rows are in order of total here, so the key order has to be restored.
    std::sort(rows.begin(), rows.end(), by_key);
  }
  return rows;
}

std::vector<TokenRow> daily_tokens(std::span<const usage::event::FileUsage> files, std::int64_t day) {
  std::map<std::pair<std::string, std::string>, TokenRow> rows;
  for (const auto& counted : usage::aggregate::dedup_indexed(files)) {
    const auto& e = *counted.event;
    if (day_number(static_cast<std::int64_t>(e.at.secs)) != day) continue;
    std::string source(source_name(e.source));
    std::string model = clean_model(e.model);
    // The key uses the cleaned name, so "m" and "m[1m]" add up in one row.
    TokenRow& row = rows[{source, model}];
    row.source = source;
    row.model = model;
    row.input += e.input;
    row.cache_write += e.cache_write;
    row.cache_read += e.cache_read;
    row.output += e.output;
  }
  std::vector<TokenRow> out;
  for (auto& [key, row] : rows) out.push_back(std::move(row));
  return cap_rows(std::move(out));
}

}  // namespace tarnwick_core::telemetry
