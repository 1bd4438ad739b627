// Geocoding, the forecast and its caches.
#include "WeatherSource.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <memory>

#include "../Shared/MainQueue.hpp"

namespace pemma {

using Json = nlohmann::json;

namespace {

// A whole number of a JSON number, halves away from zero; none for
// anything else or a number past an int.
std::optional<int> rounded(const Json& v) {
  // Range is tested on the double, before the narrowing: past an int, lround's result would not
  // survive the cast. So -2.5 gives -3, while 3e9 and a JSON null both give none.
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(std::lround(d));
}

// The forecast service sends each daily quantity as its own array, one entry per day, so a day is
// an index into every array. A missing column, a short one or a null entry gives none instead of
// throwing.
std::optional<int> dailyAt(const Json& daily, const char* name, std::size_t day) {
  const auto it = daily.find(name);
  if (it == daily.end() || !it->is_array() || day >= it->size()) return std::nullopt;
  return rounded((*it)[day]);
}

// Takes a null object so that reduce can pass a forecast without a "current" part straight
// through. A non-null pointer must be to a JSON object.
std::optional<int> member(const Json* object, const char* name) {
  if (object == nullptr) return std::nullopt;
  const auto it = object->find(name);
  if (it == object->end()) return std::nullopt;
  return rounded(*it);
}

}  // namespace

WeatherSource::WeatherSource(FeedContext context) : context_(std::move(context)) {}

// Calls done before returning when the place is cached or no transport is set, otherwise later
// from a queue task. Callers must cope with both.
void WeatherSource::geocode(const std::string& city, bool french, std::function<void(std::optional<Place>)> done) {
  // Compared with the text the user typed, not with the name the geocoder gave back, which may be
  // spelt differently.
  if (place && place->query == city) return done(place);
  if (!context_.transport || context_.queue == nullptr) return done(std::nullopt);
  FeedRequest r;
  r.url = feedOrigin("PEMMA_OPENMETEO_URL", "https://geocoding-api.open-meteo.com") + "/v1/search" +
          feedQuery({{"name", city}, {"count", "1"}, {"language", french ? "fr" : "en"}});
  r.timeoutSeconds = TIMEOUT_SECONDS;
  r.maxResponse = MAX_BODY;
  MainQueue* queue = context_.queue;
  context_.transport(std::move(r), [this, queue, city, done = std::move(done)](FeedAnswer answer) mutable {
    // The answer is carried over to the queue before anything is read from it, because place may
    // only be touched there.
    queue->post([this, city, done = std::move(done), answer = std::move(answer)] {
      if (answer.transportError || answer.status == 0) return done(std::nullopt);
      // With exceptions switched off, malformed text comes back as a discarded value, which the
      // next line turns into none.
      const Json root = Json::parse(answer.body, nullptr, false);
      if (root.is_discarded() || !root.is_object()) return done(std::nullopt);
      const auto results = root.find("results");
      if (results == root.end() || !results->is_array() || results->empty() || !results->front().is_object())
        return done(std::nullopt);
      const Json& first = results->front();
      const auto lat = first.find("latitude"), lon = first.find("longitude");
      if (lat == first.end() || lon == first.end() || !lat->is_number() || !lon->is_number()) return done(std::nullopt);
      const auto name = first.find("name");
      // Reached only with two numeric coordinates, so a failed lookup leaves the earlier place
      // standing. Without a usable name the typed city serves as the name.
      place = Place{city, name != first.end() && name->is_string() ? name->get<std::string>() : city,
                    lat->get<double>(), lon->get<double>()};
      done(place);
    });
  });
}

std::optional<VoiceSnapshot::Weather> WeatherSource::reduce(const Json& forecast, const std::string& city, bool tomorrow) {
  if (!forecast.is_object()) return std::nullopt;
  const auto daily = forecast.find("daily");
  if (daily == forecast.end() || !daily->is_object()) return std::nullopt;
  const auto currentIt = forecast.find("current");
  // A missing "current" part is no failure: the pointer stays null and the fields read through it
  // fall back or stay none.
  const Json* current = currentIt != forecast.end() && currentIt->is_object() ? &*currentIt : nullptr;
  const std::size_t day = tomorrow ? 1 : 0;
  VoiceSnapshot::Weather w;
  w.city = city;
  const auto dailyCode = dailyAt(*daily, "weather_code", day);
  // Today prefers the current code and falls back to the daily one; tomorrow uses only the daily
  // one. With current 3 and daily [61, 80], today is 3 and tomorrow 80.
  w.code = (tomorrow ? dailyCode : member(current, "weather_code").or_else([&] { return dailyCode; })).value_or(0);
  if (!tomorrow) w.nowTemp = member(current, "temperature_2m");
  w.min = dailyAt(*daily, "temperature_2m_min", day).value_or(0);
  w.max = dailyAt(*daily, "temperature_2m_max", day).value_or(0);
  w.rainChance = dailyAt(*daily, "precipitation_probability_max", day);
  w.wind = member(current, "wind_speed_10m");
  return w;
}

void WeatherSource::forecast(const std::string& city, bool tomorrow, bool french,
                             std::function<void(std::optional<VoiceSnapshot::Weather>)> done) {
  geocode(city, french, [this, tomorrow, done = std::move(done)](std::optional<Place> found) mutable {
    if (!found) return done(std::nullopt);
    const std::string lat = fmt::format("{}", found->lat), lon = fmt::format("{}", found->lon);
    // Keyed by coordinates, so two spellings that geocode to the same place share one forecast.
    const std::string key = lat + "," + lon;
    const double now = context_.queue->now();
    // The whole two-day answer is cached, so asking for today and then tomorrow costs one request.
    // At 899 seconds it is still used, at 900 it is fetched again.
    if (cache && cache->key == key && now - cache->at < CACHE_SECONDS) return done(reduce(cache->json, found->name, tomorrow));

    FeedRequest r;
    // The automatic time zone makes the days start at the place's own midnight, and two forecast
    // days fill exactly the indexes 0 and 1 that reduce reads.
    r.url = feedOrigin("PEMMA_OPENMETEO_URL", "https://api.open-meteo.com") + "/v1/forecast" +
            feedQuery({{"latitude", lat},
                       {"longitude", lon},
                       {"current", "temperature_2m,weather_code,wind_speed_10m"},
                       {"daily", "weather_code,temperature_2m_max,temperature_2m_min,precipitation_probability_max"},
                       {"timezone", "auto"},
                       {"forecast_days", "2"}});
    r.timeoutSeconds = TIMEOUT_SECONDS;
    r.maxResponse = MAX_BODY;
    MainQueue* queue = context_.queue;
    const std::string name = found->name;
    context_.transport(std::move(r), [this, queue, key, name, tomorrow, done = std::move(done)](FeedAnswer answer) mutable {
      queue->post([this, queue, key, name, tomorrow, done = std::move(done), answer = std::move(answer)] {
        if (answer.transportError || answer.status == 0) return done(std::nullopt);
        Json root = Json::parse(answer.body, nullptr, false);
        if (root.is_discarded() || !root.is_object()) return done(std::nullopt);
        // Only a good forecast is kept: an error object answered once is asked again next time.
        const auto daily = root.find("daily");
        // The age counts from the arrival of the answer, not from the request. The document is
        // copied, not moved, because reduce still reads it below.
        if (answer.status == 200 && daily != root.end() && daily->is_object()) cache = Cached{key, queue->now(), root};
        done(reduce(root, name, tomorrow));
      });
    });
  });
}

}  // namespace pemma
