#include "AndroidLinkSettings.hpp"

#include <GLFW/glfw3.h>

#include <fmt/format.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/window/gl_render.hpp>

#include "../Settings/SettingsGroup.hpp"
#include "AndroidLinkService.hpp"

namespace pemma {

namespace {

constexpr int QR_SIDE = 180;
constexpr const char* TITLE = "Android phone";

void note(const char* text) { ImGui::TextDisabled("%s", text); }

void red(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(235, 87, 87, 255));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

/// A stored switch; true in the frame it was flipped.
bool storedSwitch(Defaults& defaults, const char* key, const char* label) {
  bool on = defaults.boolValue(key).value_or(false);
  if (!ImGui::Checkbox(label, &on)) return false;
  defaults.setBool(key, on);
  return true;
}

/// The picture of `box.pairing`, made again only when the text changed.
void followPicture(AndroidLinkSettingsBox& box, const AndroidLinkBoxServices& services) {
  const std::string text = box.pairing.value_or("");
  if (text == box.pictureText && (box.texture || text.empty())) return;
  if (box.texture && services.release) services.release(*box.texture);
  box.texture.reset();
  box.pictureText = text;
  if (text.empty() || !services.upload) return;
  if (const auto picture = androidLinkQR(text, QR_SIDE)) {
    box.texture = services.upload(*picture);
    box.pictureSize = {float(picture->side), float(picture->side)};
  }
}

void pairingArea(AndroidLinkSettingsBox& box, AndroidLinkService& service, const AndroidLinkBoxServices& services) {
  if (box.repairing && !service.renewing()) {
    box.repairing = false;
    box.pairing = service.pairingLink();
  }
  followPicture(box, services);
  if (!box.pairing) {
    note("No local network address to pair with");
    return;
  }
  note("Scan the code with the phone app to pair it with this computer.");
  if (box.texture) ImGui::Image(*box.texture, box.pictureSize);
  ImGui::TextWrapped("%s", box.pairing->c_str());
  if (ImGui::Button("Copy link") && services.copy) services.copy(*box.pairing);
  ImGui::SameLine();
  ImGui::BeginDisabled(box.repairing);
  if (ImGui::Button("Pair again")) {
    box.repairing = true;
    service.pairAgain();
  }
  ImGui::EndDisabled();
  if (service.pairError()) red(*service.pairError());
  note("Pair again makes a new code: every phone paired before is cut off and has to scan the new one.");
}

}  // namespace

void drawAndroidLinkBox(AndroidLinkSettingsBox& box, AndroidLinkService* service, Defaults& defaults,
                        const AndroidLinkBoxServices& services) {
  ImGui::TextUnformatted(TITLE);
  groupBox([&] {
    const bool enabled = defaults.boolValue(ANDROID_LINK_ENABLED).value_or(false);
    if (storedSwitch(defaults, ANDROID_LINK_ENABLED, "Let Android phones follow the island")) {
      box.showCode = false;
      box.pairing.reset();
      box.repairing = false;
      if (service) {
        if (!enabled) service->start();
        else service->stop();
      }
    }
    note("A paired phone on this network sees the island's agent sessions and its waiting approval, and can allow "
         "or deny it. Nothing leaves the local network.");
    const bool on = defaults.boolValue(ANDROID_LINK_ENABLED).value_or(false);
    if (on && service) {
      if (service->error())
        note(fmt::format("The phone link could not start: {}", *service->error()).c_str());
      else if (service->running())
        note(fmt::format("Listening on port {}", static_cast<long long>(service->port())).c_str());
      if (service->running()) {
        if (ImGui::Button(box.showCode ? "Hide pairing code" : "Show pairing code")) {
          box.showCode = !box.showCode;
          box.pairing = box.showCode ? service->pairingLink() : std::nullopt;
          box.repairing = false;
        }
        if (box.showCode) pairingArea(box, *service, services);
      }
    }
    if (!(on && service && service->running() && box.showCode)) {
      // The code shows only while the user asks for it.
      box.pairing.reset();
      followPicture(box, services);
    }
    struct Feature {
      const char* key;
      const char* label;
      const char* description;
    };
    static constexpr Feature features[] = {
        {ANDROID_LINK_DETAILS, "Session details", "Phones also see each session's steps, last line, project and colour."},
        {ANDROID_LINK_ANSWERS, "Answer questions", "Phones see the agents' questions and may answer them."},
        {ANDROID_LINK_USAGE, "Plan usage", "Phones see how much of the Claude and Codex plans is used."},
    };
    ImGui::BeginDisabled(!on);
    for (const Feature& f : features) {
      if (storedSwitch(defaults, f.key, f.label) && service) service->featuresChanged();
      note(f.description);
    }
    ImGui::EndDisabled();
    return 0;
  });
}

void releaseAndroidLinkBox(AndroidLinkSettingsBox& box, const AndroidLinkBoxServices& services) {
  if (box.texture && services.release) services.release(*box.texture);
  box.texture.reset();
  box.pictureText.clear();
}

AndroidLinkBoxServices programAndroidLinkBoxServices(void* glfwWindow) {
  return {[glfwWindow](const std::string& text) {
            // Null: the window whose frame is being drawn.
            GLFWwindow* window = glfwWindow ? static_cast<GLFWwindow*>(glfwWindow) : glfwGetCurrentContext();
            if (window) glfwSetClipboardString(window, text.c_str());
          },
          [](const AndroidLinkQRPicture& p) {
            return platform::window::gl_render::upload_rgba_nearest(p.side, p.side, p.rgba.data());
          },
          [](ImTextureID id) { platform::window::gl_render::free_texture(id); }};
}

}  // namespace pemma
