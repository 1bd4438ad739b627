#pragma once
// The text editor beside a session: one file, read and written on a
// background job in request order, checked for changes on disk every two
// seconds, never written over a changed file without "Overwrite", and
// drawn as ImGui's multi-line field with coloured sections painted over its
// own (transparent) glyphs and a line-number gutter.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/workspace/editor/highlight_worker.hpp>
#include <tarnwick_core/highlight/highlight.hpp>
#include <tarnwick_core/project/text_file.hpp>

namespace tarnwick::editor_view {

namespace fs = std::filesystem;
using tarnwick_core::undo::Fingerprint;
using tarnwick_core::text_file::TextFileError;

/// The sentence for a failed read or write.
std::string load_error(const TextFileError& e);
/// Whether a text area whose characters are `char_size` bytes wide keeps
/// every character of the UTF-8 `text`: 16-bit characters end at U+FFFF.
bool fits_text_area(std::string_view text, std::size_t char_size);
/// The character size of this build's text area (ImGui's `ImWchar`).
extern const std::size_t TEXT_AREA_CHAR_SIZE;
/// "The file on disk can not be read: {}. Your text stays here."
std::string disk_error_text(const TextFileError& e);

struct Loading {};
struct Ready {
  Fingerprint fingerprint;  ///< the disk version the buffer is based on
  std::string buffer;       ///< line feeds only
  std::string saved;        ///< as last loaded or saved
  bool crlf = false;
  /// Why the text may not be edited here, when it may not.
  std::optional<std::string> read_only;
};
struct Failed {
  std::string sentence;
};
using State = std::variant<Loading, Ready, Failed>;

struct ChangedOnDisk {
  Fingerprint now;
};
struct SaveRefused {};
using Banner = std::variant<ChangedOnDisk, SaveRefused>;

enum class Action : std::uint8_t { Save, Overwrite, Reload, KeepMine };
enum class CloseAnswer : std::uint8_t { Save, Discard, Cancel };
enum class SaveStatus : std::uint8_t { Idle, Saving, Conflict, Failed };

/// One request to the file job.
struct Request {
  enum class Kind : std::uint8_t { Read, Stat, Write } kind = Kind::Read;
  fs::path root, path;
  std::uint64_t seq = 0;
  std::string text;                   ///< Write
  bool crlf = false;                  ///< Write
  std::optional<Fingerprint> expected;  ///< Write: absent for Overwrite
};
/// Its answer.
struct Reply {
  Request::Kind kind = Request::Kind::Read;
  fs::path path;
  std::uint64_t seq = 0;
  std::expected<tarnwick_core::text_file::Loaded, TextFileError> read = std::unexpected(TextFileError{});
  std::expected<Fingerprint, TextFileError> stat = std::unexpected(TextFileError{});
};
/// Carries out one request (on the file job).
Reply serve(const Request& request);

/// What the pane asks the Workspace for in a frame.
struct PaneEvents {
  bool close = false;   ///< the close button
  bool reveal = false;  ///< "Show in the file manager"
  bool focused = false; ///< the text area has the keyboard
};

/// The editor's colouring state: its worker, the last job sent, the newest
/// answer and whether the worker was found gone (plain text from then on).
struct Colors {
  highlight_worker::Handle worker;
  std::optional<std::pair<std::string, highlight_worker::Theme>> sent;
  std::string language;  ///< the file's extension, fixed at opening
  std::optional<highlight_worker::Coloured> latest;
  bool stopped = false;
};

/// The sections to paint over `text` this frame, or nothing for plain text:
/// takes the worker's newest answer, sends a job when the text or the theme
/// changed since the last one, and moves the answer's sections onto the
/// current text when they were made for an older one. Never blocks.
std::optional<std::vector<tarnwick_core::highlight::Section>> text_edit(Colors& colors, const std::string& text,
                                                                          const highlight_worker::Theme& theme);

/// The editor of one file.
class Editor {
 public:
  /// Starts reading `path` (inside `root`) for the session `owner`.
  static Editor open(std::string owner, fs::path root, fs::path path);

  /// Applies every reply that has arrived; starts the next queued request.
  void pump();
  /// Asks for a Stat every 2 seconds while Ready and idle.
  void check_disk(double now);
  void apply(Action action);
  /// One frame of the pane in the current region.
  PaneEvents show();

  bool dirty() const;
  /// The loaded text is shown but not editable (see `Ready::read_only`).
  bool read_only() const;
  /// The colouring state; none for a file without an extension or when the
  /// worker did not start.
  Colors* colors() { return colors_ ? &*colors_ : nullptr; }
  const State& state() const { return state_; }
  SaveStatus save_status() const { return save_status_; }
  const std::optional<Banner>& banner() const { return banner_; }
  const std::string& owner() const { return owner_; }
  const fs::path& root() const { return root_; }
  const fs::path& path() const { return path_; }
  std::size_t in_flight() const { return queue_.size() + (job_ ? 1 : 0); }
  const std::optional<std::string>& save_error() const { return save_error_; }
  const std::optional<std::string>& disk_error() const { return disk_error_; }
  /// For tests and the view: the buffer of a Ready editor.
  std::string* buffer();
  /// Sends a save without overwrite when dirty and not saving.
  void save();
  /// Where the last frame drew the text area (its visible part) and the
  /// close button, in window points.
  struct Box {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  };
  const std::optional<Box>& text_rect() const { return text_rect_; }
  const std::optional<Box>& close_rect() const { return close_rect_; }

 private:
  void send(Request request);
  Request save_request(bool overwrite);
  Request reload_request();
  void apply_reply(Reply reply);

  std::string owner_;
  fs::path root_, path_;
  std::optional<std::string> ext_;
  State state_ = Loading{};
  std::optional<Banner> banner_;
  std::optional<Fingerprint> dismissed_;
  std::optional<std::string> pending_, save_error_, disk_error_, worker_error_;
  std::string loader_error_;  ///< why the file worker did not start
  std::uint64_t generation_ = 0;
  std::optional<double> last_check_;
  bool auto_reload_ = false, fresh_ = false;
  SaveStatus save_status_ = SaveStatus::Idle;
  std::deque<Request> queue_;
  /// The file worker ("editor-loader"): reads, checks and writes, in order.
  std::optional<platform::window::task::Lane> loader_;
  std::optional<platform::window::task::Task<Reply>> job_;
  std::optional<Colors> colors_;
  // The text area's cursor (bytes), from its callback.
  int cursor_ = 0;
  bool follow_cursor_ = false;
  std::optional<Box> text_rect_, close_rect_;
};

}  // namespace tarnwick::editor_view
