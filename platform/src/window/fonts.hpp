#pragma once
// The interface fonts: Inter for text, Inter SemiBold for headings and
// JetBrains Mono for code, read from the installed Debian packages. A font
// that cannot be read falls back to ImGui's built-in one and leaves a notice.

#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::window::fonts {

/// Where the interface fonts live.
inline constexpr const char* INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
inline constexpr const char* INTER_SEMIBOLD = "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf";
inline constexpr const char* INTER_ITALIC = "/usr/share/fonts/opentype/inter/Inter-Italic.otf";
inline constexpr const char* INTER_SEMIBOLD_ITALIC = "/usr/share/fonts/opentype/inter/Inter-SemiBoldItalic.otf";
inline constexpr const char* MONO = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
/// The few symbols Inter lacks (circles, check and cross marks, the warning
/// sign) come from here, merged into the text fonts; without it they show as "?".
inline constexpr const char* SYMBOLS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
/// What JetBrains Mono lacks (Greek, Cyrillic, symbols), merged into the
/// monospace font.
inline constexpr const char* MONO_SYMBOLS = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

/// The application's text styles.
struct FontSet {
  ImFont* small = nullptr;     ///< 11 pt, proportional
  ImFont* body = nullptr;      ///< 13 pt, proportional (also buttons)
  ImFont* heading = nullptr;   ///< 15 pt, semibold
  ImFont* mono = nullptr;      ///< 13 pt, monospace
  ImFont* bold = nullptr;      ///< 13 pt, semibold (strong text in documents)
  ImFont* italic = nullptr;    ///< 13 pt, italic
  ImFont* bold_italic = nullptr;  ///< 13 pt, semibold italic
  ImFont* display = nullptr;   ///< 40 pt, monospace (the splash word, scaled down)
};

/// The loaded fonts and the notice lines of fonts that could not be read.
struct Loaded {
  FontSet set;
  std::optional<std::string> notice;
};

/// The fonts in an atlas of their own, already rasterised, for a context to
/// share (`ImGui::CreateContext(atlas.get())`; the atlas must outlive it).
struct Atlas {
  /// Deletes the atlas with what the fonts noted about it (the mappings its
  /// faces come from, the characters asked for), which a later atlas at its
  /// address must not find.
  struct Delete {
    void operator()(ImFontAtlas* atlas) const;
  };
  std::unique_ptr<ImFontAtlas, Delete> atlas;
  Loaded loaded;
};

/// Reads and rasterises the fonts: the slow part of showing the first frame
/// that needs no window, so the window runs it on a thread of its own while
/// the display and the GL context come up. Touches no ImGui context. Paths
/// are parameters so tests can point at missing files.
///
/// `scale` is the desktop's content scale (pixels per point): glyphs are
/// rasterised at their size in points times it, and their metrics are kept
/// in points, so a window that lays out in points and draws with that
/// framebuffer scale shows them sharp at the size the desktop asks for.
/// The characters an atlas is built with.
enum class Coverage {
  /// What the splash draws over the window's first frames: the display
  /// font's letters, and of every other font only the space, the dot and
  /// the question mark ImGui falls back to. The window draws nothing else
  /// until the full atlas is taken (`adopt`). A frame the window shows
  /// before then asks for ASCII (`want_ascii`), and `grow` adds it and what
  /// else is drawn from the faces the full atlas draws them with.
  Splash,
  /// What the first frames draw, at a fraction of the full atlas's
  /// rasterising: ASCII, the guillemets, em dash, bullet and ellipsis, and
  /// with the Spanish texts Latin-1 and the dashes and quotes. A character
  /// of the full ranges drawn before the full atlas comes (`adopt`) is added
  /// by `grow` from the faces the full atlas draws it with.
  FirstFrame,
  /// Latin and its extensions, Greek, Cyrillic, punctuation, currency,
  /// arrows, technical symbols, box drawing in the monospace font.
  Full,
};

Atlas build(const char* proportional = INTER, const char* semibold = INTER_SEMIBOLD, const char* monospace = MONO,
            float scale = 1.0f, Coverage coverage = Coverage::Full);

/// Takes the fonts of `fresh`, built from the same files as `in_use`'s (by
/// `build`, at any coverage), into `in_use` (main thread, between frames):
/// `in_use` and each of its fonts keep their addresses, so the context, the
/// font set and what holds a font go on as before, and draw with the new
/// glyphs from the next frame. The texture has to be uploaded anew (its id
/// is cleared); `generation` moves and the window is woken. False when there
/// is no `fresh` or the two do not have the same fonts: `in_use` stays as it
/// was, and the characters it lacks come from `grow` from then on.
bool adopt(ImFontAtlas& in_use, Atlas fresh);

/// Frees the atlas's pixels once they are uploaded, when the atlas can
/// rasterise them again from its mapped files (`ensure_pixels`); true when
/// they were freed. The metrics, the texture's size and its id stay.
bool drop_pixels(ImFontAtlas& atlas);
/// Rasterises the pixels `drop_pixels` freed again (the texture is to be
/// made anew); true when the atlas has its pixels.
bool ensure_pixels(ImFontAtlas& atlas);

/// The pixels per point the fonts are rasterised for now.
float scale();
/// Asks for the fonts at another content scale (main thread; the window's
/// content scale changed, as when it moves to another monitor): the next
/// `grow` rasterises them again.
void set_scale(float pixels_per_point);

/// The fonts of this window (main thread): set from `Atlas::loaded` once
/// the context shares the atlas.
FontSet& current();

/// Notes a character a text is about to draw that its font lacks (main
/// thread): the next `grow` looks for a face that has it. Each character is
/// looked for once; the window is woken to draw it.
void want(char32_t c);
/// `want` for every printable ASCII character: the text hook takes ASCII to
/// be in every font, and the splash's first fonts lack it (`Coverage::Splash`).
void want_ascii();
/// `want` for each character of the UTF-8 text that `font` lacks: every
/// text drawn through a draw list's AddText is passed here.
void want_missing(const ImFont* font, const char* begin, const char* end);
/// True when a text asked for characters (`want`) that the next `grow` has
/// yet to look for (main thread): a frame drawn now would show them as the
/// fallback glyph.
bool wanting();
/// Adds to every font of `atlas` the faces fontconfig finds for the
/// characters `want` was given since the last call, and rasterises the atlas
/// again (its texture then has to be uploaded anew), at the scale last given
/// to `set_scale`. Call between frames. True when the atlas was built again;
/// a character no installed face has is left to the font's fallback glyph.
bool grow(ImFontAtlas& atlas);
/// The face `grow` adds for `c`: the one fontconfig picks (monospace
/// preferred, TrueType or OpenType faces with outlines only, Unifont's
/// only when no other face has it), as its file and its index in the file;
/// nothing when no installed face has it.
std::optional<std::pair<std::string, int>> face_for(char32_t c);
/// Moves each time `grow` builds an atlas again: glyphs looked up before
/// are gone.
unsigned generation();

}  // namespace platform::window::fonts
