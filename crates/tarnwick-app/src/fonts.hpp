#pragma once
// The interface fonts: Inter for text, Inter SemiBold for headings and
// JetBrains Mono for code, read from the installed Debian packages. A font
// that cannot be read falls back to ImGui's built-in one and leaves a notice.

#include <imgui.h>

#include <optional>
#include <string>

namespace tarnwick::fonts {

/// Where the interface fonts live.
inline constexpr const char* INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
inline constexpr const char* INTER_SEMIBOLD = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf";
inline constexpr const char* MONO = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";

/// The application's text styles.
struct FontSet {
  ImFont* small = nullptr;     ///< 11 pt, proportional
  ImFont* body = nullptr;      ///< 13 pt, proportional (also buttons)
  ImFont* heading = nullptr;   ///< 15 pt, semibold
  ImFont* mono = nullptr;      ///< 13 pt, monospace
  ImFont* display = nullptr;   ///< 40 pt, monospace (the splash word, scaled down)
};

/// The loaded fonts and the notice lines of fonts that could not be read.
struct Loaded {
  FontSet set;
  std::optional<std::string> notice;
};

/// Adds the fonts to `io`'s atlas (the atlas is built by the renderer).
/// Paths are parameters so tests can point at missing files.
Loaded load(ImGuiIO& io, const char* proportional = INTER, const char* semibold = INTER_SEMIBOLD,
            const char* monospace = MONO);

/// The fonts loaded for this window (main thread).
FontSet& current();

}  // namespace tarnwick::fonts
