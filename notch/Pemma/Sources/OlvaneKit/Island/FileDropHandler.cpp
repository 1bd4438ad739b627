/*
 * Takes a dropped file into the prompt at once and copies it into the inbox in the background.
 * handle() records the original path in the state, starts a worker that copies and then sweeps old
 * entries, and runs the upload animation from queue timers that do not wait for the copy. The
 * worker leaves the state alone and posts its outcome to the queue, where the state is changed.
 * DropCopies owns the workers until they are joined. The queue, state and bus are captured by
 * reference, so they must outlive the worker and the queued work.
 */
#include "FileDropHandler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <algorithm>

#include <platform/paths.hpp>
#include <platform/worker.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/AppState.hpp"
#include "../Shared/Bus.hpp"
#include "../Shared/MainQueue.hpp"
#include "../Sound/SoundEngine.hpp"

namespace pemma {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called before any other call that could change it.
std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

/// "name.ext", "name (2).ext", "name (3).ext", …
std::string candidateName(const fs::path& name, int n) {
  if (n == 1) return name.string();
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (2).gz", and ".profile", which
  // has none, becomes ".profile (2)".
  return name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string();
}

/// Plays "tick" each time another tenth of the upload has passed since
/// `start`, up to the ninth, checking every 0.08 seconds; a slow main
/// thread merges steps rather than catching up.
void scheduleTicks(MainQueue& queue, double start, int last) {
  queue.after(UPLOAD_TICK_EVERY, [&queue, start, last] {
    const double share = std::clamp((queue.now() - start) / UPLOAD_DURATION, 0.0, 1.0);
    // With a share of 0.35 the step is 3; if the last one heard was 1, a single tick plays and 3
    // is remembered.
    const int step = int(share * 10);
    int seen = last;
    if (step > seen) {
      SoundEngine::shared().play("tick");
      seen = step;
    }
    if (seen < 9) scheduleTicks(queue, start, seen);
  });
}

// Null times set both dates to now, on the link itself if the path is one. A failure is ignored.
void touchNow(const fs::path& path) {
  // The sweep counts a copy's age from the drop, not from the file's own date.
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
}

// Both paths are resolved through links, and neither has to exist. A path that cannot be resolved
// counts as different, so the copy goes ahead.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(a, ec1), cb = fs::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

// The bytes of a folder's regular files, links not followed; stops counting
// past `limit`.
std::uintmax_t folderSize(const fs::path& folder, std::uintmax_t limit) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += std::uintmax_t(st.st_size);
    // The total returned is then just above the limit, which is all the caller's comparison needs.
    if (total > limit) break;
  }
  return total;
}

}  // namespace

fs::path inboxFolder() { return platform::paths::data_home() / "Pemma" / "inbox"; }

std::expected<fs::path, std::string> copyIntoInbox(const fs::path& source, const fs::path& inbox) {
  const fs::path name = source.filename();
  // Already in the inbox: only its date is refreshed.
  if (sameFile(source, inbox / name)) {
    touchNow(source);
    return source;
  }
  struct stat what {};
  // lstat keeps a link to a folder out of this branch; it is opened below and refused as not a
  // regular file. A link to a file is followed, and the file's contents are copied.
  if (::lstat(source.c_str(), &what) == 0 && S_ISDIR(what.st_mode)) return copyFolderIntoInbox(source, inbox);
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang the thread before the
  // type check could refuse it.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return std::unexpected(errorText("open"));
  // Closes the input on every way out of the function.
  const std::unique_ptr<int, void (*)(int*)> closeIn(new int(in), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that will be read, even
  // if the path is replaced meanwhile.
  if (::fstat(in, &st) != 0) return std::unexpected(errorText("stat"));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return std::unexpected("inbox: " + ec.message());
  ::chmod(inbox.c_str(), 0700);
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = inbox / candidateName(name, n);
    // O_EXCL makes the call fail when the name is taken, even by a link, so nothing is overwritten
    // and the next number is tried. Nothing has been read yet, so the input still stands at its
    // start.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno == EEXIST) continue;
    if (out < 0) return std::unexpected(errorText("create"));
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      // write may take only part of the buffer: after 40000 of 65536 bytes, the next round offers
      // the remaining 25536.
      for (ssize_t done = 0; done < got && ok;) {
        const ssize_t put = ::write(out, buffer + done, std::size_t(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ok = false;
        else done += put;
      }
      if (!ok) break;
    }
    // The text is made before close and unlink, either of which could change errno.
    const std::string failure = ok ? std::string() : errorText("copy");
    if (::close(out) != 0 && ok) return std::unexpected(errorText("close"));
    if (!ok) {
      ::unlink(target.c_str());
      return std::unexpected(failure);
    }
    touchNow(target);
    return target;
  }
  return std::unexpected("no free name in the inbox");
}

std::expected<fs::path, std::string> copyFolderIntoInbox(const fs::path& source, const fs::path& inbox) {
  {
    std::error_code e1, e2;
    const fs::path from = fs::weakly_canonical(source, e1), into = fs::weakly_canonical(inbox, e2);
    // Compares whole path components. If all of the source's are matched, the inbox is that folder
    // or lies within it, and the copy would feed on itself. "/data/a" matches "/data/a/inbox" but
    // not "/data/ab/inbox".
    const auto [end, _] = std::mismatch(from.begin(), from.end(), into.begin(), into.end());
    if (e1 || e2 || end == from.end()) return std::unexpected("the inbox is inside the dropped folder");
  }
  if (folderSize(source, INBOX_FOLDER_LIMIT) > INBOX_FOLDER_LIMIT)
    return std::unexpected("the folder holds more than 50 MiB; the original is attached");
  std::error_code ec;
  fs::create_directories(inbox, ec);
  if (ec) return std::unexpected("inbox: " + ec.message());
  ::chmod(inbox.c_str(), 0700);
  const fs::path name = source.filename();
  for (int n = 1; n < 1000; ++n) {
    const fs::path target = inbox / candidateName(name, n);
    // mkdir fails on anything already there, a planted link included.
    if (::mkdir(target.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errorText("create"));
    }
    // Links are copied as links, so the contents they point to, perhaps outside the folder and not
    // counted above, are not pulled in.
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      std::error_code ignored;
      // Removes the partly filled folder, so a failed copy does not stay under a plausible name.
      fs::remove_all(target, ignored);
      return std::unexpected("copy: " + ec.message());
    }
    touchNow(target);
    return target;
  }
  return std::unexpected("no free name in the inbox");
}

