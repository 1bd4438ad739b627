// The GitHub, Stripe and Cal.com pollers over libcurl against a local
// server on 127.0.0.1 that answers in the services' own wire formats: what
// reaches the server (paths, queries, headers, bodies, where the key goes),
// what the answers publish, response headers reaching the back-off, and a
// server that holds its answer back stalling only its own feed.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/CalcomPoller.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ChatServer.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using nlohmann::json;
using pemma_test::ChatServer;
using pemma_test::HttpExchange;
using pemma_test::Reply;

constexpr const char* VARS[] = {"PEMMA_GITHUB_URL", "PEMMA_STRIPE_URL", "PEMMA_CALCOM_URL"};

// A whole answer with extra headers, as the services send them.
void sendWith(Reply& reply, int status, std::string_view body, std::vector<std::pair<std::string, std::string>> headers) {
  std::string head = fmt::format("HTTP/1.1 {} Status\r\nContent-Type: application/json; charset=utf-8\r\n", status);
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  reply.write(head);
  reply.write(body);
}

struct FeedHttpTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  ChatServer server;
  std::map<std::string, std::string> secrets{
      {"github-token", "ghp_wire"}, {"stripe-api-key", "sk_test_wire"}, {"calcom-api-key", "cal_live_wire"}};
  std::vector<std::string> logs;

  void SetUp() override {
    for (const char* v : VARS) ::setenv(v, server.origin().c_str(), 1);
  }
  void TearDown() override {
    // A poller may still have a request out; its answer is posted to this
    // test's queue, so the test ends after it.
    EXPECT_TRUE(waitForFeedRequests(std::chrono::seconds(60)));
    for (const char* v : VARS) ::unsetenv(v);
  }
  FeedContext context(const char* name) {
    FeedContext c;
    c.queue = &queue;
    c.state = &state;
    c.transport = feedHttpTransport(name);
    c.secret = [this](const std::string& a) -> std::optional<std::string> {
      auto it = secrets.find(a);
      return it == secrets.end() ? std::nullopt : std::optional(it->second);
    };
    c.log = [this](std::string_view file, std::string_view text) { logs.push_back(fmt::format("{}: {}", file, text)); };
    return c;
  }
  /// Runs the main queue until `done` holds (30 s at most).
  bool runUntil(const std::function<bool()>& done) {
    return server.waitFor([&] {
      queue.runReady();
      return done();
    });
  }
  std::vector<HttpExchange> requestsTo(const std::string& path) const {
    std::vector<HttpExchange> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // No key in an address, a body or a log line.
  void expectKeysOnlyInHeaders() const {
    for (const auto& r : server.requests())
      for (const auto& [account, key] : secrets) {
        EXPECT_EQ(r.target.find(key), std::string::npos) << r.target;
        EXPECT_EQ(r.body.find(key), std::string::npos);
      }
    for (const auto& line : logs)
      for (const auto& [account, key] : secrets) EXPECT_EQ(line.find(key), std::string::npos) << line;
  }
};

