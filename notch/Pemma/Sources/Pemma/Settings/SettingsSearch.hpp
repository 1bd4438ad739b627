#pragma once
// Bringing one setting of the settings window into view: every group box
// carries an anchor id ("chat.subscriptions", "pills.main", ...); a caller
// names the anchor to reveal and gives a new token, and then the section's
// scroll view brings that box to the top while the box glows briefly in the
// hub's accent colour. A target that stays set is revealed again each time
// its section is shown anew.

#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Shared/Uuid.hpp>

namespace pemma {

class SettingsSearch {
 public:
  /// The process's one object, made on first use.
  static SettingsSearch& shared();

  std::optional<std::string> target;  ///< the anchor id to reveal
  Uuid token = Uuid::random();        ///< every new value asks for a reveal

  /// Names `anchor` and gives a new token.
  void reveal(std::string anchor) {
    target = std::move(anchor);
    token = Uuid::random();
  }

  /// The highlight's opacity of an anchor, 0 to 1 (for the drawing and tests).
  float glow(const std::string& anchor) const;

  // What the two view operations keep between frames (main thread only).
  struct Change {
    double at;          ///< when it starts (ImGui's clock)
    float to;           ///< the opacity it goes to
    double duration;    ///< of the animation
    bool easeOut;       ///< ease-out (rise) or ease-in (fade)
  };
  struct AnchorState {
    std::optional<Uuid> seenToken;
    int lastFrame = -2;
    float from = 0;          ///< opacity when the running change began
    std::optional<Change> running;
    std::vector<Change> pending;
    float opacity = 0;
    float offsetY = 0;       ///< the box's top within the scrolled content
    ImGuiID window = 0;
  };
  struct ScrollState {
    std::optional<Uuid> seenToken;
    int lastFrame = -2;
    std::optional<double> dueAt;
    std::optional<std::string> anchor;
    std::optional<double> animStart;
    float fromY = 0;
  };
  std::map<std::string, AnchorState> anchors;
  std::map<ImGuiID, ScrollState> scrollers;
};

/// Marks the item just drawn (a group box) as `anchor`: its place is kept for
/// the scroller, and it flashes when it is the target of a new token or is
/// shown anew while it is the target. The highlight (2 points wide, corner
/// radius `radius`, a soft shadow) takes no clicks. `width` (when above 0)
/// is the box's drawn width where it exceeds the item; the scroll brings
/// `above` points over the box into view too (its title).
void settingsAnchor(const char* anchor, float radius = 8, float width = 0, float above = 0);

/// Called inside the section's scroll child each frame: scrolls the target
/// box to the top 0.12 s after a new token (or a new showing), over 0.35 s.
void settingsSearchScroll();

}  // namespace pemma
