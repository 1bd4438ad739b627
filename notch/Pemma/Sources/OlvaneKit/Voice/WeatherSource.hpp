#pragma once
// The weather of the voice answers, for the one city the user set: the
// Open-Meteo geocoder gives its place, the forecast service two days of
// weather, reduced to today's or tomorrow's record. The last place and the
// last good forecast (for 15 minutes) are kept; a refusal is never kept.
// Requests go through the feed transport (off the main thread); everything
// else, the caches and the answer, is on the main queue.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../Feeds/FeedTransport.hpp"
#include "VoiceSnapshot.hpp"

namespace pemma {

class WeatherSource {
 public:
  static constexpr double CACHE_SECONDS = 900;
  static constexpr double TIMEOUT_SECONDS = 6;
  static constexpr std::size_t MAX_BODY = 256u << 10;

  explicit WeatherSource(FeedContext context);

  /// Nothing when the city is unknown or no forecast could be had.
  void forecast(const std::string& city, bool tomorrow, bool french,
                std::function<void(std::optional<VoiceSnapshot::Weather>)> done);

  struct Place {
    std::string query, name;
    double lat = 0, lon = 0;
  };
  struct Cached {
    std::string key;
    double at = 0;  ///< the main queue's seconds
    nlohmann::json json;
  };
  std::optional<Place> place;
  std::optional<Cached> cache;

  /// The record for the day (0 today, 1 tomorrow) of a forecast object.
  static std::optional<VoiceSnapshot::Weather> reduce(const nlohmann::json& forecast, const std::string& city,
                                                      bool tomorrow);

 private:
  void geocode(const std::string& city, bool french, std::function<void(std::optional<Place>)> done);
  FeedContext context_;
};

}  // namespace pemma