TEST_F(FeedHttpTest, CalcomBookingsArriveWithTheWindowAndVersionHeader) {
  ::setenv("TZ", "Europe/Berlin", 1);
  server.route("GET", "/v2/bookings", [](const HttpExchange&, Reply& reply) {
    const json page = {{"status", "success"},
                       {"data",
                        {{{"id", 8812}, {"uid", "bk_1"}, {"title", "Intro"}, {"status", "accepted"},
                          {"start", "2027-01-04T09:00:00.000Z"}, {"end", "2027-01-04T09:30:00.000Z"},
                          {"duration", 30}, {"eventTypeId", 7}, {"location", "https://cal.com/video/x"},
                          {"attendees", {{{"name", "Ana"}, {"email", "ana@example.com"}, {"timeZone", "Europe/Madrid"},
                                          {"language", "es"}, {"absent", false}}}},
                          {"bookingFieldsResponses", {{"name", "Ana"}}},
                          {"responses", {{"notes", {{"value", "Agenda attached"}}}}}},
                         {{"id", "8813"}, {"uid", "bk_2"}, {"title", "Review"}, {"status", "accepted"},
                          {"start", "2027-01-05T15:00:00Z"}, {"attendees", json::array()}}}},
                       {"pagination", {{"totalItems", 2}, {"hasNextPage", false}}}};
    reply.send(200, page.dump());
  });
  CalcomPoller poller(context("cal"));
  poller.poll();
  ASSERT_TRUE(runUntil([&] { return state.calcomLoaded; }));
  ::unsetenv("TZ");
  ASSERT_EQ(state.calcomBookings.size(), 2u);
  EXPECT_EQ(state.calcomBookings[0].attendeeNotes, "Agenda attached");
  EXPECT_EQ(state.calcomBookings[1].id, 8813);
  const auto sent = requestsTo("/v2/bookings");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_TRUE(sent[0].target.starts_with("/v2/bookings?status=upcoming&afterStart=")) << sent[0].target;
  EXPECT_NE(sent[0].target.find("&take=50"), std::string::npos);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer cal_live_wire");
  EXPECT_EQ(sent[0].headers.at("cal-api-version"), "2024-08-13");
  expectKeysOnlyInHeaders();
}

TEST_F(FeedHttpTest, CalcomRefusalsAndAnHtmlPage) {
  struct Case {
    int status;
    const char* type;
    const char* body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {401, "application/json", R"({"status":"error","timestamp":"2026-12-15T09:00:00.000Z","path":"/v2/bookings","error":{"code":"UnauthorizedException","message":"Invalid API Key"}})",
       "Invalid API key (401)"},
      {500, "application/json", R"({"status":"error","error":{"code":"InternalServerErrorException"}})", "API error 500"},
      {200, "text/html", "<!DOCTYPE html><html><body>Maintenance</body></html>", std::nullopt},
  };
  CalcomPoller poller(context("cal"));
  for (const Case& c : cases) {
    server.route("GET", "/v2/bookings", [c](const HttpExchange&, Reply& reply) { reply.send(c.status, c.body, c.type); });
    state.calcomError = "before";
    const std::size_t before = server.requests().size();
    poller.poll();
    ASSERT_TRUE(runUntil([&] { return server.requests().size() > before; }));
    if (c.error) {
      ASSERT_TRUE(runUntil([&] { return state.calcomError != "before"; }));
      EXPECT_EQ(state.calcomError, c.error);
    } else {
      // Nothing is published for a page that is not JSON: let a later poll show the queue drained.
      server.route("GET", "/v2/bookings", [](const HttpExchange&, Reply& reply) { reply.send(500, "{}"); });
      poller.poll();
      ASSERT_TRUE(runUntil([&] { return state.calcomError == "API error 500"; }));
      EXPECT_FALSE(state.calcomLoaded);
    }
  }
}

