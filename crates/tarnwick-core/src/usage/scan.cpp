#include <tarnwick_core/usage/scan.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/utf8.hpp>
#include <platform/worker.hpp>

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/usage/parse.hpp>

namespace tarnwick_core::usage::scan {

namespace {

using platform::lang::tr;

std::string display(const fs::path& p) { return platform::utf8::lossy(p.native()); }

std::string errno_text(int err) { return std::strerror(err); }

void warn(const std::string& line) { (void)applog::log(applog::Level::Warn, line); }

/// A file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool has_jsonl_extension(const char* name) {
  std::string_view n(name);
  auto dot = n.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return n.substr(dot + 1) == "jsonl";
}

bool below_subagents(const fs::path& root, const fs::path& path) {
  auto rel = path.lexically_relative(root);
  for (const auto& part : rel)
    if (part == "subagents") return true;
  return false;
}

void find_files(const Roots& roots, std::vector<Found>& out) {
  const std::pair<const std::optional<fs::path>*, event::Source> order[] = {{&roots.claude, event::Source::Claude},
                                                                          {&roots.codex, event::Source::Codex}};
  for (auto [root, source] : order) {
    if (!*root) continue;
    struct stat st {};
    if (::stat((*root)->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::vector<fs::path> paths;
    walk(**root, paths);
    for (auto& p : paths) {
      bool sub = below_subagents(**root, p);
      out.push_back(Found{std::move(p), source, sub});
    }
  }
}

constexpr std::array<std::string_view, 2> CACHE_FIELDS = {"version", "entries"};
constexpr json::StructShape CACHE_SPEC{"CacheFile", CACHE_FIELDS, 0b11, 2};
constexpr std::array<std::string_view, 3> ENTRY_FIELDS = {"len", "mtime", "usage"};
constexpr json::StructShape ENTRY_SPEC{"CacheEntry", ENTRY_FIELDS, 0b111, 3};

/// The most threads (the caller's among them) that put the cache into text
/// or read it back: one per core, at most eight.
std::size_t max_runs() { return std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency())); }

/// Threads for reading a cache text of `bytes`: one per 256 KiB.
std::size_t cache_runs(std::size_t bytes) { return std::clamp<std::size_t>(bytes / (256u << 10), 1, max_runs()); }

CacheEntry read_entry(json::Reader& r) {
  CacheEntry entry;
  json::read_struct(r, ENTRY_SPEC, [&](std::size_t j) {
    if (j == 0) entry.len = r.read_u64();
    else if (j == 1) entry.mtime = event::read_time(r);
    else entry.usage = event::read_file_usage(r);
  });
  return entry;
}

/// A member of "entries" as read, with its text `"<path>":{…}` in the cache.
struct ReadEntry {
  std::string path;
  CacheEntry entry;
  std::string_view text;
};
using EntryList = std::vector<ReadEntry>;

/// Reads the `"<path>":{…}` members of "entries" from `from` on, up to the
/// first that starts at or after `until` (the region ends at `end`), and
/// returns where that member starts; nothing on anything unexpected.
std::optional<std::size_t> read_run(std::string_view text, std::size_t from, std::size_t until, std::size_t end,
                                    EntryList& out) {
  std::size_t pos = from;
  while (pos < until) {
    const std::size_t begin = pos;
    json::Reader key(text.substr(pos, end - pos));
    std::string path = key.read_string("a map key");
    if (!key.ok()) return std::nullopt;
    pos += key.mark().pos;
    if (pos >= end || text[pos] != ':') return std::nullopt;
    ++pos;
    json::Reader value(text.substr(pos, end - pos));
    CacheEntry entry = read_entry(value);
    if (!value.ok()) return std::nullopt;
    pos += value.mark().pos;
    out.push_back(ReadEntry{std::move(path), std::move(entry), text.substr(begin, pos - begin)});
    if (pos == end) return pos;
    if (text[pos] != ',' || ++pos == end) return std::nullopt;
  }
  return pos;
}

/// A large cache as this program writes it, read on a few threads. The
/// members of "entries" are cut into runs where the end of an entry seems to
/// be ("]}}," and the next key's quote); a guess inside a string shows itself,
/// since the run before it then ends elsewhere. Any such miss, another layout
/// or a failure gives nothing, and the caller reads the text on one thread
/// (which names the failure's line and column).
std::optional<std::vector<EntryList>> read_entries_on_threads(std::string_view text) {
  constexpr std::string_view HEAD = "{\"version\":1,\"entries\":{";
  constexpr std::string_view ENTRY_END = "]}},\"";
  if (!text.starts_with(HEAD) || !text.ends_with("}}") || text.size() < HEAD.size() + 3) return std::nullopt;
  const std::size_t start = HEAD.size(), end = text.size() - 2;
  const std::size_t runs = cache_runs(end - start);
  if (runs < 2) return std::nullopt;
  std::vector<std::size_t> starts{start};
  for (std::size_t k = 1; k < runs; ++k) {
    const std::size_t guess = std::max(starts.back(), start + (end - start) * k / runs);
    const std::size_t hit = text.find(ENTRY_END, guess);
    if (hit == std::string_view::npos || hit + ENTRY_END.size() > end) break;
    starts.push_back(hit + ENTRY_END.size() - 1);
  }
  starts.push_back(end);
  const std::size_t n = starts.size() - 1;
  if (n < 2) return std::nullopt;
  std::vector<EntryList> parts(n);
  std::vector<std::optional<std::size_t>> stops(n);
  {
    std::vector<platform::worker::Worker> workers;
    for (std::size_t k = 1; k < n; ++k) {
      auto w = platform::worker::Worker::start("usage-cache-" + std::to_string(k), [&, k] {
        stops[k] = read_run(text, starts[k], starts[k + 1], end, parts[k]);
      });
      if (!w) return std::nullopt;  // the started ones are joined on the way out
      workers.push_back(std::move(*w));
    }
    stops[0] = read_run(text, starts[0], starts[1], end, parts[0]);
  }
  for (std::size_t k = 0; k < n; ++k)
    if (stops[k] != starts[k + 1]) return std::nullopt;
  return parts;
}

/// An entry of the old cache: what it says, and its text there when the
/// cache was read in runs (as this program writes it), to be written back
/// as it is while its transcript is unchanged.
struct Prior {
  CacheEntry entry;
  std::string_view text;
};

struct Old {
  std::string text;  ///< the cache file, which the priors' texts point into
  std::map<std::string, Prior> entries;
};

Old load_old(const fs::path& cache_path) {
  Old old;
  int fd = ::open(cache_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) log_discard(cache_path, errno_text(errno));
    return old;
  }
  Fd guard(fd);
  std::string& text = old.text;
  if (auto r = platform::files::read_to_end(fd, text); !r) {
    log_discard(cache_path, r.error().message());
    return old;
  }
  if (auto parts = read_entries_on_threads(text)) {
    // A later member of one key wins, as in the one-threaded reader.
    for (auto& part : *parts)
      for (auto& e : part) old.entries.insert_or_assign(std::move(e.path), Prior{std::move(e.entry), e.text});
    return old;
  }
  auto cache = read_cache_text(text);
  if (!cache) {
    log_discard(cache_path, cache.error());
    return old;
  }
  if (cache->version != 1) {
    log_discard(cache_path, fmt::format("different version {}", cache->version));
    return old;
  }
  for (auto& [path, entry] : cache->entries) old.entries.emplace(path, Prior{std::move(entry), {}});
  return old;
}

