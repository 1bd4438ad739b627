/*
 * Draws the phone link's settings box anew in each frame and acts on clicks as they happen. The
 * stored switches are read from Defaults while drawing, and flipping one writes it back and then
 * tells the service. What must last between frames, the shown link, its QR texture and a running
 * renewal, lives in the box. followPicture() keeps the texture in step with the link and frees it
 * when the link goes. Texts come from a two-language table through androidLinkText().
 */
#include "AndroidLinkSettings.hpp"

#include <GLFW/glfw3.h>

#include <fmt/format.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/lang.hpp>
#include <platform/window/gl_render.hpp>

#include "../Settings/SettingsGroup.hpp"
#include "AndroidLinkService.hpp"

namespace pemma {

namespace {

constexpr int QR_SIDE = 180;

/// The box's texts by key: English, then Spanish.
struct BoxText {
  std::string_view key, en, es;
};
// A placeholder is part of its key, so callers pass "android.link.error %@" in full. Both
// translations must carry the same mark, or the argument is lost in one language.
constexpr BoxText BOX_TEXTS[] = {
    {"Android phone", "Android phone", "Teléfono Android"},
    {"android.link.toggle", "Let Android phones follow the island", "Dejar que los teléfonos Android sigan la isla"},
    {"android.link.description",
     "A paired phone on this network sees the island's agent sessions and its waiting approval, and can allow or "
     "deny it. Nothing leaves the local network.",
     "Un teléfono emparejado en esta red ve las sesiones de agentes de la isla y su aprobación pendiente, y puede "
     "permitirla o denegarla. Nada sale de la red local."},
    {"android.link.error %@", "The phone link could not start: %@", "El enlace con el teléfono no pudo iniciarse: %@"},
    {"android.link.listening %lld", "Listening on port %lld", "Escuchando en el puerto %lld"},
    {"android.link.show", "Show pairing code", "Mostrar el código de emparejamiento"},
    {"android.link.hide", "Hide pairing code", "Ocultar el código de emparejamiento"},
    {"android.link.nolocal", "No local network address to pair with", "No hay dirección de red local para emparejar"},
    {"android.link.scan", "Scan the code with the phone app to pair it with this computer.",
     "Escanea el código con la app del teléfono para emparejarlo con este ordenador."},
    {"android.link.copy", "Copy link", "Copiar enlace"},
    {"android.link.repair", "Pair again", "Emparejar de nuevo"},
    {"android.link.repair.description",
     "Pair again makes a new code: every phone paired before is cut off and has to scan the new one.",
     "Emparejar de nuevo crea un código nuevo: cada teléfono emparejado antes queda desconectado y tiene que "
     "escanear el nuevo."},
    {"android.link.details", "Session details", "Detalles de las sesiones"},
    {"android.link.details.description", "Phones also see each session's steps, last line, project and colour.",
     "Los teléfonos también ven los pasos, la última línea, el proyecto y el color de cada sesión."},
    {"android.link.answers", "Answer questions", "Responder preguntas"},
    {"android.link.answers.description", "Phones see the agents' questions and may answer them.",
     "Los teléfonos ven las preguntas de los agentes y pueden responderlas."},
    {"android.link.usage", "Plan usage", "Uso del plan"},
    {"android.link.usage.description", "Phones see how much of the Claude and Codex plans is used.",
     "Los teléfonos ven cuánto se ha usado de los planes de Claude y Codex."},
};

// The text goes through "%s", so a percent sign in a translation or an error message is not read
// as a format.
void note(const std::string& text) { ImGui::TextDisabled("%s", text.c_str()); }

void red(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(235, 87, 87, 255));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

/// A stored switch; true in the frame it was flipped.
bool storedSwitch(Defaults& defaults, const char* key, const std::string& label) {
  // Reads the stored value in each frame, so a change made elsewhere shows up here; a missing
  // value counts as off.
  bool on = defaults.boolValue(key).value_or(false);
  if (!ImGui::Checkbox(label.c_str(), &on)) return false;
  defaults.setBool(key, on);
  return true;
}

/// The picture of `box.pairing`, made again only when the text changed.
void followPicture(AndroidLinkSettingsBox& box, const AndroidLinkBoxServices& services) {
  const std::string text = box.pairing.value_or("");
  // Done when the text is the same and its picture exists, or when there is no text. A text whose
  // picture could not be made is therefore tried again at the next call.
  if (text == box.pictureText && (box.texture || text.empty())) return;
  // The old texture is released before a new one is made, so the box holds at most one. With no
  // text the function ends after this, which is how callers free the picture.
  if (box.texture && services.release) services.release(*box.texture);
  box.texture.reset();
  box.pictureText = text;
  if (text.empty() || !services.upload) return;
  if (const auto picture = androidLinkQR(text, QR_SIDE)) {
    box.texture = services.upload(*picture);
    // The size drawn follows the side of the finished picture, not the side asked for.
    box.pictureSize = {float(picture->side), float(picture->side)};
  }
}

void pairingArea(AndroidLinkSettingsBox& box, AndroidLinkService& service, const AndroidLinkBoxServices& services) {
  // pairAgain() sets renewing() before it returns, so this waits through the frames of a renewal
  // and then reads the link once. After a failed renewal that link still carries the old token,
  // and the error appears below.
  if (box.repairing && !service.renewing()) {
    box.repairing = false;
    box.pairing = service.pairingLink();
  }
  // Comes after the link may have changed, so picture and text show the same link within one
  // frame.
  followPicture(box, services);
  if (!box.pairing) {
    note(androidLinkText("android.link.nolocal"));
    return;
  }
  note(androidLinkText("android.link.scan"));
  if (box.texture) ImGui::Image(*box.texture, box.pictureSize);
  ImGui::TextWrapped("%s", box.pairing->c_str());
  if (ImGui::Button(androidLinkText("android.link.copy").c_str()) && services.copy) services.copy(*box.pairing);
  ImGui::SameLine();
  // Blocks a second click while a renewal runs; copying the link shown stays possible.
  ImGui::BeginDisabled(box.repairing);
  if (ImGui::Button(androidLinkText("android.link.repair").c_str())) {
    box.repairing = true;
    service.pairAgain();
  }
  ImGui::EndDisabled();
  if (service.pairError()) red(*service.pairError());
  note(androidLinkText("android.link.repair.description"));
}

}  // namespace

// Looks the key up, picks the language, then puts the argument in place of the mark.
// "android.link.listening %lld" with "8080" finds "Listening on port %lld" and gives "Listening on
// port 8080". An unknown key is used as the text itself.
std::string androidLinkText(std::string_view key, std::string_view argument) {
  std::string text(key);
  for (const BoxText& row : BOX_TEXTS)
    if (row.key == key) text = std::string(platform::lang::tr(row.en, row.es));
  for (std::string_view mark : {"%@", "%lld"})
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), argument);
  return text;
}

