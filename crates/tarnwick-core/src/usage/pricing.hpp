#pragma once
// Model prices: the OpenRouter model list and the user's own "precios.json",
// both in US dollars per million tokens, and the API-equivalent cost of a
// model's token counts. Everything here is pure except the price job at the
// end, which runs curl and reads the two files on a thread of its own.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::usage::pricing {

namespace fs = std::filesystem;

/// Per-million-token prices; an absent one has no price.
struct ModelPrice {
  std::optional<double> input, cache_write, cache_read, output;
  bool operator==(const ModelPrice&) const = default;
};

/// Where a looked-up price came from.
enum class PriceOrigin { OpenRouter, User };

/// Why a price text cannot be used.
struct PricingError {
  enum class Kind { InvalidJson, NoDataList, NegativePrice } kind = Kind::InvalidJson;
  std::string detail;  ///< the reader's error, or the model name
  /// "invalid JSON: {}", "the OpenRouter response has no `data` list",
  /// "negative price in `{}`" (interface language).
  std::string text() const;
};

using PriceMap = std::unordered_map<std::string, ModelPrice>;

/// The price table.
struct Prices {
  PriceMap openrouter;  ///< by OpenRouter id ("anthropic/claude-sonnet-4.5")
  PriceMap user;        ///< by model name exactly as the records carry it
  static std::expected<Prices, PricingError> from_openrouter_json(std::string_view text);
  /// The table with every entry of `user` put into its user map.
  static Prices with_user_prices(Prices table, PriceMap user);
};

/// The user's file: model name -> {input, cache_write, cache_read, output}.
std::expected<PriceMap, PricingError> user_prices_from_json(std::string_view text);

/// "anthropic/…" for claude- names (date and "[1m]" dropped, 4-5 -> 4.5),
/// "openai/…" for gpt- names, nothing otherwise.
std::optional<std::string> openrouter_id(std::string_view model);

/// The user's price first, then OpenRouter's by id.
std::optional<std::pair<const ModelPrice*, PriceOrigin>> lookup_with_origin(const Prices& table, const std::string& model);

/// The priced-cost rule: Σ counter × price / 1e6 over the non-zero counters;
/// nothing when a non-zero counter has no price.
std::optional<double> cost_with(const ModelPrice& price, const event::Tokens& tokens);
/// The same after the lookup; nothing without a table or a price.
std::optional<double> model_cost(const Prices* table, const std::string& model, const event::Tokens& tokens);

/// The OpenRouter model list's address: $TARNWICK_PRICES_URL, else the public list.
std::string models_url();

/// The price job: the day-fresh cached list beside the usage cache or a new
/// one fetched with curl, then the user's file. Every failure is the text
/// the window shows (interface language).
std::expected<Prices, std::string> load_prices(const fs::path& user_file,
                                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tarnwick_core::usage::pricing
