/*
 * Fetches the balance and the latest charges with two independent requests and writes the outcome
 * into AppState. Answers are parsed in the transport's callback, and the results are posted to the
 * main queue, where the state and the members are touched once alive_ has been checked. The
 * balance answer sets the true figure, while the displayed one may lag until handleCharges lets it
 * catch up. The charges are compared with the last known id to tell news from what was already
 * shown.
 */
#include "StripePoller.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/Defaults.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

namespace {

using Json = nlohmann::json;

constexpr const char* PILL = "integration_stripe";
constexpr double COUNT_UP_DELAY = 0.5;
constexpr double PILL_RESET_DELAY = 60;

std::optional<std::int64_t> integerOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // A larger unsigned value would turn negative in the signed result, so it counts as absent.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return it->get<std::int64_t>();
}
std::optional<std::string> textOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

// Id, amount, currency and status are required; the date and description may be missing. The
// billing name stands in for a missing description, and without either the pill shows the amount.
std::optional<StripePayment> parseCharge(const Json& charge) {
  auto id = textOf(charge, "id");
  const auto amount = integerOf(charge, "amount");
  auto currency = textOf(charge, "currency");
  auto status = textOf(charge, "status");
  if (!id || !amount || !currency || !status) return std::nullopt;
  StripePayment p;
  p.id = std::move(*id);
  p.amount = *amount;
  p.currency = std::move(*currency);
  p.status = std::move(*status);
  if (const auto created = charge.find("created");
      created != charge.end() && created->is_number() && instantHolds(created->get<double>()))
    p.createdAt = instantFromUnix(created->get<double>());
  p.description = textOf(charge, "description");
  if (!p.description)
    if (const auto billing = charge.find("billing_details"); billing != charge.end() && billing->is_object())
      p.description = textOf(*billing, "name");
  return p;
}

}  // namespace

StripePoller::StripePoller(FeedContext context) : context_(std::move(context)) {}


StripePoller& StripePoller::shared() { return SharedFeed<StripePoller, FeedContext>::get(); }

void StripePoller::configureShared(FeedContext context) { SharedFeed<StripePoller, FeedContext>::parts() = std::move(context); }

std::optional<std::string> StripePoller::balanceError(const FeedAnswer& answer) {
  switch (answer.status) {
    case 200: return std::nullopt;
    // Status 0 shows the transport's own error text when there is one.
    case 0: return answer.transportError.value_or("No connection");
    case 401: return "Invalid API key (401)";
    case 403: return "Use secret key (sk_live_… not pk_live_…)";
    default: return fmt::format("API error {}", answer.status);
  }
}

// Adds up a single currency, as amounts in different ones cannot be summed. With available usd 500
// and eur 300 and pending usd 200, the result is usd and 700. The entries point into `root`, which
// must outlive them.
std::optional<std::pair<std::string, std::int64_t>> StripePoller::parseBalance(std::string_view body) {
  const Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  std::vector<const Json*> entries;
  for (const char* list : {"available", "pending"})
    if (const auto it = root.find(list); it != root.end() && it->is_array())
      for (const Json& e : *it)
        if (e.is_object()) entries.push_back(&e);
  if (entries.empty()) return std::nullopt;
  // The first entry decides the currency; if it names none, the whole answer is refused, even when
  // later entries do.
  const auto currency = textOf(*entries.front(), "currency");
  if (!currency) return std::nullopt;
  std::int64_t total = 0;
  for (const Json* e : entries)
    if (textOf(*e, "currency") == currency)
      if (const auto amount = integerOf(*e, "amount")) total += *amount;
  return std::pair(*currency, total);
}

// Items that cannot be read are left out without failing the rest, and an empty list is a valid
// result, distinct from none.
std::optional<std::vector<StripePayment>> StripePoller::parseCharges(std::string_view body) {
  const Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto data = root.find("data");
  if (data == root.end() || !data->is_array()) return std::nullopt;
  std::vector<StripePayment> out;
  for (const Json& item : *data)
    if (item.is_object())
      if (auto p = parseCharge(item)) out.push_back(std::move(*p));
  return out;
}

FeedRequest StripePoller::request(const std::string& path, const std::string& key) const {
  FeedRequest r;
  r.url = feedOrigin("PEMMA_STRIPE_URL", "https://api.stripe.com") + path;
  // Basic authentication takes the key as the user name with an empty password, hence the colon at
  // the end.
  r.headers = {{"Authorization", "Basic " + base64Encode(key + ":")}};
  r.timeoutSeconds = 10;
  return r;
}

void StripePoller::hold(const FeedAnswer& answer) {
  // An answer that asks for no wait leaves an earlier hold in place; it runs out by time in
  // refresh.
  if (const auto until = feedHoldUntil(answer, context_.now())) holdUntil_ = until;
}

