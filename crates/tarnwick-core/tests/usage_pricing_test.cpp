/*
 * Checks how model prices are read, merged and applied, first on JSON texts and then through the
 * whole load. The plain tests cover the mapping from a model name to its OpenRouter id, the
 * lenient reader of the OpenRouter list, the strict reader of the user's own prices, and the
 * lookup and cost rule that joins the two tables. The fixture tests run load_prices with a real
 * curl against a local HTTPS server. They steer it through environment variables and files in a
 * temporary folder, so the server must be up and its port known before a URL is set.
 */
#include <tarnwick_core/usage/pricing.hpp>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <platform/lang.hpp>
#include <platform/process.hpp>

#include "usage_fixture.hpp"

namespace {

using namespace tarnwick_core::usage;
using namespace tarnwick_core::usage::pricing;
using namespace tarnwick_core::test::usage;
namespace fs = std::filesystem;

TEST(UsagePricing, OpenRouterIds) {
  // The bracketed suffix goes first, then an eight-digit date, and then a pair of version numbers
  // is joined by a dot: "claude-haiku-4-5-20251001[1m]" becomes "claude-haiku-4-5", then
  // "claude-haiku-4.5". A shorter tail such as "2024" is not taken for a date and stays. The
  // family prefix needs its hyphen and its lower case, so "claude" and "Claude-3-5" have no id
  // while the bare "gpt-" has one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"claude-haiku-4-5-20251001", "anthropic/claude-haiku-4.5"},
      {"claude-opus-4-1[1m]", "anthropic/claude-opus-4.1"},
      {"claude-haiku-4-5-20251001[1m]", "anthropic/claude-haiku-4.5"},
      {"claude-3-5-haiku", "anthropic/claude-3.5-haiku"},
      {"claude-sonnet-4", "anthropic/claude-sonnet-4"},
      {"claude-3-5-sonnet-2024", "anthropic/claude-3.5-sonnet-2024"},
      {"claude-instant", "anthropic/claude-instant"},
      {"claude", std::nullopt},
      {"gpt-", "openai/gpt-"},
      {"gpt-5-codex", "openai/gpt-5-codex"},
      {"o3", std::nullopt},
      {"gemini-2.5-pro", std::nullopt},
      {"Claude-3-5", std::nullopt},
  };
  for (const auto& [model, id] : cases) EXPECT_EQ(openrouter_id(model), id) << model;
}

TEST(UsagePricing, ModelListSkipsBrokenElementsOnly) {
  // Ten elements go in and four ids come out. The ":free" variant, the "~" alias, the numeric id,
  // the element with no pricing and the bare string are dropped without failing the list, and the
  // two "a/dup" elements share one entry.
  auto table = Prices::from_openrouter_json(R"({"data":[
    {"id":"a/x","pricing":{"prompt":" 0.000003 ","completion":0.000015,"input_cache_read":null,"input_cache_write":true}},
    {"id":"a/neg","pricing":{"prompt":"-1","completion":"0.000002"}},
    {"id":"openai/gpt-5:free","pricing":{}},
    {"id":"~a/latest","pricing":{}},
    {"id":5,"pricing":{}},
    {"id":"a/nopricing"},
    "not an object",
    {"id":"a/dup","pricing":{"prompt":"1"}},
    {"id":"a/dup","pricing":{"prompt":"2"}},
    {"id":"a/words","pricing":{"prompt":"abc","completion":"1e-6"}}
  ],"extra":1})");
  ASSERT_TRUE(table) << table.error().text();
  const auto& m = table->openrouter;
  EXPECT_EQ(m.size(), 4u);
  // The list gives dollars per token, as text or as a number, and the table holds dollars per
  // million: 0.000003 times 1,000,000 is 3.0. Blanks around the text are ignored.
  EXPECT_DOUBLE_EQ(*m.at("a/x").input, 3.0);
  EXPECT_DOUBLE_EQ(*m.at("a/x").output, 15.0);
  // Null and a value of the wrong type both leave that one price empty, and the rest of the model
  // is kept.
  EXPECT_FALSE(m.at("a/x").cache_read);
  EXPECT_FALSE(m.at("a/x").cache_write);
  // A negative price counts as unknown here, and the output price beside it survives.
  EXPECT_FALSE(m.at("a/neg").input);
  EXPECT_DOUBLE_EQ(*m.at("a/neg").output, 2.0);
  // The later of two elements with the same id wins: 2 per token is 2,000,000 per million, where
  // the first would have given 1,000,000.
  EXPECT_DOUBLE_EQ(*m.at("a/dup").input, 2'000'000.0);
  EXPECT_FALSE(m.at("a/words").input);
  EXPECT_DOUBLE_EQ(*m.at("a/words").output, 1.0);
  EXPECT_TRUE(table->user.empty());

  // An empty list is a valid answer, unlike a missing `data` or one that is not a list.
  EXPECT_TRUE(Prices::from_openrouter_json(R"({"data":[]})"));
  // Error texts follow the current language, so it is pinned to English for as long as this guard
  // lives.
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  for (const char* text : {R"({"models":[]})", R"({"data":{}})", "[1]", "5"}) {
    auto r = Prices::from_openrouter_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "the OpenRouter response has no `data` list") << text;
  }
  // The list itself is complete here, so only the stray text after it can fail, and it does so as
  // a syntax error with a position.
  auto bad = Prices::from_openrouter_json(R"({"data":[]} x)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, PricingError::Kind::InvalidJson);
  EXPECT_EQ(bad.error().text().rfind("invalid JSON: ", 0), 0u);
  EXPECT_NE(bad.error().text().find("line 1 column"), std::string::npos) << bad.error().text();
}

