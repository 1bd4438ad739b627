#pragma once
// The now-playing lines the Spotify card and the dictation pill are built
// from: the slim draggable bar, the progress line with its elapsed and
// remaining times, and the volume line. They hold no player state: the
// caller passes the values each frame and hears the user's actions back.

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <platform/desktop/image_decode.hpp>

namespace pemma {

/// A bar's drag this frame: the fraction while dragging, and once at the end.
struct BarDrag {
  std::optional<double> changed;
  std::optional<double> committed;
};

/// The bar over [a, b]: track, filled part and, while highlighted (enabled
/// and hovered or dragged), the knob. The whole rectangle takes the pointer.
BarDrag nowPlayingBar(ImDrawList* dl, const char* id, ImVec2 a, ImVec2 b, double fraction, const std::string& accent,
                      bool enabled);

/// The cover tile over [a, b]: white at 6 %, then the picture filling it
/// (faded in over 0.25 s when it changes) or the music note in `accent` at
/// 70 %, outlined white at 8 %. `now` is in seconds. True while a picture
/// still fades in. Without a GL context (headless frames) the note stands.
bool nowPlayingArtwork(ImDrawList* dl, ImVec2 a, ImVec2 b,
                       const std::shared_ptr<const platform::desktop::image_decode::RgbaImage>& image,
                       const std::string& accent, double now);

/// The progress line at `at`, `width` wide; `dragFraction` is its view
/// state (kept by the caller between frames). Calls `onSeek` once, when a
/// drag or click ends, with the seconds under the pointer.
void nowPlayingProgress(ImDrawList* dl, const char* id, ImVec2 at, float width, double position, double duration,
                        const std::string& accent, bool canSeek, std::optional<double>& dragFraction,
                        const std::function<void(double)>& onSeek);

/// The volume line at `at`: the speaker symbol and a 44-point bar; calls
/// `onChange` while dragging and at the end with the rounded percentage.
void nowPlayingVolume(ImDrawList* dl, const char* id, ImVec2 at, int volume, const std::string& accent,
                      const std::function<void(int)>& onChange);

}  // namespace pemma
