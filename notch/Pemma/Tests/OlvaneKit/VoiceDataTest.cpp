// The outside data of the voice answers over a scripted transport speaking
// the services' own JSON: the Open-Meteo geocoder and forecast with their
// caches (and an error answer that is never reused), and Stripe's charges of
// the day followed page by page (a failed page gives no total).

#include <OlvaneKit/Voice/StripeToday.hpp>
#include <OlvaneKit/Voice/WeatherSource.hpp>

#include <gtest/gtest.h>

#include "FeedRig.hpp"
#include "scoped_env.hpp"

namespace pemma {
namespace {

using Weather = VoiceSnapshot::Weather;

// The coordinates here come back digit for digit in the forecast URL checked below, so a geocoder
// answer that was rounded or reformatted on the way would fail the comparison.
const char* const PARIS = R"({"results":[{"id":2988507,"name":"Paris","latitude":48.85341,"longitude":2.3488,
  "elevation":42.0,"feature_code":"PPLC","country_code":"FR","timezone":"Europe/Paris","country":"France"}],
  "generationtime_ms":0.5})";
// Index 0 of each daily array is today and index 1 is tomorrow. The values are chosen to tell
// sources apart: the current code is 3 while the daily codes are 61 and 71, and tomorrow's minimum
// and rain chance are null to exercise missing entries.
const char* const FORECAST = R"({"latitude":48.86,"longitude":2.3400002,"generationtime_ms":0.06,"utc_offset_seconds":3600,
  "timezone":"Europe/Paris","timezone_abbreviation":"GMT+1","elevation":43.0,
  "current_units":{"time":"iso8601","interval":"seconds","temperature_2m":"°C","weather_code":"wmo code","wind_speed_10m":"km/h"},
  "current":{"time":"2026-12-30T10:00","interval":900,"temperature_2m":6.5,"weather_code":3,"wind_speed_10m":14.4},
  "daily_units":{"time":"iso8601","weather_code":"wmo code","temperature_2m_max":"°C","temperature_2m_min":"°C","precipitation_probability_max":"%"},
  "daily":{"time":["2026-12-30","2026-12-31"],"weather_code":[61,71],"temperature_2m_max":[8.5,-0.5],
           "temperature_2m_min":[2.4,null],"precipitation_probability_max":[80,null]}})";

struct WeatherRig : pemma_test::FeedRig {
  tw_test::ScopedEnv env;
  WeatherSource source{context()};
  // The outer optional says whether the callback has run, the inner one whether it brought any
  // weather. A test must check the outer one first, or a callback that was not called would look
  // like a failed lookup.
  std::optional<std::optional<Weather>> got;
  WeatherRig() { env.unset("PEMMA_OPENMETEO_URL"); }
  void ask(const std::string& city, bool tomorrow = false, bool french = false) {
    // Clearing the result first keeps an earlier answer from passing as the answer to this
    // question. Draining the queue afterwards lets a reply served from the caches arrive without
    // any call to answer().
    got.reset();
    source.forecast(city, tomorrow, french, [this](std::optional<Weather> w) { got = std::move(w); });
    queue.runReady();
  }
};

TEST(VoiceWeather, GeocodeThenForecastWithTheirQueryItems) {
  WeatherRig rig;
  // The city holds characters that would break a query string: the space becomes %20, the
  // ampersand %26 and the hash %23, while the hyphen stays as it is.
  rig.ask("Saint-Denis & Co #2", false, true);
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0].request.url,
            "https://geocoding-api.open-meteo.com/v1/search?name=Saint-Denis%20%26%20Co%20%232&count=1&language=fr");
  EXPECT_EQ(rig.sent[0].request.timeoutSeconds, 6);
  EXPECT_EQ(rig.sent[0].request.maxResponse, 256u << 10);
  rig.answer(0, 200, PARIS);
  ASSERT_EQ(rig.sent.size(), 2u);
  // The second request is only sent once the place is known. The commas inside the lists are
  // encoded as %2C, and two forecast days are enough for both questions, today and tomorrow.
  EXPECT_EQ(rig.sent[1].request.url,
            "https://api.open-meteo.com/v1/forecast?latitude=48.85341&longitude=2.3488"
            "&current=temperature_2m%2Cweather_code%2Cwind_speed_10m"
            "&daily=weather_code%2Ctemperature_2m_max%2Ctemperature_2m_min%2Cprecipitation_probability_max"
            "&timezone=auto&forecast_days=2");
  rig.answer(1, 200, FORECAST);
  ASSERT_TRUE(rig.got && *rig.got);
  const Weather& w = **rig.got;
  EXPECT_EQ(w.city, "Paris");
  EXPECT_EQ(w.nowTemp, 7);  // 6.5 rounds away from zero
  EXPECT_EQ(w.code, 3);     // today: the current code
  // The daily values round to the nearest whole number: 2.4 gives 2, 8.5 gives 9, and the wind of
  // 14.4 gives 14.
  EXPECT_EQ(w.min, 2);
  EXPECT_EQ(w.max, 9);
  EXPECT_EQ(w.rainChance, 80);
  EXPECT_EQ(w.wind, 14);
}