TEST(UsagePricing, UserPricesAreStrict) {
  // User prices are already per million tokens and are taken as written: 5.5 stays 5.5, with no
  // scaling as in the OpenRouter list.
  auto ok = user_prices_from_json(R"({"claude-haiku-4-5-20251001":{"input":1,"output":5.5,"cache_read":null},"m":{"input":0},"m":{"output":0}})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_DOUBLE_EQ(*ok->at("claude-haiku-4-5-20251001").output, 5.5);
  EXPECT_FALSE(ok->at("claude-haiku-4-5-20251001").cache_read);
  EXPECT_FALSE(ok->at("m").input);  // the later member wins
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  // One negative price refuses the whole user file and names the model, while the OpenRouter
  // reader only drops that price.
  auto neg = user_prices_from_json(R"({"opus":{"input":-0.5}})");
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().text(), "negative price in `opus`");
  // A misspelt field, a repeated field, a price given as text, a model that is not an object and
  // trailing text are each refused. Only the telling part of each message is compared.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"m":{"inputs":1}})", "unknown field `inputs`, expected one of `input`, `cache_write`, `cache_read`, `output`"},
      {R"({"m":{"input":1,"input":2}})", "duplicate field `input`"},
      {R"({"m":{"input":"1"}})", "invalid type"},
      {R"({"m":5})", "struct ModelPrice"},
      {R"({"m":{}} x)", "trailing characters"},
  };
  for (auto [text, part] : bad) {
    auto r = user_prices_from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, PricingError::Kind::InvalidJson) << text;
    EXPECT_NE(r.error().text().find(part), std::string::npos) << r.error().text();
  }
}

TEST(UsagePricing, LookupAndCostRule) {
  Prices table;
  // The four values are input, cache_write, cache_read and output. The cache_read price is left
  // unknown on purpose for the cost checks below.
  table.openrouter["anthropic/claude-haiku-4.5"] = ModelPrice{1.0, 1.25, std::nullopt, 5.0};
  // A price of zero means free, which is not the same as an empty price, which means unknown.
  table.user["claude-haiku-4-5-20251001"] = ModelPrice{0.0, 0.0, 0.0, 0.0};
  table.user["o3"] = ModelPrice{2.0, std::nullopt, std::nullopt, 8.0};
  // The exact name is in the user table, so that entry wins although the name also maps to the
  // listed "anthropic/claude-haiku-4.5".
  auto user = lookup_with_origin(table, "claude-haiku-4-5-20251001");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->second, PriceOrigin::User);
  // Without its date the name no longer matches the user's entry, so the lookup goes on to the
  // OpenRouter id.
  auto open = lookup_with_origin(table, "claude-haiku-4-5");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->second, PriceOrigin::OpenRouter);
  // "o3" has no OpenRouter id, so only the user table can price it.
  EXPECT_EQ(lookup_with_origin(table, "o3")->second, PriceOrigin::User);
  EXPECT_FALSE(lookup_with_origin(table, "gemini"));

  event::Tokens plain{1'000'000, 0, 0, 2'000'000};
  // One million input tokens at 1.0 plus two million output tokens at 5.0 make 11.0. The unknown
  // cache_read price does no harm while no such tokens were used.
  EXPECT_DOUBLE_EQ(*model_cost(&table, "claude-haiku-4-5", plain), 11.0);
  event::Tokens with_read = plain;
  with_read.cache_read = 1;
  // A single token of a kind with no price makes the whole cost unknown instead of too low.
  EXPECT_FALSE(model_cost(&table, "claude-haiku-4-5", with_read));
  EXPECT_DOUBLE_EQ(*model_cost(&table, "claude-haiku-4-5-20251001", with_read), 0.0);
  EXPECT_FALSE(model_cost(nullptr, "claude-haiku-4-5", plain));
  // The new user entry replaces the old one for "o3" (2.0 becomes 3.0), and the OpenRouter half is
  // carried over.
  auto merged = Prices::with_user_prices(table, PriceMap{{"o3", ModelPrice{3.0, {}, {}, {}}}});
  EXPECT_DOUBLE_EQ(*merged.user.at("o3").input, 3.0);
  EXPECT_EQ(merged.openrouter.size(), 1u);
}

