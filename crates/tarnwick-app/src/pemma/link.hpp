#pragma once
// The desktop side of the notch link: finds the `pemma` program, prepares
// the three link folders, starts Pemma as a child in its own process group
// and owns the link's threads: the launcher (folders, then the child), the
// writer of the feed folder (feed files and "sends.json") and the inbox
// poller that reads, deletes and hands on Pemma's requests, and a reaper per
// stop. Each start makes a new link key, handed to the child on its standard
// input: the feed carries it in its tag lines, and only requests that carry
// it are acted on. The frame loop talks to it only through `Pemma`, and
// never waits on the file system or the child.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <platform/channel.hpp>
#include <platform/process.hpp>
#include <platform/window/png_io.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/notch_link/notch_link.hpp>

namespace tarnwick::pemma {

namespace link = tarnwick_core::notch_link;

/// How often the inbox is listed.
inline constexpr std::chrono::milliseconds INBOX_PERIOD{400};
/// The most requests that wait for the frame; more are dropped and logged.
inline constexpr std::size_t REQUEST_QUEUE_LIMIT = 64;

/// The program to start: `TARNWICK_PEMMA_APP` when it names a regular file
/// (links followed), else "pemma" in `own_dir` when that is one; else none.
auto find_app(const char* env_value, const std::filesystem::path& own_dir) -> std::optional<std::filesystem::path>;

/// The folder of this process's own executable.
auto own_dir() -> std::filesystem::path;

/// The three link folders in the state folder.
struct Folders {
  std::filesystem::path feed;    ///< "pemma-feed"
  std::filesystem::path inbox;   ///< "pemma-inbox"
  std::filesystem::path office;  ///< "pemma-office"
};
auto link_folders(const std::filesystem::path& state_dir) -> Folders;

/// Makes the state folder and the link folders owner-only (0700) and empties
/// the inbox and the office folder, so nothing of an earlier run is acted on.
void prepare_folders(const std::filesystem::path& state_dir, const Folders& folders);

/// The child's command: the program with "-AppleLanguages" "(en)" or "(es)",
/// the variables TARNWICK_PID and TARNWICK_PEMMA_FEED/INBOX/OFFICE, its own
/// process group. The link key goes on its standard input, never here.
auto child_command(const std::filesystem::path& app, const Folders& folders, pid_t parent, tarnwick_core::lang::Lang lang)
    -> platform::process::Command;

/// What the inbox poller keeps from pass to pass.
struct InboxMemory {
  /// Files that could not be deleted: never read again.
  std::set<std::filesystem::path> undeletable;
  /// Names of the signed requests taken in the last hour, with when: a copy
  /// put back under the same name is not acted on twice.
  std::map<std::string, std::chrono::steady_clock::time_point> taken;
  /// The greatest name forgotten after its hour. Names begin with the time
  /// they were written, so a copy of a forgotten request sorts at or below
  /// it and is still refused; what is kept stays bounded by one hour of
  /// requests.
  std::string forgotten_up_to;
};

/// How long a taken request's name is remembered by itself.
inline constexpr std::chrono::hours TAKEN_MEMORY{1};

/// One pass over the inbox: every "*.json" entry not in `undeletable`, in
/// name order, read (regular files of at most 64 KiB only, links and FIFOs
/// never opened), deleted whatever it held, and parsed when its tag line is
/// right under `key`. Files without it are deleted unread and logged, one
/// line per pass. At most `room` requests come back, in name order; the
/// excess is dropped and logged. A file that cannot be deleted is logged
/// once, not acted on and remembered in `undeletable`.
auto inbox_pass(const std::filesystem::path& inbox, const link::LinkKey& key, InboxMemory& memory,
                std::size_t room = REQUEST_QUEUE_LIMIT,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now())
    -> std::vector<link::PemmaRequest>;

/// What the feed writer is handed.
struct FeedUpdate {
  link::FeedSettings settings;
  link::FeedSessions sessions;
  bool operator==(const FeedUpdate&) const = default;
};

/// Writes a feed's JSON files (signed under `key`) whose bytes changed since
/// `last` (remembered only on success); logs a failure and keeps the old
/// bytes for a retry.
void write_feed_files(const std::filesystem::path& feed, const link::LinkKey& key, const FeedUpdate& update,
                      std::string& last_settings, std::string& last_sessions);

/// Writes the eight mark pictures into "marks" of `feed`; logs the first
/// failure and writes no further mark.
void write_marks(const std::filesystem::path& feed);

/// The faces a writer has written: (face path, look).
struct WrittenFace {
  std::string path;
  tarnwick_core::office::Look look;
  auto operator<=>(const WrittenFace& o) const {
    return std::tie(path, look.skin, look.hair, look.style) <=> std::tie(o.path, o.look.skin, o.look.hair, o.look.style);
  }
  bool operator==(const WrittenFace&) const = default;
};
using WrittenFaces = std::set<WrittenFace>;

/// Writes the face picture of every session whose (face path, look) is not
/// in `written` yet, remembering each; at the first failure logs it and
/// leaves the rest for the next feed.
void write_faces(const std::filesystem::path& feed, const link::FeedSessions& sessions, WrittenFaces& written);

/// Writes "hooks.json" in `feed` (signed under `key`) asking the notch to
/// install or remove its agent hooks, with the id max(now in ms, `last_id` +
/// 1), and logs it. Returns the id, or the message "could not write <path>:
/// <error>" (logged).
auto request_hooks(const std::filesystem::path& feed, const link::LinkKey& key, link::HooksAction action,
                   std::uint64_t last_id) -> std::expected<std::uint64_t, std::string>;

/// Writes "show_settings.json" the same way, asking the notch to raise its
/// own settings window on `section`.
auto request_show_settings(const std::filesystem::path& feed, const link::LinkKey& key, const std::string& section,
                           std::uint64_t last_id) -> std::expected<std::uint64_t, std::string>;

/// How long the office marker stays fresh after Pemma touched it.
inline constexpr std::chrono::milliseconds OFFICE_MARKER_AGE{1500};

/// Any program of the user can keep the marker fresh: one office picture a
/// second is all it can make the frame thread render.
inline constexpr double OFFICE_PICTURE_PERIOD = 1.0;

/// Whether the next office picture may be rendered at `now`, the last one
/// having been rendered at `last` (frame clock, seconds).
inline bool office_picture_due(double now, double last) { return now - last >= OFFICE_PICTURE_PERIOD; }

/// Whether Pemma wants office pictures: the marker file was modified at
/// most 1.5 s before `now` (a marker from the future counts as fresh).
bool office_wanted(const std::filesystem::path& marker, std::filesystem::file_time_type now);

/// A rectangle of a picture, in pixels.
struct Crop {
  int x = 0, y = 0, w = 1, h = 1;
  bool operator==(const Crop&) const = default;
};

/// The 22:7 part of a `w` x `h` picture centred on (`cx`, `cy`): the full
/// height when the picture is wider than 22:7, else the full width; kept
/// inside the picture, each side at least 1, halves rounded away from zero.
auto office_crop(int w, int h, double cx, double cy) -> Crop;

/// The crop of a picture, row by row.
auto crop_picture(const platform::window::png_io::Image& image, const Crop& crop) -> platform::window::png_io::Image;
/// The crop of RGBA pixels (4 bytes each) in rows of `width` pixels, made
/// straight (`to_straight_alpha`) row by row as it is copied.
auto crop_straight(const std::uint8_t* rgba, std::uint32_t width, const Crop& crop) -> platform::window::png_io::Image;

/// Premultiplied RGBA made straight: alpha 0 and 255 stay as they are, else
/// each colour becomes min(255, floor(c * 255 / alpha + 0.5)).
void to_straight_alpha(std::vector<std::uint8_t>& rgba);

/// The notch link of one Workspace: idle until `start`, stopped by `stop`
/// or when dropped.
class Pemma {
 public:
  Pemma() = default;
  Pemma(const Pemma&) = delete;
  Pemma& operator=(const Pemma&) = delete;
  ~Pemma() { stop(); }