TEST(VoiceWeather, TomorrowAndNullsInTheDailyArrays) {
  // Calls the reduction directly on parsed JSON, so these cases involve neither requests nor
  // caches.
  const auto reduce = [](const char* json, bool tomorrow) {
    return WeatherSource::reduce(nlohmann::json::parse(json), "Paris", tomorrow);
  };
  const auto t = reduce(FORECAST, true);
  ASSERT_TRUE(t);
  // The current temperature belongs to today, so a question about tomorrow leaves it empty
  // although the answer contains one.
  EXPECT_EQ(t->nowTemp, std::nullopt);
  EXPECT_EQ(t->code, 71);
  EXPECT_EQ(t->max, -1);  // -0.5 away from zero
  EXPECT_EQ(t->min, 0);   // null
  EXPECT_EQ(t->rainChance, std::nullopt);
  EXPECT_EQ(t->wind, 14);  // today's wind still
  // Without a current block the code falls back to the daily one, 45, and the wind stays empty
  // instead of becoming 0.
  const auto bare = reduce(R"({"daily":{"weather_code":[45]}})", false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->code, 45);
  EXPECT_EQ(bare->wind, std::nullopt);
  // Tomorrow reads index 1 of a one-element array. That must count as a missing value and still
  // give a result, which the arrow here relies on.
  EXPECT_EQ(reduce(R"({"daily":{"weather_code":[45]}})", true)->code, 0);  // index past the array
  EXPECT_FALSE(reduce(R"({"error":true,"reason":"Latitude must be in range of -90 to 90°. Given: 200.0."})", false));
  // Converting a double that does not fit an int is undefined behaviour in C++, so the range has
  // to be checked before the conversion.
  EXPECT_EQ(reduce(R"({"daily":{"temperature_2m_max":[1e300]}})", false)->max, 0);  // too large: missing
}

TEST(VoiceWeather, CachesPlaceAndForecastForFifteenMinutes) {
  WeatherRig rig;
  rig.ask("Paris");
  rig.answer(0, 200, PARIS);
  rig.answer(1, 200, FORECAST);
  rig.pass(600);
  // Ten minutes later the other day is asked for, and code 71 is read out of the same stored
  // answer. The cached forecast therefore has to keep both days, not just the reduced result of
  // the first question.
  rig.ask("Paris", true);
  EXPECT_EQ(rig.sent.size(), 2u);  // both from the caches
  ASSERT_TRUE(rig.got && *rig.got);
  EXPECT_EQ((*rig.got)->code, 71);
  // Now 600 + 960 = 1560 seconds have gone by since the forecast arrived, more than the 900 it may
  // be reused for.
  rig.pass(16 * 60);
  rig.ask("Paris");
  ASSERT_EQ(rig.sent.size(), 3u);  // the forecast again, the place kept
  EXPECT_NE(rig.sent[2].request.url.find("/v1/forecast?"), std::string::npos);
  rig.answer(2, 200, FORECAST);
  rig.ask("paris");  // another text, another lookup
  ASSERT_EQ(rig.sent.size(), 4u);
  EXPECT_NE(rig.sent[3].request.url.find("name=paris"), std::string::npos);
  // This place has the coordinates of the first one but no name, which separates the two caches:
  // places are found by the typed text, forecasts by their coordinates.
  rig.answer(3, 200, R"({"results":[{"latitude":48.85341,"longitude":2.3488}]})");
  ASSERT_TRUE(rig.got && *rig.got);
  EXPECT_EQ((*rig.got)->city, "paris");  // no name: as typed
  EXPECT_EQ(rig.sent.size(), 4u);        // same coordinates: the cached forecast
}

