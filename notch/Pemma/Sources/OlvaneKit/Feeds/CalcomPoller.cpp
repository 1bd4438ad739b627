/*
 * Asks Cal.com for the upcoming bookings from today's midnight to 60 days on and puts them into
 * the app state. `poll` checks that it may ask, sends the request, reads the answer in the
 * transport's callback and hands the result to the main queue, where the state is changed. The
 * window and time functions turn local days into the UTC texts the request needs and the answer's
 * times back into instants. A generation number and a shared alive flag keep late answers from
 * being applied.
 */
#include "CalcomPoller.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

namespace {

using Json = nlohmann::json;

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Accepts a whole number, a float without a fraction or a decimal text, so 42, 42.0 and "+42" give
// the same id. A value that doesn't fit an int64 is refused.
std::optional<std::int64_t> bookingId(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound lies just under 2^63 (about 9.223e18), since casting a double beyond the int64
    // range is undefined.
    if (std::trunc(d) != d || std::abs(d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

std::optional<std::string> textOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

std::optional<CalcomBooking> parseBooking(const Json& booking) {
  const auto idValue = booking.find("id");
  if (idValue == booking.end()) return std::nullopt;
  const auto id = bookingId(*idValue);
  if (!id) return std::nullopt;
  auto startText = textOf(booking, "start");
  if (!startText) startText = textOf(booking, "startTime");
  if (!startText) return std::nullopt;
  // Each call accepts only one form, with a fraction or without, so both are tried.
  auto start = parseInternetTime(*startText, true);
  if (!start) start = parseInternetTime(*startText, false);
  if (!start) return std::nullopt;
  CalcomBooking b;
  b.id = *id;
  b.title = textOf(booking, "title").value_or("Meeting");
  b.status = textOf(booking, "status").value_or("accepted");
  b.startTime = *start;
  auto endText = textOf(booking, "end");
  if (!endText) endText = textOf(booking, "endTime");
  b.endTime = parseInternetTime(endText.value_or(""), true).value_or(*start);
  if (const auto attendees = booking.find("attendees"); attendees != booking.end() && attendees->is_array() &&
                                                        !attendees->empty() && attendees->front().is_object()) {
    b.attendeeName = textOf(attendees->front(), "name");
    b.attendeeEmail = textOf(attendees->front(), "email");
  }
  std::optional<std::string> notes;
  if (const auto responses = booking.find("responses"); responses != booking.end() && responses->is_object())
    if (const auto n = responses->find("notes"); n != responses->end() && n->is_object()) notes = textOf(*n, "value");
  const auto description = textOf(booking, "description");
  // Non-empty notes come first, then a non-empty description. The last branch keeps empty notes as
  // empty text, or unset when there were none.
  if (notes && !notes->empty()) b.attendeeNotes = notes;
  else if (description && !description->empty()) b.attendeeNotes = description;
  else b.attendeeNotes = notes;
  return b;
}

}  // namespace

// The window runs from today's midnight to the midnight 60 days on, both in the zone; without a
// zone the days are UTC.
CalcomWindow calcomWindow(Instant now, const date::time_zone* zone) {
  const auto seconds = date::floor<std::chrono::seconds>(now);
  if (zone == nullptr) {
    const auto day = date::floor<date::days>(seconds);
    return {day, day + date::days(60)};
  }
  const auto local = zone->to_local(seconds);
  const auto day = date::floor<date::days>(local);
  // The days are added in local time, so a clock change in between moves the UTC hour and not the
  // local midnight. `earliest` settles a midnight that happens twice or not at all, where `to_sys`
  // would otherwise throw.
  return {zone->to_sys(day, date::choose::earliest), zone->to_sys(day + date::days(60), date::choose::earliest)};
}

const date::time_zone* calcomZone() {
  try {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      std::string_view name(tz);
      if (name.starts_with(':')) name.remove_prefix(1);
      // An unknown TZ name must not end the search: the inner catch lets it go on to the system's
      // zone, and only a failure there gives null.
      try {
        return date::locate_zone(name);
      } catch (const std::exception&) {
      }
    }
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string internetTimeText(Instant at) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(at));
}

std::optional<Instant> parseInternetTime(std::string_view t, bool fractional) {
  // The size check comes first because fixed positions up to 16 are read right after it; 20
  // characters are the date, the time and at least a zone letter.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const auto year = digits(t, 0, 4), month = digits(t, 5, 2), day = digits(t, 8, 2);
  const auto hour = digits(t, 11, 2), minute = digits(t, 14, 2), second = digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const date::year_month_day ymd{date::year(*year), date::month(unsigned(*month)), date::day(unsigned(*day))};
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < t.size() && t[at] == '.') {
    if (!fractional) return std::nullopt;
    ++at;
    const std::size_t first = at;
    std::int64_t scale = 1000000000;
    // Each digit is worth a tenth of the one before: ".25" adds 200,000,000 and 50,000,000 ns.
    // After nine digits `scale` reaches 0 and further ones add nothing.
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      scale /= 10;
      fraction += std::chrono::nanoseconds((t[at] - '0') * scale);
      ++at;
    }
    if (at == first) return std::nullopt;
  } else if (fractional) {
    return std::nullopt;
  }
  std::chrono::minutes offset{0};
  const std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto h = digits(zone, 1, 2), m = digits(zone, 4, 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    // The offset is taken off the local time below, so 10:00 at +02:00 becomes 08:00 UTC.
    offset = std::chrono::minutes(*h * 60 + *m);
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  const auto local = date::sys_days(ymd) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                     std::chrono::seconds(*second);
  // The range is checked on whole seconds, before the fraction and the cast to `Instant`'s own
  // unit come in.
  if (!instantHolds(double((local - offset).time_since_epoch().count()))) return std::nullopt;
  return std::chrono::time_point_cast<Instant::duration>(local - offset + fraction);
}

CalcomPoller::CalcomPoller(FeedContext context) : context_(std::move(context)) {}


CalcomPoller& CalcomPoller::shared() { return SharedFeed<CalcomPoller, FeedContext>::get(); }

void CalcomPoller::configureShared(FeedContext context) { SharedFeed<CalcomPoller, FeedContext>::parts() = std::move(context); }

FeedRequest CalcomPoller::request(const std::string& key, Instant now, const date::time_zone* zone) {
  const CalcomWindow window = calcomWindow(now, zone);
  FeedRequest r;
  r.url = feedOrigin("PEMMA_CALCOM_URL", "https://api.cal.com") + "/v2/bookings" +
          feedQuery({{"status", "upcoming"},
                     {"afterStart", internetTimeText(window.start)},
                     {"beforeEnd", internetTimeText(window.end)},
                     {"take", std::to_string(PAGE)}});
  r.headers = {{"Authorization", "Bearer " + key}, {"cal-api-version", "2024-08-13"}};
  r.timeoutSeconds = 10;
  return r;
}

std::optional<std::string> CalcomPoller::errorText(const FeedAnswer& answer) {
  switch (answer.status) {
    case 200: return std::nullopt;
    // Status 0 stands for no HTTP answer, so the transport's own text is shown when it has one.
    case 0: return answer.transportError.value_or("No connection");
    case 401: return "Invalid API key (401)";
    default: return fmt::format("API error {}", answer.status);
  }
}

namespace {
// The usable bookings and how many elements "data" held.
std::optional<std::vector<CalcomBooking>> readPage(std::string_view body, std::size_t& count) {
  const Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto data = root.find("data");
  if (data == root.end() || !data->is_array()) return std::nullopt;
  // One element that is no object spoils the whole page, while an object that is no usable booking
  // is only left out below.
  for (const Json& item : *data)
    if (!item.is_object()) return std::nullopt;
  std::vector<CalcomBooking> out;
  for (const Json& item : *data)
    if (auto b = parseBooking(item)) out.push_back(std::move(*b));
  // Counts the left-out ones too, so a full page is still seen as full in `poll`.
  count = data->size();
  return out;
}
}  // namespace

std::optional<std::vector<CalcomBooking>> CalcomPoller::parseBookings(std::string_view body) {
  std::size_t count = 0;
  return readPage(body, count);
}

void CalcomPoller::poll() {
  if (context_.queue == nullptr || context_.state == nullptr) return;
  if (context_.paused && context_.paused()) return;
  const Instant now = context_.now();
  if (holdUntil_ && now < *holdUntil_) return;
  const auto key = context_.secret ? context_.secret("calcom-api-key") : std::nullopt;
  if (!key || !context_.transport) return;
  // Raised only once a request goes out, so a poll that stops at a check above leaves a running
  // one valid.
  const std::uint64_t generation = ++generation_;
  MainQueue* queue = context_.queue;
  context_.transport(request(*key, now, calcomZone()), [this, alive = alive_, queue, generation](FeedAnswer answer) {
    auto error = errorText(answer);
    std::optional<std::vector<CalcomBooking>> bookings;
    std::size_t page = 0;
    if (!error) bookings = readPage(answer.body, page);
    queue->post([this, alive, generation, answer = std::move(answer), error = std::move(error),
                 bookings = std::move(bookings), page] {
      // Comes first: the poller may be gone by now, and the lines below use its members.
      if (!*alive) return;
      // Placed before the generation check so that an overtaken answer can still set a hold.
      if (const auto until = feedHoldUntil(answer, context_.now())) holdUntil_ = until;
      if (generation != generation_) return;
      AppState& s = *context_.state;
      // Differences are taken before the assignments, as afterwards there would be none to signal.
      // An error leaves the last bookings in place, and a 200 whose body can't be read changes
      // nothing.
      bool changed = false;
      if (error) {
        changed = s.calcomError != error;
        s.calcomError = error;
      } else if (bookings) {
        changed = s.calcomError.has_value() || s.calcomBookings != *bookings || !s.calcomLoaded ||
                  s.calcomMore != (page >= PAGE);
        s.calcomError.reset();
        s.calcomBookings = std::move(*bookings);
        s.calcomLoaded = true;
        s.calcomMore = page >= PAGE;
      }
      if (changed) s.signalChange();
    });
  });
}

}  // namespace pemma
