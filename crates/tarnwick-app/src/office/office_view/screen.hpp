#pragma once
// The office screen drawn with the toolkit: the top bar and the status
// strip, the building (baked floor bands, live desk layers, plaques, name
// labels, people, furniture in front, bubbles) or a world backdrop, and the
// card of sessions waiting for the user. Returns at most one action a frame
// and asks for frames only while something moves.

#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_app/office/office_view/office_view.hpp>
#include <tarnwick_app/office/office_view/snapshot.hpp>
#include <tarnwick_app/shell/theme.hpp>

struct GLFWwindow;

namespace tarnwick::office_view {

/// How office pictures become textures: nearest-neighbour sampled, clamped,
/// no mipmaps. Without `upload` nothing is uploaded (headless frames).
struct TextureBackend {
  ImTextureID (*upload)(int width, int height, const unsigned char* straight_rgba) = nullptr;
  void (*release)(ImTextureID texture) = nullptr;
};
void set_texture_backend(TextureBackend backend);
/// Uploads a premultiplied sprite (made straight for the toolkit).
ImTextureID upload(const Sprite& sprite);
void release(ImTextureID texture);

/// The layer and sheet textures of the office screen, kept for its life.
struct Textures {
  std::map<std::pair<const Sprite*, bool>, ImTextureID> layers;  ///< by sprite identity and dimming
  std::map<snapshot::SheetKey, ImTextureID> sheets;                ///< 480 x 24: the 30 poses side by side
  std::size_t uploads = 0;                                         ///< textures made so far
  Textures() = default;
  Textures(Textures&&) noexcept;
  Textures& operator=(Textures&&) noexcept;
  ~Textures();
};

/// One baked floor band on the screen.
struct BandTexture {
  std::uint16_t first_row = 0, rows = 0;
  ImTextureID texture = nullptr;
};

/// What the office screen keeps between frames (held by the Workspace).
struct OfficeScene {
  std::optional<std::vector<std::uint64_t>> plan_key;
  std::uint16_t columns = 0;
  std::optional<FloorPlan> plan;
  std::vector<BandTexture> bands;
  std::size_t bakes = 0;  ///< how often bands were baked (plan changes that changed the plan)
  tarnwick_core::office_walk::Walkers walkers;
  Textures textures;
  OfficeScene() = default;
  OfficeScene(OfficeScene&&) noexcept;
  OfficeScene& operator=(OfficeScene&&) noexcept;
  ~OfficeScene();
  void drop_bands();
};

/// The drawing target of one frame: the painter and the screen point of
/// plan pixel (0, 0); one plan pixel is 2 x 2 points.
struct Frame {
  ImDrawList* draw = nullptr;
  ImVec2 origin;
  /// Paints a layer as its (cached) texture at scale 2.
  void paint(Textures& textures, const Layer& layer) const;
};

/// Every (room, desk, desk place) of the rooms, paired with the plan.
struct Slot {
  std::size_t room = 0, desk = 0;
  DeskPlace place;
};
std::vector<Slot> slots(const std::vector<Room>& rooms, const FloorPlan& plan);

/// The hover text of a desk or person: the sidebar's session tooltip.
std::string tooltip(const OfficeView& view, const Desk& desk);

/// A room button: how many sessions it acts on, which, and where.
struct RoomButton {
  std::uint64_t count = 0;
  bool resume = false;
  ImVec2 min, max;
};
/// Zero, one or two buttons left of the anchor, left to right.
std::vector<RoomButton> room_buttons(const std::vector<Desk>& desks, ImVec2 anchor);

/// `text` on one line cut to `width` points with "…".
std::string truncated(const std::string& text, ImFont* font, float width);

/// The top bar: "Office", the world picker and "Back to terminal".
std::optional<OfficeAction> top_bar(World world, GLFWwindow* window = nullptr);
/// The strip of counts by status mark and the panels toggle.
std::optional<OfficeAction> strip(bool office_only, const std::array<std::uint64_t, 8>& counts);

/// The whole screen for one frame. `window` (may be null) gets the top bar's
/// title-bar behaviour.
std::optional<OfficeAction> show(const OfficeView& view, OfficeScene& scene, GLFWwindow* window);

/// The office building in the scene's scroll area: (action, repaint delay).
std::pair<std::optional<OfficeAction>, std::optional<double>> building(const OfficeView& view,
                                                                       const std::vector<Room>& rooms,
                                                                       OfficeScene& scene, double time);

/// Plans (and bakes) again when the rooms' sizes or the columns changed.
void sync_plan(OfficeScene& scene, const std::vector<Room>& rooms, std::uint16_t columns);

/// What the Workspace keeps for the office: the screen's scene, the
/// snapshot for the notch and when its last picture was made.
struct OfficeState {
  OfficeScene scene;
  snapshot::OfficeSnapshot snapshot;
  double last_picture = -1e300;  ///< frame clock, seconds
};

/// The theme colours the office reads, under the office's names.
struct Palette {
  theme::Rgba bg2, surface, surface2, surface3, border, text, text2, text3, accent, green, red, amber;
  float panel_radius = 10;
  bool panel_shadow = false;
  bool grey_projects = false;
};
Palette palette();

}  // namespace tarnwick::office_view
