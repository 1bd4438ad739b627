#pragma once
// The share window: the session's turns with the ones that look like they
// hold secrets flagged, an editor to read, edit, revert or delete a turn,
// the choice of sending the code too, and the two ways out: a package file
// or a link that is shown once, with the user's earlier links below. It
// draws and answers; the workspace starts the jobs and carries out the rest.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_app/share/link_loader.hpp>
#include <tarnwick_app/share/share_loader.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::share_dialog {

namespace fs = std::filesystem;
using share_loader::SecretKind;

struct LinkEntry {
  std::string id;
  std::string name;
  std::int64_t expires_at = 0;
  bool operator==(const LinkEntry&) const = default;
};

struct CreatedLink {
  link_loader::ShareLink link;
  std::int64_t expires_at = 0;
};

struct LinkPanel {
  std::vector<LinkEntry> entries;
  std::optional<CreatedLink> created;
  std::optional<std::string> link_error;
};

struct CodePending {};
using CodeState = std::variant<CodePending, std::string, share_loader::CodeFacts>;

struct ShareAction {
  enum class Kind : std::uint8_t {
    Close, Select, Apply, Revert, DeleteTurn, SaveAsPrompt, IncludeCode, Export, CreateLink, CancelLink, CopyLink,
    DeleteLink,
  };
  Kind kind = Kind::Close;
  std::size_t index = 0;  ///< Select
  bool flag = false;      ///< IncludeCode
  std::string id;         ///< DeleteLink
};

/// What the workspace gives `show` each frame.
struct ShowInputs {
  float width = 800;
  float column_height = 300;
  bool busy = false;       ///< a share job of this opening runs
  bool exporting = false;  ///< an export runs (or its save panel is up)
  std::optional<std::string> blocker;  ///< why no link can be made now
  std::optional<link_loader::Progress> progress;
  bool link_running = false;
  std::int64_t now = 0;
  /// Drawn inside the window's modal after its own content: a window opened
  /// over it (the prompt library of "Save as prompt").
  std::function<void()> over;
};

struct ShareWindow {
  std::optional<std::size_t> selected;
  std::vector<tarnwick_core::handoff::Turn> turns;
  std::vector<std::vector<SecretKind>> secrets;
  std::string editor;
  LinkPanel links;
  std::optional<std::string> session_name;
  std::string created_at;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  CodeState code;
  bool open = false;
  bool loaded = false;
  bool include_code = false;

  /// The selected turn's text differs from the editor's.
  bool dirty() const;
  /// "Export…" may be pressed.
  bool can_export(bool busy) const;
  /// The export request for the window's present state.
  std::optional<tarnwick_core::share::exporting::ExportRequest> export_request(fs::path dest, bool overwrite) const;
  /// Draws the modal; at most one action per frame.
  std::optional<ShareAction> show(const ShowInputs& in);
};

/// The modal's identity.
inline constexpr const char* MODAL_ID = "share_window";

/// Carries out the actions that change only the window (Select, Apply,
/// Revert, DeleteTurn, IncludeCode); false for the others.
bool act(ShareWindow& window, const ShareAction& action);
/// Applies one answer of the share loader.
void apply(ShareWindow& window, share_loader::Result result);
/// Applies one result of the link loader; a downloaded folder is removed.
void apply_link(ShareWindow& window, link_loader::Result result);
/// The window's state for a fresh opening.
ShareWindow fresh(std::string session_name, std::string created_at, tarnwick_core::model::Agent agent);

/// "Expires in less than a day" / "Expires in 1 day" / "Expires in {} days".
std::string expiry_text(std::int64_t expires_at, std::int64_t now);
/// "Person" or "Agent".
std::string role_text(tarnwick_core::handoff::Role role);
/// The proposed file name: "/", ":" and "\" become "-", trimmed, "session"
/// when nothing is left, and ".tarnwick".
std::string export_file_name(std::string_view session_name);
/// The chosen path with ".tarnwick" appended unless its extension is
/// exactly "tarnwick", and whether it may replace a file there.
std::pair<fs::path, bool> export_target(const fs::path& chosen);
/// A turn's list label: "⚠ " when flagged, number, role and preview.
std::string row_label(const tarnwick_core::handoff::Turn& turn, std::size_t index, bool flagged);
/// The warning line for the flagged turns, none when there are none.
std::optional<std::string> secrets_line(const std::vector<std::vector<SecretKind>>& secrets);

}  // namespace tarnwick::share_dialog
