/*
 * Lets the user save, replace or delete one API key and edit four provider fields, without
 * blocking the drawn frame on the key store. A press starts a background job through the section's
 * KeyIo; tick, called first by draw_page, later collects the outcome into state or error, which
 * the buttons and the status line read. Just one job may be pending, so the buttons are disabled
 * while one runs. The provider fields take no part in this: form_from fills them from the
 * settings, and settings_from trims and validates them on the way back.
 */
#include <tarnwick_app/settings/provider_section.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <platform/desktop/keychain.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::provider_section {

using platform::lang::tr;
namespace pv = tarnwick_core::provider;

namespace {

std::string save_failure(const std::string& reason) {
  return fmt::format(
      fmt::runtime(tr("Could not save the API key in the Keychain: {}", "No se pudo guardar la API key en el Llavero: {}")),
      reason);
}

std::string remove_failure(const std::string& reason) {
  return fmt::format(
      fmt::runtime(tr("Could not delete the API key from the Keychain: {}", "No se pudo borrar la API key del Llavero: {}")),
      reason);
}

std::expected<void, std::string> system_save(const std::string& key) {
  auto saved = platform::desktop::keychain::set(ACCOUNT, "Tarnwick: openrouter-api-key", key);
  if (!saved) return std::unexpected(save_failure(saved.error()));
  return {};
}

std::expected<void, std::string> system_remove() {
  auto removed = platform::desktop::keychain::remove(ACCOUNT);
  if (!removed) return std::unexpected(remove_failure(removed.error()));
  return {};
}

// Replaces s.pending without a check, so it must be called while nothing is pending: tick tests
// that itself, and key_row disables the buttons. A failed start sets the error and leaves the
// state alone.
void start(ProviderSection& s, std::function<JobResult()> job) {
  auto task = platform::window::task::Task<JobResult>::spawn("provider-key", std::move(job));
  if (!task) {
    s.error = fmt::format(fmt::runtime(tr("Could not start the background job: {}",
                                          "No se pudo iniciar el trabajo en segundo plano: {}")),
                          task.error().text());
    return;
  }
  s.pending = std::move(*task);
}

std::optional<std::string> trimmed_or_none(std::string_view text) {
  auto t = tarnwick_core::agent_text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

const KeyIo KeyIo::SYSTEM{
    [] { return platform::desktop::keychain::get(ACCOUNT); },
    [](const std::string& key) { return system_save(key); },
    [] { return system_remove(); },
};

// Collecting comes before the first check, and both may happen in one call.
void ProviderSection::tick() {
  if (pending) {
    // There are three layers: polled is empty while the job runs, *polled fails when the task
    // itself failed, and **polled holds the job's own result. Both failures keep the old state, so
    // after a failed delete the key still counts as saved.
    if (auto polled = pending->poll()) {
      if (!*polled) {
        error = polled->error().text();
      } else if (**polled) {
        state = ***polled;
        error.reset();
      } else {
        error = (*polled)->error();
      }
      pending.reset();
    }
  }
  if (!checked && !pending) {
    // Set before the start, so a check that fails is not repeated on every frame.
    checked = true;
    // The function is copied so that the job's thread holds no reference to the section.
    auto get = io.get;
    start(*this, [get]() -> JobResult {
      auto key = get();  // the key text is dropped here, on the job's thread
      if (!key) return std::unexpected(key.error());
      return *key ? KeyState::Saved : KeyState::NotSaved;
    });
  }
}

void press_save(ProviderSection& s) {
  // The field is emptied on every path, also when the key is refused. The clear is needed because
  // a moved-from string has no specified content.
  std::string taken = std::move(s.input);
  s.input.clear();
  std::string key(tarnwick_core::agent_text::trim(taken));
  if (key.empty()) return;
  // Trimming removed the outer white space, so what is caught here sits inside the key, such as a
  // line break between two pasted lines.
  if (tarnwick_core::agent_text::has_control(key)) {
    s.error = tr("The key must be one line with no control characters.",
                 "La clave debe ser una línea sin caracteres de control.");
    return;
  }
  auto save = s.io.save;
  start(s, [save, key = std::move(key)]() -> JobResult {
    auto ok = save(key);
    if (!ok) return std::unexpected(ok.error());
    return KeyState::Saved;
  });
}

void press_delete(ProviderSection& s) {
  auto remove = s.io.remove;
  start(s, [remove]() -> JobResult {
    auto ok = remove();
    if (!ok) return std::unexpected(ok.error());
    return KeyState::NotSaved;
  });
}

void key_row(ProviderSection& s, bool busy) {
  ImGui::PushID("openrouter-key");
  // Leaves 170 points for the two buttons: 480 available gives a field of 310, while 200 gives the
  // minimum of 40.
  ImGui::SetNextItemWidth(std::max(40.0f, ImGui::GetContentRegionAvail().x - 170.0f));
  std::string hint(tr("paste the key", "pega la clave"));
  platform::window::widgets::input_text_with_hint("##key", hint.c_str(), &s.input, ImGuiInputTextFlags_Password);
  ImGui::SameLine();
  const bool can_save = !busy && !tarnwick_core::agent_text::trim(s.input).empty();
  ImGui::BeginDisabled(!can_save);
  // The text after "###" alone makes the widget id, so the button stays the same one when Save
  // turns into Replace.
  std::string save = fmt::format("{}###save", s.state == KeyState::Saved ? tr("Replace", "Reemplazar") : tr("Save", "Guardar"));
  if (platform::window::widgets::button(save.c_str())) press_save(s);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // While the state is Unchecked, Delete stays disabled as well.
  ImGui::BeginDisabled(busy || s.state != KeyState::Saved);
  std::string del = fmt::format("{}###delete", tr("Delete", "Borrar"));
  if (platform::window::widgets::button(del.c_str())) press_delete(s);
  ImGui::EndDisabled();
  ImGui::PopID();
}

void text_field(std::string_view label, std::string& buffer) {
  control_ui::muted(label);
  // The label scopes the shared "##field" id. Two fields with the same label need a further id
  // around them, as draw_page gives the two Region fields. Both ends are passed because a
  // string_view need not end in a null.
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::SetNextItemWidth(260.0f);
  std::string hint(tr("not set", "sin ajuste"));
  platform::window::widgets::input_text_with_hint("##field", hint.c_str(), &buffer);
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 8));
}

