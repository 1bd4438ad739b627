/*
 * Runs a companion program as a child process and trades signed files with it through three
 * folders. Each start makes a new key and a new shared state, then three background threads: one
 * launches the child and passes it the key, one writes queued updates to the feed, one polls the
 * inbox for requests. The frame talks to these threads through channels and atomics. Each thread
 * holds its own reference to the shared state, so a stop can drop the frame's reference while they
 * finish. A generation counter settles a stop that arrives during a launch.
 */
#include <tarnwick_app/pemma/link.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <cstring>
#include <deque>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/pemma/pictures.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick::pemma {

namespace fs = std::filesystem;

/// What the link's threads share: the writer's queue, the poller's
/// requests, and the stop flag both wait on.
struct Pemma::Shared {
  // Travels through the same queue as the data, so whatever was queued before it is still written.
  struct Quit {};
  using Item = std::variant<FeedUpdate, link::SendResult, platform::window::png_io::Image, Quit>;
  // Set by the poller on each round and read by the frame, without a lock.
  std::atomic<bool> office_wanted{false};
  platform::channel::Channel<Item> to_writer;
  platform::channel::Channel<link::PemmaRequest> requests;
  /// Requests handed to the frame and not taken yet (at most REQUEST_QUEUE_LIMIT).
  std::atomic<std::size_t> queued{0};
  // Doubles as the poller's timer: it waits on this channel for one period, and a message ends it
  // at once instead of after the period.
  platform::channel::Channel<bool> stop_poller;
  /// Set by the launcher once the inbox is emptied: only then is it read.
  std::atomic<bool> prepared{false};
  // Folders and key are filled in by start() before any thread exists and are not changed
  // afterwards, so the threads read them without a lock.
  Folders folders;
  link::LinkKey key{};
};

/// The child process of the newest launch. A stop raises `generation` before
/// it takes the lock; the launcher compares it under the lock, so either the
/// stop finds the child here or the launcher kills it itself.
struct Pemma::Slot {
  // Guards `pid` and `reaped`; `generation` is atomic and may be raised without it.
  std::mutex lock;
  pid_t pid = -1;
  // True once waitpid has collected the child. The system may then give its pid to another
  // process, so it must not be signalled any more.
  bool reaped = false;
  std::atomic<std::uint64_t> generation{0};
};

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

