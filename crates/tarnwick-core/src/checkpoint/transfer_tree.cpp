#include <tarnwick_core/checkpoint/transfer_tree.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include <platform/paths.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/review/review_guard.hpp>

namespace tarnwick_core::transfer {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> next_index{0};

// The temporary index file; removed when it goes.
struct TempIndex {
  fs::path path;
  ~TempIndex() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

TransferError git_failure(git::GitError e) {
  TransferError t = TransferError::of(TransferErrorKind::Git);
  t.git = std::move(e);
  return t;
}

TransferError io_failure(int err) {
  TransferError t = TransferError::of(TransferErrorKind::Io);
  t.io = std::error_code(err, std::generic_category());
  return t;
}

// Copies the real index into the new temporary file, created exclusively
// and never through a link; a missing real index leaves no file. The copy
// keeps the real index's times: git trusts an entry's recorded stat only when
// the file is older than the index, so a copy stamped "now" would pass over a
// change of the same size made in the second the real index was written.
std::expected<void, TransferError> seed(const fs::path& real, const fs::path& temp) {
  int in = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};  // unreadable: the temporary index starts empty
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return std::unexpected(io_failure(err));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : 0;
      struct stat st;
      if (err == 0 && ::fstat(in, &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out, times) != 0) err = errno;
      }
      ::close(in);
      if (::close(out) != 0 && err == 0) err = errno;
      if (err != 0) return std::unexpected(io_failure(err));
      return {};
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int err = errno;
        ::close(in);
        ::close(out);
        return std::unexpected(io_failure(err));
      }
      done += w;
    }
  }
}

}  // namespace

std::expected<std::string, TransferError> tree_from(const fs::path& worktree, bool seed_from_index) {
  if (auto safe = review_guard::check_config(worktree); !safe) return std::unexpected(git_failure(safe.error()));
  auto folder = platform::paths::private_temp();
  if (!folder) {
    TransferError t = TransferError::of(TransferErrorKind::Io);
    t.io_message = folder.error();
    return std::unexpected(t);
  }
  TempIndex temp{*folder / ("tarnwick-index-" + std::to_string(::getpid()) + "-" + std::to_string(next_index++))};
  if (seed_from_index) {
    auto where = git::git_review_in(worktree, {"rev-parse", "--git-path", "index"});
    if (!where) return std::unexpected(git_failure(where.error()));
    std::string rel = *where;
    while (!rel.empty() && rel.back() == '\n') rel.pop_back();
    const fs::path real = fs::path(rel).is_absolute() ? fs::path(rel) : worktree / rel;
    if (auto seeded = seed(real, temp.path); !seeded) return std::unexpected(seeded.error());
  }
  const std::vector<std::pair<std::string, std::string>> env = {{"GIT_INDEX_FILE", temp.path.string()}};
  if (auto added = git::git_review_in(worktree, {"add", "-A"}, git::LOCAL_LIMIT, env); !added)
    return std::unexpected(git_failure(added.error()));
  auto tree = git::git_review_in(worktree, {"write-tree"}, git::LOCAL_LIMIT, env);
  if (!tree) return std::unexpected(git_failure(tree.error()));
  return std::string(platform::text::trim_end(*tree));
}

}  // namespace tarnwick_core::transfer
