/*
 * Gives each model a price table, in money per million tokens, and works out what a set of token
 * counts costs. load_prices takes the public list from a day-long cache or downloads it with curl,
 * then lays the user's own price file over it. The list parser skips entries it can't use, while
 * the user file's parser rejects any unknown or repeated field. Lookups try the user's prices by
 * exact name first, then the list under a translated id. A price that is not known stays an empty
 * optional all the way to the cost, so it is never mistaken for zero.
 */
#include <tarnwick_core/usage/pricing.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/usage/scan.hpp>

namespace tarnwick_core::usage::pricing {

namespace {

using platform::lang::tr;

// Paths may hold bytes that are not UTF-8, so they are mended before they go into a message.
std::string display(const fs::path& p) { return platform::utf8::lossy(p.native()); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

/// A price given as text: trimmed, read as a decimal number.
std::optional<double> number_text(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  // std::from_chars takes a minus sign but no plus sign, so a leading plus is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  // The end pointer must reach the end of the text: "1.5x" stops early and gives no price instead
  // of 1.5.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Words such as "inf" or "nan" are not read: they would not be prices anyway.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

/// One OpenRouter price value: a string or a number; not finite or below zero is no price.
std::optional<double> read_list_price(json::Reader& r) {
  // Each branch below consumes exactly one value, even when it gives no price, so the caller can
  // go straight on to the next key.
  std::optional<double> v;
  switch (r.peek()) {
    case json::Kind::String: v = number_text(r.read_string()); break;
    case json::Kind::Number: v = r.read_f64(); break;
    default: r.skip_value(); return std::nullopt;
  }
  // The finite test also drops an infinity or NaN that came in as text.
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  // The list gives prices per token and the table keeps them per million: "0.000003" becomes 3.
  return *v * 1'000'000.0;
}

// The order is shared with field() and with the bits of `seen` in read_user_price; change them
// together.
constexpr std::string_view PRICE_FIELDS[] = {"input", "cache_write", "cache_read", "output"};

// Every index above 2 gives the output price, so callers must keep `i` below 4.
std::optional<double>& field(ModelPrice& p, std::size_t i) {
  switch (i) {
    case 0: return p.input;
    case 1: return p.cache_write;
    case 2: return p.cache_read;
    default: return p.output;
  }
}

// Failures stay in the reader and the price returned may then be half filled, so the caller checks
// r.ok() before keeping it.
ModelPrice read_user_price(json::Reader& r) {
  ModelPrice p;
  if (!r.begin_object("struct ModelPrice")) return p;
  unsigned seen = 0;
  std::string key;
  while (r.ok() && r.next_key(key)) {
    std::size_t i = 0;
    while (i < 4 && PRICE_FIELDS[i] != key) ++i;
    // A misspelt field is an error, as skipping it would leave that price unset without a word to
    // the user.
    if (i == 4) {
      r.fail(fmt::format("unknown field `{}`, expected one of `input`, `cache_write`, `cache_read`, `output`", key));
      return p;
    }
    if (seen & (1u << i)) {
      r.fail(fmt::format("duplicate field `{}`", key));
      return p;
    }
    seen |= 1u << i;
    // Null leaves the price unset, yet the field counts as seen: a second `input` after `"input":
    // null` is still a duplicate.
    if (r.take_null()) continue;
    field(p, i) = r.read_f64();
  }
  return p;
}

/// A whole file, or the errno of the failure.
std::expected<std::string, int> read_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string text;
  // The result is held so that the descriptor is closed on both paths; the error code travels
  // inside it, out of reach of whatever close does to errno.
  auto r = platform::files::read_to_end(fd, text);
  ::close(fd);
  if (!r) return std::unexpected(r.error().value());
  return text;
}

// The format string is picked by language at run time, so both texts must take the same two
// arguments in the same order.
std::string error_text(std::string_view en, std::string_view es, const std::string& a, const std::string& b) {
  return fmt::format(fmt::runtime(tr(en, es)), a, b);
}

}  // namespace

// What `detail` holds depends on the kind: the reader's message for invalid JSON, the model's name
// for a negative price.
std::string PricingError::text() const {
  switch (kind) {
    case Kind::InvalidJson: return fmt::format(fmt::runtime(tr("invalid JSON: {}", "JSON inválido: {}")), detail);
    case Kind::NoDataList:
      return std::string(tr("the OpenRouter response has no `data` list", "la respuesta de OpenRouter no tiene la lista `data`"));
    case Kind::NegativePrice:
      return fmt::format(fmt::runtime(tr("negative price in `{}`", "precio negativo en `{}`")), detail);
  }
  return detail;
}

std::expected<Prices, PricingError> Prices::from_openrouter_json(std::string_view text) {
  json::Reader r(text);
  Prices out;
  bool has_list = false;
  if (r.peek() == json::Kind::Object) {
    r.begin_object("an object");
    std::string key;
    while (r.ok() && r.next_key(key)) {
      // A `data` that is not an array is skipped like any other key and leaves has_list false.
      if (key != "data" || r.peek() != json::Kind::Array) {
        r.skip_value();
        continue;
      }
      // Set before any element is read, so an empty list is valid and gives an empty table.
      has_list = true;
      r.begin_array("a sequence");
      while (r.ok() && r.next_element()) {
        if (r.peek() != json::Kind::Object) {
          r.skip_value();
          continue;
        }
        r.begin_object("an object");
        // `id` and `pricing` may come in either order, so both are held until the object ends.
        std::optional<std::string> id;
        bool id_bad = false, has_pricing = false;
        ModelPrice price;
        std::string member;
        while (r.ok() && r.next_key(member)) {
          if (member == "id") {
            if (r.peek() == json::Kind::String) id = r.read_string();
            else {
              // This is not undone by a later string: an entry with any `id` of another kind is
              // dropped.
              id_bad = true;
              r.skip_value();
            }
          } else if (member == "pricing" && r.peek() == json::Kind::Object) {
            has_pricing = true;
            // A repeated `pricing` starts from nothing, so prices of the first never mix with
            // those of the second.
            price = {};
            r.begin_object("an object");
            std::string name;
            while (r.ok() && r.next_key(name)) {
              if (name == "prompt") price.input = read_list_price(r);
              else if (name == "input_cache_write") price.cache_write = read_list_price(r);
              else if (name == "input_cache_read") price.cache_read = read_list_price(r);
              else if (name == "completion") price.output = read_list_price(r);
              else r.skip_value();
            }
          } else {
            // A later `pricing` that is not an object cancels an earlier one, so the last value
            // counts.
            if (member == "pricing") has_pricing = false;
            r.skip_value();
          }
        }
        if (!id || id_bad || !has_pricing) continue;
        // Ids such as "a/b:free" are left out of the table.
        if (id->find(':') != std::string::npos || id->starts_with("~")) continue;
        out.openrouter.insert_or_assign(std::move(*id), price);
      }
    }
  } else {
    r.skip_value();
  }
  r.finish();
  // Checked before has_list, so text cut off early is reported as invalid JSON and not as a
  // missing list.
  if (!r.ok()) return std::unexpected(PricingError{PricingError::Kind::InvalidJson, r.error().text()});
  if (!has_list) return std::unexpected(PricingError{PricingError::Kind::NoDataList, {}});
  return out;
}

// Only the user map changes. Listed prices stay in place and are hidden by the order of lookup,
// not overwritten.
Prices Prices::with_user_prices(Prices table, PriceMap user) {
  for (auto& [name, price] : user) table.user.insert_or_assign(name, price);
  return table;
}

std::expected<PriceMap, PricingError> user_prices_from_json(std::string_view text) {
  json::Reader r(text);
  PriceMap out;
  if (r.begin_object("a map")) {
    std::string key;
    while (r.ok() && r.next_key(key)) {
      ModelPrice p = read_user_price(r);
      // A model named twice keeps its last entry whole; fields of the two are not merged.
      if (r.ok()) out.insert_or_assign(key, p);
    }
  }
  r.finish();
  if (!r.ok()) return std::unexpected(PricingError{PricingError::Kind::InvalidJson, r.error().text()});
  // Values are checked once the whole text has been read, so a syntax error anywhere is reported
  // first. A value that is not finite gets the same error kind as a negative one.
  for (const auto& [name, price] : out)
    for (const auto* v : {&price.input, &price.cache_write, &price.cache_read, &price.output})
      if (*v && (!std::isfinite(**v) || **v < 0)) return std::unexpected(PricingError{PricingError::Kind::NegativePrice, name});
  return out;
}

// Turns a transcript's model name into the list's id: "claude-x-4-1-12345678[1m]" loses "[1m]",
// then the eight digits, and becomes "anthropic/claude-x-4.1".
std::optional<std::string> openrouter_id(std::string_view s) {
  // This goes first because the digits are looked for at the very end of the name.
  if (s.size() >= 4 && s.ends_with("[1m]")) s.remove_suffix(4);
  // Only a last part of exactly eight digits is cut: "gpt-4-0613" keeps its ending.
  if (auto dash = s.rfind('-'); dash != std::string_view::npos && s.size() - dash - 1 == 8) {
    bool date = true;
    for (char c : s.substr(dash + 1)) date = date && c >= '0' && c <= '9';
    if (date) s = s.substr(0, dash);
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.size() >= 7 && s.starts_with("claude-")) {
    std::string out = "anthropic/";
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Only a dash with a digit on both sides becomes a dot, so "claude-3-5-x" gives
      // "claude-3.5-x".
      if (s[i] == '-' && i > 0 && digit(s[i - 1]) && i + 1 < s.size() && digit(s[i + 1])) out += '.';
      else out += s[i];
    }
    return out;
  }
  if (s.size() >= 4 && s.starts_with("gpt-")) return "openai/" + std::string(s);
  // Models of other families can be priced only through the user's file.
  return std::nullopt;
}

// The user's key must match the name as the transcript has it, suffixes included. The pointer
// returned leads into `table`, which must outlive it.
std::optional<std::pair<const ModelPrice*, PriceOrigin>> lookup_with_origin(const Prices& table, const std::string& model) {
  if (auto it = table.user.find(model); it != table.user.end()) return std::pair{&it->second, PriceOrigin::User};
  auto id = openrouter_id(model);
  if (!id) return std::nullopt;
  if (auto it = table.openrouter.find(*id); it != table.openrouter.end())
    return std::pair{&it->second, PriceOrigin::OpenRouter};
  return std::nullopt;
}

// For example, 2,000 input tokens at 3 and 500 output tokens at 15 cost 0.006 + 0.0075 = 0.0135.
std::optional<double> cost_with(const ModelPrice& price, const event::Tokens& t) {
  const std::pair<std::uint64_t, const std::optional<double>*> parts[] = {
      {t.input, &price.input}, {t.cache_write, &price.cache_write}, {t.cache_read, &price.cache_read}, {t.output, &price.output}};
  double sum = 0;
  for (auto [count, p] : parts) {
    // Skipped before the price is looked at, so a missing price matters only for tokens that were
    // used.
    if (count == 0) continue;
    // One unknown part makes the whole cost unknown; a partial sum would pass for the full one.
    if (!*p) return std::nullopt;
    sum += double(count) * **p / 1'000'000.0;
  }
  return sum;
}

std::optional<double> model_cost(const Prices* table, const std::string& model, const event::Tokens& tokens) {
  if (!table) return std::nullopt;
  auto found = lookup_with_origin(*table, model);
  if (!found) return std::nullopt;
  return cost_with(*found->first, tokens);
}

std::string models_url() {
  if (auto url = platform::environment::non_empty("TARNWICK_PRICES_URL")) return *url;
  return "https://openrouter.ai/api/v1/models";
}

// Any failure ends the load with a message. An outdated cache is not used in place of a failed
// download.
std::expected<Prices, std::string> load_prices(const fs::path& user_file, std::chrono::system_clock::time_point now) {
  auto usage_cache = scan::default_cache_path();
  if (!usage_cache || !usage_cache->has_parent_path())
    return std::unexpected(std::string(
        tr("could not determine the system cache directory", "no se pudo determinar el directorio de caché del sistema")));
  const fs::path cache = usage_cache->parent_path() / "precios-openrouter.json";
  const std::string url = models_url();

  bool fresh = false;
  struct stat st {};
  if (::stat(cache.c_str(), &st) == 0) {
    auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    // Age is cut to whole seconds, so the cache serves for just under 24 hours. A file time later
    // than `now` counts as stale, so a clock set back can't keep old prices alive.
    fresh = now >= mtime && std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count() <= 86'399;
  } else if (errno != ENOENT) {
    return std::unexpected(error_text("Could not read {}: {}", "No se pudo leer {}: {}", display(cache), std::strerror(errno)));
  }

  Prices table;
  if (fresh) {
    auto text = read_text(cache);
    if (!text) return std::unexpected(error_text("Could not read {}: {}", "No se pudo leer {}: {}", display(cache), std::strerror(text.error())));
    if (!platform::utf8::valid(*text))
      return std::unexpected(error_text("Could not read {}: {}", "No se pudo leer {}: {}", display(cache),
                                        "stream did not contain valid UTF-8"));
    auto list = Prices::from_openrouter_json(*text);
    if (!list)
      return std::unexpected(error_text("The cache {} is not valid: {}", "La caché {} no es válida: {}", display(cache), list.error().text()));
    table = std::move(*list);
  } else {
    platform::process::Command curl = host::command("curl");
    // -f turns an HTTP error into a failing exit, -sS keeps only error messages on stderr for the
    // report below, and --proto refuses anything but https, also for a URL set through the
    // environment.
    for (const char* arg : {"-fsSL", "--proto", "=https", "--max-time", "20"}) curl.argv.push_back(arg);
    curl.argv.push_back(url);
    // curl ends the transfer itself after 20 s; this only guards a hung program.
    curl.timeout = std::chrono::seconds(60);
    auto ran = platform::process::run(curl);
    // This branch means curl gave no exit status of its own; a curl that ran and failed is handled
    // after it.
    if (!ran) {
      if (ran.error().kind == platform::process::ErrorKind::TimedOut)
        return std::unexpected(fmt::format(fmt::runtime(tr("curl {} failed ({}): {}", "curl {} falló ({}): {}")), url,
                                           "signal: 9 (SIGKILL)", ran.error().text()));
      std::string why = ran.error().kind == platform::process::ErrorKind::NotFound ? std::strerror(ENOENT) : ran.error().detail;
      return std::unexpected(fmt::format(fmt::runtime(tr("Could not run curl: {}", "No se pudo ejecutar curl: {}")), why));
    }
    if (!ran->ok()) {
      std::string status = host::status_text(ran->exit_code, ran->signal);
      std::string err(platform::text::trim(platform::utf8::lossy(ran->err)));
      return std::unexpected(fmt::format(fmt::runtime(tr("curl {} failed ({}): {}", "curl {} falló ({}): {}")), url, status, err));
    }
    if (!platform::utf8::valid(ran->out))
      return std::unexpected(fmt::format(fmt::runtime(tr("{} is not UTF-8 text", "{} no es texto UTF-8")), url));
    // Parsed before it is stored, so a bad response never replaces the cache.
    auto list = Prices::from_openrouter_json(ran->out);
    if (!list)
      return std::unexpected(error_text("The response from {} is not valid: {}", "La respuesta de {} no es válida: {}", url,
                                        list.error().text()));
    if (auto dir = platform::paths::ensure_private_dir(cache.parent_path()); !dir)
      return std::unexpected(error_text("Could not write the cache {}: {}", "No se pudo escribir la caché {}: {}", display(cache), dir.error()));
    // The response is stored as received, so the next load reads it with the same parser.
    if (auto w = agent_state::write_atomic(cache, ran->out, 0600); !w)
      return std::unexpected(error_text("Could not write the cache {}: {}", "No se pudo escribir la caché {}: {}", display(cache),
                                        w.error().text()));
    table = std::move(*list);
  }

  PriceMap user;
  auto text = read_text(user_file);
  if (!text) {
    // The user's file is optional: when it doesn't exist the map stays empty, but a file that
    // can't be read is an error.
    if (text.error() != ENOENT)
      return std::unexpected(error_text("Could not read {}: {}", "No se pudo leer {}: {}", display(user_file), std::strerror(text.error())));
  } else {
    if (!platform::utf8::valid(*text))
      return std::unexpected(error_text("Could not read {}: {}", "No se pudo leer {}: {}", display(user_file),
                                        "stream did not contain valid UTF-8"));
    auto read = user_prices_from_json(*text);
    if (!read)
      return std::unexpected(error_text("{} is not valid: {}", "{} no es válido: {}", display(user_file), read.error().text()));
    user = std::move(*read);
  }
  return Prices::with_user_prices(std::move(table), std::move(user));
}

}  // namespace tarnwick_core::usage::pricing
