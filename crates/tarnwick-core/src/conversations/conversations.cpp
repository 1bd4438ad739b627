/*
 * Lists the Claude Code conversations that belong to a project and its git worktrees.
 * `project_roots` gives the folders, and `list_claude_in` maps each to its transcript folder,
 * scans it and sorts the combined result by modification time. For each transcript the scan looks
 * for a title from the end of the file backwards, so a title near the end is found without reading
 * the whole file. A file or folder that is gone counts as nothing to list, while other failures
 * end the listing with the path concerned.
 */
#include <tarnwick_core/conversations/conversations.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/host/git.hpp>

namespace tarnwick_core::conversations {

namespace {

ListError fail(int code, const fs::path& path) { return {std::error_code(code, std::generic_category()), path}; }

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly [start, end) of the file; a file that became shorter is an error.
std::expected<std::string, int> read_range(int fd, std::uint64_t start, std::uint64_t end) {
  // Needs `start <= end`, because the unsigned difference is the buffer size. `pread` takes its
  // own offset, so the descriptor's position plays no part.
  std::string out(end - start, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);  // shorter than it was a moment ago
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// The title of a transcript, read from its end backwards in chunks; only the
// lines of a chunk that are known whole are examined, the cut first line
// is carried to the chunk before.
std::expected<std::optional<std::string>, int> find_title(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  // The size is fixed here; lines appended during the search are not seen.
  std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
  std::string carry;
  // With chunks of 4 bytes, "ab\ncd\nef" is first read as "d\nef": "\nef" is examined and "d"
  // carried. The next round reads "ab\nc", appends the carry and examines "ab\ncd", so the cut
  // line is whole again.
  for (;;) {
    std::uint64_t start = end > TITLE_CHUNK ? end - TITLE_CHUNK : 0;
    auto bytes = read_range(fd, start, end);
    if (!bytes) return std::unexpected(bytes.error());
    std::string buffer = std::move(*bytes) + carry;
    std::string_view examined = buffer;
    if (start != 0) {
      std::size_t nl = buffer.find('\n');
      // Without a line feed the buffer is the middle or end of one long line, so all of it is
      // carried and nothing is examined yet.
      if (nl == std::string::npos) {
        carry = std::move(buffer);
        examined = {};
      } else {
        carry = buffer.substr(0, nl);
        examined = std::string_view(buffer).substr(nl);
      }
    } else {
      carry.clear();
    }
    // Decoding waits until the lines are whole, so a multi-byte character split between two chunks
    // is joined before invalid bytes are replaced.
    if (!examined.empty())
      if (auto title = title_from(platform::utf8::lossy(examined))) return title;
    if (start == 0) return std::optional<std::string>{};
    end = start;
  }
}

// One transcript subfolder's conversations, appended in listing order.
std::expected<void, ListError> scan(const fs::path& dir, const fs::path& root, std::vector<Conversation>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // A root without a transcript folder has no conversations, which is not a failure.
    if (errno == ENOENT) return {};
    return std::unexpected(fail(errno, dir));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  for (;;) {
    // `readdir` returns null both at the end and on failure, and only errno tells them apart, so
    // it must be cleared before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return std::unexpected(fail(errno, dir));
      return {};
    }
    std::string_view name = e->d_name;
    if (name.size() <= 6 || !name.ends_with(".jsonl")) continue;
    std::string_view stem = name.substr(0, name.size() - 6);
    if (!is_canonical_uuid(stem)) continue;
    fs::path file = dir / name;
    struct stat own {};
    // `lstat` does not follow links, so a symbolic link fails the regular-file test below and is
    // left out.
    if (::lstat(file.c_str(), &own) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(fail(errno, file));
    }
    if (!S_ISREG(own.st_mode)) continue;
    Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
      // The file may be deleted between `lstat` and `open`; it is then skipped like one that was
      // never there.
      if (errno == ENOENT) continue;
      return std::unexpected(fail(errno, file));
    }
    auto title = find_title(fd.fd);
    if (!title) return std::unexpected(fail(title.error(), file));
    auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    std::chrono::system_clock::time_point modified(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    out.push_back({std::string(stem), root, std::move(*title), modified, static_cast<std::uint64_t>(st.st_size)});
  }
}

}  // namespace

std::string ListError::text() const { return fmt::format("{}: {}", path.string(), code.message()); }

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist. A path with an embedded NUL is returned early, since `c_str()` would end at the NUL and
// resolve a different path. `realpath` allocates its result when given a null buffer, hence the
// `free`.
fs::path canonical(const fs::path& path) {
  const std::string& s = path.native();
  if (s.find('\0') != std::string::npos) return path;
  char* real = ::realpath(s.c_str(), nullptr);
  if (!real) return path;
  fs::path out = real;
  std::free(real);
  return out;
}

// Accepts only lower-case hex digits in groups of 8, 4, 4, 4 and 12; an upper-case id is refused.
bool is_canonical_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The project itself is always first, and it is the only root when git fails, as in a folder that
// is no repository. Duplicates are detected by canonical path, so the project's own entry in git's
// list is not added again, but the roots keep the spelling they came with.
std::vector<fs::path> project_roots(const fs::path& project) {
  std::vector<fs::path> roots = {project};
  auto listed = git::git_in(project, {"worktree", "list", "--porcelain"});
  if (!listed) return roots;
  std::set<fs::path> seen = {conversations::canonical(project)};
  std::string_view rest = *listed;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("worktree ")) continue;
    // "worktree " has 9 characters, and the rest of the line is the folder, spaces included.
    fs::path folder(line.substr(9));
    if (seen.insert(conversations::canonical(folder)).second) roots.push_back(folder);
  }
  return roots;
}

std::expected<std::vector<Conversation>, ListError> list_claude_in(const fs::path& projects,
                                                                   const std::vector<fs::path>& roots) {
  std::vector<Conversation> out;
  std::set<fs::path> scanned;
  for (const auto& root : roots) {
    fs::path dir = projects / chat::cwd_folder(conversations::canonical(root));
    // Different roots can map to one folder name, as "/a/b" and "/a-b" do; the folder is scanned
    // once and its conversations are credited to the first root.
    if (!scanned.insert(dir).second) continue;
    if (auto ok = scan(dir, root, out); !ok) return std::unexpected(ok.error());
  }
  // Newest first; equal times keep the order in which they were scanned.
  std::stable_sort(out.begin(), out.end(), [](const Conversation& a, const Conversation& b) { return a.modified > b.modified; });
  return out;
}

// Walks the lines from last to first, so the latest title record wins whichever of the two types
// it has: an "ai-title" after a "custom-title" is the one returned.
std::optional<std::string> title_from(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  while (true) {
    std::size_t nl = text.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    // A cheap text test that spares parsing lines which cannot hold either record type.
    if (line.find("-title") != std::string_view::npos) {
      // With exceptions turned off, a malformed line gives a discarded value that is no object, so
      // the walk moves on to the line before it.
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object()) {
        auto type = record.find("type");
        const char* key = nullptr;
        if (type != record.end() && type->is_string()) {
          if (*type == "custom-title") key = "customTitle";
          else if (*type == "ai-title") key = "aiTitle";
        }
        if (key) {
          auto value = record.find(key);
          if (value != record.end() && value->is_string()) return value->get<std::string>();
        }
      }
    }
    if (nl == std::string_view::npos) return std::nullopt;
    text = text.substr(0, nl);
  }
}

}  // namespace tarnwick_core::conversations
