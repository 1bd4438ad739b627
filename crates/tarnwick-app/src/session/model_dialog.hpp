#pragma once
// The "Model and provider" dialog of a session and the fields it shares with
// the new-session form: model name, reasoning effort and model provider, only
// as far as the agent kind takes them, with their checks.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_app/settings/provider_section.hpp>

namespace tarnwick::model_dialog {

using tarnwick_core::model::Agent;
using tarnwick_core::model::Effort;
using tarnwick_core::provider::Provider;
using tarnwick_core::provider::ProviderSettings;

/// The values being edited.
struct ModelFields {
  std::string model;                ///< as typed; empty: the account's default
  std::optional<Effort> effort;     ///< none: the agent's default
  std::optional<Provider> provider; ///< none: the agent's own account
  bool operator==(const ModelFields&) const = default;
};

/// What an agent kind takes.
struct Takes {
  bool model = false;
  bool effort = false;
  bool provider = false;
  bool operator==(const Takes&) const = default;
};
Takes takes(Agent kind);

/// The state of the key check derived from a provider section.
enum class KeyCheck { Checking, Known, Failed };
KeyCheck key_check(const provider_section::ProviderSection& section);

/// Draws the model field and, for kinds that take one, the effort choice.
void fields_ui(ModelFields& fields, Agent kind, std::string_view salt);
/// Draws the provider choice (nothing for kinds that take none); ticks the section.
void provider_ui(ModelFields& fields, Agent kind, const ProviderSettings& providers,
                 provider_section::ProviderSection& section, std::string_view salt);

/// The model and effort to store, or a message.
std::expected<std::pair<std::optional<std::string>, std::optional<Effort>>, std::string> checked(
    const ModelFields& fields, Agent kind);
/// The provider to store, or the not-supported message.
std::expected<std::optional<Provider>, std::string> checked_provider(std::optional<Provider> provider, Agent kind);
/// None when the provider can be used now, else the reason.
std::optional<std::string> provider_unavailable(Agent kind, Provider provider, const ProviderSettings& providers,
                                                const provider_section::ProviderSection& section);

/// An open dialog, held by the Workspace's dialog slot.
struct DialogState {
  std::string session_id;
  std::string label;  ///< the session's agent label
  Agent agent = Agent::ClaudeCode;
  ModelFields fields;
  ProviderSettings providers;  ///< copied when the dialog opened
  provider_section::ProviderSection section;
  std::optional<std::string> error;  ///< the failure text of a Save
};

/// What one frame of the dialog reports.
struct Shown {
  bool save = false;
  bool cancel = false;
  bool close = false;  ///< Escape or a click outside
};

/// The first failing check's text, else the stored error, else nothing.
std::optional<std::string> error_line(const DialogState& state);

/// Draws the 420-point modal for one frame.
Shown show(DialogState& state);

}  // namespace tarnwick::model_dialog
