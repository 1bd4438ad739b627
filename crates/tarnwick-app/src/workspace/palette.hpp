#pragma once
// The command palette: the entries gathered when it opens (commands,
// shortcuts, the sidebar's sessions, the selected session's project), their
// ranking for a typed query, and the modal window that shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/shell/shortcuts.hpp>

namespace tarnwick::palette {

/// Select a session.
struct GoToSession {
  std::string id;
  bool operator==(const GoToSession&) const = default;
};
/// Run a project's run script.
struct RunProject {
  std::string project_id;
  bool operator==(const RunProject&) const = default;
};
/// Open a project's scripts dialog.
struct ProjectScripts {
  std::string project_id;
  bool operator==(const ProjectScripts&) const = default;
};

/// What choosing an entry does, in this order: a command, a shortcut, a
/// session, a project's run, a project's scripts.
using PaletteAction = std::variant<menu::AppCommand, shortcuts::Shortcut, GoToSession, RunProject, ProjectScripts>;

/// One row of the palette.
struct Entry {
  std::string label;       ///< shown, and the only text a query is matched against
  std::string hint;        ///< right-aligned; the key of a command
  PaletteAction action;
  std::u32string folded;   ///< `label` lower-cased, made once at gathering; empty for a plain-ASCII label (lower-cased while ranking)
  std::string unavailable; ///< what this build lacks for the entry (shown, not choosable); empty when it can be chosen
};

/// An open palette (the palette variant of the dialog slot).
struct Palette {
  std::vector<Entry> entries;  ///< gathered at opening; fixed while open
  std::string query;
  std::size_t selected = 0;    ///< index into the current rows
  bool focus = true;           ///< the search field takes the keyboard once

  /// The entries for the query, best first (every entry, in order, for a blank query).
  std::vector<const Entry*> rows() const;
};

/// One sidebar session as the palette lists it. The texts are borrowed
/// (from the store and the titles) for the gathering only: `entries` copies
/// what it keeps.
struct SessionName {
  std::string_view id;
  std::string_view project;  ///< the project's name
  std::string_view name;     ///< the session's shown name
};

/// What the gathering reads.
struct Sources {
  std::vector<menu::AppCommand> disabled;  ///< the commands disabled now
  bool chat_mode = false;
  shortcuts::ShortcutState shortcuts;
  std::vector<SessionName> sessions;       ///< the visible sessions whose project exists, in sidebar order
  std::optional<std::string> project_id;   ///< the selected session's project
  bool project_has_run = false;            ///< that project has a run script
  bool spanish = false;
};

/// The entries in their five groups.
std::vector<Entry> entries(const Sources& sources);

/// The full lower-case form of a UTF-8 text as code points (one code point
/// may become several); invalid bytes become U+FFFD.
std::u32string fold(std::string_view text);

/// The score of a folded label for a folded, trimmed, non-empty query: 1 per
/// query character, 10 more for one at the label's start, 4 more for one
/// right after the previous one; none when a character is not found in order.
std::optional<std::int32_t> score(std::u32string_view label, std::u32string_view query);

/// What one frame of the window reports.
struct Shown {
  std::optional<PaletteAction> action;  ///< a row was clicked
  bool close = false;                   ///< Escape, or a click on the backdrop
};

/// The keys of one frame, taken before anything is drawn.
struct Keys {
  bool up = false;
  bool down = false;
  bool enter = false;
};

/// Takes this frame's arrow and Enter presses (without Ctrl) from the toolkit's input.
Keys take_keys();

/// Moves the selection one row for the keys (down wins), within the rows.
void move_selection(Palette& palette, const Keys& keys);

/// Draws the palette's modal window: the search field, then the rows or
/// "No results". `scroll` brings the selected row into view.
Shown show(Palette& palette, bool scroll);

}  // namespace tarnwick::palette
