// The day's charges, page by page.
#include "StripeToday.hpp"

#include <nlohmann/json.hpp>

#include <memory>

#include "../Shared/Defaults.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma::StripeToday {

using Json = nlohmann::json;

std::int64_t startOfDay(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  // Leaves mktime to work out whether summer time applies at midnight, which can differ from `now`
  // on a day the clocks change.
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

namespace {

// A field that is missing or not an integer counts as 0.
std::int64_t integer(const Json& charge, const char* name) {
  const auto it = charge.find(name);
  return it != charge.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The state of one fetch, shared by its callbacks and kept alive by them until the last page is
// handled. The context is a copy, so the caller's need not outlive the call.
struct Paging {
  FeedContext context;
  std::string key;
  std::int64_t since = 0;
  int pages = 0;
  Total total;
  std::function<void(std::optional<Total>)> done;
};

// Requests one page and, from its answer, calls itself for the next. Each path ends in one call of
// `done` or one further page.
void page(std::shared_ptr<Paging> p, std::optional<std::string> after) {
  std::vector<std::pair<std::string, std::string>> items{{"created[gte]", std::to_string(p->since)}, {"limit", "100"}};
  if (after) items.emplace_back("starting_after", *after);
  FeedRequest r;
  r.url = feedOrigin("PEMMA_STRIPE_URL", "https://api.stripe.com") + "/v1/charges" + feedQuery(items);
  // Basic authentication with the key as user name and an empty password, hence the trailing
  // colon.
  r.headers = {{"Authorization", "Basic " + base64Encode(p->key + ":")}};
  r.timeoutSeconds = 6;
  r.maxResponse = MAX_PAGE_BODY;
  ++p->pages;
  MainQueue* queue = p->context.queue;
  p->context.transport(std::move(r), [p, queue](FeedAnswer answer) {
    // The answer is handled on the main queue, whichever thread the transport replies on, so the
    // total is added up there without a lock.
    queue->post([p, answer = std::move(answer)] {
      if (answer.transportError || answer.status != 200) return p->done(std::nullopt);
      const Json root = Json::parse(answer.body, nullptr, false);
      if (root.is_discarded() || !root.is_object()) return p->done(std::nullopt);
      const auto data = root.find("data");
      if (data == root.end() || !data->is_array()) return p->done(std::nullopt);
      std::optional<std::string> last;
      for (const Json& charge : *data) {
        if (!charge.is_object()) return p->done(std::nullopt);
        // Taken before the filters below, so the cursor also moves past charges that are not
        // counted.
        if (const auto id = charge.find("id"); id != charge.end() && id->is_string()) last = id->get<std::string>();
        const auto status = charge.find("status");
        if (status == charge.end() || !status->is_string() || *status != "succeeded") continue;
        // Only an explicit false excludes the charge; a missing `paid` does not.
        if (const auto paid = charge.find("paid"); paid != charge.end() && paid->is_boolean() && !paid->get<bool>())
          continue;
        // A charge of 5000 with 1200 refunded adds 3800, and a fully refunded one adds 0 but is
        // still counted.
        p->total.amount += integer(charge, "amount") - integer(charge, "amount_refunded");
        ++p->total.count;
        if (const auto c = charge.find("currency"); !p->total.currency && c != charge.end() && c->is_string())
          p->total.currency = c->get<std::string>();
      }
      const auto more = root.find("has_more");
      if (more == root.end() || !more->is_boolean() || !more->get<bool>()) return p->done(p->total);
      // More charges today: the next page starts after the last one read.
      if (!last || p->pages >= MAX_PAGES) return p->done(std::nullopt);
      page(p, last);
    });
  });
}

}  // namespace

void fetch(const FeedContext& context, std::function<void(std::optional<Total>)> done) {
  const auto key = context.secret ? context.secret("stripe-api-key") : std::nullopt;
  if (!key || key->empty() || !context.transport || context.queue == nullptr) return done(std::nullopt);
  auto p = std::make_shared<Paging>();
  p->context = context;
  p->key = *key;
  p->since = startOfDay(std::chrono::system_clock::to_time_t(context.now()));
  p->done = std::move(done);
  page(p, std::nullopt);
}

}  // namespace pemma::StripeToday
