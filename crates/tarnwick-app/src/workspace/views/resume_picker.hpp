#pragma once
// The picker of a project's earlier Claude Code conversations: the list
// loaded on "tarnwick-conversations", narrowed by a search over title and id,
// each row with its age, folder and size; a conversation a session already
// holds selects that session instead of starting a new one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/conversations/conversations.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::cloud {
/// "{} s ago", "{} min ago" or "{} h ago" for an elapsed time in seconds.
std::string ago_text(std::uint64_t seconds);
}  // namespace tarnwick::cloud

namespace tarnwick::resume_picker {

using tarnwick_core::conversations::Conversation;
using LoadResult = std::expected<std::vector<Conversation>, tarnwick_core::conversations::ListError>;
using LoadJob = platform::window::task::Task<LoadResult>;

/// One listed conversation and the project's session that holds it, if any.
struct Row {
  Conversation conversation;
  std::optional<std::string> open_session;
  bool operator==(const Row&) const = default;
};

/// The list's state.
struct Loading {
  bool operator==(const Loading&) const = default;
};
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
using Load = std::variant<Loading, Failed, std::vector<Row>>;

/// What the user chose.
struct Resume {
  std::string id;
  std::string title;
  bool operator==(const Resume&) const = default;
};
struct Select {
  std::string session_id;
  bool operator==(const Select&) const = default;
};
struct Cancel {
  bool operator==(const Cancel&) const = default;
};
using ResumeEvent = std::variant<Resume, Select, Cancel>;

/// The picker while it is the Workspace's dialog.
struct ResumePicker {
  std::string project_id;
  Load load = Loading{};
  std::optional<LoadJob> loading;
  bool creating = false;  ///< a resumed session is being made: the picker is busy
  std::string query;
  std::optional<std::string> error;
};

/// The title trimmed, or "Untitled <first 8 of the id>" when it is absent or blank.
std::string display_title(const Row& row);
/// Whether the row passes the search (trimmed, lower-cased; id or raw title).
bool matches(const Row& row, std::string_view query);
/// "{} d ago" from a day on, else `cloud::ago_text`; a time in the future is 0 s.
std::string age_text(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now);
/// "{} B", "{} KB" or "{:.1} MB".
std::string size_text(std::uint64_t bytes);
/// The row's button label: title · age · folder · size [· open in Tarnwick].
std::string row_label(const Row& row, std::chrono::system_clock::time_point now);
/// Rows of the conversations, each marked with the first session (in the
/// given order) whose current or earlier agent conversation it is.
std::vector<Row> rows_of(std::vector<Conversation> conversations,
                         const std::vector<tarnwick_core::model::Session>& sessions);

/// The load job on "tarnwick-conversations": the project's roots, then the
/// session folders, listed under the Claude projects folder.
std::expected<LoadJob, platform::window::task::SpawnError> spawn_load(std::filesystem::path project,
                                                                      std::vector<std::filesystem::path> session_folders,
                                                                      std::filesystem::path claude_projects);
/// Takes a finished load into `load`; true when it did.
bool take_load(ResumePicker& picker, const std::vector<tarnwick_core::model::Session>& sessions);

/// Draws the picker as a modal dialog; the user's choice, if any.
std::optional<ResumeEvent> show(ResumePicker& picker, std::chrono::system_clock::time_point now);

}  // namespace tarnwick::resume_picker