TEST(VoiceWeather, AnErrorAnswerIsNeverReused) {
  WeatherRig rig;
  rig.ask("Paris");
  rig.answer(0, 200, PARIS);
  // The geocoder succeeded and only the forecast fails, so the place may be kept while the error
  // body must not enter the forecast cache.
  rig.answer(1, 400, R"({"error":true,"reason":"Cannot initialize WeatherVariable from invalid String value tempeture_2m"})");
  ASSERT_TRUE(rig.got);
  EXPECT_FALSE(*rig.got);
  // Five seconds is far inside the fifteen minutes, so a stored failure would still be served here
  // and no third request would go out.
  rig.pass(5);
  rig.ask("Paris");
  ASSERT_EQ(rig.sent.size(), 3u);  // asked again at once
  rig.answer(2, 200, FORECAST);
  ASSERT_TRUE(rig.got && *rig.got);
  EXPECT_EQ((*rig.got)->max, 9);
}

TEST(VoiceWeather, UnknownCitiesAndBrokenAnswersGiveNothing) {
  // In order: no results key, an empty result list, a latitude given as text, a body that is not
  // JSON, and JSON whose top level is an array instead of an object.
  const char* const bad[] = {R"({"generationtime_ms":0.4})", R"({"results":[]})", R"({"results":[{"name":"X","latitude":"1","longitude":2}]})",
                             "not json", "[]"};
  for (const char* body : bad) {
    WeatherRig rig;
    rig.ask("Nowhere");
    rig.answer(0, 200, body);
    ASSERT_TRUE(rig.got) << body;
    EXPECT_FALSE(*rig.got) << body;
    // A bad answer must not be remembered as a place, or the next question for the same city would
    // skip the geocoder.
    EXPECT_FALSE(rig.source.place) << body;
  }
  WeatherRig rig;
  // The variable is set after the source was built, so it has to be read when a request is made.
  // The trailing slash must not produce a double slash before the path.
  rig.env.set("PEMMA_OPENMETEO_URL", "http://127.0.0.1:9/");
  rig.ask("Paris");
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(rig.sent[0].request.url.rfind("http://127.0.0.1:9/v1/search?", 0), 0u);
  pemma::FeedAnswer none;
  none.transportError = "The request timed out.";
  rig.sent[0].done(none);
  rig.queue.runReady();
  ASSERT_TRUE(rig.got);
  EXPECT_FALSE(*rig.got);
}

// ---- Stripe

std::string charge(const std::string& id, long amount, long refunded, const char* status, bool paid,
                   const char* currency = "eur") {
  // The captured amount equals the amount and the refunded flag stays false even with a refund, so
  // only amount_refunded can tell the code what to subtract.
  std::string c = R"({"id":")" + id + R"(","object":"charge","amount":)" + std::to_string(amount) +
                  R"(,"amount_captured":)" + std::to_string(amount) + R"(,"amount_refunded":)" + std::to_string(refunded) +
                  R"(,"captured":true,"created":1800000000,"livemode":false,"paid":)" + (paid ? "true" : "false") +
                  R"(,"refunded":false,"status":")" + status + "\"";
  // A null currency leaves the key out altogether, as opposed to sending an empty text.
  if (currency) c += R"(,"currency":")" + std::string(currency) + "\"";
  return c + "}";
}

// Wraps the charges as one page; more becomes has_more, the flag that decides whether another page
// is requested.
std::string list(const std::vector<std::string>& charges, bool more) {
  std::string data;
  for (const auto& c : charges) data += (data.empty() ? "" : ",") + c;
  return R"({"object":"list","data":[)" + data + R"(],"has_more":)" + (more ? "true" : "false") + R"(,"url":"/v1/charges"})";
}

struct StripeRig : pemma_test::FeedRig {
  tw_test::ScopedEnv env;
  std::optional<std::optional<StripeToday::Total>> got;
  StripeRig() {
    env.unset("PEMMA_STRIPE_URL");
    // The start of the day depends on the local time zone, so it is fixed here, and tzset() makes
    // the C library pick up the changed variable.
    env.set("TZ", "Europe/Paris");
    tzset();
    secrets["stripe-api-key"] = "sk_test_abc";
  }
  ~StripeRig() { tzset(); }
  void fetch() {
    got.reset();
    StripeToday::fetch(context(), [this](std::optional<StripeToday::Total> t) { got = std::move(t); });
    queue.runReady();
  }
};