ProviderForm form_from(const pv::ProviderSettings& s) {
  // The values follow the order of ProviderForm's members; all four are strings, so a swap would
  // compile.
  return ProviderForm{s.bedrock.profile.value_or(""), s.bedrock.region.value_or(""), s.vertex.project.value_or(""),
                      s.vertex.region.value_or("")};
}

std::expected<pv::ProviderSettings, std::string> settings_from(const ProviderForm& f) {
  pv::ProviderSettings s;
  s.bedrock.profile = trimmed_or_none(f.bedrock_profile);
  s.bedrock.region = trimmed_or_none(f.bedrock_region);
  s.vertex.project = trimmed_or_none(f.vertex_project);
  s.vertex.region = trimmed_or_none(f.vertex_region);
  if (auto ok = pv::validate_provider_settings(s); !ok) return std::unexpected(ok.error().text());
  return s;
}

std::string status_text(const ProviderSection& s) {
  // A pending job hides the last known state. Unchecked falls through to an empty text, for which
  // draw_page draws no line.
  if (s.pending) return std::string(tr("Working…", "Un momento…"));
  if (s.state == KeyState::Saved) return std::string(tr("saved", "guardada"));
  if (s.state == KeyState::NotSaved) return std::string(tr("not saved", "no guardada"));
  return {};
}

void draw_page(ProviderSection& s, ProviderForm& form) {
  // Must come first, so that a job that has just finished enables the buttons and updates the
  // status in this same frame.
  s.tick();
  control_ui::section_title("OpenRouter");
  control_ui::muted("API key");
  key_row(s, s.pending.has_value());
  if (auto status = status_text(s); !status.empty()) control_ui::muted(status);
  if (s.error) control_ui::error_line(*s.error);
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::Dummy(ImVec2(0, 4));
  control_ui::section_title("Amazon Bedrock");
  text_field(tr("AWS profile", "Perfil de AWS"), form.bedrock_profile);
  ImGui::PushID("bedrock");
  text_field(tr("Region", "Región"), form.bedrock_region);
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 4));
  control_ui::section_title("Google Vertex AI");
  text_field(tr("Project", "Proyecto"), form.vertex_project);
  ImGui::PushID("vertex");
  text_field(tr("Region", "Región"), form.vertex_region);
  ImGui::PopID();
  fly_section::hint(tr("An empty field is not saved. Bedrock and Vertex use the login of their own CLI.",
                       "Un campo vacío no se guarda. Bedrock y Vertex usan el login de su propia CLI."));
}

}  // namespace tarnwick::provider_section
