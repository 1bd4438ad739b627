#pragma once
// The integrations pane's place for other subsystems' blocks (mail,
// portfolio, WhatsApp, extra crypto rows…): a subsystem registers its block
// once at start-up, and the pane draws it in its slot, inside a group box
// with its own search anchor. The pane's own blocks (the services' keys,
// crypto, the focus timer, Save) stay the pane's.

#include <functional>
#include <string>
#include <vector>

namespace pemma {

class AppState;
class Defaults;

/// Where a block sits, top to bottom.
enum class IntegrationSlot {
  services,   ///< after the pane's service blocks (Resend … Notion), before Crypto
  crypto,     ///< extra rows inside the Crypto block, after its own
  portfolio,  ///< the portfolio block's place, after the focus timer
  whatsapp,   ///< the WhatsApp block's place, after the portfolio
  end,        ///< after WhatsApp, before the Save button
};

/// What a block draws with.
struct IntegrationContext {
  Defaults& defaults;
  AppState& state;
  /// The window's status line: a block's result goes here ("❌ …" for a failure).
  std::string& statusMessage;
};

struct IntegrationBlock {
  /// Unique search anchor, "integrations.<name>" (e.g. "integrations.mail");
  /// the settings search scrolls to it and makes its box glow.
  std::string anchor;
  IntegrationSlot slot = IntegrationSlot::end;
  /// Within a slot, lower first; equal orders keep registration order.
  int order = 0;
  /// Draws the block's lines into the current ImGui window (the pane draws
  /// the group box around it; in the crypto slot, rows inside Crypto's box).
  std::function<void(IntegrationContext&)> draw;
  /// Called by the pane's Save button after the pane's own keys (none: the
  /// block keeps its settings itself).
  std::function<void(IntegrationContext&)> save;
  /// Words the settings search finds the block by (its title, field labels).
  std::vector<std::string> searchWords;
};

/// Adds a block (main thread, at start-up); a second block with the same
/// anchor replaces the first.
void registerIntegrationBlock(IntegrationBlock block);
/// The registered blocks of `slot`, in drawing order.
std::vector<const IntegrationBlock*> integrationBlocks(IntegrationSlot slot);
/// Forgets every block (tests).
void clearIntegrationBlocks();

}  // namespace pemma
