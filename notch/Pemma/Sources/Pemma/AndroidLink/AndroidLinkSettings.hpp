#pragma once
// The phone link's box in Settings ▸ General: the switch that turns the
// link on and off, the listening port or the error, the pairing code (QR
// picture and link text, Copy link, Pair again) and the three switches of
// what a paired phone may be given. It stores the four switches, calls the
// link service and, when a feature switch changes, closes the phones so
// they ask again. Main thread only; one GL texture per shown link.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "AndroidLinkQR.hpp"

namespace pemma {

class AndroidLinkService;
class Defaults;

/// What the box needs outside ImGui: the clipboard and the picture's texture.
struct AndroidLinkBoxServices {
  std::function<void(const std::string& text)> copy;
  std::function<ImTextureID(const AndroidLinkQRPicture& picture)> upload;
  std::function<void(ImTextureID)> release;
};
/// The clipboard of the GLFW window (null: the one being drawn) and
/// nearest-filtered GL textures.
AndroidLinkBoxServices programAndroidLinkBoxServices(void* glfwWindow);

/// The box's own state, kept by the settings window.
struct AndroidLinkSettingsBox {
  bool showCode = false;
  std::optional<std::string> pairing;  ///< the link shown (none: no local address)
  bool repairing = false;              ///< Pair again asked; the link follows once the code is stored
  // The picture of `pairing`, made once per text.
  std::string pictureText;
  std::optional<ImTextureID> texture;
  ImVec2 pictureSize{0, 0};
};

/// The box's text for `key` ("Android phone" and the "android.link.*" keys)
/// in the interface language, English or Spanish; the key itself for a key
/// it does not know. "%@" takes `argument`, as does "%lld".
std::string androidLinkText(std::string_view key, std::string_view argument = {});

/// Draws the titled box; `service` may be null (the box then only stores).
void drawAndroidLinkBox(AndroidLinkSettingsBox& box, AndroidLinkService* service, Defaults& defaults,
                        const AndroidLinkBoxServices& services);

/// Frees the picture's texture (the window goes away).
void releaseAndroidLinkBox(AndroidLinkSettingsBox& box, const AndroidLinkBoxServices& services);

}  // namespace pemma
