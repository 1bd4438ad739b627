#pragma once
// The files between Tarnwick and Pemma: the feed Tarnwick writes
// ("settings.json", "sessions.json", "sends.json", "hooks.json",
// "show_settings.json"), the request
// files Pemma drops into the inbox, and the atomic write both use. Both
// programs read and write them through this one module, so the two sides
// cannot drift; the golden files in tests/data/notch_link pin every form.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <platform/sha256.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/office/office_look.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::notch_link {

/// The only version of every feed file.
inline constexpr std::uint32_t VERSION = 1;
/// Largest request file the inbox reads.
inline constexpr std::uint64_t REQUEST_SIZE_LIMIT = 65'536;
/// Longest text a send request may carry, in bytes.
inline constexpr std::size_t SEND_TEXT_LIMIT = 8192;
/// How many send results "sends.json" keeps.
inline constexpr std::size_t SENDS_KEPT = 20;

/// A session's state mark, in the order of its mark picture.
enum class Mark : std::uint8_t { Working, NeedsYou, Finished, Error, Active, Resumable, Stopped, Unknown };
inline constexpr std::array<std::string_view, 8> MARK_NAMES = {
    "working", "needs_you", "finished", "error", "active", "resumable", "stopped", "unknown"};

/// "settings.json": the notch settings chosen in Tarnwick.
struct FeedSettings {
  std::uint32_t version = VERSION;
  lang::Lang lang = lang::Lang::En;
  bool sound = true;
  float volume = 0.6f;  ///< 0 to 1; not finite is written as null
  bool open_on_hover = false;
  std::uint32_t close_after_s = 15;
  std::uint32_t hide_after_min = 3;
  std::string display = "notch";
  std::string placement = "notch";
  bool alerts = false;
  bool dictation_key_enabled = false;
  settings::DictationKey dictation_key = settings::DictationKey::RightOption;
  settings::AlertsTo alerts_to = settings::AlertsTo::Notch;
  bool operator==(const FeedSettings&) const = default;
};

/// The feed's settings from the desktop's notch settings and language: the
/// volume is the percentage, at most 100, divided by 100.
auto feed_settings(const settings::NotchSettings& s, lang::Lang lang) -> FeedSettings;

/// One session as the notch shows it.
struct FeedSession {
  std::string id;
  std::string name;
  std::string agent;
  Mark mark = Mark::Unknown;
  std::string label;
  std::string face;                     ///< "faces/<id>-<skin>-<hair>-<style>.png", relative to the feed folder
  std::optional<std::uint64_t> alert_ms;  ///< latest needs-you alert, ms since the epoch
  office::Look look;                    ///< draws the face; not written
  bool operator==(const FeedSession&) const = default;
};

/// One project with its sessions in sidebar order.
struct FeedProject {
  std::string id;
  std::string name;
  std::string color;  ///< "#RRGGBB", upper case
  std::vector<FeedSession> sessions;
  bool operator==(const FeedProject&) const = default;
};

/// "sessions.json".
struct FeedSessions {
  std::uint32_t version = VERSION;
  std::vector<FeedProject> projects;
  bool operator==(const FeedSessions&) const = default;
};

/// The face path of a session: "faces/<id>-<skin>-<hair>-<style>.png", or
/// nothing when the id holds anything but letters, digits, "-" and "_" (such
/// an id could leave the faces folder).
auto face_path(std::string_view session_id, office::Look look) -> std::optional<std::string>;

/// Why a text sent from the notch was not typed. `Unsafe` is the chat view's
/// gate: a leading "/" or "!" or a control character other than tab and LF.
enum class SendRefusal : std::uint8_t {
  NoSession, NoPane, NoTerminal, Permission, PasteFailed, NoThread, TooLong, Empty, Stopped, Shell, Unsafe };
inline constexpr std::array<std::string_view, 11> REFUSAL_NAMES = {
    "no_session", "no_pane", "no_terminal", "permission", "paste_failed", "no_thread",
    "too_long", "empty", "stopped", "shell", "unsafe"};
/// The refusal's name in log lines ("NoSession").
auto refusal_log_name(SendRefusal r) -> std::string_view;

/// One answer to a text sent from the notch; `reason` is none exactly when `ok`.
struct SendResult {
  std::string id;
  bool ok = false;
  std::optional<SendRefusal> reason;
  bool operator==(const SendResult&) const = default;
};