// Looks only at the inbox's direct entries: a copied folder is judged by its own date and goes as
// a whole. An inbox that cannot be opened is left alone.
void sweepInbox(const fs::path& inbox, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator entries(inbox, ec);
  if (ec) return;
  const auto limit = now - INBOX_KEEPS;
  for (const fs::directory_entry& entry : entries) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;  // the entry's own date, never a link's target
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // An entry exactly at the limit is still kept.
    if (changed >= limit) continue;
    std::error_code ignored;
    // remove_all deletes a link itself, not what it points to.
    fs::remove_all(entry.path(), ignored);
  }
}

void DropCopies::add(platform::worker::Worker worker, std::shared_ptr<std::atomic<bool>> done) {
  // Finished workers are cleared out at each new drop, so they do not pile up; those still copying
  // stay and are not waited for.
  std::erase_if(copies_, [](Copy& c) {
    if (!c.done->load()) return false;
    c.worker.join();  // its body has returned: at once
    return true;
  });
  copies_.push_back({std::move(worker), std::move(done)});
}

// Blocks until the running copies end. Outcomes they have posted still wait in the queue
// afterwards.
void DropCopies::wait() {
  for (Copy& c : copies_) c.worker.join();
  copies_.clear();
}

void FileDropHandler::handle(const std::vector<std::string>& paths, AppState& state, MainQueue& queue, Bus& bus,
                             const fs::path& inbox, DropCopies& copies,
                             std::function<void(const std::expected<fs::path, std::string>&)> copied) {
  if (paths.empty()) return;
  // Only the first path of a drop is used.
  const std::string& first = paths.front();
  const std::string name = lastPathComponent(first);
  state.droppedFile = DroppedFile{first, name};
  state.uploadProgress = 0;
  state.fileDragOver = false;
  PromptContext context;
  context.kind = PromptContext::Kind::file;
  context.name = name;
  context.fileURL = first;
  state.promptContext = context;

  // The copy runs on its own thread; its outcome comes back to the queue,
  // where the prompt moves over to the copy (still under the dropped name)
  // unless another drop has come since.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto worker = platform::worker::Worker::start("pemma-drop-copy", [&queue, &state, source = fs::path(first), inbox, copied,
                                                                    done] {
    // The copy comes before the sweep because it renews the date: an old inbox file dropped again
    // would otherwise be swept away first.
    auto result = copyIntoInbox(source, inbox);
    sweepInbox(inbox);  // whatever became of the copy
    queue.post([&state, source, result = std::move(result), copied] {
      // After a failure the prompt simply keeps the original path.
      if (!result) appendAppLog("lk.log", "[Drop] copy failed: " + escapedForLog(result.error()));
      else if (state.droppedFile && state.droppedFile->path == source.string()) {
        state.droppedFile->path = result->string();
        // The prompt context is checked separately, since it may have changed while the dropped
        // file stayed the same.
        if (state.promptContext && state.promptContext->kind == PromptContext::Kind::file &&
            state.promptContext->fileURL == source.string())
          state.promptContext->fileURL = result->string();
        state.signalChange();
      }
      if (copied) copied(result);
    });
    // Set as the body's last step, so that add() can join the worker without a noticeable wait.
    done->store(true);
  });
  if (worker) copies.add(std::move(*worker), done);
  else {
    appendAppLog("lk.log", "[Drop] copy not started: " + worker.error().text());
    // Without a thread there is no outcome to post, so the callback runs right here, before
    // handle() returns.
    if (copied) copied(std::unexpected(std::string("no thread for the copy")));
  }

  bus.post(lumkin::botGulp);
  SoundEngine::shared().play("approve");
  bus.post(lumkin::triggerEmote, BotEmote::happy);
  bus.post(lumkin::botMorphTo, 0.0);
  const double start = queue.now();
  state.uploadDuration = UPLOAD_DURATION;
  state.uploadStartTime = start;
  state.view = IslandView::uploading;
  state.signalChange();

  // The tenths are counted from this later moment; until then the clamp holds the share at 0 and
  // no tick plays.
  scheduleTicks(queue, start + UPLOAD_TICKS_FROM, 0);
  queue.after(UPLOAD_DONE_AT, [&queue, &state, &bus] {
    SoundEngine::shared().play("approve");
    bus.post(lumkin::triggerEmote, BotEmote::happy);
    // This delay starts when the outer timer has run, not at the drop.
    queue.after(UPLOAD_CHOOSE_AFTER, [&state] {
      state.uploadProgress = 0;
      state.uploadStartTime.reset();
      state.view = IslandView::choose;
      state.signalChange();
    });
  });
}

}  // namespace pemma
