#pragma once
// The WhatsApp card of the island's overview: the header with the unread
// count of the chats shown, then the link's state with a way to the
// settings while not connected, or the chats newest first (initials, name,
// age, one-line preview, the unread badge up to "99+"). A click on a chat
// opens it in the card: its last ten messages as bubbles, newest at the
// bottom, and a reply field (Return sends, Shift+Return adds a line,
// Escape and the back arrow go back to the list); a bubble's text is
// selected with the mouse and Ctrl+C copies it. A right click offers
// "Ignore this chat".

#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>
#include <Pemma/Screens/TextSelection.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pemma {

class CardRegistry;
struct CardFrame;
class WhatsAppController;

/// What the card keeps between frames.
struct WhatsAppCardState {
  std::optional<std::string> openChat;  ///< shown in place of the list
  std::string draft;                    ///< the reply being typed
  bool focusField = false;              ///< the reply field takes the keyboard next frame
  std::optional<std::string> newest;    ///< the newest bubble's id when last drawn
  TextSelection selection;              ///< the part of a bubble's text selected (its owner: the message id)
  /// A scroll to a new message under way: when it began and from where.
  std::optional<std::pair<double, float>> scrolling;
  int lastFrame = -10;
  float listScroll = 0;  ///< how far the chats' list is scrolled, in points
  /// The chats shown, newest first, and their unread sum: sorted again
  /// only when the inbox or the filters change.
  struct Shown {
    std::uint64_t revision = 0;
    WAFilters filters;
    std::vector<std::string> ids;
    std::int64_t unread = 0;
  } shown;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  ///< for a send's answer
};

void drawWhatsAppCard(CardFrame& frame, WhatsAppController& wa, WhatsAppCardState& view);
/// One open chat (the card shows it while the link is not off).
void drawWhatsAppConversation(CardFrame& frame, WhatsAppController& wa, const WAConversation& chat,
                              WhatsAppCardState& view);
/// The card on route whatsapp, over the program's controller when it has
/// been made (else the link shows as off).
void addWhatsAppCards(CardRegistry& cards);

}  // namespace pemma
