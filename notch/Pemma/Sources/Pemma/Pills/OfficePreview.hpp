#pragma once
// Tarnwick's office in a tile of the island: the shared office folder, the
// feed that keeps the "wanted" marker fresh while the tile is on screen and
// loads "office.png" whenever its modification time changes, and the tile
// that shows the last picture (or the "Office" placeholder).

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/channel.hpp>
#include <platform/worker.hpp>

namespace pemma {

/// The office folder Tarnwick shares: TARNWICK_PEMMA_OFFICE, read afresh at
/// every use; none without it.
struct TarnwickOffice {
  static std::optional<std::filesystem::path> folder();
};

/// Largest picture file the island reads: the office picture, a face, a mark.
inline constexpr std::size_t PICTURE_LIMIT = 8u << 20;

/// The bytes of a picture file, read as a worker thread does: its last name
/// never followed, never blocking (a named pipe or a device is refused, not
/// waited on), a regular file of at most PICTURE_LIMIT bytes only.
std::optional<std::vector<std::uint8_t>> readPictureFile(const std::filesystem::path& file);

/// Runs `work` on a worker thread ("pemma-pictures") and posts the closure
/// it returns to `queue`; `failed` is posted when no thread can start.
void pictureWorker(MainQueue& queue, std::function<std::function<void()>()> work, std::function<void()> failed);

/// One named thread that stays for the pictures read again and again:
/// started with the first job, woken for each one, ended and joined with its
/// owner. A new thread per picture costs its start, which on a busy machine
/// is longer than reading and decoding a small picture.
class PictureThread {
 public:
  explicit PictureThread(MainQueue& queue, std::string name);
  ~PictureThread();
  PictureThread(const PictureThread&) = delete;
  PictureThread& operator=(const PictureThread&) = delete;
  /// Runs `work` on the thread and posts the closure it returns to the
  /// queue; false (nothing runs) when the thread cannot start.
  bool run(std::function<std::function<void()>()> work);

 private:
  using Job = std::function<std::function<void()>()>;
  MainQueue& queue_;
  std::string name_;
  std::shared_ptr<platform::channel::Channel<Job>> jobs_ = platform::channel::make_channel<Job>();
  std::optional<platform::worker::Worker> thread_;
};

/// One loaded picture.
struct OfficePicture {
  ImTextureID texture = nullptr;
  int width = 0, height = 0;
};

/// Keeps the marker fresh and the newest picture loaded while it runs.
class OfficeFeed {
 public:
  /// Decodes a PNG file's bytes and uploads it (nearest-neighbour), into
  /// the shown picture's texture when that has the same size; none when it
  /// does not decode.
  using Loader = std::function<std::optional<OfficePicture>(const std::vector<std::uint8_t>&, const OfficePicture* shown)>;
  using Release = std::function<void(ImTextureID)>;
  static std::optional<OfficePicture> uploadPicture(const std::vector<std::uint8_t>& png, const OfficePicture* shown);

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
  /// One pass: the marker (at most every 0.5 s), then, unless a reading is
  /// under way, "office.png" read on a worker; its bytes are shown when they
  /// come back, if its modification time differs from the shown one and it
  /// decodes.
  void tick();
  /// A reading of "office.png" is under way.
  bool reading() const { return reading_; }
  const std::optional<OfficePicture>& image() const { return image_; }
  /// Seconds since the first picture arrived (none before).
  std::optional<double> pictureAge() const;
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
  double pictureSince_ = 0;
  bool shownSinceTick_ = false;
  bool reading_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  PictureThread reader_;  ///< last: joined before the rest goes
};

/// Sets the marker's modification time to `when`, creating it empty when
/// missing; a link there is neither followed nor waited on.
void touchMarker(const std::filesystem::path& marker, std::filesystem::file_time_type when);

/// The tile in [a, b]: the picture filling it (its aspect kept, the overflow
/// cut, nearest-neighbour; the first one fading in), else "Office"; corner
/// radius 14 and a 1-point edge. Starts the feed, which stops once the
/// tile is no longer drawn.
void drawOfficePreview(ImDrawList* dl, ImVec2 a, ImVec2 b, OfficeFeed& feed);

/// The texture coordinates that make a `w` x `h` picture fill a box of
/// that aspect, centred, the overflow cut.
std::pair<ImVec2, ImVec2> fillUv(float w, float h, float boxW, float boxH);

}  // namespace pemma