// The folder itself stays. An entry that cannot be removed is passed over, and a listing error
// ends the walk quietly.
void empty_folder(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

/// The writer thread: coalesces a backlog to the newest feed, batches send
/// results, and writes only what changed.
void run_writer(std::shared_ptr<Pemma::Shared> shared) {
  write_marks(shared->folders.feed);
  // Empty at each start, so the first feed is written in full whatever an earlier run left behind.
  std::string last_settings, last_sessions;
  WrittenFaces faces;
  link::FeedSends sends;
  for (;;) {
    auto first = shared->to_writer.recv_for(std::chrono::hours(1));
    // A wait that runs out just begins again; the thread leaves through Quit.
    if (!first) continue;
    std::optional<FeedUpdate> newest;
    std::optional<platform::window::png_io::Image> office;
    bool sends_changed = false, quit = false;
    // Sorts one queued item into what this round has to write. A later feed or picture replaces an
    // earlier one, while send results add up: three feeds and two results in the queue become one
    // feed write and one sends.json holding both results.
    auto take = [&](Pemma::Shared::Item item) {
      if (auto* f = std::get_if<FeedUpdate>(&item)) newest = std::move(*f);
      else if (auto* picture = std::get_if<platform::window::png_io::Image>(&item)) office = std::move(*picture);
      else if (auto* r = std::get_if<link::SendResult>(&item)) {
        // The file carries the whole kept list, not just the new result, and the oldest entries
        // fall out first.
        sends.results.push_back(std::move(*r));
        while (sends.results.size() > link::SENDS_KEPT) sends.results.pop_front();
        sends_changed = true;
      } else quit = true;
    };
    take(std::move(*first));
    while (auto more = shared->to_writer.try_recv()) take(std::move(*more));
    if (newest) {
      write_feed_files(shared->folders.feed, shared->key, *newest, last_settings, last_sessions);
      write_faces(shared->folders.feed, newest->sessions, faces);
    }
    if (sends_changed) {
      auto made = link::make_private_folder(shared->folders.feed);
      auto written =
          made ? link::write_signed(shared->key, shared->folders.feed, "sends.json", link::write_sends(sends)) : made;
      if (!written) app_log::error(fmt::format("Pemma: could not write the feed sends.json: {}", written.error().message()));
    }
    if (office) {
      // Encoding happens here, so the frame that handed the picture over does not pay for it.
      auto png = platform::window::png_io::encode(*office);
      auto written = link::write_atomic(shared->folders.office, "office.png",
                                        std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
      if (!written) app_log::error(fmt::format("Pemma: could not write the office picture: {}", written.error().message()));
    }
    // Checked after the writes, so items drained together with Quit still reach the disk.
    if (quit) return;
  }
}

void run_poller(std::shared_ptr<Pemma::Shared> shared) {
  InboxMemory memory;
  while (!shared->stop_poller.recv_for(INBOX_PERIOD)) {
    // Refreshed before the check below, so the marker is followed even while the launcher is still
    // at work.
    shared->office_wanted = office_wanted(shared->folders.office / "wanted", fs::file_time_type::clock::now());
    if (!shared->prepared) continue;  // the launcher has not emptied the inbox yet
    // The cap keeps the unsigned subtraction below from wrapping round to a huge room.
    const std::size_t queued = std::min(shared->queued.load(), REQUEST_QUEUE_LIMIT);
    auto requests = inbox_pass(shared->folders.inbox, shared->key, memory, REQUEST_QUEUE_LIMIT - queued);
    for (auto& request : requests) {
      // Counted before it is sent: the frame lowers the count once it takes a request, and the
      // other order could take it below zero.
      ++shared->queued;
      shared->requests.send(std::move(request));
    }
    // The frame may be idle and would not look for requests by itself.
    if (!requests.empty()) platform::window::wake::request();
  }
}

// Repeats when a signal interrupts the wait and gives up on any other error, such as a child that
// no longer exists.
void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

/// The launcher: the folders made and emptied, then the child started with
/// the key on its standard input, then handed to the slot (or killed, when a
/// stop came meanwhile).
void launch(std::shared_ptr<Pemma::Shared> shared, std::shared_ptr<Pemma::Slot> slot, std::uint64_t generation,
            fs::path app, fs::path state_dir, tarnwick_core::lang::Lang lang) {
  // A child that dies at once must not end this process through the key's pipe.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask applies to this thread alone. A write to a closed pipe then fails with an error
  // instead of raising a deadly signal.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Must come before the child starts, as emptying the inbox later could delete its first
  // requests.
  prepare_folders(state_dir, shared->folders);
  shared->prepared = true;
  auto spawned = platform::process::spawn_piped(child_command(app, shared->folders, ::getpid(), lang), true, false, false);
  if (!spawned) {
    app_log::error(fmt::format("Pemma: could not start {}: {}", app.string(), spawned.error().text()));
    return;
  }
  (void)platform::files::write_all(
      spawned->in, std::string_view(reinterpret_cast<const char*>(shared->key.data()), shared->key.size()));
  ::close(spawned->in);
  app_log::info(fmt::format("Pemma: started {}", app.string()));
  std::unique_lock guard(slot->lock);
  // Suppose this launch got generation 1 and a stop raised it to 2 before the lock was taken. That
  // stop found no pid in the slot, so the child has to be killed here.
  if (slot->generation.load() != generation) {
    // Released before the wait, so the frame is not held up at this lock while the child dies.
    guard.unlock();
    ::kill(spawned->pid, SIGKILL);
    wait_for(spawned->pid);
    app_log::info("Pemma: stopped (the stop came during the launch)");
    return;
  }
  // From here on, child() and stop() see the process and are responsible for collecting it.
  slot->pid = spawned->pid;
  slot->reaped = false;
}

/// Starts `body` on a named thread handed to the program's end (joined there
/// once it has ended); false when the system refuses one.
template <class F>
bool in_background(std::string_view name, F body) {
  auto worker = platform::worker::Worker::start(platform::window::task::thread_name(name), std::move(body));
  if (!worker) {
    app_log::error(fmt::format("Pemma: could not start the {} thread: {}", name, worker.error().text()));
    return false;
  }
  worker->let_go();
  return true;
}

}  // namespace

// An environment value that is null, empty or no regular file is passed over in favour of the
// program beside this one.
auto find_app(const char* env_value, const fs::path& own_dir) -> std::optional<fs::path> {
  if (env_value && *env_value && regular_file(env_value)) return fs::path(env_value);
  fs::path beside = own_dir / "pemma";
  if (regular_file(beside)) return beside;
  return std::nullopt;
}

auto own_dir() -> fs::path {
  // An unreadable link gives an empty path instead of an exception.
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

auto link_folders(const fs::path& state_dir) -> Folders {
  return {state_dir / "pemma-feed", state_dir / "pemma-inbox", state_dir / "pemma-office"};
}

// The state folder comes first because the other three lie inside it. Inbox and office are emptied
// so that old requests and an old "wanted" marker do not count for the new child; the feed keeps
// its files until the writer replaces them. Results are ignored here.
void prepare_folders(const fs::path& state_dir, const Folders& folders) {
  (void)link::make_private_folder(state_dir);
  for (const auto& f : {folders.feed, folders.inbox, folders.office}) (void)link::make_private_folder(f);
  empty_folder(folders.inbox);
  empty_folder(folders.office);
}

auto child_command(const fs::path& app, const Folders& folders, pid_t parent, tarnwick_core::lang::Lang lang)
    -> platform::process::Command {
  platform::process::Command c;
  // Any language other than Es starts the child in English.
  c.argv = {app.string(), "-AppleLanguages", lang == tarnwick_core::lang::Lang::Es ? "(es)" : "(en)"};
  c.env_set = {{"TARNWICK_PID", std::to_string(parent)},
               {"TARNWICK_PEMMA_FEED", folders.feed.string()},
               {"TARNWICK_PEMMA_INBOX", folders.inbox.string()},
               {"TARNWICK_PEMMA_OFFICE", folders.office.string()}};
  c.own_group = true;
  return c;
}

// Takes the waiting requests in name order, in four steps: forget old names, list the files, then
// check and delete each one, and accept it only once it is gone. `memory` must be the same object
// on every pass, since it holds what stops a request from being acted on twice.
auto inbox_pass(const fs::path& inbox, const link::LinkKey& key, InboxMemory& memory, std::size_t room,
                std::chrono::steady_clock::time_point now) -> std::vector<link::PemmaRequest> {
  for (auto it = memory.taken.begin(); it != memory.taken.end();) {
    if (now - it->second < TAKEN_MEMORY) {
      ++it;
      continue;
    }
    // Old names leave the map but raise a high-water mark, so memory stays bounded and they are
    // still refused. Once "0005.json" is forgotten, "0003.json" is refused as well. The comparison
    // goes byte by byte ("10.json" sorts before "9.json"), so new names must grow in that order.
    if (it->first > memory.forgotten_up_to) memory.forgotten_up_to = it->first;
    it = memory.taken.erase(it);
  }
  const auto taken_before = [&](const std::string& name) {
    return memory.taken.contains(name) || (!memory.forgotten_up_to.empty() && name <= memory.forgotten_up_to);
  };
  std::vector<fs::path> listed;
  std::error_code ec;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // A file that could not be deleted is not looked at again, which also keeps its error from
    // being logged on every pass.
    if (p.extension() == ".json" && p.stem() != "" && !memory.undeletable.contains(p)) listed.push_back(p);
  }
  // Directory order is unspecified; sorting makes the order of requests, and which ones are
  // dropped, predictable.
  std::sort(listed.begin(), listed.end(), tarnwick_core::json::path_less);
  std::vector<link::PemmaRequest> out;
  std::size_t unsigned_files = 0, dropped = 0;
  for (const auto& p : listed) {
    std::optional<link::PemmaRequest> request;
    bool proven = false;
    std::string name = p.filename().string();
    // A file that cannot be read within the size limit stays unproven, and is still deleted below.
    if (auto bytes = link::read_regular(p, link::REQUEST_SIZE_LIMIT)) {
      // The file name is checked along with the bytes.
      auto json = link::verified(key, name, *bytes);
      proven = json && !taken_before(name);
      if (proven) request = link::parse_request(*json);
    }
    // unlink, not remove: a folder named "x.json" must fail here, not vanish.
    if (::unlink(p.c_str()) != 0) {
      // Reads errno first, before a later call can overwrite it.
      std::error_code removed(errno, std::generic_category());
      app_log::error(fmt::format("Pemma: could not delete the request {}: {}; it is not acted on", p.string(),
                                 removed.message()));
      // Acting on a file that stays in place could repeat the request on a later pass, so it is
      // set aside instead.
      memory.undeletable.insert(p);
      continue;
    }
    // Counts files that fail the key's check as well as names already taken.
    if (!proven) {
      ++unsigned_files;
      continue;
    }
    // Remembered even when the content does not parse or there is no room, so the same name cannot
    // come back. The move is the last use of `name`.
    memory.taken.emplace(std::move(name), now);
    if (!request) continue;
    // With room for 2 and five valid files, the first two by name are returned; the other three
    // are already deleted and are counted as dropped.
    if (out.size() < room) out.push_back(std::move(*request));
    else ++dropped;
  }
  if (unsigned_files > 0)
    app_log::info(fmt::format("Pemma: {} request file(s) not written by the notch were deleted unread", unsigned_files));
  if (dropped > 0)
    app_log::info(fmt::format("Pemma: {} notch request(s) dropped: too many were waiting", dropped));
  return out;
}

void write_feed_files(const fs::path& feed, const link::LinkKey& key, const FeedUpdate& update,
                      std::string& last_settings, std::string& last_sessions) {
  if (auto made = link::make_private_folder(feed); !made) {
    app_log::error(fmt::format("Pemma: could not create {}: {}", feed.string(), made.error().message()));
    return;
  }
  auto one = [&](std::string_view name, std::string bytes, std::string& last) {
    // Unchanged content costs no write. `last` moves on only after a success, so a failed file is
    // tried again with the next update.
    if (bytes == last) return;
    if (auto written = link::write_signed(key, feed, name, bytes); !written)
      app_log::error(fmt::format("Pemma: could not write the feed {}: {}", name, written.error().message()));
    else last = std::move(bytes);
  };
  one("settings.json", link::write_settings(update.settings), last_settings);
  one("sessions.json", link::write_sessions(update.sessions), last_sessions);
}

void write_marks(const fs::path& feed) {
  auto written = link::make_private_folder(feed / "marks");
  // The condition includes `written`, so the first failure ends the loop and is reported once.
  for (std::size_t i = 0; written && i < link::MARK_NAMES.size(); ++i) {
    auto png = mark_png(link::Mark(i));
    written = link::write_atomic(feed, fmt::format("marks/{}.png", link::MARK_NAMES[i]),
                                 std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }
  if (!written) app_log::error(fmt::format("Pemma: could not write the marks: {}", written.error().message()));
}

void write_faces(const fs::path& feed, const link::FeedSessions& sessions, WrittenFaces& written) {
  // Points into `sessions`, which outlives this call.
  std::vector<const link::FeedSession*> missing;
  // A face counts as written by file name and look together, so a new look under an old name is
  // drawn again.
  for (const auto& project : sessions.projects)
    for (const auto& s : project.sessions)
      if (!s.face.empty() && !written.contains({s.face, s.look})) missing.push_back(&s);
  if (missing.empty()) return;
  auto done = link::make_private_folder(feed / "faces");
  for (const auto* s : missing) {
    if (!done) break;
    if (written.contains({s->face, s->look})) continue;  // two sessions, one face
    auto png = face_png(s->look);
    done = link::write_atomic(feed, s->face, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    // Noted only after a successful write, so a face that failed is tried again with a later feed.
    if (done) written.insert({s->face, s->look});
  }
  if (!done) app_log::error(fmt::format("Pemma: could not write the faces: {}", done.error().message()));
}

namespace {

// A request file of the feed: signed, with an id above every earlier one.
auto write_request(const fs::path& feed, const link::LinkKey& key, std::string_view file, std::uint64_t last_id,
                   const std::function<std::string(std::uint64_t)>& bytes) -> std::expected<std::uint64_t, std::string> {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // Uses the clock but never falls back: with last_id 5000, a clock at 4000 gives 5001 and a clock
  // at 9000 gives 9000. A time before 1970 counts as 0, since the cast would turn it into a huge
  // id.
  std::uint64_t id = std::max<std::uint64_t>(ms.count() < 0 ? 0 : std::uint64_t(ms.count()), last_id + 1);
  auto written = link::make_private_folder(feed);
  // The content is made by a callback because it has to contain the id chosen just above.
  if (written) written = link::write_signed(key, feed, file, bytes(id));
  if (!written) {
    std::string message = fmt::format("could not write {}: {}", (feed / file).string(), written.error().message());
    app_log::error("Pemma: " + message);
    return std::unexpected(message);
  }
  return id;
}

}  // namespace

// Returns the id it used; the caller passes it as `last_id` next time to keep the ids rising.
auto request_hooks(const fs::path& feed, const link::LinkKey& key, link::HooksAction action, std::uint64_t last_id)
    -> std::expected<std::uint64_t, std::string> {
  auto id = write_request(feed, key, "hooks.json", last_id,
                          [action](std::uint64_t id) { return link::write_hooks({link::VERSION, id, action}); });
  if (id)
    app_log::info(fmt::format("Pemma: hooks {} asked (id {})", action == link::HooksAction::Install ? "Install" : "Uninstall", *id));
  return id;
}

auto request_show_settings(const fs::path& feed, const link::LinkKey& key, const std::string& section,
                           std::uint64_t last_id) -> std::expected<std::uint64_t, std::string> {
  // Capturing `section` by reference is enough, as write_request calls the function before it
  // returns.
  auto id = write_request(feed, key, "show_settings.json", last_id, [&section](std::uint64_t id) {
    return link::write_show_settings({link::VERSION, id, section});
  });
  if (id) app_log::info(fmt::format("Pemma: settings asked on {} (id {})", section, *id));
  return id;
}

bool office_wanted(const fs::path& marker, fs::file_time_type now) {
  std::error_code ec;
  auto modified = fs::last_write_time(marker, ec);
  // A marker from the future (the clock stepped back) is no fresher than
  // one as far in the past.
  const auto age = now - modified;
  return !ec && age <= OFFICE_MARKER_AGE && -age <= OFFICE_MARKER_AGE;
}

namespace {

/// Halves away from zero.
int nearest(double v) { return int(std::lround(v)); }

}  // namespace

// Finds the largest 22 : 7 box in the picture, centres it on (cx, cy) and pushes it back inside
// the edges. A 1000 x 200 picture is too wide, so the box is 629 x 200; with cx = 900 its left
// edge would be 585.5 and is held at 371.
auto office_crop(int w, int h, double cx, double cy) -> Crop {
  constexpr double RATIO = 22.0 / 7.0;
  // A size of zero would divide by zero below and give clamp a reversed range.
  w = std::max(w, 1);
  h = std::max(h, 1);
  Crop c;
  if (double(w) / double(h) > RATIO) {
    c.h = h;
    c.w = std::clamp(nearest(RATIO * h), 1, w);
  } else {
    c.w = w;
    c.h = std::clamp(nearest(w / RATIO), 1, h);
  }
  c.x = nearest(std::clamp(cx - c.w / 2.0, 0.0, double(w - c.w)));
  c.y = nearest(std::clamp(cy - c.h / 2.0, 0.0, double(h - c.h)));
  return c;
}

namespace {

// Pictures are mostly opaque: runs of 16 pixels whose alphas are all 255
// are passed over as a whole (four 16-byte words at a time), the others
// pixel by pixel.
void straight_alpha(std::uint8_t* p, std::size_t pixels) {
  constexpr std::size_t RUN = 16;
  using Word = std::uint32_t __attribute__((vector_size(16)));
  // Bytes are R, G, B, A in memory: each alpha is the top byte of a little-endian 32-bit lane.
  constexpr Word ALPHAS = {0xff000000u, 0xff000000u, 0xff000000u, 0xff000000u};
  auto one = [](std::uint8_t* px) {
    const unsigned a = px[3];
    // Alpha 0 has nothing to divide by, and at 255 both forms are equal.
    if (a == 0 || a == 255) return;
    // Rounds c * 255 / a to the nearest whole number: 64 at alpha 128 is 127.5 and becomes 128.
    // The cap catches a colour larger than its alpha.
    for (std::size_t c = 0; c < 3; ++c) px[c] = std::uint8_t(std::min(255u, (px[c] * 255u * 2 + a) / (2 * a)));
  };
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + RUN <= pixels; i += RUN) {
      Word w[4];
      // Copied because `p` need not be aligned for 16-byte words.
      std::memcpy(w, p + i * 4, sizeof w);
      // A lane keeps 0xff on top only if all the alphas folded into it are 255, so one comparison
      // answers for 16 pixels.
      const Word all = w[0] & w[1] & w[2] & w[3] & ALPHAS;
      if ((all[0] & all[1] & all[2] & all[3]) == 0xff000000u) continue;
      for (std::size_t k = 0; k < RUN; ++k) one(p + (i + k) * 4);
    }
  }
  // Takes what is left after the runs: of 37 pixels, two runs cover 32 and the last 5 come here.
  // On a big-endian machine it does all of them.
  for (; i < pixels; ++i) one(p + i * 4);
}

// The crop, row by row; each row made straight while it is at hand, when asked.
platform::window::png_io::Image crop_rows(const std::uint8_t* rgba, std::uint32_t width, const Crop& crop, bool straight) {
  platform::window::png_io::Image out{std::uint32_t(crop.w), std::uint32_t(crop.h), {}};
  const std::size_t row_bytes = std::size_t(crop.w) * 4;
  out.rgba.reserve(row_bytes * std::size_t(crop.h));
  for (int y = crop.y; y < crop.y + crop.h; ++y) {
    // Steps by the source's full width, not the crop's. The crop must lie inside the picture, as
    // nothing is checked here.
    const std::uint8_t* row = rgba + (std::size_t(y) * width + std::size_t(crop.x)) * 4;
    out.rgba.insert(out.rgba.end(), row, row + row_bytes);
    if (straight) straight_alpha(out.rgba.data() + out.rgba.size() - row_bytes, std::size_t(crop.w));
  }
  return out;
}

}  // namespace

auto crop_picture(const platform::window::png_io::Image& image, const Crop& crop) -> platform::window::png_io::Image {
  return crop_rows(image.rgba.data(), image.width, crop, false);
}

// Rows are converted after being copied, so the source pixels stay as they are.
auto crop_straight(const std::uint8_t* rgba, std::uint32_t width, const Crop& crop) -> platform::window::png_io::Image {
  return crop_rows(rgba, width, crop, true);
}

void to_straight_alpha(std::vector<std::uint8_t>& rgba) { straight_alpha(rgba.data(), rgba.size() / 4); }

// Does nothing while already started. Folder work and the launch itself happen on the background
// threads, so failures there show up in the log and not as a result here.
void Pemma::start(const fs::path& app, const fs::path& state_dir, tarnwick_core::lang::Lang lang) {
  if (started_) return;
  started_ = true;
  // A new child needs a full feed even when nothing changed since the last one.
  last_feed_.reset();
  // The slot outlives a restart, unlike the shared state, so the generation keeps counting and a
  // launcher from an earlier start can tell that it is out of date.
  if (!slot_) slot_ = std::make_shared<Slot>();
  shared_ = std::make_shared<Shared>();
  shared_->folders = link_folders(state_dir);
  // A new key for each start means files signed during an earlier one no longer pass the check.
  shared_->key = platform::sha256::random_key();
  const std::uint64_t generation = ++slot_->generation;
  // The threads capture copies of the pointers and not `this`, so they do not depend on this
  // object staying alive.
  in_background("launch", [shared = shared_, slot = slot_, generation, app, state_dir, lang] {
    launch(shared, slot, generation, app, state_dir, lang);
  });
  in_background("feed", [shared = shared_] { run_writer(shared); });
  in_background("inbox", [shared = shared_] { run_poller(shared); });
}

void Pemma::stop() {
  if (!started_) return;
  started_ = false;
  ++slot_->generation;  // a launcher that has not stored its child kills it
  shared_->stop_poller.send(true);
  shared_->to_writer.send(Shared::Quit{});  // the writer ends after what it is writing
  shared_.reset();
  pid_t pid = -1;
  bool reaped = false;
  {
    std::lock_guard guard(slot_->lock);
    // Taking the pid out under the lock leaves the slot empty, so the same child cannot be killed
    // twice.
    pid = std::exchange(slot_->pid, -1);
    reaped = std::exchange(slot_->reaped, false);
  }
  // No child was stored: the launch failed or is still running, and in that case the raised
  // generation makes the launcher kill it.
  if (pid <= 0) return;
  if (!reaped) {
    ::kill(pid, SIGKILL);
    // The reaper owns the killed child alone; the frame never waits for it.
    if (!in_background("reaper", [pid] { wait_for(pid); })) wait_for(pid);
  }
  app_log::info("Pemma: stopped");
}

// Answers without blocking, and also collects a child that has ended, so it does not linger as a
// zombie.
auto Pemma::child() -> std::optional<pid_t> {
  if (!slot_) return std::nullopt;
  std::lock_guard guard(slot_->lock);
  if (slot_->pid <= 0 || slot_->reaped) return std::nullopt;
  int status = 0;
  if (::waitpid(slot_->pid, &status, WNOHANG) == slot_->pid) {
    // The pid stays in the slot; the flag tells stop() not to signal it.
    slot_->reaped = true;
    return std::nullopt;
  }
  return slot_->pid;
}

// `shared_` is null while stopped, which is why the public methods check `started_` before they
// use it.
auto Pemma::key() const -> std::optional<link::LinkKey> {
  if (!started_) return std::nullopt;
  return shared_->key;
}

void Pemma::feed(FeedUpdate update) {
  // Compares with the last update queued, not the last one written, so an unchanged state sent on
  // each frame costs only this comparison.
  if (!started_ || last_feed_ == update) return;
  last_feed_ = update;
  shared_->to_writer.send(std::move(update));
}

auto Pemma::take_request() -> std::optional<link::PemmaRequest> {
  if (!started_) return std::nullopt;
  auto request = shared_->requests.try_recv();
  if (!request) return std::nullopt;
  // One request a frame: the next frame comes at once while more wait.
  if (--shared_->queued > 0) platform::window::wake::request();
  return request;
}

// A result that arrives after a stop is dropped, since no writer is left for it.
void Pemma::report(link::SendResult result) {
  if (started_) shared_->to_writer.send(std::move(result));
}

bool Pemma::office_wanted() const { return started_ && shared_->office_wanted.load(); }

void Pemma::office(platform::window::png_io::Image picture) {
  // Handed over by move; if several pictures wait, the writer encodes the newest alone.
  if (started_) shared_->to_writer.send(std::move(picture));
}

}  // namespace tarnwick::pemma