  /// Makes a new link key and starts the threads; the launcher prepares the
  /// folders and starts the child, logging "Pemma: started <path>" or
  /// "Pemma: could not start <path>: <error>"; the threads run in either
  /// case until `stop`. Returns at once.
  void start(const std::filesystem::path& app, const std::filesystem::path& state_dir, tarnwick_core::lang::Lang lang);
  /// Ends the threads and kills the child, which a reaper thread waits for.
  /// Does nothing when idle; never waits.
  void stop();
  bool started() const { return started_; }
  /// The child's pid while it runs; none while it is being launched, once it
  /// has ended, or when it was never started.
  auto child() -> std::optional<pid_t>;
  /// The key of the running link (none when idle): what the feed is signed
  /// with and what a request must carry.
  auto key() const -> std::optional<link::LinkKey>;

  /// Hands a feed to the writer when it differs from the last one handed.
  void feed(FeedUpdate update);
  /// The next request of the inbox, never blocking; asks for another frame
  /// while more wait.
  auto take_request() -> std::optional<link::PemmaRequest>;
  /// Queues a send result for "sends.json".
  void report(link::SendResult result);
  /// Whether Pemma's office preview asks for pictures (the inbox poller
  /// refreshes it from the marker on every pass).
  bool office_wanted() const;
  /// Hands an office picture (straight alpha) to the writer, which writes
  /// the newest it has as "office.png".
  void office(platform::window::png_io::Image picture);

  /// What the frame and the link's threads share (link.cpp).
  struct Shared;
  /// The child's slot, shared with the launchers and kept across restarts.
  struct Slot;

 private:
  bool started_ = false;
  std::optional<FeedUpdate> last_feed_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace tarnwick::pemma