/// Holds the advisory lock that keeps two scans of one cache apart.
struct ScanLock {
  int fd = -1;
  explicit ScanLock(const fs::path& cache_path) {
    fs::path lock = cache_path;
    lock += ".lock";
    fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ScanLock(const ScanLock&) = delete;
  ScanLock& operator=(const ScanLock&) = delete;
  ~ScanLock() {
    if (fd >= 0) ::close(fd);  // closing lets the lock go
  }
};

/// One member of "entries": "<path>":{"len":…,"mtime":…,"usage":…}.
void append_entry(std::string& out, const std::string& path, const CacheEntry& entry) {
  json::append_quoted(out, path);
  out += ":{\"len\":";
  event::write_u64(out, entry.len);
  out += ",\"mtime\":";
  event::write_time(out, entry.mtime);
  out += ",\"usage\":";
  event::write_file_usage(out, entry.usage);
  out += '}';
}

/// The texts of entries taken unchanged from the old cache, by entry.
using KeptTexts = std::unordered_map<const CacheEntry*, std::string_view>;

/// Writes the cache through "<cache>.tmp" (made afresh, 0600, never through a
/// link), forced to the disk and renamed over the cache. An entry in `kept`
/// is written as its old text, which is what putting it into text gives.
std::expected<void, std::string> write_cache(const fs::path& cache_path, const CacheFile& cache,
                                             const KeptTexts& kept = {}) {
  if (auto dir = platform::paths::ensure_private_dir(cache_path.parent_path()); !dir) return std::unexpected(dir.error());
  fs::path tmp = cache_path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  Fd guard(fd);
  // The entries are put into text in runs of about equal count on a few
  // threads, then written in order through an 8 KiB buffer.
  std::vector<const std::pair<const std::string, CacheEntry>*> all;
  all.reserve(cache.entries.size());
  for (const auto& member : cache.entries) all.push_back(&member);
  const std::size_t runs = std::min(all.size() / 32 + 1, max_runs());
  std::vector<std::string> texts(runs);
  std::vector<std::size_t> invalid(runs, all.size());  // per run: the first path that is not UTF-8
  auto put_run = [&](std::size_t k) {
    const std::size_t from = all.size() * k / runs, to = all.size() * (k + 1) / runs;
    for (std::size_t i = from; i < to; ++i) {
      const auto& [path, entry] = *all[i];
      if (!platform::utf8::valid(path)) {
        invalid[k] = i;
        return;
      }
      if (i != from) texts[k] += ',';
      if (auto it = kept.find(&entry); it != kept.end()) texts[k] += it->second;
      else append_entry(texts[k], path, entry);
    }
  };
  {
    std::vector<platform::worker::Worker> workers;
    for (std::size_t k = 1; k < runs; ++k) {
      if (auto w = platform::worker::Worker::start("usage-cache-" + std::to_string(k), [&, k] { put_run(k); })) {
        workers.push_back(std::move(*w));
      } else {
        put_run(k);  // no thread: this one does it
      }
    }
    put_run(0);
  }
  if (*std::min_element(invalid.begin(), invalid.end()) != all.size())
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  std::string buf;
  buf.reserve(8u << 10);
  auto put = [&](std::string_view text) -> std::expected<void, std::string> {
    while (!text.empty()) {
      const std::size_t take = std::min(text.size(), (8u << 10) - buf.size());
      buf.append(text.substr(0, take));
      text.remove_prefix(take);
      if (buf.size() == (8u << 10)) {
        if (auto w = platform::files::write_all(fd, buf); !w) return std::unexpected(w.error().message());
        buf.clear();
      }
    }
    return {};
  };
  std::expected<void, std::string> w = put("{\"version\":1,\"entries\":{");
  bool first = true;
  for (std::size_t k = 0; k < runs && w; ++k) {
    if (texts[k].empty()) continue;
    if (!first) w = put(",");
    first = false;
    if (w) w = put(texts[k]);
    std::string().swap(texts[k]);
  }
  if (w) w = put("}}");
  if (!w) return w;
  if (!buf.empty())
    if (auto f = platform::files::write_all(fd, buf); !f) return std::unexpected(f.error().message());
  if (::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  int closed = ::close(fd);
  guard.fd = -1;
  if (closed != 0) return std::unexpected(errno_text(errno));
  if (::rename(tmp.c_str(), cache_path.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

/// What became of one found transcript.
/// Transcripts are read this much at a time.
constexpr std::size_t READ_BLOCK = 1u << 20;

struct Outcome {
  int err = 0;                      ///< errno of a failed stat or read
  std::uint64_t long_lines = 0;     ///< lines passed over as longer than LINE_LIMIT
  bool parsed = false;              ///< read and parsed (not taken from the cache)
  std::optional<CacheEntry> entry;  ///< when not failed
  std::string_view kept;            ///< the old cache's text of an entry taken from it, if known
};

/// Stats, reads and parses one transcript against its old cache entry;
/// `text` is the thread's buffer for it, kept from one transcript to the
/// next so that its memory is not handed back and faulted in again.
Outcome handle(const Found& f, std::optional<Prior>& prior, std::string& text) {
  Outcome o;
  struct stat st {};
  if (::stat(f.path.c_str(), &st) != 0) {
    o.err = errno;
    return o;
  }
  const event::Time mtime{std::uint64_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec)};
  const std::uint64_t len = std::uint64_t(st.st_size);
  if (prior && prior->entry.len == len && prior->entry.mtime == mtime) {
    o.entry = std::move(prior->entry);
    o.kept = prior->text;
    return o;
  }
  int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    o.err = errno;
    return o;
  }
  // Read in blocks, whole lines handed to the parser as they come: `text`
  // holds at most one unfinished line and a block, and a line longer than
  // LINE_LIMIT is passed over (and counted) rather than kept.
  Fd guard(fd);
  parse::FileParser parser(f.source);
  text.clear();
  bool skipping = false;  // inside a line found too long
  for (;;) {
    const std::size_t old = text.size();
    text.resize(old + READ_BLOCK);
    const ssize_t n = ::read(fd, text.data() + old, READ_BLOCK);
    if (n < 0) {
      text.resize(old);
      if (errno == EINTR) continue;
      o.err = errno;
      return o;
    }
    text.resize(old + std::size_t(n));
    if (n == 0) break;
    std::size_t start = 0;
    const std::size_t first = text.find('\n', old);
    if (skipping || (first != std::string::npos && first > LINE_LIMIT)) {
      if (first == std::string::npos) {
        text.clear();
        continue;
      }
      if (!skipping) ++o.long_lines;
      skipping = false;
      start = first + 1;
    }
    if (const std::size_t last = text.rfind('\n'); last != std::string::npos && last >= start) {
      parser.feed(std::string_view(text).substr(start, last + 1 - start));
      start = last + 1;
    }
    text.erase(0, start);
    if (text.size() > LINE_LIMIT) {
      ++o.long_lines;
      skipping = true;
      text.clear();
    }
  }
  if (!skipping && !text.empty()) parser.feed(text);
  event::FileUsage usage = parser.finish();
  usage.subagent = f.subagent;
  o.parsed = true;
  o.entry = CacheEntry{len, mtime, std::move(usage)};
  return o;
}

/// A few threads that handle the transcripts in any order while `take`
/// hands them out in path order; the caller's thread helps while it waits.
class Pool {
 public:
  Pool(const std::vector<Found>& found, std::vector<std::optional<Prior>>& priors, std::vector<Outcome>& outcomes)
      : found_(found), priors_(priors), outcomes_(outcomes), ready_(found.size()) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = found.size() < 16 ? 0 : std::min<std::size_t>({7, cores - 1, found.size() / 8});
    for (std::size_t i = 0; i < helpers; ++i) {
      auto w = platform::worker::Worker::start("usage-scan-" + std::to_string(i + 1), [this] {
        std::string buffer;
        while (work_one(buffer)) {
        }
      });
      if (w) workers_.push_back(std::move(*w));  // a refused thread leaves its share to the others
    }
  }
  ~Pool() {
    stop_ = true;
    for (auto& w : workers_) w.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Outcome& take(std::size_t i) {
    while (!ready_[i].load(std::memory_order_acquire)) {
      if (work_one(buffer_)) continue;
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return ready_[i].load(std::memory_order_acquire); });
    }
    return outcomes_[i];
  }

 private:
  bool work_one(std::string& buffer) {
    if (stop_) return false;
    const std::size_t i = next_.fetch_add(1);
    if (i >= found_.size()) return false;
    outcomes_[i] = handle(found_[i], priors_[i], buffer);
    {
      std::lock_guard lock(mutex_);
      ready_[i].store(true, std::memory_order_release);
    }
    done_.notify_all();
    return true;
  }

  const std::vector<Found>& found_;
  std::vector<std::optional<Prior>>& priors_;
  std::vector<Outcome>& outcomes_;
  std::vector<std::atomic<bool>> ready_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::string buffer_;  ///< the caller's, for the transcripts it handles
  std::vector<platform::worker::Worker> workers_;
};

}  // namespace

