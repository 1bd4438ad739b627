// The integrations pane's Save without a window, over the real key keeper
// and a store of the test's own: the fields changed stored in order exactly
// as typed (an emptied one removes its item), fields not yet read from the
// keychain filled when it answers and never written, the GitHub token's change told
// only when it changed, the first refusal on the status line; and the focus
// timer's lengths kept within 1 to 60 minutes.

#include <OlvaneKit/Settings/IntegrationSettings.hpp>

#include <fstream>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

// Drives the integrations pane's save logic through a real KeyKeeper whose store and remove
// functions are lambdas that log each request in calls. A test fills a form, and the save compares
// it with the form the pane had shown; what differs goes through the keeper, and the results come
// back by way of the queue. The tests share the cache, the log and the set of refused accounts
// within one fixture, so an earlier save in a test is the starting point of the next. The last
// test stands apart and checks the focus timer's limits on a Defaults file in a temporary home.
struct IntegrationSettingsTest : ::testing::Test {
  MainQueue queue;
  KeychainStore cache;
  // The keeper's lambdas hold this while they touch calls and refused; the tests read calls
  // without it, which relies on the keeper having been drained first.
  std::mutex lock;
  std::vector<std::string> calls;
  std::set<std::string> refused;
  // Declared after the cache, the lock, the log and the queue because it refers to them all:
  // members are destroyed in reverse order, so the keeper goes before anything its lambdas use.
  KeyKeeper keeper{cache,
                   {.store = [this](const std::string& a, const std::string& v) -> std::expected<void, std::string> {
                      std::lock_guard g(lock);
                      calls.push_back(a + "=" + v);
                      // The attempt is logged before this check, so a refused write still appears
                      // in calls.
                      if (refused.contains(a)) return std::unexpected("refused " + a);
                      return {};
                    },
                    .remove = [this](const std::string& a) -> std::expected<void, std::string> {
                      std::lock_guard g(lock);
                      calls.push_back(a + " removed");
                      return {};
                    }},
                   queue};
  std::vector<bool> githubTold;
  IntegrationSave save{.saveKey = [this](const std::string& a, const std::string& v,
                                         KeyKeeper::Done done) { keeper.saveKey(a, v, std::move(done)); },
                       .githubChanged = [this](bool present) { githubTold.push_back(present); }};

  std::string saveAll(const IntegrationForm& form) {
    // The shown form is rebuilt from the cache, so a field counts as changed exactly where it
    // differs from the cached value; an empty field over a cached key is then a removal.
    return saveChanged(form, makeIntegrationForm(cache));
  }
  std::string saveChanged(const IntegrationForm& form, const IntegrationForm& shown) {
    // Stays empty if the save never reports, so a lost callback shows up as "no answer" and not as
    // an empty status.
    std::optional<std::string> status;
    saveIntegrations(form, shown, cache, save, [&](std::string s) { status = std::move(s); });
    // The keeper is drained before the queue is run, so that what it has posted by then is
    // delivered while status, captured by reference, is still alive.
    keeper.drain();
    queue.runReady();
    return status.value_or("no answer");
  }
};

TEST_F(IntegrationSettingsTest, SaveStoresTheNineFieldsInOrderAsTyped) {
  IntegrationForm form{" re_1 ", "me@example.org", "https://n8n.example/", "n8n-key", "vc", "ghp", "sk_test", "cal", "ntn"};
  EXPECT_EQ(saveAll(form), "Integrations saved.");
  EXPECT_EQ(calls, (std::vector<std::string>{"resend-api-key= re_1 ", "resend-from=me@example.org",
                                             "n8n-url=https://n8n.example/", "n8n-api-key=n8n-key", "vercel-token=vc",
                                             "github-token=ghp", "stripe-api-key=sk_test", "calcom-api-key=cal",
                                             "notion-api-key=ntn"}));
  EXPECT_EQ(cache.value("resend-api-key"), " re_1 ") << "no trimming";
  EXPECT_EQ(makeIntegrationForm(cache).n8nUrl, "https://n8n.example/");
  // Emptying the Vercel token removes its item; untouched empty fields stay untouched.
  calls.clear();
  form.vercelToken.clear();
  form.stripeKey.clear();
  // With the cached key gone, the rebuilt form shows an empty Stripe field as well, and empty
  // against empty is no change. Without this line the cleared field would be removed just as the
  // Vercel token is.
  cache.setValue("stripe-api-key", std::nullopt);
  saveAll(form);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "vercel-token removed"), calls.end());
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("stripe"); }), 0)
      << "an account never cached is left alone";
  EXPECT_EQ(cache.value("vercel-token"), std::nullopt);
}

