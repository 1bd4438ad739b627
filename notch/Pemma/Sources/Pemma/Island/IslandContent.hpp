#pragma once
// The open island's body: the header on top and, below it, one layer per
// screen stacked in one place (in the screens' declaration order, a later one
// above an earlier one). Only the layer of the screen on show is visible and
// takes input; the others stay built with their own state. Switching screens
// fades and shrinks the outgoing layer first, then springs the incoming one
// in. Here are the layers' frames and motion; the drawing is in
// IslandDrawing.

#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Island/IslandPlacement.hpp>

#include <imgui.h>

#include <array>
#include <optional>
#include <vector>

#include <platform/window/motion.hpp>

namespace pemma {

inline constexpr std::size_t ISLAND_VIEW_COUNT = ISLAND_VIEW_NAMES.size();

/// How far the header moves aside for the corner arc beside the overview.
inline constexpr double CORNER_HEADER_INSET = 230;
/// The height of a screen layer that does not fill the stack.
inline constexpr double LAYER_HEIGHT = 98;
/// Where the screens' stack sits in the island: below the header's 40
/// points, 8 from the other edges (the screens' cards are laid out to it).
inline constexpr double STACK_TOP = 40;
inline constexpr double STACK_BOTTOM = 8;
inline constexpr double STACK_SIDE = 8;
/// An inactive layer's scale.
inline constexpr float LAYER_AWAY_SCALE = 0.97f;

/// The screen switch: the outgoing layers ease in over this long; the
/// incoming one springs in after the same delay.
inline constexpr double LAYER_FADE_SECONDS = 0.16;
inline constexpr float LAYER_SPRING_RESPONSE = 0.4f;
inline constexpr float LAYER_SPRING_DAMPING = 0.8f;
/// The header's fade on the confused screen.
inline constexpr double HEADER_FADE_SECONDS = 0.2;
/// The overview's growth while a mail is read.
inline constexpr float MAIL_SPRING_RESPONSE = 0.5f;
inline constexpr float MAIL_SPRING_DAMPING = 0.72f;

/// In a corner placement on the overview (the corner arc shows beside it).
bool cornerOverview(IslandPlacement placement, IslandView view);

/// 230 in a corner placement on the overview, else 0.
double headerInset(IslandPlacement placement, IslandView view);

/// The header's side paddings: the inset on the island's corner side.
struct HeaderPadding {
  double leading = 0;
  double trailing = 0;
  bool operator==(const HeaderPadding&) const = default;
};
HeaderPadding headerPadding(IslandPlacement placement, IslandView view);

/// The layer of `layer` is the screen on show.
inline bool layerActive(IslandView layer, IslandView current) { return layer == current; }

/// How one layer is framed in the stack.
struct LayerFrame {
  bool fills = false;            ///< takes all the height offered
  std::optional<double> height;  ///< the fixed height when it does not fill
  bool mayShrinkToZero = false;  ///< an inactive filling layer never pushes the stack taller
  bool alignTop = false;         ///< the content sits at the frame's top (else its centre)
  bool operator==(const LayerFrame&) const = default;
};
LayerFrame layerFrame(IslandView layer, IslandView current, IslandPlacement placement, double mailExtra);

/// The overview's extra height for the mail detail's height: what it has
/// beyond 160, none without a mail read.
double mailExtraFor(std::optional<double> detailHeight);

/// Whether the views being drawn belong to the screen on show. True outside
/// the content's layers (the compact grid, the corner views, the pills the
/// island draws itself); the small mascots and the ticker's shimmer hold
/// still while it is false.
bool islandViewActive();

/// Sets `islandViewActive` for the drawing inside its life (main thread).
class IslandViewActiveScope {
 public:
  explicit IslandViewActiveScope(bool active);
  ~IslandViewActiveScope();
  IslandViewActiveScope(const IslandViewActiveScope&) = delete;
  IslandViewActiveScope& operator=(const IslandViewActiveScope&) = delete;

 private:
  bool saved_;
};

/// One layer's motion: its show value runs from 0 (gone: transparent,
/// 0.97 scale) to 1 (shown), springing a little past 1 on arrival.
struct LayerMotion {
  bool shown = false;
  double since = 0;  ///< when the screen last changed
  float from = 0;    ///< the value then
  platform::window::motion::Tracked spring;  ///< the arrival, from the end of the delay
};

/// A fade of a fixed length with an ease-in-out curve, turning from where it is.
struct Fade {
  bool on = true;
  double since = 0;
  float from = 1;
};

/// A layer's picture as last drawn while it was shown: what its leaving fade
/// draws, so a screen that is not on show runs none of its code.
struct LayerPicture {
  struct Part {
    ImVec4 clip;
    ImTextureID texture = nullptr;
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
  };
  std::vector<Part> parts;
  ImVec2 centre;
};

/// The content's own state, made when the island opens on it.
struct IslandContent {
  double mailExtra = 0;
  double mailExtraTarget = 0;
  platform::window::motion::Tracked mailSpring;
  std::array<LayerMotion, ISLAND_VIEW_COUNT> layers{};
  std::optional<IslandView> view;  ///< the screen last seen; none before the first frame
  Fade header;
  std::array<LayerPicture, ISLAND_VIEW_COUNT> pictures{};
};

/// Follows the screen on show at `now`: the first call settles every
/// layer; a change starts the switch. Call it every frame before reading.
void followView(IslandContent& content, IslandView view, double now);

/// A layer's show value at `now` (advances its spring).
float layerValue(IslandContent& content, IslandView layer, double now);

/// What a show value looks like.
struct LayerLook {
  float opacity = 0;
  float scale = LAYER_AWAY_SCALE;
  bool operator==(const LayerLook&) const = default;
};
LayerLook layerLook(float value);

/// The header's opacity at `now`: 0 on the confused screen, else 1, fading
/// over 0.2 s when that changes.
float headerOpacity(IslandContent& content, double now);

/// "lumkin.islandResize": the overview's extra height springs to what the
/// mail detail's height gives.
void resizeForMail(IslandContent& content, std::optional<double> detailHeight, double now);
/// The extra height at `now` (advances its spring).
double mailExtraAt(IslandContent& content, double now);

/// True while a layer, the header or the mail height still moves at `now`
/// (read the layers at `now` first).
bool contentMoving(const IslandContent& content, double now);

/// Where a draw list stood before a layer was drawn into it.
struct DrawMark {
  int command = 0;
  int index = 0;
  int vertex = 0;
};
DrawMark markDrawList(const ImDrawList* dl);

/// Scales what was drawn since `mark` about `centre` and multiplies its opacity.
void transformSince(ImDrawList* dl, const DrawMark& mark, ImVec2 centre, const LayerLook& look);

/// A copy of what was drawn since `mark`, to be drawn again about `centre`.
LayerPicture pictureSince(const ImDrawList* dl, const DrawMark& mark, ImVec2 centre);

/// Draws `picture` again with `look`, inside the draw list's current clip.
void drawPicture(ImDrawList* dl, const LayerPicture& picture, const LayerLook& look);

/// A spring still away from `target` or still moving.
bool springMoving(const platform::window::motion::Tracked& s, double target);
/// Walks a spring to `now` in steps of at most 0.05 s, so it keeps its pace
/// however seldom the island draws, and returns its value.
float springTo(platform::window::motion::Tracked& s, float target, float response, float epsilon, float damping,
               double now);

/// The cubic ease-in (0.42, 0, 1, 1) and ease-in-out (0.42, 0, 0.58, 1) curves on 0..1.
float easeIn(float t);
float easeInOut(float t);

}  // namespace pemma