std::string ScanError::text() const {
  return fmt::format(fmt::runtime(tr("could not write the usage cache {}: {}", "no se pudo escribir la caché de consumo {}: {}")),
                     display(path), error);
}

Roots Roots::default_for_home() {
  fs::path home = platform::paths::home();
  if (home.empty()) return {};
  return Roots{home / ".claude" / "projects", home / ".codex" / "sessions"};
}

std::optional<fs::path> default_cache_path() {
  if (platform::paths::home().empty() && !platform::environment::get("XDG_CACHE_HOME")) return std::nullopt;
  fs::path cache = platform::paths::cache_home();
  if (cache.empty()) return std::nullopt;
  return cache / "tarnwick" / "consumo-v1.json";
}

void log_discard(const fs::path& cache_path, const std::string& reason) {
  warn(fmt::format("usage: cache {} discarded, rebuilding: {}", display(cache_path), reason));
}

void walk(const fs::path& folder, std::vector<fs::path>& out) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    warn(fmt::format("usage: could not read {}: {}", display(folder), errno_text(errno)));
    return;
  }
  std::vector<fs::path> subfolders;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) subfolders.push_back(folder / name);
    else if (type == DT_REG && has_jsonl_extension(name)) out.push_back(folder / name);
  }
  ::closedir(dir);
  for (const auto& sub : subfolders) walk(sub, out);
}

