#pragma once
// The desktop's file pickers (folder, open, save): zenity's file selection
// run as a child in its own process group on a job thread, so the window
// keeps drawing; a later frame takes the answer.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/task.hpp>

namespace platform::desktop::file_picker {

enum class Kind { Folder, Open, Save };

/// One line of the picker's type list: "Markdown" with {"*.md"}.
struct Filter {
  std::string name;
  std::vector<std::string> patterns;
  bool operator==(const Filter&) const = default;
};

/// What to ask for.
struct Request {
  Kind kind = Kind::Folder;
  std::string title;                              ///< the window title, in the interface language
  std::vector<Filter> filters;                    ///< none: every file
  std::optional<std::filesystem::path> start;     ///< preselected file or folder
  bool operator==(const Request&) const = default;
};

/// The picked path, nothing when the user cancelled, or why no picker could
/// be shown (zenity missing or failing), in the interface language.
using Answer = std::expected<std::optional<std::filesystem::path>, std::string>;

/// zenity's arguments for a request (argv[0] included).
std::vector<std::string> zenity_args(const Request& request);

/// Shows the picker and waits for the user (for job threads only).
Answer pick(const Request& request);

/// A picker shown off the frame thread.
class Picker {
 public:
  /// Starts the picker on the thread "tarnwick-picker"; fails with the
  /// start error's text when no thread could be made.
  static std::expected<Picker, std::string> start(Request request);
  /// Never blocks: nothing while the user is choosing, then the answer once
  /// (a job that ended without answering gives its text as the failure).
  std::optional<Answer> poll() const;

 private:
  explicit Picker(window::task::Task<Answer> job) : job_(std::move(job)) {}
  window::task::Task<Answer> job_;
};

}  // namespace platform::desktop::file_picker