/// The price job against a real curl and a local HTTPS server.
class UsagePriceJob : public ::testing::Test {
 protected:
  // Must stay the first member, because the paths below are built from it and members are
  // initialised in the order of their declaration.
  UsageDir dir;
  // Stays -1 until the server has started, which is how TearDown knows whether there is one to
  // stop.
  pid_t server = -1;
  int port = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  fs::path cache_dir = dir.path / "cache/tarnwick";
  fs::path list_cache = cache_dir / "precios-openrouter.json";
  fs::path user_file = dir.path / "state/precios.json";

  // The old value is copied before the variable is replaced, since the pointer from getenv may not
  // outlive the change. An empty optional records that the variable was not set at all.
  void set(const char* name, const std::string& value) {
    const char* old = ::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  void SetUp() override {
    fs::path cert = dir.path / "cert.pem", key = dir.path / "key.pem";
    platform::process::Command gen;
    gen.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                cert.string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    gen.timeout = std::chrono::seconds(120);
    auto made = platform::process::run(gen);
    ASSERT_TRUE(made && made->ok()) << (made ? made->err : made.error().text());
    platform::process::Command py;
    py.argv = {"python3", std::string(TW_TEST_DATA) + "/usage/https_server.py", cert.string(), key.string()};
    auto child = platform::process::spawn_piped(py, false, true, false);
    ASSERT_TRUE(child);
    // Kept before the port is checked, because TearDown also runs after a failed SetUp and must be
    // able to stop the child.
    server = child->pid;
    // The server prints its port on its first line. Reading up to the line feed makes SetUp wait
    // until that line has come, or until the pipe closes.
    std::string line;
    char c;
    while (::read(child->out, &c, 1) == 1 && c != '\n') line += c;
    ::close(child->out);
    // A server that died without printing leaves an empty line, which atoi turns into 0, and the
    // next check fails.
    port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;
    set("CURL_CA_BUNDLE", cert.string());
    set("XDG_CACHE_HOME", (dir.path / "cache").string());
    url("/api/v1/models");
  }
  void TearDown() override {
    if (server > 0) {
      platform::process::kill_group(server);
      ::waitpid(server, nullptr, 0);
    }
    // Restored newest first, because one variable may have been set several times. With
    // TARNWICK_PRICES_URL changed twice, the value from before the test is the oldest record and
    // has to be written last.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }
  void url(const std::string& path) { set("TARNWICK_PRICES_URL", fmt::format("https://127.0.0.1:{}{}", port, path)); }
  std::string address(const std::string& path) const { return fmt::format("https://127.0.0.1:{}{}", port, path); }
};

TEST_F(UsagePriceJob, FetchesCachesAndAppliesTheUserFile) {
  put(user_file, R"({"claude-sonnet-4-5-20250929":{"input":1,"output":2,"cache_write":3,"cache_read":4}})");
  auto prices = load_prices(user_file);
  ASSERT_TRUE(prices) << prices.error();
  EXPECT_DOUBLE_EQ(*prices->openrouter.at("anthropic/claude-sonnet-4.5").input, 3.0);
  EXPECT_DOUBLE_EQ(*prices->openrouter.at("anthropic/claude-sonnet-4.5").cache_write, 3.75);
  EXPECT_EQ(prices->openrouter.count("openai/gpt-5:free"), 0u);
  EXPECT_EQ(prices->user.size(), 1u);
  ASSERT_TRUE(fs::exists(list_cache));
  // A fresh cache is used without the network.
  url("/error");
  EXPECT_TRUE(load_prices(user_file));
  // 23 h 59 min old: still fresh; 24 h old: fetched again (and failing here).
  auto mtime = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(fs::last_write_time(list_cache)));
  // The time is passed in, so no waiting is needed. The URL still points at a failing page, so
  // success can only come from the cache, and an age of exactly 24 hours already counts as too
  // old.
  EXPECT_TRUE(load_prices(user_file, mtime + std::chrono::hours(23) + std::chrono::minutes(59)));
  EXPECT_FALSE(load_prices(user_file, mtime + std::chrono::hours(24)));
}

TEST_F(UsagePriceJob, FailuresWordedForTheWindow) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  url("/error");
  auto http = load_prices(user_file);
  ASSERT_FALSE(http);
  // Exit status 22 is curl's own code for an HTTP error answer.
  EXPECT_EQ(http.error().rfind("curl " + address("/error") + " failed (exit status: 22): curl: (22)", 0), 0u) << http.error();
  url("/notjson");
  auto notjson = load_prices(user_file);
  ASSERT_FALSE(notjson);
  EXPECT_EQ(notjson.error().rfind("The response from " + address("/notjson") + " is not valid: invalid JSON: ", 0), 0u)
      << notjson.error();
  // An answer that does not parse must not reach the cache, or it would be taken as the fresh list
  // on the next load.
  EXPECT_FALSE(fs::exists(list_cache));
  url("/latin1");
  EXPECT_EQ(load_prices(user_file).error(), address("/latin1") + " is not UTF-8 text");
  url("/nolist");
  EXPECT_EQ(load_prices(user_file).error(),
            "The response from " + address("/nolist") + " is not valid: the OpenRouter response has no `data` list");

