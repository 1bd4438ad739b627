// Finding plug-in folders and reading each one completely into memory. No
// link is followed below a plug-in folder: entries are looked at with
// fstatat(AT_SYMLINK_NOFOLLOW), and folders and files are opened with
// O_NOFOLLOW.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::plugin {

namespace {

using K = Problem::Kind;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// An open descriptor, closed at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One folder's entries (names only, "." and ".." left out), in listing order.
std::expected<std::vector<std::string>, std::error_code> list_fd(int dir_fd) {
  int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    auto ec = last_error();
    ::close(copy);
    return std::unexpected(ec);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  auto ec = errno ? last_error() : std::error_code();
  ::closedir(dir);
  if (ec) return std::unexpected(ec);
  return names;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_error());
  Fd owner(fd);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > MAX_BYTES) break;  // the caller's limit refuses it
  }
  return out;
}

// A folder or file met by the walk: relative and full path.
struct Entry {
  std::string rel;
  fs::path full;
};

struct Walk {
  std::vector<Entry> files;
  std::set<std::string> executable;
  std::uint64_t total = 0;
};

std::expected<void, Problem> walk(Walk& w, const fs::path& root) {
  std::vector<Entry> stack{{"", root}};
  while (!stack.empty()) {
    Entry at = std::move(stack.back());
    stack.pop_back();
    int fd = ::open(at.full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_problem(at.full, last_error()));
    Fd owner(fd);
    auto names = list_fd(fd);
    if (!names) return std::unexpected(io_problem(at.full, names.error()));
    for (const auto& name : *names) {
      std::string rel = at.rel.empty() ? name : at.rel + "/" + name;
      fs::path full = at.full / name;
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(io_problem(full, last_error()));
      std::string shown = platform::utf8::lossy(rel);
      if (S_ISLNK(st.st_mode)) return std::unexpected(Problem{K::Symlink, shown, ""});
      if (git_name(rel) == ".git")
        return std::unexpected(invalid(shown,
                                       "a git repository inside the plugin: git can read refs, objects or a config outside "
                                       "the plugin from it, and Tarnwick cannot hash them. Copy the plugin without its git folder"));
      if (S_ISDIR(st.st_mode)) {
        stack.push_back({rel, full});
      } else if (S_ISREG(st.st_mode)) {
        w.total += static_cast<std::uint64_t>(st.st_size);
        w.files.push_back({rel, full});
        if (st.st_mode & S_IXUSR) w.executable.insert(rel);
        if (w.files.size() > MAX_FILES) return std::unexpected(Problem{K::TooManyFiles, "", ""});
        if (w.total > MAX_BYTES) return std::unexpected(Problem{K::TooLarge, "", ""});
      } else {
        return std::unexpected(Problem{K::NotRegular, shown, ""});
      }
    }
  }
  return {};
}

bool covered(const std::vector<std::string>& folded, const std::string& probe) {
  std::string p = fold(probe);
  return std::any_of(folded.begin(), folded.end(),
                     [&](const std::string& f) { return f == p || (f.starts_with(p) && f.size() > p.size() && f[p.size()] == '/'); });
}

// Names an agent opens by name that the disk could resolve to a file the
// review never saw (a case-insensitive or normalising file system).
std::expected<void, Problem> probe_disk(const fs::path& root, const FileMap& files) {
  std::vector<std::string> folded;
  std::set<std::string> folders{""};
  for (const auto& [rel, content] : files) {
    folded.push_back(fold(rel));
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
      folders.insert(rel.substr(0, slash));
  }
  std::vector<std::string> probes = {MANIFEST.data(), ".mcp.json", "hooks/hooks.json", ".claude-plugin", "hooks",
                                     "skills",        "commands",  "agents", ".lsp.json", "monitors", "bin", "workflows",
                                     ".cursor-plugin"};
  for (const auto& folder : folders) {
    std::string prefix = folder.empty() ? "" : folder + "/";
    probes.push_back(prefix + ".git");
    probes.push_back(prefix + "HEAD");
    if (folder.empty() || fold(folder) == "skills" || under(folder, "skills")) probes.push_back(prefix + "SKILL.md");
  }
  for (const auto& probe : probes) {
    if (covered(folded, probe)) continue;
    struct stat st;
    if (::lstat((root / probe).c_str(), &st) != 0) continue;
    auto holds = holds_a_file(root / probe);
    if (!holds) return std::unexpected(holds.error());
    if (*holds) return std::unexpected(invalid(probe, "the disk opens this name through a file with another name, which the review cannot read"));
  }
  return {};
}

}  // namespace

