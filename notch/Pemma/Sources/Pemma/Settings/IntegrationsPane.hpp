#pragma once
// The integrations pane of Pemma's settings window: the keys of Resend,
// n8n, Vercel, GitHub, Stripe, Cal.com and Notion (stored together by one
// Save), the crypto pill's options and the focus timer's lengths (stored
// as they change), and the blocks other subsystems registered
// (IntegrationBlocks.hpp) in their slots.

#include <functional>
#include <memory>
#include <string>

#include <OlvaneKit/Settings/IntegrationSettings.hpp>

namespace pemma {

class IntegrationPickers;

class AppState;
class Defaults;

/// What the pane reaches outside itself (each may be empty).
struct IntegrationServices {
  IntegrationSave save;
  /// The crypto pill's settings changed (exchange, currency, or the coins
  /// on Return and on Save).
  std::function<void()> cryptoChanged;
  /// The focus timer runs (not idle, not paused): a length change makes it
  /// look at its phase again at once.
  std::function<bool()> rarurididaRunning;
  std::function<void()> rarurididaTick;
  /// The n8n workflow and Vercel project lists of the two pickers (none:
  /// the rows are left out).
  std::shared_ptr<IntegrationPickers> pickers;
};

struct IntegrationsPane {
  bool loaded = false;
  /// The fields as typed, and as last read from the keychain store (what
  /// Save compares them with: only a changed field is written).
  IntegrationForm form;
  IntegrationForm shown;
  /// The keychain store had its answer when the fields were read; until
  /// then each frame looks again, and fills the fields not typed in.
  bool keysLoaded = false;
  std::string statusMessage;
  bool saving = false;
};

/// The form filled again from the keychain store's copy (never waiting for
/// the keychain) and the focus timer's lengths put within their bounds
/// (each showing of the pane).
void loadIntegrationsPane(IntegrationsPane& pane, Defaults& defaults);

/// Save: the fields the user changed stored, then the registered blocks' own saves and
/// the crypto settings' change; the status line says how it went.
void saveIntegrationsPane(IntegrationsPane& pane, const IntegrationServices& services, Defaults& defaults,
                          AppState& state);

/// Draws the pane into the current window.
void drawIntegrationsPane(IntegrationsPane& pane, const IntegrationServices& services, Defaults& defaults,
                          AppState& state);

/// The program's services: the keeper of the secrets and the GitHub card's
/// data cleared when its token changes.
IntegrationServices programIntegrationServices(AppState& state);

}  // namespace pemma
