/*
 * Edits a session's model, effort and provider within the limits of its agent kind. The table
 * behind takes() steers both the drawing and the checks, so a control that is switched off and a
 * value that is refused follow from the same row. fields_ui and provider_ui change the fields in
 * place; checked and checked_provider then judge the result, and show uses both to enable Save.
 * The provider choice also needs the key state, so provider_ui ticks the section before it reads
 * it.
 */
#include <tarnwick_app/session/model_dialog.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::model_dialog {

using platform::lang::tr;
namespace agent = tarnwick_core::agent;
namespace pv = tarnwick_core::provider;
using provider_section::KeyState;

namespace {

// One row per kind, in kind order: model, effort, provider.
constexpr Takes TAKES[] = {
    {true, true, true},   {true, true, true},  {false, false, false}, {true, false, false}, {true, false, false},
    {false, false, true}, {true, false, false}, {true, true, false},   {false, false, false}};

constexpr Effort EFFORTS[] = {Effort::Low, Effort::Medium, Effort::High, Effort::XHigh, Effort::Max};
constexpr Provider PROVIDERS[] = {Provider::OpenRouter, Provider::Bedrock, Provider::Vertex};

const ImVec4 ERROR_COLOUR(0.92f, 0.36f, 0.33f, 1.0f);

// The precision argument bounds the print, because a string_view need not end in a null character.
void weak(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopStyleColor();
}

}  // namespace

// The kind's enum value is the row number, so a kind that is added or moved needs the same change
// in TAKES; a value past the ninth row would read outside the array.
Takes takes(Agent kind) { return TAKES[static_cast<size_t>(kind)]; }

// A settled state wins over an error: the error counts only while the state is neither Saved nor
// NotSaved. With neither a settled state nor an error, the check is still running.
KeyCheck key_check(const provider_section::ProviderSection& s) {
  if (s.state == KeyState::Saved || s.state == KeyState::NotSaved) return KeyCheck::Known;
  return s.error ? KeyCheck::Failed : KeyCheck::Checking;
}

// Asks provider_launch first, which covers the kind and the settings, and looks at the stored key
// only after that. The picker calls this for each row it draws, so the answer follows the section
// from frame to frame.
std::optional<std::string> provider_unavailable(Agent kind, Provider provider, const ProviderSettings& providers,
                                                const provider_section::ProviderSection& section) {
  auto launch = pv::provider_launch(kind, provider, providers);
  if (!launch) {
    const auto& e = launch.error();
    if (e.kind == agent::AgentErrorKind::ProviderNotConfigured) {
      switch (e.setting) {
        case pv::ProviderSetting::BedrockRegion:
          return std::string(tr("The Bedrock region is missing: set it in Settings → Providers.",
                                "Falta la región de Bedrock: configúrala en Ajustes → Proveedores."));
        case pv::ProviderSetting::VertexProject:
          return std::string(tr("The Vertex project is missing: set it in Settings → Providers.",
                                "Falta el proyecto de Vertex: configúralo en Ajustes → Proveedores."));
        case pv::ProviderSetting::VertexRegion:
          return std::string(tr("The Vertex region is missing: set it in Settings → Providers.",
                                "Falta la región de Vertex: configúrala en Ajustes → Proveedores."));
        // No text of its own: the break leads to the error's general text below.
        case pv::ProviderSetting::BedrockProfile: break;
      }
    }
    return e.text();
  }
  // For Bedrock and Vertex the launch check is the whole test; only OpenRouter goes on to the key.
  if (provider != Provider::OpenRouter) return std::nullopt;
  switch (key_check(section)) {
    case KeyCheck::Checking:
      return std::string(tr("Checking the OpenRouter key…", "Comprobando la clave de OpenRouter…"));
    case KeyCheck::Known:
      // Known means that the check has ended, not that a key exists: NotSaved lands here too and
      // gets the missing-key text.
      if (section.state == KeyState::Saved) return std::nullopt;
      return agent::AgentError::of(agent::AgentErrorKind::ProviderKeyMissing).text();
    case KeyCheck::Failed:
      // key_check answers Failed only when section.error is set, so the dereference holds.
      return fmt::format(fmt::runtime(tr("Could not read the OpenRouter key: {}", "No se pudo leer la clave de OpenRouter: {}")),
                         *section.error);
  }
  return std::nullopt;
}

// The two fields are treated differently when the kind does not take them: a leftover model name
// is dropped and none is stored, while a leftover effort is an error. For a kind with the row
// {true, false, false}, effort High fails with EffortUnsupported, and no effort passes.
std::expected<std::pair<std::optional<std::string>, std::optional<Effort>>, std::string> checked(
    const ModelFields& f, Agent kind) {
  std::optional<std::string> model;
  if (takes(kind).model) {
    auto valid = agent::valid_model(f.model);
    if (!valid) return std::unexpected(valid.error().text());
    model = *valid;
  }
  if (f.effort && !takes(kind).effort) {
    auto e = agent::AgentError::of(agent::AgentErrorKind::EffortUnsupported);
    e.agent = kind;
    e.effort = *f.effort;
    return std::unexpected(e.text());
  }
  return std::pair{model, f.effort};
}

// No provider passes for every kind, as it means the agent's own account; a set one passes only if
// the kind's row allows it.
std::expected<std::optional<Provider>, std::string> checked_provider(std::optional<Provider> provider, Agent kind) {
  if (!provider || takes(kind).provider) return provider;
  return std::unexpected(agent::AgentError::unsupported_provider(kind, *provider).text());
}