std::expected<bool, Problem> holds_a_file(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(io_problem(path, last_error()));
  if (!S_ISDIR(st.st_mode)) return true;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_problem(path, last_error()));
  Fd owner(fd);
  auto names = list_fd(fd);
  if (!names) return std::unexpected(io_problem(path, names.error()));
  for (const auto& name : *names) {
    auto inner = holds_a_file(path / name);
    if (!inner || *inner) return inner;
  }
  return false;
}

std::expected<FolderFiles, Problem> read_folder(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(io_problem(folder, last_error()));
  if (S_ISLNK(st.st_mode)) return std::unexpected(Problem{K::Symlink, ".", ""});
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec) return std::unexpected(io_problem(folder, ec));
  if (agent_text::has_control(root.string())) return std::unexpected(Problem{K::ControlCharacter, "", ""});
  Walk w;
  if (auto walked = walk(w, root); !walked) return std::unexpected(walked.error());
  FolderFiles out{root, {}, std::move(w.executable)};
  std::uint64_t read_total = 0;
  for (const auto& f : w.files) {
    auto content = read_file(f.full);
    if (!content) return std::unexpected(io_problem(f.full, content.error()));
    read_total += content->size();
    if (read_total > MAX_BYTES) return std::unexpected(Problem{K::TooLarge, "", ""});
    out.files.emplace(f.rel, std::move(*content));
  }
  if (auto probed = probe_disk(root, out.files); !probed) return std::unexpected(probed.error());
  return out;
}

std::expected<Plugin, Problem> load(const fs::path& folder, bool from_project) {
  auto read = read_folder(folder);
  if (!read) return std::unexpected(read.error());
  return parse_plugin(read->root, from_project, read->files);
}

void collect(Discovery& d, std::set<std::string>& names, const fs::path& plugins_folder, bool from_project) {
  int fd = ::open(plugins_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    d.errors.push_back({io_problem(plugins_folder, last_error()), plugins_folder});
    return;
  }
  Fd owner(fd);
  auto listed = list_fd(fd);
  if (!listed) {
    d.errors.push_back({io_problem(plugins_folder, listed.error()), plugins_folder});
    return;
  }
  std::vector<fs::path> candidates;
  for (const auto& name : *listed) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      d.errors.push_back({io_problem(plugins_folder, last_error()), plugins_folder});
      return;
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) candidates.push_back(plugins_folder / name);
  }
  std::sort(candidates.begin(), candidates.end());
  for (const auto& c : candidates) {
    auto p = load(c, from_project);
    if (!p) {
      d.errors.push_back({p.error(), c});
    } else if (!names.insert(p->name).second) {
      d.errors.push_back({Problem{K::DuplicateName, p->name, ""}, c});
    } else {
      d.plugins.push_back(std::move(*p));
    }
  }
}

Discovery discover(const fs::path& user_folder, const fs::path& project_folder) {
  Discovery d;
  std::set<std::string> names;
  collect(d, names, user_folder / "plugins", false);
  collect(d, names, project_folder / ".tarnwick" / "plugins", true);
  return d;
}

Discovery discover_user(const fs::path& user_folder) {
  Discovery d;
  std::set<std::string> names;
  collect(d, names, user_folder / "plugins", false);
  return d;
}

}  // namespace tarnwick_core::plugin