std::string cache_text(const CacheFile& cache) {
  std::string out = fmt::format("{{\"version\":{},\"entries\":{{", cache.version);
  bool first = true;
  for (const auto& [path, entry] : cache.entries) {
    if (!first) out += ',';
    first = false;
    append_entry(out, path, entry);
  }
  out += "}}";
  return out;
}

std::expected<CacheFile, std::string> read_cache_text(std::string_view text) {
  if (auto parts = read_entries_on_threads(text)) {
    CacheFile cache{1, {}};
    for (auto& part : *parts)
      for (auto& e : part) cache.entries.insert_or_assign(std::move(e.path), std::move(e.entry));
    return cache;
  }
  json::Reader r(text);
  CacheFile cache;
  cache.version = 0;
  json::read_struct(r, CACHE_SPEC, [&](std::size_t i) {
    if (i == 0) {
      cache.version = r.read_u32();
      return;
    }
    if (!r.begin_object("a map")) return;
    std::string key;
    while (r.ok() && r.next_key(key)) cache.entries.insert_or_assign(key, read_entry(r));
  });
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  return cache;
}

std::expected<ScanResult, ScanError> scan(const Roots& roots, const fs::path& cache_path, const Progress& progress) {
  // The folder is made first so the lock file has a place; when that fails
  // the scan goes on unlocked and fails where it writes.
  std::optional<ScanLock> lock;
  if (platform::paths::ensure_private_dir(cache_path.parent_path())) lock.emplace(cache_path);

  Old old = load_old(cache_path);
  std::vector<Found> found;
  find_files(roots, found);
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path.compare(b.path) < 0; });

  const std::uint64_t total = found.size();
  if (progress) progress(0, total);
  std::vector<std::optional<Prior>> priors(found.size());
  for (std::size_t i = 0; i < found.size(); ++i)
    if (auto it = old.entries.find(found[i].path.native()); it != old.entries.end()) {
      priors[i] = std::move(it->second);
      old.entries.erase(it);
    }
  old.entries.clear();

  // Reading and parsing are spread over a few threads; the results are taken
  // strictly in path order here, so the log lines, `skipped` and every
  // progress call come out as a one-threaded scan would make them.
  std::vector<Outcome> outcomes(found.size());
  Pool pool(found, priors, outcomes);
  CacheFile fresh;
  ScanResult result;
  std::vector<const std::string*> order;
  order.reserve(found.size());
  KeptTexts kept;
  for (std::size_t i = 0; i < found.size(); ++i) {
    Outcome& o = pool.take(i);
    const Found& f = found[i];
    if (o.err) {
      std::string why = errno_text(o.err);
      warn(fmt::format("usage: skipping {}: {}", display(f.path), why));
      result.skipped.emplace_back(f.path, std::move(why));
    } else {
      if (o.long_lines) {
        warn(fmt::format("usage: {}: skipped {} line(s) longer than {} bytes", display(f.path), o.long_lines, LINE_LIMIT));
        result.long_lines += o.long_lines;
      }
      if (o.parsed) ++result.parsed;
      auto [it, inserted] = fresh.entries.insert_or_assign(f.path.native(), std::move(*o.entry));
      if (inserted) order.push_back(&it->first);
      if (o.kept.empty()) kept.erase(&it->second);
      else kept.insert_or_assign(&it->second, o.kept);
    }
    o = Outcome{};
    if (progress) progress(i + 1, total);
  }

  if (auto w = write_cache(cache_path, fresh, kept); !w) return std::unexpected(ScanError{cache_path, w.error()});
  result.files.reserve(order.size());
  for (const std::string* key : order) result.files.push_back(std::move(fresh.entries.at(*key).usage));
  return result;
}

std::expected<ScanResult, std::string> run_default(const Progress& progress) {
  auto cache = default_cache_path();
  if (!cache)
    return std::unexpected(std::string(
        tr("could not determine the system cache directory", "no se pudo determinar el directorio de caché del sistema")));
  auto result = scan(Roots::default_for_home(), *cache, progress);
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

}  // namespace tarnwick_core::usage::scan
