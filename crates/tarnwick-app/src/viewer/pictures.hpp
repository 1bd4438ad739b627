#pragma once
// The pictures that documents show by address: a small registry of loaders
// by identity (each answers the addresses of its own scheme with file bytes
// or ready pixels), and the textures made from their answers. Bytes are
// decoded on a worker; the texture is made in the frame.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::pictures {

/// Straight-alpha RGBA pixels and the size in points they are shown at.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  float points_w = 0, points_h = 0;
};

/// A loader's answer for one address.
struct NotSupported {};
struct Pending {};
struct Bytes {
  std::shared_ptr<const std::string> data;  ///< the picture file's bytes, decoded by the registry
};
struct Ready {
  std::shared_ptr<const Pixels> pixels;  ///< drawn by the loader itself
};
struct Failed {
  std::string text;  ///< shown in place of the picture
};
using Answer = std::variant<NotSupported, Pending, Bytes, Ready, Failed>;

/// A loader of picture addresses, called on the frame thread.
class Loader {
 public:
  virtual ~Loader() = default;
  virtual std::string identity() const = 0;
  virtual Answer load(const std::string& address) = 0;
  virtual void forget(const std::string& address) = 0;
  virtual void forget_all() = 0;
  virtual std::size_t byte_size() const = 0;
  virtual bool has_pending() const = 0;
  virtual void end_of_pass() {}
};

/// Installs `loader` unless one of its identity is installed; true when it was.
bool install(std::shared_ptr<Loader> loader);
/// Whether a loader of that identity is installed.
bool installed(std::string_view identity);

/// How textures are made and freed (on the frame thread); without `upload`
/// no texture is made and pictures stay pending.
struct Backend {
  ImTextureID (*upload)(int width, int height, const unsigned char* rgba) = nullptr;
  void (*release)(ImTextureID texture) = nullptr;
};
void set_backend(Backend backend);

/// What the window shows for an address in this frame.
struct Texture {
  ImTextureID id = nullptr;
  ImVec2 size;  ///< in points
};
struct Waiting {};

using Shown = std::variant<Waiting, Texture, Failed, NotSupported>;

/// Makes a texture of `pixels` with the backend; none without one.
std::optional<Texture> make_texture(const Pixels& pixels);
/// Frees a texture made by `make_texture`.
void free_texture(ImTextureID id);

/// Asks the loaders for `address` (the first that supports it answers) and
/// gives its texture once decoded and uploaded. The largest side decoded is
/// `max_side` pixels.
Shown texture(const std::string& address, int max_side = 4096);

/// Forgets the address in every loader and drops its texture.
void forget(const std::string& address);
/// Forgets every address that begins with `prefix` among the textures.
void forget_under(std::string_view prefix);
/// Forgets everything (loaders and textures).
void forget_all();
/// Whether a loader or a decode still works on an address.
bool has_pending();
/// Tells the loaders the frame's pictures were all asked for.
void end_of_pass();

}  // namespace tarnwick::pictures