TEST_F(IntegrationSettingsTest, AFieldTheKeychainHadNotAnsweredForIsNeitherWrittenNorRemoved) {
  // The form was filled before the keychain answered: every field empty.
  IntegrationForm shown = makeIntegrationForm(cache);
  // Copied before the load, so the Vercel token is the one field that differs from what was shown.
  IntegrationForm typed = shown;
  typed.vercelToken = "vc_new";
  // The keychain answers: the n8n address and key, GitHub, Stripe and Notion.
  const std::map<std::string, std::string> held{{"n8n-url", "https://n8n.example/"}, {"n8n-api-key", "n8n-key"},
                                                {"github-token", "ghp_old"},          {"stripe-api-key", "sk_live"},
                                                {"notion-api-key", "ntn_1"},           {"vercel-token", "vc_old"}};
  cache.load([&](const std::string& a) -> std::optional<std::string> {
    auto it = held.find(a);
    return it == held.end() ? std::nullopt : std::optional(it->second);
  });
  struct Case {
    const char* what;
    bool filled;  ///< the pane took the keychain's answer before Save
  };
  for (const Case c : {Case{"saved before the answer reached the pane", false}, Case{"after it", true}}) {
    calls.clear();
    // Fresh copies for each case, because filling updates both. The stored n8n key must land in
    // seen as well as in form: if only form had it, the save would take "n8n-key" against an empty
    // field for a change and write it back.
    IntegrationForm form = typed, seen = shown;
    if (c.filled) {
      fillLoadedKeys(form, seen, cache);
      EXPECT_EQ(form.n8nKey, "n8n-key") << c.what << ": a field not typed in shows the stored key";
      EXPECT_EQ(form.vercelToken, "vc_new") << c.what << ": the typed one stays as typed";
    }
    // Compared with what the pane had shown, not with the cache: in the unfilled case the form's
    // n8n key is empty while the cache holds "n8n-key", and a comparison with the cache would
    // remove it.
    EXPECT_EQ(saveChanged(form, seen), "Integrations saved.") << c.what;
    EXPECT_EQ(calls, std::vector<std::string>{"vercel-token=vc_new"}) << c.what << ": only what the user changed";
    for (const auto& [account, value] : held)
      if (account != "vercel-token") EXPECT_EQ(cache.value(account), value) << c.what << ": " << account;
    // The save left "vc_new" in the cache; putting the old token back gives the second case the
    // same start as the first.
    cache.setValue("vercel-token", "vc_old");
  }
  calls.clear();
  EXPECT_EQ(saveAll(makeIntegrationForm(cache)), "Integrations saved.");
  EXPECT_TRUE(calls.empty()) << "nothing changed: nothing written";
}

TEST_F(IntegrationSettingsTest, TheGitHubTokensChangeIsToldOnlyWhenItChanged) {
  // The steps build on each other: the cache keeps the token of the step before, so "the same
  // again" is only a repeat because "ghp_1" was saved just ahead of it. The flag told says whether
  // a token is present afterwards, true for a replacement and false for a removal.
  struct Step {
    const char* what;
    std::string typed;
    std::vector<bool> told;
  };
  const Step steps[] = {
      {"none to none", "", {}},
      {"a new token", "ghp_1", {true}},
      {"the same again", "ghp_1", {}},
      {"replaced", "ghp_2", {true}},
      {"removed", "", {false}},
  };
  for (const Step& s : steps) {
    githubTold.clear();
    IntegrationForm form;
    form.githubToken = s.typed;
    saveAll(form);
    EXPECT_EQ(githubTold, s.told) << s.what;
  }
}

TEST_F(IntegrationSettingsTest, ARefusalIsTheStatusAndTheOthersAreStillSaved) {
  // The n8n key is stored ahead of the Notion key, so the save has to carry on past the refusal,
  // and the later success must not replace the refusal as the status.
  refused = {"n8n-api-key"};
  IntegrationForm form;
  form.n8nKey = "k";
  form.notionKey = "n";
  EXPECT_EQ(saveAll(form), "\u274C Could not save the key: refused n8n-api-key");
  EXPECT_EQ(cache.value("notion-api-key"), "n");
  EXPECT_EQ(cache.value("n8n-api-key"), std::nullopt);
}

TEST(IntegrationSettings, TheFocusTimersLengthsStayWithinAnHour) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  struct Case {
    std::optional<std::int64_t> work, rest;
    std::optional<std::int64_t> storedWork, storedRest;  ///< none: not written
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {0, 5, 1, 5},
      {90, -3, 60, 1},
      {30, 60, 30, 60},
  };
  for (const Case& c : cases) {
    // Both keys are removed first, so that the case with no stored lengths does not see the
    // previous case's values.
    defaults.remove("rarurididaWorkMinutes");
    defaults.remove("rarurididaRestMinutes");
    if (c.work) defaults.setInteger("rarurididaWorkMinutes", *c.work);
    if (c.rest) defaults.setInteger("rarurididaRestMinutes", *c.rest);
    clampRaruridida(defaults);
    EXPECT_EQ(defaults.integerValue("rarurididaWorkMinutes"), c.storedWork);
    EXPECT_EQ(defaults.integerValue("rarurididaRestMinutes"), c.storedRest);
  }
  struct Slide {
    double position;
    std::int64_t minutes;
  };
  // Positions are rounded to the nearest minute and then held in range: 2.5 gives 3, while 0.2
  // rounds to 0 and is raised to 1, and 75 is lowered to 60.
  for (const Slide& s : {Slide{1.4, 1}, Slide{2.5, 3}, Slide{59.6, 60}, Slide{0.2, 1}, Slide{75, 60}})
    EXPECT_EQ(sliderMinutes(s.position), s.minutes) << s.position;
}

}  // namespace
}  // namespace pemma