  // With no list, the user's prices are not applied either.
  put(user_file, R"({"m":{"input":1}})");
  EXPECT_FALSE(load_prices(user_file));

  url("/api/v1/models");
  put(user_file, R"({"m":{"input":-0.5}})");
  EXPECT_EQ(load_prices(user_file).error(), user_file.string() + " is not valid: negative price in `m`");
  put(user_file, "{broken");
  EXPECT_EQ(load_prices(user_file).error().rfind(user_file.string() + " is not valid: invalid JSON: ", 0), 0u);

  // A fresh cache that does not read is not fetched again.
  put(list_cache, "not json");
  // With the user file gone and the URL working again, the cache is the only thing left that can
  // fail, so this failure shows that it was read and no fetch replaced it.
  fs::remove(user_file);
  auto broken = load_prices(user_file);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind("The cache " + list_cache.string() + " is not valid: invalid JSON: ", 0), 0u);

  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  // The load is run again because its error is finished text, worded in the language that was set
  // when it failed.
  EXPECT_EQ(load_prices(user_file).error().rfind("La caché " + list_cache.string() + " no es válida: JSON inválido: ", 0), 0u);
}

TEST_F(UsagePriceJob, MissingCurlAndUnwritableCache) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  // A file where the cache folder goes cannot even be looked at.
  fs::remove_all(cache_dir);
  put(cache_dir, "blocker");
  EXPECT_EQ(load_prices(user_file).error(), "Could not read " + list_cache.string() + ": Not a directory");
  // A link in its place is not written through.
  fs::remove(cache_dir);
  fs::create_directories(dir.path / "elsewhere");
  fs::create_directory_symlink(dir.path / "elsewhere", cache_dir);
  // The list arrives, but a cache that cannot be written still fails the load, and the link's
  // target stays empty.
  auto blocked = load_prices(user_file);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Could not write the cache " + list_cache.string() + ": ", 0), 0u) << blocked.error();
  EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
  // The folder must be free again, so that the load gets as far as starting curl.
  fs::remove(cache_dir);
  set("PATH", (dir.path / "empty-bin").string());
  EXPECT_EQ(load_prices(user_file).error(), "Could not run curl: No such file or directory");
}

}  // namespace
