/*
 * Finds Codex's current rate limits by walking a folder tree for rollout files and searching them
 * from the newest to the oldest. Rollouts keeps what it learned about each file between calls, so
 * latest normally has read_more fetch just the bytes added since, within one byte budget shared by
 * all files of a pass. Whole lines go to parse_codex_rollout, which looks from the end of the text
 * for the last usable record. The first file in time order with windows to show ends the search.
 */
#include <tarnwick_core/quota/codex.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>

#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::quota::codex {

namespace {

IoError sys_error(const std::filesystem::path& path, int err) {
  agent_state::IoKind kind = err == EACCES || err == EPERM ? agent_state::IoKind::PermissionDenied : agent_state::IoKind::Other;
  return IoError{kind, fmt::format("{}: {}", platform::utf8::lossy(path.native()), std::strerror(err))};
}

// Takes the text after the last dot, so "a.jsonl" matches and "a.jsonl.gz" does not. A dot in
// first place is no extension, which leaves out a file named just ".jsonl".
bool jsonl(const char* name) {
  std::string_view n(name);
  auto dot = n.rfind('.');
  return dot != std::string_view::npos && dot != 0 && n.substr(dot + 1) == "jsonl";
}

// The length is optional: a missing, negative or fractional window_minutes gives no length instead
// of an error. A value of 300 becomes 18000 seconds.
std::optional<std::chrono::seconds> minutes_rule(const nlohmann::json& window) {
  auto it = window.find("window_minutes");
  if (it == window.end() || !it->is_number_unsigned()) return std::nullopt;
  return std::chrono::seconds(std::int64_t(it->get<std::uint64_t>() * 60));
}

}  // namespace

// Subfolders are collected by name and visited after closedir, so the recursion holds one
// directory handle open at a time however deep the tree is. On failure, entries already added to
// found stay there.
std::expected<void, IoError> walk(const std::filesystem::path& folder, std::vector<FileEntry>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT) return {};
    return std::unexpected(sys_error(folder, errno));
  }
  std::vector<std::string> subfolders;
  std::optional<IoError> failure;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, which is neither a folder nor a
    // regular file below. It is therefore ignored, and a link back to a parent cannot make the
    // walk loop.
    if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      failure = sys_error(folder / name, errno);
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(name);
    } else if (S_ISREG(st.st_mode) && jsonl(name)) {
      auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      found.emplace_back(mtime, folder / name);
    }
  }
  ::closedir(dir);
  if (failure) return std::unexpected(*failure);
  for (const auto& sub : subfolders)
    if (auto r = walk(folder / sub, found); !r) return r;
  return {};
}

// Walks backwards, with end as the exclusive end of the current line. For "a\nb\n" it looks at the
// empty piece after the last line feed, then "b", then "a". The first line with usable windows
// wins, so older records are not parsed once a newer one has answered.
std::expected<std::optional<std::vector<QuotaWindow>>, IoError> parse_codex_rollout(std::string_view text) {
  std::size_t end = text.size();
  while (true) {
    // The test for zero keeps end - 1 from wrapping around when the text begins with a line feed.
    std::size_t start = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = text.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A plain text search spares the JSON parser the lines that cannot match. Lines that are too
    // deep or not valid JSON are passed over, so one damaged line does not hide the records before
    // it.
    if (line.find("\"token_count\"") != std::string_view::npos && !json::too_deep(line)) {
      auto doc = nlohmann::json::parse(line, nullptr, false);
      if (!doc.is_discarded() && doc.is_object()) {
        auto payload = doc.find("payload");
        if (payload != doc.end() && payload->is_object()) {
          auto type = payload->find("type");
          auto limits = payload->find("rate_limits");
          // The search above may have hit the words elsewhere in the line, so the type is checked
          // again in the parsed payload.
          if (type != payload->end() && *type == "token_count" && limits != payload->end() && limits->is_object()) {
            auto windows = windows_in(*limits, "used_percent", minutes_rule);
            if (!windows) return std::unexpected(windows.error());
            // A record whose limits hold no windows does not count, and the search goes on to
            // older lines. A window with a bad reset time, by contrast, ends the call with an
            // error.
            if (!windows->empty()) return std::move(*windows);
          }
        }
      }
    }
    if (start == std::string_view::npos) break;
    end = start;
  }
  return std::nullopt;
}

std::expected<std::optional<ProviderQuota>, IoError> latest_codex(const std::filesystem::path& root) {
  return Rollouts(UINT64_MAX).latest(root);
}