void StripePoller::refresh() {
  if (context_.queue == nullptr || context_.state == nullptr) return;
  if (context_.paused && context_.paused()) return;
  if (holdUntil_ && context_.now() < *holdUntil_) return;
  const auto key = context_.secret ? context_.secret("stripe-api-key") : std::nullopt;
  if (!key) return;
  fetchBalance(*key);
  fetchCharges(*key);
}

void StripePoller::fetchBalance(const std::string& key) {
  if (!context_.transport || context_.queue == nullptr || context_.state == nullptr) return;
  MainQueue* queue = context_.queue;
  context_.transport(request("/v1/balance", key), [this, alive = alive_, queue](FeedAnswer answer) {
    // This runs on the transport's thread, so it uses only the static parsers and the captured
    // queue; the members wait for the posted step.
    auto error = balanceError(answer);
    auto balance = error ? std::nullopt : parseBalance(answer.body);
    queue->post([this, alive, answer = std::move(answer), error = std::move(error), balance = std::move(balance)] {
      if (!*alive) return;
      // Comes before the error return because a failed answer can also ask for a wait.
      hold(answer);
      AppState& s = *context_.state;
      if (error) {
        // Signals only when the text differs, so repeated failures do not redraw. The last balance
        // stays as it was.
        if (s.stripeError != error) {
          s.stripeError = error;
          s.signalChange();
        }
        return;
      }
      if (!balance) return;
      s.stripeError.reset();
      s.stripeCurrency = balance->first;
      s.stripeBalance = balance->second;
      // A displayed balance of 0 takes the new figure at once. Any other value stays until
      // handleCharges updates it, which leaves room for the count-up.
      if (s.stripeDisplayBalance == 0) s.stripeDisplayBalance = balance->second;
      s.stripeLoaded = true;
      s.signalChange();
    });
  });
}

void StripePoller::fetchCharges(const std::string& key) {
  if (!context_.transport || context_.queue == nullptr || context_.state == nullptr) return;
  MainQueue* queue = context_.queue;
  context_.transport(request("/v1/charges?limit=3", key), [this, alive = alive_, queue](FeedAnswer answer) {
    // A failed charges request is dropped silently; error texts come from the balance request
    // alone.
    if (answer.status != 200 || answer.body.empty()) return;
    auto charges = parseCharges(answer.body);
    if (!charges) return;
    queue->post([this, alive, charges = std::move(*charges)] {
      if (*alive) handleCharges(charges);
    });
  });
}

// Empty payments mean a first load, which fills the state without sound or pill change. An account
// without charges stays in that case, so its first charge also arrives quietly.
void StripePoller::handleCharges(const std::vector<StripePayment>& charges) {
  AppState& s = *context_.state;
  if (s.stripePayments.empty()) {
    s.stripePayments = charges;
    lastChargeId_ = charges.empty() ? std::string() : charges.front().id;
    s.stripeDisplayBalance = s.stripeBalance;
    s.stripeLoaded = true;
    s.signalChange();
    return;
  }
  if (charges.empty() || charges.front().id == lastChargeId_) return;
  const StripePayment& fresh = charges.front();
  lastChargeId_ = fresh.id;
  AgentTask* pill = nullptr;
  for (AgentTask& t : s.tasks)
    if (t.id == PILL) {
      pill = &t;
      break;
    }
  if (pill == nullptr) return;
  const bool focused = s.focusId == PILL;
  s.stripePayments.insert(s.stripePayments.begin(), fresh);
  // Keeps as many payments as the request asks for.
  if (s.stripePayments.size() > 3) s.stripePayments.resize(3);
  pill->state = BotState::finished;
  // The amount is in hundredths here, so 1250 shows as 12.50 when there is no description.
  pill->steps = {fresh.description ? *fresh.description : fmt::format("{:.2f}", static_cast<double>(fresh.amount) / 100.0)};
  if (!focused) pill->pillBadge = PillBadge::finished;
  s.signalChange();
  if (context_.play) context_.play("finish");
  // stripeBalance is read when the step runs, so a balance answer that lands within the half
  // second is included.
  context_.queue->after(COUNT_UP_DELAY, [this, alive = alive_] {
    if (!*alive) return;
    context_.state->stripeDisplayBalance = context_.state->stripeBalance;
    context_.state->signalChange();
  });
  // The pill is looked up again by id because the task list may have changed within the minute,
  // which would leave the earlier pointer dangling. Only a pill that is still finished is cleared,
  // so a newer state is kept.
  context_.queue->after(PILL_RESET_DELAY, [this, alive = alive_] {
    if (!*alive) return;
    for (AgentTask& t : context_.state->tasks) {
      if (t.id != PILL) continue;
      if (t.state == BotState::finished) {
        t.state = BotState::idle;
        t.steps.clear();
        t.pillBadge.reset();
        context_.state->signalChange();
      }
      return;
    }
  });
}

}  // namespace pemma