void drawAndroidLinkBox(AndroidLinkSettingsBox& box, AndroidLinkService* service, Defaults& defaults,
                        const AndroidLinkBoxServices& services) {
  ImGui::TextUnformatted(androidLinkText("Android phone").c_str());
  groupBox([&] {
    // Read before the switch is drawn, so after a flip it still holds the old value: false here
    // means the user has just turned the link on.
    const bool enabled = defaults.boolValue(ANDROID_LINK_ENABLED).value_or(false);
    if (storedSwitch(defaults, ANDROID_LINK_ENABLED, androidLinkText("android.link.toggle"))) {
      // A flip in either direction hides the code and forgets the link, since a restarted link may
      // have another port.
      box.showCode = false;
      box.pairing.reset();
      box.repairing = false;
      if (service) {
        if (!enabled) service->start();
        else service->stop();
      }
    }
    note(androidLinkText("android.link.description"));
    // Read again after the switch, so the rest of this frame already follows a flip.
    const bool on = defaults.boolValue(ANDROID_LINK_ENABLED).value_or(false);
    if (on && service) {
      // An error takes precedence over the port. While the link is still starting neither applies,
      // and no status line is drawn.
      if (service->error())
        note(androidLinkText("android.link.error %@", *service->error()));
      else if (service->running())
        note(androidLinkText("android.link.listening %lld", fmt::format("{}", static_cast<long long>(service->port()))));
      if (service->running()) {
        if (ImGui::Button(androidLinkText(box.showCode ? "android.link.hide" : "android.link.show").c_str())) {
          box.showCode = !box.showCode;
          // The link is built once, on the click, so the address lookup does not run in each
          // frame. After a network change, hiding and showing the code fetches it again.
          box.pairing = box.showCode ? service->pairingLink() : std::nullopt;
          box.repairing = false;
        }
        if (box.showCode) pairingArea(box, *service, services);
      }
    }
    if (!(on && service && service->running() && box.showCode)) {
      // The code shows only while the user asks for it.
      box.pairing.reset();
      // With the link gone this frees the texture, also when the service stopped by itself while
      // the code was open. Later frames find nothing to do and return early.
      followPicture(box, services);
    }
    struct Feature {
      const char* key;
      const char* label;
      const char* description;
    };
    static constexpr Feature features[] = {
        {ANDROID_LINK_DETAILS, "android.link.details", "android.link.details.description"},
        {ANDROID_LINK_ANSWERS, "android.link.answers", "android.link.answers.description"},
        {ANDROID_LINK_USAGE, "android.link.usage", "android.link.usage.description"},
    };
    // With the link off the three switches are greyed but still show their stored values, which
    // apply again once it is on.
    ImGui::BeginDisabled(!on);
    for (const Feature& f : features) {
      // The switch is drawn and stored first, with or without a service. featuresChanged() must
      // follow the write, because it copies the values from Defaults.
      if (storedSwitch(defaults, f.key, androidLinkText(f.label)) && service) service->featuresChanged();
      note(androidLinkText(f.description));
    }
    ImGui::EndDisabled();
    return 0;
  });
}

// Leaves the box without texture or picture text, so a second call does nothing and a link still
// shown gets a new picture at the next draw. The GL context must still exist.
void releaseAndroidLinkBox(AndroidLinkSettingsBox& box, const AndroidLinkBoxServices& services) {
  if (box.texture && services.release) services.release(*box.texture);
  box.texture.reset();
  box.pictureText.clear();
}

// The window pointer is kept in the copy callback, so a window passed here must outlive the
// returned services. With null, the current context is looked up at each copy, and without one
// nothing is copied.
AndroidLinkBoxServices programAndroidLinkBoxServices(void* glfwWindow) {
  return {[glfwWindow](const std::string& text) {
            // Null: the window whose frame is being drawn.
            GLFWwindow* window = glfwWindow ? static_cast<GLFWwindow*>(glfwWindow) : glfwGetCurrentContext();
            if (window) glfwSetClipboardString(window, text.c_str());
          },
          [](const AndroidLinkQRPicture& p) {
            // Nearest filtering keeps the edges of the QR squares sharp for a phone's camera if
            // the picture is scaled.
            return platform::window::gl_render::upload_rgba_nearest(p.side, p.side, p.rgba.data());
          },
          [](ImTextureID id) { platform::window::gl_render::free_texture(id); }};
}

}  // namespace pemma
