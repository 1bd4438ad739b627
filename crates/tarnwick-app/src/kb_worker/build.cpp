#include <tarnwick_app/kb_worker/build.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <tarnwick_core/explorer/file_tree.hpp>
#include <tarnwick_core/explorer/files.hpp>
#include <tarnwick_kb/store.hpp>
#include <tarnwick_kb/summary.hpp>

namespace tarnwick::kb_worker {

namespace fs = std::filesystem;
namespace kb = tarnwick_kb;

namespace {

auto os_text(int err) -> std::string { return std::error_code(err, std::system_category()).message(); }

// Opens `relative` beneath the project folder's descriptor: no symbolic link
// anywhere on the way and no step out of the folder. Kernels without openat2
// get the last component's O_NOFOLLOW only.
auto open_beneath(int dir, const fs::path& relative) -> int {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) fd = ::openat(dir, relative.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  return int(fd);
}

}  // namespace

auto file_index(const fs::path& project, bool git) -> std::expected<tarnwick_core::git_status::FileIndex, std::string> {
  if (git) {
    auto listed = tarnwick_core::git_status::index(project);
    if (!listed) return std::unexpected(listed.error().text());
    return std::move(*listed);
  }
  auto root = tarnwick_core::files::Root::open(project);
  if (!root) return std::unexpected(root.error().text());
  auto walked = tarnwick_core::file_tree::walk_index(*root);
  if (!walked) return std::unexpected(walked.error().text());
  return tarnwick_core::git_status::FileIndex{std::move(walked->paths), walked->truncated};
}

auto file_inputs(const fs::path& project, std::span<const fs::path> paths, unsigned threads)
    -> std::vector<kb::build::FileInput> {
  // Each path's metadata into its own slot, in runs on a few threads for a
  // large listing, then the regular files in listing order.
  std::vector<std::optional<kb::build::FileInput>> slots(paths.size());
  auto look = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      struct stat st{};
      if (::lstat((project / paths[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::int64_t secs = st.st_mtim.tv_sec;
      if (secs < 0 && st.st_mtim.tv_nsec > 0) ++secs;  // the fraction is dropped, towards zero
      slots[i] = kb::build::FileInput{paths[i], std::uint64_t(st.st_size), secs};
    }
  };
  const std::size_t runs = std::clamp<std::size_t>(paths.size() / 2048, 1, std::max(1u, threads));
  {
    std::vector<std::jthread> pool;
    for (std::size_t k = 1; k < runs; ++k)
      pool.emplace_back(look, paths.size() * k / runs, paths.size() * (k + 1) / runs);
    look(0, paths.size() / runs);
  }
  std::vector<kb::build::FileInput> out;
  out.reserve(paths.size());
  for (auto& slot : slots)
    if (slot) out.push_back(std::move(*slot));
  return out;
}

auto read_source(const fs::path& project, const fs::path& relative) -> std::expected<std::string, std::string> {
  int dir = ::open(project.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(os_text(errno));
  int fd = open_beneath(dir, relative);
  int open_err = errno;
  ::close(dir);
  if (fd < 0) return std::unexpected(os_text(open_err));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  // A file that grew past the size limit since it was listed is not read
  // whole into memory: an agent may be writing it.
  std::string text;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(os_text(e));
    }
    if (n == 0) break;
    text.append(buf, std::size_t(n));
    if (text.size() > kb::build::MAX_FILE_BYTES) {
      ::close(fd);
      return std::unexpected(std::string("the file grew past the size limit"));
    }
  }
  ::close(fd);
  return text;
}

auto utc_now() -> std::string {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

auto build_map(const fs::path& project, bool git, const fs::path& kb_dir, std::string_view title, unsigned threads)
    -> std::expected<kb::model::Map, std::string> {
  std::string built_at = utc_now();
  auto listed = file_index(project, git);
  if (!listed) return std::unexpected(listed.error());
  std::optional<kb::model::Map> previous;
  if (auto loaded = kb::store::load(kb_dir)) {
    previous = std::move(*loaded);
  } else if (loaded.error().kind != kb::store::KbError::Kind::Schema) {
    return std::unexpected(loaded.error().text());
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  auto inputs = file_inputs(project, listed->paths, threads);
  auto reader = [&](const fs::path& p) { return read_source(project, p); };
  auto map = previous ? kb::build::build_consuming(inputs, std::move(*previous), std::move(built_at),
                                                   kb::build::FILE_LIMIT, reader, threads)
                      : kb::build::build_with_limit(inputs, nullptr, std::move(built_at), kb::build::FILE_LIMIT,
                                                    reader, threads);
  previous.reset();
  if (listed->truncated) map.truncated = true;
  auto saved = kb::store::save(kb_dir, map, kb::summary::summary(map, title), threads);
  if (!saved) return std::unexpected(saved.error().text());
  return map;
}

}  // namespace tarnwick::kb_worker