TEST_F(FeedHttpTest, GithubPostsTheQueryAndReadsTheRateLimitHeaders) {
  state.setActiveIntegrations({"integration_github"});
  std::atomic<int> calls{0};
  server.route("POST", "/graphql", [&](const HttpExchange&, Reply& reply) {
    if (calls++ == 0) {
      const json answer = {{"data",
                            {{"viewer",
                              {{"login", "ana"},
                               {"pullRequests",
                                {{"nodes",
                                  {{{"number", 3}, {"title", "Add feeds"}, {"url", "https://github.com/ana/app/pull/3"},
                                    {"isDraft", false}, {"reviewDecision", "REVIEW_REQUIRED"},
                                    {"repository", {{"nameWithOwner", "ana/app"}, {"url", "https://github.com/ana/app"}}},
                                    {"commits", {{"nodes", {{{"commit", {{"oid", "abc"}, {"statusCheckRollup", {{"state", "PENDING"}}}}}}}}}}}}}}},
                               {"repositories", {{"nodes", json::array()}}}}},
                             {"reviewRequested", {{"issueCount", 0}, {"nodes", json::array()}}}}},
                           {"errors", {{{"type", "NOT_FOUND"}, {"path", {"viewer", "x"}}, {"message", "gone"}}}}};
      sendWith(reply, 200, answer.dump(), {{"x-ratelimit-remaining", "4999"}});
    } else {
      sendWith(reply, 403, R"({"message":"API rate limit exceeded for user ID 1.","documentation_url":"https://docs.github.com/rest"})",
               {{"x-ratelimit-limit", "5000"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", "4102444800"}});
    }
  });
  GithubPoller poller(context("gh"));
  poller.refreshIfStale(60);
  ASSERT_TRUE(runUntil([&] { return state.githubPulse.has_value() && !poller.pulseInFlight(); }));
  EXPECT_EQ(state.githubPulse->myPRs.at(0).id, "ana/app#3");
  EXPECT_EQ(logs, (std::vector<std::string>{"github.log: pulse GraphQL errors: 1"}));
  EXPECT_EQ(poller.secondsToNextPulse().has_value(), true);
  EXPECT_NEAR(*poller.secondsToNextPulse(), 60, 1) << "a pending check";
  const auto sent = requestsTo("/graphql");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer ghp_wire");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(json::parse(sent[0].body), (json{{"query", GITHUB_PULSE_QUERY}}));

  poller.triggerPulseNow();
  ASSERT_TRUE(runUntil([&] { return logs.size() == 2 && !poller.pulseInFlight(); }));
  EXPECT_EQ(logs.back(), "github.log: pulse HTTP 403");
  EXPECT_NEAR(*poller.secondsToNextPulse(), 3600, 5) << "the reset is far off: an hour at most";
  expectKeysOnlyInHeaders();
}

TEST_F(FeedHttpTest, StripeBalanceAndChargesWithBasicAuthAndThePublishableKeyRefusal) {
  server.route("GET", "/v1/balance", [](const HttpExchange&, Reply& reply) {
    reply.send(200, R"({"object":"balance","livemode":false,
      "available":[{"amount":500,"currency":"usd","source_types":{"card":500}}],
      "connect_reserved":[{"amount":0,"currency":"usd"}],
      "pending":[{"amount":250,"currency":"usd","source_types":{"card":250}},{"amount":100,"currency":"eur"}]})");
  });
  server.route("GET", "/v1/charges", [](const HttpExchange&, Reply& reply) {
    reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":true,"data":[
      {"id":"ch_3Q","object":"charge","amount":1234,"amount_captured":1234,"amount_refunded":0,"currency":"usd",
       "created":1766880000,"description":null,"billing_details":{"address":null,"email":"ana@example.com","name":"Ana Ruiz","phone":null},
       "livemode":false,"paid":true,"refunded":false,"status":"succeeded"}]})");
  });
  StripePoller poller(context("pay"));
  poller.refresh();
  ASSERT_TRUE(runUntil([&] { return state.stripeBalance == 750 && !state.stripePayments.empty(); }));
  EXPECT_EQ(state.stripeCurrency, "usd");
  EXPECT_EQ(state.stripePayments.front().description, "Ana Ruiz");
  for (const auto& r : server.requests())
    EXPECT_EQ(r.headers.at("authorization"), "Basic " + base64Encode("sk_test_wire:")) << r.target;
  EXPECT_EQ(requestsTo("/v1/charges").at(0).target, "/v1/charges?limit=3");

  server.route("GET", "/v1/balance", [](const HttpExchange&, Reply& reply) {
    reply.send(403, R"({"error":{"message":"This API call cannot be made with a publishable API key.","type":"invalid_request_error"}})");
  });
  poller.refresh();
  ASSERT_TRUE(runUntil([&] { return state.stripeError.has_value(); }));
  EXPECT_EQ(*state.stripeError, "Use secret key (sk_live_… not pk_live_…)");
  EXPECT_EQ(state.stripeBalance, 750);
  expectKeysOnlyInHeaders();
}