TEST(VoiceStripeToday, CountsSucceededPaidChargesNetOfRefunds) {
  StripeRig rig;
  rig.fetch();
  ASSERT_EQ(rig.sent.size(), 1u);
  // 1'800'000'000 is 2027-01-15 08:00 UTC: local midnight in Paris is 23:00 UTC the day before.
  EXPECT_EQ(StripeToday::startOfDay(1'800'000'000), 1'799'967'600);
  // Paris is one hour ahead of UTC in January, so 08:00 UTC is 09:00 there. Nine hours are 32,400
  // seconds, and 1,800,000,000 - 32,400 = 1,799,967,600.
  EXPECT_EQ(rig.sent[0].request.url, "https://api.stripe.com/v1/charges?created%5Bgte%5D=1799967600&limit=100");
  // The whole header list is compared, so an additional header would fail here too.
  EXPECT_EQ(rig.sent[0].request.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Basic c2tfdGVzdF9hYmM6"}}));
  EXPECT_EQ(rig.sent[0].request.maxResponse, 1u << 20);
  // The failed, the pending and the unpaid charge drop out. ch_1 gives 5000 - 2000 = 3000 and ch_2
  // gives 1000, together 4000. ch_6 has neither amount nor paid flag and still counts, adding 0,
  // hence three charges. ch_1 names no currency, so the first one found, usd, is used.
  rig.answer(0, 200,
             list({charge("ch_1", 5000, 2000, "succeeded", true, nullptr), charge("ch_2", 1000, 0, "succeeded", true, "usd"),
                   charge("ch_3", 700, 0, "failed", false), charge("ch_4", 900, 0, "pending", true),
                   charge("ch_5", 300, 0, "succeeded", false), R"({"id":"ch_6","status":"succeeded"})"},
                  false));
  ASSERT_TRUE(rig.got && *rig.got);
  EXPECT_EQ(**rig.got, (StripeToday::Total{4000, 3, "usd"}));
}

TEST(VoiceStripeToday, FollowsEveryPageOfTheDay) {
  StripeRig rig;
  rig.fetch();
  rig.answer(0, 200, list({charge("ch_a", 100, 0, "succeeded", true), charge("ch_b", 200, 0, "succeeded", true)}, true));
  ASSERT_EQ(rig.sent.size(), 2u);
  // The next page starts after the last id of the page before, ch_b, and repeats the same day
  // filter.
  EXPECT_EQ(rig.sent[1].request.url,
            "https://api.stripe.com/v1/charges?created%5Bgte%5D=1799967600&limit=100&starting_after=ch_b");
  EXPECT_FALSE(rig.got);
  rig.answer(1, 200, list({charge("ch_c", 300, 50, "succeeded", true)}, false));
  ASSERT_TRUE(rig.got && *rig.got);
  // The total runs across both pages: 100 + 200 + (300 - 50) = 550.
  EXPECT_EQ(**rig.got, (StripeToday::Total{550, 3, "eur"}));
}

TEST(VoiceStripeToday, AFailedPageOrTooManyPagesGiveNoTotal) {
  {
    StripeRig rig;
    rig.fetch();
    rig.answer(0, 200, list({charge("ch_a", 100, 0, "succeeded", true)}, true));
    rig.answer(1, 500, R"({"error":{"type":"api_error","message":"Something went wrong."}})");
    ASSERT_TRUE(rig.got);
    EXPECT_FALSE(*rig.got);  // never the first page's short total
  }
  {
    StripeRig rig;
    rig.fetch();
    // Each page claims that more follow, so only the page limit can stop the loop. No request goes
    // out beyond it, and the sum so far is dropped because it would be incomplete.
    for (int i = 0; i < StripeToday::MAX_PAGES; ++i)
      rig.answer(static_cast<std::size_t>(i), 200, list({charge("ch_" + std::to_string(i), 1, 0, "succeeded", true)}, true));
    EXPECT_EQ(rig.sent.size(), static_cast<std::size_t>(StripeToday::MAX_PAGES));
    ASSERT_TRUE(rig.got);
    EXPECT_FALSE(*rig.got);
  }
  {
    StripeRig rig;
    rig.fetch();
    rig.answer(0, 401, R"({"error":{"message":"Invalid API Key provided: sk_test_***abc","type":"invalid_request_error"}})");
    ASSERT_TRUE(rig.got);
    EXPECT_FALSE(*rig.got);
  }
  {
    StripeRig rig;
    rig.fetch();
    // A day without charges is a valid total of zero with no currency, distinct from the empty
    // result of a failure.
    rig.answer(0, 200, list({}, false));
    ASSERT_TRUE(rig.got && *rig.got);
    EXPECT_EQ(**rig.got, (StripeToday::Total{0, 0, std::nullopt}));
  }
  {
    StripeRig rig;
    // Without a key nothing is sent, but the callback still has to run so that the caller is not
    // left waiting.
    rig.secrets.clear();
    rig.fetch();
    EXPECT_TRUE(rig.sent.empty());
    ASSERT_TRUE(rig.got);
    EXPECT_FALSE(*rig.got);
  }
}

}  // namespace
}  // namespace pemma
