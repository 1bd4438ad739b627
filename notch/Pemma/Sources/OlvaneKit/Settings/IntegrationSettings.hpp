#pragma once
// The integrations pane's rules without a window: its nine keychain fields
// and their accounts, one Save that stores the fields the user changed (an
// emptied field removes its item; a field never changed, or not yet read
// from the keychain, is left alone), whether the GitHub token changed, and
// the focus timer's lengths kept within 1 to 60 minutes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "SecretKeys.hpp"

namespace pemma {

class Defaults;
class KeychainStore;

/// The pane's fields, as typed (filled from the keychain store's copy).
struct IntegrationForm {
  std::string resendKey, resendFrom, n8nUrl, n8nKey, vercelToken, githubToken, stripeKey, calcomKey, notionKey;
};

struct IntegrationField {
  std::string IntegrationForm::* field;
  std::string_view account;
};
/// The nine fields in the order Save stores them.
const std::array<IntegrationField, 9>& integrationFields();

/// The form as the window opens: each field the cache's value, empty when
/// it has none.
IntegrationForm makeIntegrationForm(const KeychainStore& cache);

/// The keychain's answer came after the form was filled: each field the
/// user has not changed since (`typed` equals `shown`) takes the cache's
/// value, and `shown` becomes the cache's copy, so a field typed meanwhile
/// still counts as a change.
void fillLoadedKeys(IntegrationForm& typed, IntegrationForm& shown, const KeychainStore& cache);

/// Whether a saved GitHub token differs from the one held: none and none
/// are equal, none and a token differ.
bool githubTokenChanged(const std::optional<std::string>& held, const std::string& typed);

/// What Save reaches.
struct IntegrationSave {
  /// Stores or removes one account (the keeper's `saveKey`).
  std::function<void(const std::string& account, const std::string& value, KeyKeeper::Done done)> saveKey;
  /// The GitHub token changed and was stored: its data is stale (true: a
  /// token is there now, so fetch again; false: it was removed).
  std::function<void(bool present)> githubChanged;
};

/// The status line once every field was answered: "Integrations saved.",
/// or the first refusal's text.
inline constexpr std::string_view INTEGRATIONS_SAVED = "Integrations saved.";

/// Saves, exactly as typed and in order, the fields of `form` that differ
/// from `shown` (what the pane showed for them); `done` runs once, on the
/// main queue (at once when nothing changed), with the status line's text.
void saveIntegrations(const IntegrationForm& form, const IntegrationForm& shown, const KeychainStore& cache,
                      const IntegrationSave& save, std::function<void(std::string status)> done);

/// The focus timer's stored lengths clamped into 1 to 60 minutes, each
/// written back only when it changed.
void clampRaruridida(Defaults& defaults);
/// A minutes slider's position as stored: the nearest whole minute, halves
/// away from zero, within 1 to 60.
std::int64_t sliderMinutes(double position);

}  // namespace pemma