TEST_F(FeedHttpTest, AServerThatHoldsItsAnswerStallsOnlyItsOwnFeed) {
  std::atomic<bool> release{false};
  server.route("GET", "/v2/bookings", [&](const HttpExchange&, Reply& reply) {
    server.waitFor([&] { return release.load(); });
    reply.send(500, R"({"status":"error"})");
  });
  server.route("GET", "/v1/balance", [](const HttpExchange&, Reply& reply) {
    reply.send(200, R"({"available":[{"amount":42,"currency":"eur"}],"pending":[]})");
  });
  server.route("GET", "/v1/charges", [](const HttpExchange&, Reply& reply) { reply.send(200, R"({"data":[]})"); });
  CalcomPoller calcom(context("cal"));
  StripePoller stripe(context("pay"));
  calcom.poll();
  ASSERT_TRUE(runUntil([&] { return !requestsTo("/v2/bookings").empty(); }));
  stripe.refresh();
  ASSERT_TRUE(runUntil([&] { return state.stripeBalance == 42; })) << "Stripe answers while Cal.com is silent";
  EXPECT_EQ(state.calcomError, std::nullopt);
  release = true;
  ASSERT_TRUE(runUntil([&] { return state.calcomError == "API error 500"; }));
}

TEST_F(FeedHttpTest, NoServerListeningGivesTheConnectionText) {
  ::setenv("PEMMA_CALCOM_URL", "http://127.0.0.1:1", 1);
  CalcomPoller poller(context("cal"));
  poller.poll();
  ASSERT_TRUE(runUntil([&] { return state.calcomError.has_value(); }));
  EXPECT_EQ(*state.calcomError, "Could not connect to the server.");
}

// A Stripe stand-in over TLS on 127.0.0.1 (Python's ssl), its certificate
// signed by a test authority: trusted through PEMMA_CA_FILE, refused without.
TEST_F(FeedHttpTest, StripeOverTlsIsTrustedOnlyThroughTheTestAuthority) {
  namespace proc = platform::process;
  const auto dir = home.path();
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    auto out = proc::run({.argv = args, .cwd = dir, .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  };
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
           "/CN=Pemma test authority"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
           "-days", "2", "-extfile", "san.ext"});
  std::ofstream(dir / "serve.py") << R"(import http.server, json, ssl, sys
class Stripe(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = json.dumps({"object": "balance", "livemode": False,
                           "available": [{"amount": 321, "currency": "eur"}], "pending": []}).encode()
        if not self.path.startswith("/v1/balance"):
            body = json.dumps({"object": "list", "data": []}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Stripe)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain("server.pem", "server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";
  auto child = proc::spawn_piped({.argv = {"python3", "serve.py"}, .cwd = dir}, false, true, false);
  ASSERT_TRUE(child.has_value());
  // The server's group goes when the test ends, however it ends.
  struct Stop {
    proc::Child& c;
    ~Stop() {
      ::kill(-c.pid, SIGTERM);
      ::waitpid(c.pid, nullptr, 0);
      ::close(c.out);
      ::unsetenv("PEMMA_CA_FILE");
    }
  } stop{*child};
  std::string port;
  char c = 0;
  while (::read(child->out, &c, 1) == 1 && c != '\n') port += c;
  ASSERT_FALSE(port.empty());
  ::setenv("PEMMA_STRIPE_URL", ("https://127.0.0.1:" + port).c_str(), 1);

  StripePoller refused(context("pay"));
  refused.refresh();
  ASSERT_TRUE(runUntil([&] { return state.stripeError.has_value(); }));
  EXPECT_EQ(*state.stripeError, "An SSL error has occurred and a secure connection to the server cannot be made.");
  EXPECT_EQ(state.stripeBalance, 0);

  ::setenv("PEMMA_CA_FILE", (dir / "ca.pem").c_str(), 1);
  StripePoller trusted(context("pay"));
  // The authority is read when the feed is built, not on its request
  // threads: taken away afterwards, it is still trusted.
  ::unsetenv("PEMMA_CA_FILE");
  trusted.refresh();
  ASSERT_TRUE(runUntil([&] { return state.stripeBalance == 321; }));
  EXPECT_EQ(state.stripeError, std::nullopt);
}

}  // namespace
}  // namespace pemma
