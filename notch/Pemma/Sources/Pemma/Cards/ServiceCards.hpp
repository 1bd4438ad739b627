#pragma once
// The cards of the services the island reads through its feeds and demo
// mode: Vercel's deployments and their detail, Resend's e-mails, the n8n
// run's detail, Notion's pages and Stripe's balance with its payments.
// Each draws what AppState holds; their only actions open pages and the
// detail views.

#include <string>
#include <string_view>

struct ImDrawList;
struct ImVec2;

namespace pemma {

class CardRegistry;

void addServiceCards(CardRegistry& cards);

// Pieces the service cards share (the GitHub and Cal.com cards too).

/// The heading: a 7-point dot, the title (12 pt semibold) and the subtitle
/// (11 pt); returns where the subtitle ends.
float cardHeading(ImDrawList* dl, ImVec2 at, std::string_view dotColor, std::string_view title, std::string_view subtitle,
                  float right);
/// The back chevron in a square of `size` points; true when tapped (or
/// Escape pressed).
bool backChevron(ImDrawList* dl, ImVec2 at, const char* id, float size = 28);
/// A capsule badge ending at `right`: `label` in `color` on its 14 % tint.
void stateBadge(ImDrawList* dl, float right, float y, std::string_view label, std::string_view color);
/// Three small dots, the "more" sign.
void ellipsisSign(ImDrawList* dl, ImVec2 centre, std::string_view color);

}  // namespace pemma
