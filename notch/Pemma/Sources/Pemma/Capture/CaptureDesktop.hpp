#pragma once
// The screen capture's desktop half on X11: the zone the user drags with
// slop, the picture of that zone (or of the main output) read from the X
// server and kept as a private PNG, the CLIPBOARD forms of a picture, and
// the services the capture card's buttons use (the clipboard owner that
// dictation pastes with, the window manager's active window, XTest's
// Ctrl+V). The zone and the grabs block: run them off the main thread.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <OlvaneKit/Capture/ScreenCapture.hpp>

namespace pemma {

class DictationClipboard;
class MainQueue;
struct ClipboardItem;

namespace CaptureDesktop {

/// What a paste keeps of the CLIPBOARD to give back: 32 MiB of targets in all.
inline constexpr std::size_t RESTORE_LIMIT = 32u << 20;

/// How long slop may wait for the user's drag.
inline constexpr std::chrono::seconds SELECT_LIMIT{60};

/// Why no zone came: the user pressed Escape (`cancelled`), or the reason.
struct SelectFailure {
  bool cancelled = false;
  std::string message;
};

/// Asks slop for a zone on the default display (its own process group,
/// killed after `limit` or as soon as `cancel` turns true). Its answer must
/// be four whole numbers inside the screen.
std::expected<CaptureZone, SelectFailure> selectZone(std::chrono::milliseconds limit = SELECT_LIMIT,
                                                     const std::atomic<bool>* cancel = nullptr);

/// The PNG of `zone` of the default display.
std::expected<std::string, std::string> shootZone(const CaptureZone& zone);
/// The PNG of the main output of the default display.
std::expected<std::string, std::string> shootMainOutput();

/// Writes `png` as a new file only the user can read (0600) in the private
/// temporary folder, after sweeping the day-old ones; its path.
std::expected<std::filesystem::path, std::string> keep(const std::string& png);

/// How long a capture's file may stay in the private temporary folder.
inline constexpr std::chrono::hours CAPTURE_KEPT_FOR{24};

/// Removes the captures (`keep`'s "capture-*.png") in the private temporary
/// folder last written more than `age` ago; other files stay.
void sweep(std::chrono::system_clock::duration age = CAPTURE_KEPT_FOR);

/// The CLIPBOARD forms of a picture: "image/png", and when `transient` the
/// hint that asks clipboard managers to forget it.
std::vector<ClipboardItem> pngClipboard(const std::string& png, bool transient);

/// The capture card's desktop services over `clipboard` (which must outlive
/// them), with `queue` for the paste's waits. A transient put keeps what the
/// CLIPBOARD held (up to `RESTORE_LIMIT`); a paste gives it back 0.7 s later unless another program
/// took the CLIPBOARD meanwhile.
ScreenCapture::Services services(DictationClipboard& clipboard, MainQueue& queue);

}  // namespace CaptureDesktop
}  // namespace pemma
