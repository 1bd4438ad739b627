#pragma once
// A project's look in the sidebar: its palette colour as drawn, the initial
// badge drawn in place of an icon, and the icon pictures themselves. Icons
// are read by their file path and decoded off the frame thread (scaled to
// the size they are drawn at, with the file's size and the picture's
// dimensions bounded); the frame only asks and draws what has arrived.

#include <imgui.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <map>
#include <unordered_map>
#include <vector>
#include <string_view>

#include <platform/desktop/image_decode.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/project/logo_color.hpp>
#include <tarnwick_core/project/project_color.hpp>

namespace tarnwick::sidebar {

using tarnwick_core::project_color::ProjectColor;

/// The colour a palette colour is drawn in: its own, or its grey in the mono theme.
theme::Rgba display_color(ProjectColor color, bool mono);

/// The text in full upper case: a sharp s gives "SS". Bytes that are not
/// UTF-8 become U+FFFD.
std::string upper_case(std::string_view text);
/// The first character of the text in full upper case; "?" for an empty text.
std::string upper_initial(std::string_view text);

/// `upper_case` and `upper_initial` of the texts the frame draws, kept by
/// the text itself (a renamed project is a new text); it forgets everything
/// when it holds `LIMIT` texts. The frame thread's own.
class UpperCache {
 public:
  static constexpr std::size_t LIMIT = 4096;
  const std::string& upper(std::string_view text);
  const std::string& initial(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
  Map upper_, initial_;
};
/// The frame's cache.
UpperCache& upper_cache();

/// Project id -> the icon file the sidebar draws for it, if any.
using IconTable = std::map<std::string, std::optional<std::filesystem::path>>;

/// Each project's effective icon: its chosen file when that is a regular
/// file, else an icon file found in its folder, else none (a later project
/// with the same id wins). Reads the file system: made when projects are
/// added or their icons change, never in a frame.
IconTable project_icons(const std::vector<tarnwick_core::model::Project>& projects);

/// The letter badge drawn in place of an icon.
struct InitialBadge {
  std::string text;
  theme::Rgba colour;
  bool operator==(const InitialBadge&) const = default;
};
InitialBadge initial_badge(std::string_view name, ProjectColor color, bool mono);

/// A texture and its size in pixels, with the dominant colour of its
/// picture (none for a picture without one).
struct IconTexture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
  std::optional<tarnwick_core::logo_color::Rgb> dominant;
};

/// How icon pictures are made: `decode` reads a file into pixels (on a
/// worker thread); `upload` and `release` make and free the textures (on
/// the frame thread). Without `upload` no icon is drawn.
struct IconBackend {
  ImTextureID (*upload)(int width, int height, const unsigned char* rgba) = nullptr;
  void (*release)(ImTextureID texture) = nullptr;
  std::expected<platform::desktop::image_decode::RgbaImage, std::string> (*decode)(const std::filesystem::path& path,
                                                                                    int max_side) = nullptr;
};
/// Installs the backend; the textures of the previous one are freed first.
void set_icon_backend(IconBackend backend);

/// The texture of the icon file at `path` decoded to fit `pixels` square,
/// once it has arrived; none while it is decoding or when it cannot be read
/// (logged once per path and run: "Could not load the icon {}: {}").
std::optional<IconTexture> icon_texture_at(const std::filesystem::path& path, int pixels);

/// The largest size of the texture's proportions that fits the box.
ImVec2 fitted(ImVec2 texture, ImVec2 box);

}  // namespace tarnwick::sidebar
