#pragma once
// Tarnwick's office in a tile of the island: the shared office folder, the
// feed that keeps the "wanted" marker fresh while the tile is on screen and
// loads "office.png" whenever its modification time changes, and the tile
// that shows the last picture (or the "Office" placeholder).

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <OlvaneKit/MainQueue.hpp>

namespace pemma {

/// The office folder Tarnwick shares: TARNWICK_PEMMA_OFFICE, read afresh at
/// every use; none without it.
struct TarnwickOffice {
  static std::optional<std::filesystem::path> folder();
};

/// One loaded picture.
struct OfficePicture {
  ImTextureID texture = nullptr;
  int width = 0, height = 0;
};

/// Keeps the marker fresh and the newest picture loaded while it runs.
class OfficeFeed {
 public:
  /// Decodes a PNG file's bytes and uploads it (nearest-neighbour); none
  /// when it does not decode.
  using Loader = std::function<std::optional<OfficePicture>(const std::vector<std::uint8_t>&)>;
  using Release = std::function<void(ImTextureID)>;
  static std::optional<OfficePicture> uploadPicture(const std::vector<std::uint8_t>& png);

  explicit OfficeFeed(MainQueue& queue = MainQueue::main(), Loader load = uploadPicture, Release release = {});
  ~OfficeFeed();
  OfficeFeed(const OfficeFeed&) = delete;
  OfficeFeed& operator=(const OfficeFeed&) = delete;

  /// One tick at once, then one every 0.2 s; nothing when running already
  /// or without an office folder.
  void start();
  /// Ends the ticks; the picture and the marker time stay.
  void stop();
  bool running() const { return timer_ != nullptr; }
  /// One pass: the marker (at most every 0.5 s), then "office.png" when its
  /// modification time differs from the shown one and it decodes.
  void tick();
  const std::optional<OfficePicture>& image() const { return image_; }
  /// The tile was drawn in this frame (it is on screen).
  void shown() { shownSinceTick_ = true; }

  /// The island's feed.
  static OfficeFeed& shared();

 private:
  void arm();
  MainQueue& queue_;
  Loader load_;
  Release release_;
  std::optional<OfficePicture> image_;
  std::shared_ptr<DelayedStep> timer_;
  std::optional<std::filesystem::file_time_type> shownStamp_;
  double touchedAt_ = -1e300;
  bool shownSinceTick_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// Sets the marker's modification time to `when`, creating it empty when missing.
void touchMarker(const std::filesystem::path& marker, std::filesystem::file_time_type when);

/// The tile in [a, b]: the picture filling it (its aspect kept, the overflow
/// cut, nearest-neighbour), else "Office"; corner radius 14 and a 1-point
/// edge. Starts the feed, which stops once the tile is no longer drawn.
void drawOfficePreview(ImDrawList* dl, ImVec2 a, ImVec2 b, OfficeFeed& feed);

/// The texture coordinates that make a `w` x `h` picture fill a box of
/// that aspect, centred, the overflow cut.
std::pair<ImVec2, ImVec2> fillUv(float w, float h, float boxW, float boxH);

}  // namespace pemma