void fields_ui(ModelFields& f, Agent kind, std::string_view salt) {
  const Takes t = takes(kind);
  // The salt becomes part of the widget ids, so that two forms drawing these same fields do not
  // share widget state.
  ImGui::PushID(salt.data(), salt.data() + salt.size());
  control_ui::muted(tr("Model", "Modelo"));
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  ImGui::BeginDisabled(!t.model);
  std::string hint(tr("Default of the account", "Predeterminado de la cuenta"));
  if (t.model) {
    platform::window::widgets::input_text_with_hint("##model", hint.c_str(), &f.model);
  } else {
    std::string shown = f.model;  // a disabled field never changes the value
    platform::window::widgets::input_text_with_hint("##model", hint.c_str(), &shown, ImGuiInputTextFlags_ReadOnly);
  }
  ImGui::EndDisabled();
  // ImGui reports no hover on a disabled item unless this flag asks for it, and the explanation is
  // needed just then.
  if (!t.model && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", fmt::format(fmt::runtime(tr("{} does not take a model: it uses the model of its account.",
                                                        "{} no acepta un modelo: usa el modelo de su cuenta.")),
                                        agent::agent_label(kind))
                                .c_str());
  ImGui::Dummy(ImVec2(0, 8));
  if (t.effort) {
    control_ui::muted(tr("Reasoning", "Razonamiento"));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    std::string id = fmt::format("##effort{}", salt);
    std::string closed = f.effort ? std::string(agent::effort_word(*f.effort)) : std::string(tr("Default", "Predeterminado"));
    if (platform::window::widgets::begin_combo(id.c_str(), closed.c_str())) {
      if (ImGui::Selectable(std::string(tr("Default", "Predeterminado")).c_str(), !f.effort)) f.effort.reset();
      for (Effort e : EFFORTS)
        if (ImGui::Selectable(std::string(agent::effort_word(e)).c_str(), f.effort == e)) f.effort = e;
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 8));
  }
  ImGui::PopID();
}

void provider_ui(ModelFields& f, Agent kind, const ProviderSettings& providers,
                 provider_section::ProviderSection& section, std::string_view salt) {
  if (!takes(kind).provider) return;
  // Comes before the drawing, so that the rows and the reason below see this frame's key state.
  section.tick();
  ImGui::PushID(salt.data(), salt.data() + salt.size());
  control_ui::muted(tr("Provider", "Proveedor"));
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  std::string account(tr("Agent account", "Cuenta del agente"));
  std::string closed = f.provider ? std::string(pv::display_name(*f.provider)) : account;
  std::string id = fmt::format("##provider{}", salt);
  if (platform::window::widgets::begin_combo(id.c_str(), closed.c_str())) {
    if (ImGui::Selectable(account.c_str(), !f.provider)) f.provider.reset();
    for (Provider p : PROVIDERS) {
      auto reason = provider_unavailable(kind, p, providers, section);
      ImGui::BeginDisabled(reason.has_value());
      if (ImGui::Selectable(std::string(pv::display_name(p)).c_str(), f.provider == p)) f.provider = p;
      ImGui::EndDisabled();
      if (reason && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason->c_str());
    }
    ImGui::EndCombo();
  }
  // A provider chosen earlier can be unavailable now. The choice is kept and the reason shown;
  // checked_provider looks only at the kind, so this reason does not disable Save.
  if (f.provider) {
    if (auto reason = provider_unavailable(kind, *f.provider, providers, section))
      ImGui::TextColored(ERROR_COLOUR, "%s", reason->c_str());
    weak(fmt::format(fmt::runtime(tr("The provider bills your {} account.", "El proveedor cobra a tu cuenta de {}.")),
                     pv::display_name(*f.provider)));
  }
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PopID();
}

// A problem in the fields hides the stored Save error, which shows again once the fields pass.
std::optional<std::string> error_line(const DialogState& s) {
  auto c = checked(s.fields, s.agent);
  if (!c) return c.error();
  auto p = checked_provider(s.fields.provider, s.agent);
  if (!p) return p.error();
  return s.error;
}

Shown show(DialogState& s) {
  Shown out;
  // ImGui builds the id from the part after ### only, so IsPopupOpen with the bare id matches the
  // full title in either language.
  const char* id = "###model-dialog";
  std::string title = fmt::format("{}{}", tr("Model and provider", "Modelo y proveedor"), id);
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(title.c_str());
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  // False means that the popup is not showing, so the frame is reported as a close and the caller
  // is not left with an invisible dialog.
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoTitleBar)) {
    out.close = true;
    return out;
  }
  ImGui::TextUnformatted(std::string(tr("Model and provider", "Modelo y proveedor")).c_str());
  weak(s.label);
  ImGui::Dummy(ImVec2(0, 12));
  fields_ui(s.fields, s.agent, "session_model");
  provider_ui(s.fields, s.agent, s.providers, s.section, "session_model");
  control_ui::muted(tr("The change applies to the next start or resume.",
                       "El cambio aplica al próximo arranque o reanudar."));
  auto line = error_line(s);
  // Leaves s.error out on purpose of the test: after a failed Save the button stays usable for
  // another try.
  const bool ok = checked(s.fields, s.agent) && checked_provider(s.fields.provider, s.agent);
  if (line) ImGui::TextColored(ERROR_COLOUR, "%s", line->c_str());
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::BeginDisabled(!ok);
  out.save = platform::window::widgets::button(fmt::format("{}###save", tr("Save", "Guardar")).c_str());
  ImGui::EndDisabled();
  ImGui::SameLine();
  out.cancel = platform::window::widgets::button(fmt::format("{}###cancel", tr("Cancel", "Cancelar")).c_str());
  out.close = app::close_requested();
  if (out.save && !ok) out.save = false;
  // Save does not close the popup here, so a failure text put into s.error can still appear in it.
  if (out.cancel || out.close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return out;
}

}  // namespace tarnwick::model_dialog
