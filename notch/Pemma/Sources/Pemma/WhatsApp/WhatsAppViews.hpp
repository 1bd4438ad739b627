#pragma once
// The WhatsApp card of the island's overview: the header with the unread
// count of the chats shown, then the link's state with a way to the
// settings while not connected, or the chats newest first (initials, name,
// age, one-line preview, the unread badge up to "99+").

namespace pemma {

class CardRegistry;
struct CardFrame;
class WhatsAppController;

void drawWhatsAppCard(CardFrame& frame, const WhatsAppController& wa);
/// The card on route whatsapp, over the program's controller when it has
/// been made (else the link shows as off).
void addWhatsAppCards(CardRegistry& cards);

}  // namespace pemma
