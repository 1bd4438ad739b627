#pragma once
// The Mail pill's card on the overview: the inbox face (title, unread
// badge, search, filter chips, the newest messages) and the reading face of
// one message with its actions. It keeps only what the view needs (which
// message is open, whether the search field shows); everything else is the
// mail controller's, whose operations it calls and which does the work on
// its own worker.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <OlvaneKit/Mail/MailTriage.hpp>

namespace pemma {

class CardRegistry;
class MailController;
struct MailMessage;

/// The card's own state; a card coming into view starts afresh.
struct MailCardView {
  std::optional<std::string> openId;  ///< the message on the reading face
  bool searchOpen = false;
  bool focusSearch = false;  ///< the field takes the keyboard next frame
  float scroll = 0;          ///< the list's or the reading face's offset
  std::string previewFor;    ///< the message whose preview was asked for
};

/// What the card asks beyond the controller.
struct MailCardActions {
  /// Adds a sender to the VIP list of the sorting rules.
  std::function<void(const std::string& address)> addVIP;
  /// Posts "lumkin.islandResize" after the reading height changed.
  std::function<void()> resized;
  /// Seconds since the epoch (message ages, the last read).
  std::function<double()> now;
};

/// The reading height of the island: 280 while a message is read, none
/// otherwise. Tells the island (through `resized`) only on a change; true
/// when it did.
bool setMailReading(bool on, const std::function<void()>& resized);

/// The badge's text: the count up to 9999, then "9999+".
std::string mailUnreadBadge(std::int64_t count);
/// A filter chip's caption.
const char* mailFilterTitle(MailFilter filter);
/// The line of an empty list: what failed when the last list read failed.
std::string mailEmptyLine(bool hasResults, bool searching, bool loaded, const std::string& lastError);
/// Whether "Load more" shows under the list.
bool mailShowsLoadMore(const MailController& mail);
/// The detail's preview text by what the controller holds for the message.
std::string mailPreviewText(const MailController& mail, const std::string& id, bool& loading);

/// Draws the card in [a, b] (content from `left`). `appeared`: the card came
/// into view this frame.
void drawMailCard(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, MailCardView& view, MailController& mail,
                  const MailCardActions& actions, bool appeared);
/// The card went out of view: the island's reading height goes.
/// A small turning arc in a 12-point frame (the card's and the plan card's).
void mailSpinner(ImDrawList* dl, ImVec2 at);

void mailCardLeft(MailCardView& view, const MailCardActions& actions);

/// The program's Mail card, over `MailController::program()`.
void addMailCards(CardRegistry& cards);

}  // namespace pemma