/// "sends.json": the last results, oldest first.
struct FeedSends {
  std::uint32_t version = VERSION;
  std::deque<SendResult> results;
  bool operator==(const FeedSends&) const = default;
};

/// What "hooks.json" asks of the notch.
enum class HooksAction : std::uint8_t { Install, Uninstall };
inline constexpr std::array<std::string_view, 2> HOOKS_ACTION_NAMES = {"install", "uninstall"};

/// "hooks.json": ids grow with each request; the notch runs each id once.
struct HooksRequest {
  std::uint32_t version = VERSION;
  std::uint64_t id = 0;
  HooksAction action = HooksAction::Install;
  bool operator==(const HooksRequest&) const = default;
};

/// "show_settings.json": the notch raises its own settings window on
/// `section`; ids grow with each request and each id is shown once.
struct ShowSettings {
  std::uint32_t version = VERSION;
  std::uint64_t id = 0;
  std::string section;
  bool operator==(const ShowSettings&) const = default;
};

// ---- the feed files' bytes ------------------------------------------------

/// Pretty JSON, two spaces, no final line feed.
auto write_settings(const FeedSettings& s) -> std::string;
auto write_sessions(const FeedSessions& s) -> std::string;
auto write_sends(const FeedSends& s) -> std::string;
/// Compact JSON.
auto write_hooks(const HooksRequest& h) -> std::string;
auto write_show_settings(const ShowSettings& s) -> std::string;

/// Strict readers: a missing or mistyped field, another version or anything
/// after the value fails the whole file with "<message> at line l column c".
auto read_settings(std::string_view text) -> std::expected<FeedSettings, std::string>;
auto read_sessions(std::string_view text) -> std::expected<FeedSessions, std::string>;
auto read_sends(std::string_view text) -> std::expected<FeedSends, std::string>;
auto read_hooks(std::string_view text) -> std::expected<HooksRequest, std::string>;
auto read_show_settings(std::string_view text) -> std::expected<ShowSettings, std::string>;

// ---- requests from the notch ----------------------------------------------

/// Bring a session forward; `cwd` is empty when the notch has none.
struct Open {
  std::string session;
  std::string cwd;
  bool kind_key = true;  ///< written with "kind": "open" (false: the agent-task form without it)
  bool operator==(const Open& o) const { return session == o.session && cwd == o.cwd; }
};
/// Type `text` (untrimmed) into a session.
struct Send {
  std::string session;
  std::string text;
  std::optional<std::string> id;
  bool operator==(const Send&) const = default;
};
/// A send whose text was refused on reading (only TooLong or Empty).
struct RefusedSend {
  std::string id;
  SendRefusal reason = SendRefusal::Empty;
  bool operator==(const RefusedSend&) const = default;
};
struct NewSession {
  std::string project;
  bool operator==(const NewSession&) const = default;
};
struct OpenProject {
  std::string project;
  bool operator==(const OpenProject&) const = default;
};
struct OpenSettings {
  std::string section;
  bool operator==(const OpenSettings&) const = default;
};
/// The notch's hook installation; the error is cut by `cut_error`.
struct HooksStatus {
  bool installed = false;
  std::optional<std::string> error;
  bool operator==(const HooksStatus&) const = default;
};
using PemmaRequest = std::variant<Open, Send, RefusedSend, NewSession, OpenProject, OpenSettings, HooksStatus>;

/// The text itself when it has at most 300 characters, else its first 300
/// characters and "…".
auto cut_error(std::string_view text) -> std::string;

/// One request file's bytes as a request, or none: invalid JSON, anything
/// but white space after it, not an object, an unknown "kind" or a missing
/// or mistyped required key. A send text empty after trimming is refused
/// before one over 8192 bytes; a refused send without an id gives none.
auto parse_request(std::string_view bytes) -> std::optional<PemmaRequest>;

/// A request in Pemma's compact form (`RefusedSend` is never written: it
/// gives an empty text).
auto write_request(const PemmaRequest& r) -> std::string;
/// The kind a request file's name carries ("open", "send", "hooks",
/// "settings", "open-project", "new-session").
auto request_name_kind(const PemmaRequest& r) -> std::string_view;
/// "<16-digit ms>-<6-digit counter>-<name kind>-<UUID>.json".
auto request_file_name(std::uint64_t ms, std::uint64_t counter, std::string_view name_kind, std::string_view uuid)
    -> std::string;

