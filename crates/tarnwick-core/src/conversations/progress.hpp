#pragma once
// A session's plan: the Markdown file in the project's "docs/plans" folder
// with a checklist the agent keeps up to date. Builds the first plan text,
// turns a typed task list into items, and finds and reads a session's plan.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick_core::progress {

/// `[x]`/`[X]` Done, `[~]` InProgress, `[ ]` Open.
enum class ItemState { Done, InProgress, Open };

/// One checklist line.
struct ChecklistItem {
  std::string text;  ///< the item's words, trimmed (may be empty)
  ItemState state = ItemState::Open;
  bool operator==(const ChecklistItem&) const = default;
};

/// The items of one plan, in file order.
struct Checklist {
  std::vector<ChecklistItem> items;
  /// Number of Done items.
  std::size_t done() const;
  bool operator==(const Checklist&) const = default;
};

/// The plan chosen for a session.
struct PickedPlan {
  std::filesystem::path path;
  Checklist checklist;  ///< never empty
  std::string text;     ///< the whole file as read
  bool operator==(const PickedPlan&) const = default;
};

/// A plans folder or plan file that could not be read.
struct ProgressError {
  std::filesystem::path path;
  std::error_code error;
  /// "I/O error in <path>: <error>" in the interface language.
  std::string text() const;
  bool operator==(const ProgressError&) const = default;
};

/// The first text of a plan file: title, creation line with `date`, the rule
/// line, "## Checklist" and one "N. [ ] item" line per item.
std::string plan_file(std::string_view title, const std::vector<std::string>& items, std::string_view date);

/// Turns typed lines into item texts: list markers ("-", "*", "12.") and
/// checkboxes are stripped, blank lines dropped.
std::vector<std::string> normalize_items(std::string_view text);

/// The checklist lines of a plan ("- [x] a", "* [ ] b", "3. [~] c"); lines
/// inside fenced code blocks never count.
Checklist parse_checklist(std::string_view text);

/// True when the file's stem is the session id's first eight characters, or
/// ends with "-" and them.
bool is_session_plan(const std::filesystem::path& path, std::string_view session_id);

/// Chooses the session's plan in `plans_dir`: its own "-<id8>" files first,
/// then the others, each newest first; the first with a checklist item wins.
/// A missing folder gives no plan; other read failures give the error.
std::expected<std::optional<PickedPlan>, ProgressError> pick_plan(const std::filesystem::path& plans_dir,
                                                                  std::string_view session_id);

/// What follows a marker, without its leading white space, when it is empty
/// or starts with white space; nothing when the marker runs into a word.
std::optional<std::string_view> after_token(std::string_view rest);

}  // namespace tarnwick_core::progress
