#pragma once
// The notes and memory part of the knowledge-base view's documents panel:
// the project's notes editor and the list of agent memory, with approval of
// waiting global facts. It draws from the state and answers one action; the
// host applies it (files are read and written on the interface thread).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/memory.hpp>

namespace tarnwick::kb_docs_ui {

struct NotesEditor {
  std::string text;
  std::string saved;
  std::optional<std::string> error;
};

struct MemoryList {
  std::vector<tarnwick_kb::memory::Entry> project;
  std::vector<tarnwick_kb::memory::Entry> global;
  std::vector<tarnwick_kb::memory::Entry> pending;
  std::optional<std::string> error;
};

using Skipped = std::vector<std::pair<std::string, std::string>>;

struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Listing {
  bool operator==(const Listing&) const = default;
};
struct Confirm {
  std::vector<tarnwick_kb::docs::DocInput> inputs;
  tarnwick_kb::docs::Docs docs;
  Skipped skipped;
  bool operator==(const Confirm&) const = default;
};
struct Running {
  std::string current;
  std::uint32_t done = 0, total = 0;
  bool operator==(const Running&) const = default;
};
struct Result {
  Skipped failed;
  std::uint32_t indexed = 0, dropped = 0;
  bool operator==(const Result&) const = default;
};
struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};
using DocsPhase = std::variant<Idle, Listing, Confirm, Running, Result, Error>;

/// Whether a new run may start in this phase (idle, finished or failed).
bool may_start(const DocsPhase& phase);
/// Whether the phase is a run under way.
inline bool indexing(const DocsPhase& phase) { return std::holds_alternative<Running>(phase); }

/// The documents state of one project.
struct DocsUiState {
  DocsPhase phase;
  std::optional<tarnwick_core::model::Agent> agent;
  std::string opencode_model;
  std::optional<NotesEditor> notes;
  std::optional<MemoryList> memory;
  std::size_t pending_global = 0;  ///< set by the host each frame
};

struct IndexDocuments {};
struct Start {
  tarnwick_core::model::Agent agent;
  std::optional<std::string> model;
};
struct CancelRun {};
struct Close {};
struct OpenNotes {};
struct SaveNotes {
  std::string text;
};
struct CloseNotes {};
struct OpenMemory {};
struct CloseMemory {};
struct Approve {
  std::string id;
};
struct Reject {
  std::string id;
};
struct DeleteFact {
  bool global = false;
  std::string id;
};
using DocsAction = std::variant<IndexDocuments, Start, CancelRun, Close, OpenNotes, SaveNotes, CloseNotes, OpenMemory,
                                CloseMemory, Approve, Reject, DeleteFact>;

/// Whether the panel has anything to show.
bool shown(const DocsUiState& state);
/// The panel in the current window; at most one action.
auto panel(DocsUiState& state) -> std::optional<DocsAction>;

/// Applies an action to the project's state and files: opens, saves and
/// closes the notes, reads the memory lists, approves, rejects and deletes.
/// The text for the view's status line when opening failed.
auto apply(DocsUiState& state, const DocsAction& action, const std::filesystem::path& state_dir,
           const std::string& project_id, std::int64_t now) -> std::optional<std::string>;

/// Facts newest first; facts of one second keep their order.
auto newest_first(std::vector<tarnwick_kb::memory::Entry> facts) -> std::vector<tarnwick_kb::memory::Entry>;

}  // namespace tarnwick::kb_docs_ui