/// A send text's own gate, shared with the chat view: refused when, trimmed,
/// it begins with "/" or "!", or when it holds a control character other
/// than tab or line feed (ESC could end a bracketed paste and type keys).
bool unsafe_text(std::string_view text);

/// Whether the program in a pane's foreground (tmux's
/// "pane_current_command") is a shell, so that a text typed there would run
/// as a command: a known shell, the user's `login_shell`, or nothing at all.
bool shell_in_pane(std::string_view command, std::string_view login_shell);

/// The session a notch request names: the first whose id equals `session`;
/// else the first whose agent conversation id (present, not empty) is
/// contained in `session`; else, when `cwd` is not empty, the one visible
/// session whose folder is `cwd` as a path (none when several are). None
/// otherwise.
auto matching_session(std::span<const model::Session> sessions, std::string_view session, std::string_view cwd)
    -> const model::Session*;

/// The alerting sessions that go to the desktop's notifications, in order:
/// all of them with `keep_all` (alerts do not go to the notch only, or the
/// notch is not running), else those the notch does not show.
auto macos_alert_ids(std::span<const std::string> alerting, const std::set<std::string>& shown, bool keep_all)
    -> std::vector<std::string>;

// ---- the link's proof -----------------------------------------------------
//
// Every JSON file of the link (the feed Tarnwick writes, the requests Pemma
// drops into the inbox) ends in one more line: a line feed and the
// HMAC-SHA-256, in hex, of the file's name, a NUL and the JSON before it,
// under the key of this run of the link. Tarnwick makes the key at each start
// of the notch and hands it to the child on its standard input; it is never
// written to a file, an environment or a log. A file without the right line
// was not written by the other program of the pair and is not acted on.

/// The key of one run of the link.
using LinkKey = platform::sha256::Key;

/// The length of the tag line: a line feed and 64 hex digits.
inline constexpr std::size_t TAG_LINE = 65;

/// `json` with its tag line for the file `name`.
auto signed_bytes(const LinkKey& key, std::string_view name, std::string_view json) -> std::string;

/// The JSON of a file named `name` when its last line is the right tag under
/// `key`; none when it has no tag line or another one.
auto verified(const LinkKey& key, std::string_view name, std::string_view file) -> std::optional<std::string_view>;

/// The JSON of a signed file, its tag line cut off unchecked (for a reader
/// that only looks); the whole text when it has no tag line.
auto unsigned_part(std::string_view file) -> std::string_view;

// ---- files ----------------------------------------------------------------

/// Creates `folder` (and missing parents), every folder it creates 0700; a
/// folder that already exists is left as it is.
auto make_private_folder(const std::filesystem::path& folder) -> std::expected<void, std::error_code>;

/// Writes `bytes` to "<name>.tmp" in `folder` (created O_NOFOLLOW, O_CLOEXEC,
/// 0600) and renames it over `name`, so a reader sees the old or the new
/// file whole. `name` may hold one subfolder ("marks/working.png").
auto write_atomic(const std::filesystem::path& folder, std::string_view name, std::string_view bytes)
    -> std::expected<void, std::error_code>;

/// `write_atomic` of `json` with its tag line under `key`.
auto write_signed(const LinkKey& key, const std::filesystem::path& folder, std::string_view name, std::string_view json)
    -> std::expected<void, std::error_code>;

/// Reads a regular file of at most `limit` bytes without following a link or
/// blocking on a FIFO; anything else is an error.
auto read_regular(const std::filesystem::path& path, std::uint64_t limit) -> std::expected<std::string, std::error_code>;

/// A file as `read_regular_file` read it: its bytes and the file they came from.
struct ReadFile {
  std::string bytes;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
/// `read_regular`, also saying which file was read.
auto read_regular_file(const std::filesystem::path& path, std::uint64_t limit) -> std::expected<ReadFile, std::error_code>;

/// Deletes `path` when it is still the file `read` came from. When another
/// writer has renamed a newer file over it in the meantime, that file is left
/// in place (or, when a newer one still followed, dropped as the older). True
/// when the read file is gone.
bool remove_read_file(const std::filesystem::path& path, const ReadFile& read);

}  // namespace tarnwick_core::notch_link
