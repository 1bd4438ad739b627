#pragma once
// The capture the island holds after Super+Shift+S: its PNG file, the
// program that was in front, and what its card's buttons do with it —
// paste it where the user was, copy it, or ask the chat about it. The
// desktop parts (clipboard, raising a window, the paste keys) come in as
// services. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../Agents/ChatRecords.hpp"
#include "../Shared/Instant.hpp"

namespace platform::desktop::image_decode {
struct RgbaImage;
}

namespace pemma {

class AppState;
class Bus;

/// The zone the selection tool answered, in screen pixels.
struct CaptureZone {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CaptureZone&) const = default;
};
/// "x y w h": four whole numbers, the zone at least one pixel and inside a
/// screen of `screenW` by `screenH`; anything else is no zone.
std::optional<CaptureZone> parseCaptureZone(std::string_view answer, int screenW, int screenH);

class ScreenCapture {
 public:
  struct Services {
    /// Puts PNG bytes on the clipboard (a transient entry asks clipboard
    /// managers to skip it); false when that failed.
    std::function<bool(const std::string& png, bool transient)> putOnClipboard;
    /// Raises the window; whether it is the active one now.
    std::function<void(const RunningApp& target)> activate;
    std::function<bool(const RunningApp& target)> isActive;
    /// Sends Ctrl+V to the active window; false without synthetic keys.
    std::function<bool()> sendPaste;
    /// Shows a short notice in the island ("Copied"): `showCaptureNotice`.
    std::function<void(const std::string& text)> notice;
    std::function<void(std::string_view sound)> play;
    std::function<void(double seconds, std::function<void()> fn)> after;
    /// Opens the annotation window for the capture.
    std::function<void(const std::string& path)> annotate;
    /// Reads a file whole; none when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> read;
    /// Removes a capture's file that nothing needs any more.
    std::function<void(const std::string& path)> discard;
  };

  ScreenCapture(AppState& state, Bus& bus, Services services);

  using Picture = std::shared_ptr<const platform::desktop::image_decode::RgbaImage>;

  /// A new capture (replacing one still open): the island opens on it.
  /// A capture's file goes once it was copied or pasted, or when it is
  /// replaced or dismissed unused; one handed to the annotation window or
  /// the prompt stays for them (the day's sweep takes it later).
  /// `image` is its picture for the card's thumbnail (none: no thumbnail).
  void begin(std::string path, std::optional<RunningApp> target, Instant at = std::chrono::system_clock::now(),
             Picture image = nullptr);
  /// Forgets the capture; the island folds when it still shows it.
  void dismiss();
  /// The four buttons. A capture whose file is gone makes Paste and Copy do nothing.
  void pasteIntoPrompt();
  void copy();
  void annotate();
  void askClaude();
  /// The capture waiting on its card goes with the dictation that ends now:
  /// its picture is pasted into the front program, the card closes, and
  /// `then` runs 0.45 s later (at once when no capture waits or it cannot be
  /// read).
  void pasteForDictation(std::function<void()> then);

  const std::optional<std::string>& url() const { return url_; }
  const std::optional<RunningApp>& target() const { return target_; }
  const std::optional<Instant>& capturedAt() const { return capturedAt_; }
  const Picture& image() const { return image_; }

 private:
  std::optional<std::string> bytes() const;
  AppState& state_;
  Bus& bus_;
  Services services_;
  std::optional<std::string> url_;
  std::optional<RunningApp> target_;
  std::optional<Instant> capturedAt_;
  Picture image_;
  bool handedOn_ = false;  ///< the file was given to the annotation window or the prompt
};

/// How long a capture's notice stays before the island folds.
inline constexpr double CAPTURE_NOTICE_SECONDS = 3;

/// The island's note with `text` ("Copied", "Screenshot copied"): the island
/// opens on it and folds `CAPTURE_NOTICE_SECONDS` later, unless it shows
/// something else by then (another screen, or a newer note).
void showCaptureNotice(AppState& state, Bus& bus, std::string text,
                       const std::function<void(double seconds, std::function<void()> fn)>& after);

}  // namespace pemma