namespace {

// Up to `limit` bytes of `path` from `offset` (no link followed); errno on failure.
std::expected<std::string, int> read_at(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t limit) {
  // O_NOFOLLOW makes the open fail if the path has become a link since the walk saw a regular
  // file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  std::optional<int> failure;
  char buffer[65536];
  while (bytes.size() < limit) {
    // The last request is cut to what remains of the limit, so the result cannot exceed it and the
    // caller's subtraction from its budget cannot wrap.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
    ssize_t n = ::pread(fd, buffer, want, off_t(offset + bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, std::size_t(n));
  }
  ::close(fd);
  if (failure) return std::unexpected(*failure);
  return bytes;
}

}  // namespace

// Shape: where to start (go on, or from the start), the bytes within the
// budget, a long line's rest skipped, the whole lines parsed, the last line
// parsed only once the file's end is reached.
std::expected<void, IoError> Rollouts::read_more(const std::filesystem::path& path, std::uint64_t size,
                                                 std::chrono::system_clock::time_point mtime, Known& known,
                                                 std::uint64_t& left) {
  // Going on from the last whole line holds for a file that only grew (or
  // was not read to its end); any other change reads it again from its start.
  const bool goes_on = (known.read_to > 0 || known.skip_line) && size >= known.size && mtime >= known.mtime &&
                       !(known.complete && size == known.size);
  // A file finished at 100 bytes that still has 100 but a newer time was rewritten, so it starts
  // over from zero. At 150 bytes it is taken to have grown and goes on from read_to.
  if (!goes_on) known = Known{};
  known.size = size;
  known.mtime = mtime;
  // The subtraction cannot wrap: read_to never passes the size it was recorded with, and going on
  // requires a size at least that large.
  const std::uint64_t want = std::min(size - known.read_to, left);
  auto bytes = read_at(path, known.read_to, want);
  if (!bytes) {
    if (bytes.error() == ENOENT) return {};
    return std::unexpected(sys_error(path, bytes.error()));
  }
  left -= bytes->size();
  last_read_ += bytes->size();
  std::string_view chunk = *bytes;
  std::uint64_t at = known.read_to;
  // The earlier part of this line was already dropped, so its remainder is no complete record. If
  // the chunk has no line feed either, all of it goes and the flag stays set for the next pass.
  if (known.skip_line) {
    const auto nl = chunk.find('\n');
    const std::size_t skipped = nl == std::string_view::npos ? chunk.size() : nl + 1;
    at += skipped;
    chunk.remove_prefix(skipped);
    known.skip_line = nl == std::string_view::npos;
  }
  // Only bytes up to the last line feed count as whole lines. A line still being written stays
  // beyond read_to and is read again once there is more of it.
  const auto last_nl = chunk.rfind('\n');
  const std::size_t whole = last_nl == std::string_view::npos ? 0 : last_nl + 1;
  auto parse = [](std::string_view text) {
    return platform::utf8::valid(text) ? parse_codex_rollout(text) : parse_codex_rollout(platform::utf8::lossy(text));
  };
  if (whole > 0) {
    auto windows = parse(chunk.substr(0, whole));
    if (!windows) return std::unexpected(windows.error());
    // Windows found earlier stay when the new lines have none, since they are still the latest
    // ones in the file.
    if (*windows) known.windows = std::move(*windows);
  }
  at += whole;
  const std::string_view rest = chunk.substr(whole);
  known.read_to = at;
  // For a file of 100 bytes with whole lines up to 90, the 10 bytes of rest reach the end, so it
  // is complete while read_to stays at 90.
  known.complete = at + rest.size() >= size && !known.skip_line;
  // The unfinished last line may have grown or been ended since, so its old result is dropped and
  // worked out anew.
  known.tail.reset();
  if (known.complete && !rest.empty()) {
    auto windows = parse(rest);
    if (!windows) return std::unexpected(windows.error());
    known.tail = std::move(*windows);
  } else if (!known.complete && whole == 0 && !rest.empty() && rest.size() == bytes->size()) {
    // One line longer than what a pass may read: its rest is passed over.
    known.read_to += rest.size();
    // read_to now stands in the middle of a line, and the flag tells the next pass to drop
    // everything up to the next line feed before it parses.
    known.skip_line = true;
  }
  return {};
}

std::expected<std::optional<ProviderQuota>, IoError> Rollouts::latest(const std::filesystem::path& root) {
  last_read_ = 0;
  std::vector<FileEntry> found;
  if (auto w = walk(root, found); !w) return std::unexpected(w.error());
  std::stable_sort(found.begin(), found.end(), [](const FileEntry& a, const FileEntry& b) { return a.first > b.first; });
  // Files gone since are forgotten.
  std::map<std::filesystem::path, Known> kept;
  // Entries are moved over node by node, so the remembered windows are not copied, and whatever is
  // left in known_ goes with the assignment.
  for (const auto& [mtime, path] : found)
    if (auto it = known_.find(path); it != known_.end()) kept.insert(known_.extract(it));
  known_ = std::move(kept);
  std::uint64_t left = budget_;
  for (const auto& [mtime, path] : found) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(sys_error(path, errno));
    }
    // A path seen for the first time gets an empty entry, whose complete flag is false, so it
    // cannot be mistaken for an unchanged file.
    Known& known = known_[path];
    const bool same = known.complete && known.size == std::uint64_t(st.st_size) && known.mtime == mtime;
    // Once the budget is used up, the remaining files are judged by what earlier passes remembered
    // of them.
    if (!same && left > 0)
      if (auto read = read_more(path, std::uint64_t(st.st_size), mtime, known, left); !read) return std::unexpected(read.error());
    // A file not read to its end yet counts with what it showed so far.
    auto& windows = known.tail ? known.tail : known.windows;
    // The tail is preferred because it lies after all whole lines and so is the later record.
    if (windows) return ProviderQuota{Provider::Codex, *windows, mtime};
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::quota::codex
