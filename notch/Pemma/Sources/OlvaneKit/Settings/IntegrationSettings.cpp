/*
 * Fills the integrations form from the keychain cache, works out which fields the user changed and
 * hands each of those to a save callback. Form, comparison and save all walk the one table in
 * integrationFields(), whose member pointers tie a form field to its account, so they cannot
 * disagree about which belongs to which. The caller keeps two forms, the typed one and the shown
 * one, and their difference decides what is saved. The focus timer's limits at the end are
 * separate and work on the defaults alone.
 */
#include "IntegrationSettings.hpp"

#include <vector>

#include <algorithm>
#include <cmath>
#include <memory>

#include "../Shared/Defaults.hpp"
#include "../Shared/KeychainStore.hpp"
#include "StoredSettings.hpp"

namespace pemma {

const std::array<IntegrationField, 9>& integrationFields() {
  static const std::array<IntegrationField, 9> fields{{
      {&IntegrationForm::resendKey, "resend-api-key"},
      {&IntegrationForm::resendFrom, "resend-from"},
      {&IntegrationForm::n8nUrl, "n8n-url"},
      {&IntegrationForm::n8nKey, "n8n-api-key"},
      {&IntegrationForm::vercelToken, "vercel-token"},
      {&IntegrationForm::githubToken, "github-token"},
      {&IntegrationForm::stripeKey, "stripe-api-key"},
      {&IntegrationForm::calcomKey, "calcom-api-key"},
      {&IntegrationForm::notionKey, "notion-api-key"},
  }};
  return fields;
}

IntegrationForm makeIntegrationForm(const KeychainStore& cache) {
  IntegrationForm form;
  for (const IntegrationField& f : integrationFields()) form.*f.field = cache.value(std::string(f.account)).value_or("");
  return form;
}

void fillLoadedKeys(IntegrationForm& typed, IntegrationForm& shown, const KeychainStore& cache) {
  for (const IntegrationField& f : integrationFields()) {
    std::string stored = cache.value(std::string(f.account)).value_or("");
    // Must run before `shown` is overwritten, as this comparison is what tells an untouched field
    // from an edited one. With shown empty, typed "abc" and stored "xyz", "abc" stays typed and
    // shown becomes "xyz".
    if (typed.*f.field == shown.*f.field) typed.*f.field = stored;
    shown.*f.field = std::move(stored);
  }
}

bool githubTokenChanged(const std::optional<std::string>& held, const std::string& typed) {
  // An empty field removes the token: it counts as none.
  const std::optional<std::string> now = typed.empty() ? std::nullopt : std::optional(typed);
  return held != now;
}

void saveIntegrations(const IntegrationForm& form, const IntegrationForm& shown, const KeychainStore& cache,
                      const IntegrationSave& save, std::function<void(std::string status)> done) {
  struct Round {
    int waiting = 0;
    std::string firstFailure;
    std::function<void(std::string)> done;
  };
  std::vector<const IntegrationField*> changed;
  for (const IntegrationField& f : integrationFields())
    if (form.*f.field != shown.*f.field) changed.push_back(&f);
  if (changed.empty()) {
    if (done) done(std::string(INTEGRATIONS_SAVED));
    return;
  }
  // Shared by the callbacks because answers can come after this function has returned. The count
  // is complete before the first saveKey, so an early answer cannot bring it to 0 too soon.
  auto round = std::make_shared<Round>();
  round->waiting = int(changed.size());
  round->done = std::move(done);
  // Compared before any save starts: a stored token reaches the cache, and the two would then look
  // equal.
  const bool githubChanged = githubTokenChanged(cache.value("github-token"), form.githubToken);
  const bool githubPresent = !form.githubToken.empty();
  for (const IntegrationField* f : changed) {
    const std::string account(f->account);
    save.saveKey(account, form.*f->field,
                 [round, account, githubChanged, githubPresent, hook = save.githubChanged](std::expected<void, std::string> r) {
      if (!r && round->firstFailure.empty()) round->firstFailure = r.error();
      if (r && account == "github-token" && githubChanged && hook) hook(githubPresent);
      if (--round->waiting == 0 && round->done)
        round->done(round->firstFailure.empty() ? std::string(INTEGRATIONS_SAVED) : round->firstFailure);
    });
  }
}

void clampRaruridida(Defaults& defaults) {
  for (const WholeSetting* s : {&setting::rarurididaWork, &setting::rarurididaRest}) {
    const std::int64_t stored = readSetting(defaults, *s);
    const std::int64_t clamped = std::clamp<std::int64_t>(stored, 1, 60);
    if (clamped != stored) writeSetting(defaults, *s, clamped);
  }
}

// 24.5 gives 25, while 0.2 rounds to 0 and is raised to 1.
std::int64_t sliderMinutes(double position) { return std::clamp<std::int64_t>(std::lround(position), 1, 60); }

}  // namespace pemma
