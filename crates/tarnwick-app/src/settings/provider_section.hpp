#pragma once
// The Providers page of the Settings dialog: the OpenRouter key kept in the
// Secret Service (never shown, never kept by the interface; every operation
// on a background job) and the Bedrock and Vertex fields.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/provider/provider.hpp>
#include <platform/window/task.hpp>

namespace tarnwick::provider_section {

/// The three operations on the one stored OpenRouter key.
struct KeyIo {
  std::function<std::expected<std::optional<std::string>, std::string>()> get;  ///< the key, none, or an error text
  std::function<std::expected<void, std::string>(const std::string&)> save;    ///< create or replace
  std::function<std::expected<void, std::string>()> remove;                     ///< an absent item counts as removed
  /// The Secret Service item of account "openrouter-api-key".
  static const KeyIo SYSTEM;
};

/// The Secret Service account of the OpenRouter key.
inline constexpr const char* ACCOUNT = "openrouter-api-key";

/// What the section knows of the stored key.
enum class KeyState { Saved, NotSaved, Unchecked };

/// One Keychain job's outcome: the new state or an error text.
using JobResult = std::expected<KeyState, std::string>;

/// Owned by its dialog and dropped with it; at most one job pending.
struct ProviderSection {
  std::optional<platform::window::task::Task<JobResult>> pending;
  std::string input;                 ///< the password field's content
  std::optional<std::string> error;  ///< the last failure to show
  KeyIo io = KeyIo::SYSTEM;
  bool checked = false;              ///< the first check was started
  KeyState state = KeyState::Unchecked;

  /// Once per drawn frame: collects the pending job's result and starts the first check.
  void tick();
};

/// The Save/Replace press: takes the text out of the field, trims it,
/// refuses control characters, and starts the save job.
void press_save(ProviderSection& section);
/// The Delete press: starts the delete job.
void press_delete(ProviderSection& section);

/// Draws the password field, Save (or Replace) and Delete.
void key_row(ProviderSection& section, bool busy);

/// A muted label, a 260-point field with the hint "not set", then 8 points of space.
void text_field(std::string_view label, std::string& buffer);

/// The four provider values as the Settings dialog edits them.
struct ProviderForm {
  std::string bedrock_profile, bedrock_region, vertex_project, vertex_region;
  bool operator==(const ProviderForm&) const = default;
};

/// The form filled from the settings (absent values as empty texts).
ProviderForm form_from(const tarnwick_core::provider::ProviderSettings& settings);
/// Each field trimmed, empty ones absent, the result validated; the error's text on failure.
std::expected<tarnwick_core::provider::ProviderSettings, std::string> settings_from(const ProviderForm& form);

/// The whole Providers page, top to bottom, as the Settings dialog draws it.
void draw_page(ProviderSection& section, ProviderForm& form);

/// The status line under the key row: "Working…", "saved", "not saved" or nothing.
std::string status_text(const ProviderSection& section);

}  // namespace tarnwick::provider_section
