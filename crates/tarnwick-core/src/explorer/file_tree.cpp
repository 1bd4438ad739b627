/*
 * Turns folder listings into the flat list of rows that the explorer shows. The walk collects file
 * paths with an explicit stack of folders, opening each one beneath the root's descriptor. The
 * filter takes such paths, rebuilds listings for the matches and their ancestors, and hands them
 * to the same recursive row builder that serves ordinary listings, with every ancestor marked as
 * expanded. Paths are relative to the root throughout, and the empty path stands for the root
 * itself, both on the stack and as a key of the listings.
 */
#include <tarnwick_core/explorer/file_tree.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include <platform/files_beneath.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::file_tree {

namespace fs = std::filesystem;
using files::EntryKind;
using platform::files::UniqueFd;

namespace {

// The name a visibility test looks at: the path's last component, else the name.
std::string last_name(const files::Entry& entry) {
  fs::path last = entry.path.filename();
  return last.empty() ? entry.name : last.string();
}

// Lists one folder of the walk: sub-folders to `folders`, the rest to
// `files`. Any failure fails the whole folder.
files::Result<void> walk_folder(const files::Root& root, const fs::path& relative, std::vector<fs::path>& folders,
                                std::vector<fs::path>& found, std::size_t& count) {
  const fs::path absolute = relative.empty() ? root.path() : root.path() / relative;
  int fd = platform::files::open_beneath(root.fd(), relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    // These two codes mean that the walk met a link or would have left the root, so they are
    // reported as Outside and not as an I/O error.
    if (-fd == ELOOP || -fd == EXDEV) return std::unexpected(files::FilesError{files::FilesError::Kind::Outside, absolute});
    return std::unexpected(files::io_error(absolute, -fd));
  }
  // From here `dir` owns the descriptor and closedir releases it; it is closed by hand just when
  // fdopendir fails.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return std::unexpected(files::io_error(absolute, err));
  }
  // Names gather here first and reach the caller's lists after the whole folder was read, so a
  // folder that fails halfway adds nothing.
  std::vector<fs::path> sub, here;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno first is what tells the
    // two apart.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      err = errno;
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || files::is_git_name(name) || name.starts_with(files::TEMP_PREFIX)) continue;
    // A symbolic link is not DT_DIR, so it is listed among the files and never entered.
    bool is_dir = d->d_type == DT_DIR;
    // Some file systems do not report a type, so the entry is looked up without following links;
    // one that has vanished is skipped.
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        err = errno;
        ::closedir(dir);
        return std::unexpected(files::io_error(absolute / d->d_name, err));
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    (is_dir ? sub : here).push_back(relative / name);
  }
  ::closedir(dir);
  if (err != 0) return std::unexpected(files::io_error(absolute, err));
  for (fs::path& f : sub) folders.push_back(std::move(f));
  for (fs::path& f : here) {
    found.push_back(std::move(f));
    ++count;
  }
  return {};
}

// The extension that sorts an entry: after the last dot, none when that dot
// leads the name or the name is "..".
std::string_view extension_of(std::string_view name) {
  // "a.tar.gz" gives "gz", while ".bashrc" and "Makefile" give nothing.
  if (name == "..") return {};
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

bool visible(std::string_view name, bool show_hidden) {
  // Tested before the dot rule, so `show_hidden` cannot bring these names back.
  if (files::is_git_name(name) || name.starts_with(files::TEMP_PREFIX)) return false;
  if (name.starts_with('.')) return show_hidden;
  return true;
}

// The last sub-folder found is walked first. The limit is tested between folders, so one big
// folder may overshoot it; the surplus is cut at the end. With exactly INDEX_LIMIT paths the walk
// goes on, because one more path is needed to know that the index is truncated.
files::Result<Index> walk_index(const files::Root& root) {
  Index index;
  std::vector<fs::path> stack{fs::path()};
  std::size_t count = 0;
  bool first = true;
  while (!stack.empty() && count <= INDEX_LIMIT) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    auto listed = walk_folder(root, folder, stack, index.paths, count);
    if (!listed) {
      // The first folder is the root; without it there is no index at all, whereas a later failure
      // costs that folder alone.
      if (first) return std::unexpected(listed.error());
      std::string line = fmt::format("index skipped {}: {}", folder.string(), listed.error().text());
      if (auto logged = applog::log(applog::Level::Warn, line); !logged)
        std::fprintf(stderr, "tarnwick: %s\n", line.c_str());
    }
    first = false;
  }
  if (index.paths.size() > INDEX_LIMIT) {
    index.paths.resize(INDEX_LIMIT);
    index.truncated = true;
  }
  return index;
}

std::vector<Row> filter_rows(const std::vector<fs::path>& paths, std::string_view filter, bool show_hidden,
                             explorer_state::SortMode sort) {
  const std::string needle = platform::text::lower(filter);
  // A sorted set, so a path given twice yields one row.
  explorer_state::PathSet kept;
  for (const fs::path& path : paths) {
    bool shown = true;
    // Every component is tested: "a/.cache/b.txt" stays out unless hidden names are shown,
    // although its last name is plain.
    for (const fs::path& part : path)
      if (!visible(part.native(), show_hidden)) {
        shown = false;
        break;
      }
    if (!shown) continue;
    // The whole relative path is searched, so "src/ma" matches "src/main.cpp". Bytes that are not
    // UTF-8 are replaced for the comparison, but the path itself is kept as it is.
    if (!needle.empty() && platform::text::lower(platform::utf8::lossy(path.native())).find(needle) == std::string::npos)
      continue;
    kept.insert(path);
  }
  // Collects the ancestors of the matches: "a/b/c.txt" adds "a/b" and then "a", and the climb ends
  // at the empty path.
  explorer_state::PathSet folders;
  for (const fs::path& path : kept)
    for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path())
      if (!folders.insert(up).second) break;  // its own ancestors are in already
  Listings listings;
  for (const fs::path& folder : folders) add_child(listings, folder, EntryKind::Dir);
  // A match that is also the parent of another match was already added as a folder, so it does not
  // appear a second time as a file.
  for (const fs::path& path : kept)
    if (!folders.contains(path)) add_child(listings, path, EntryKind::File);
  std::vector<Row> rows;
  // The ancestor set doubles as the expanded set, which opens the way down to each match.
  push_folder(RowContext{listings, folders, show_hidden, sort}, fs::path(), 0, rows);
  return rows;
}

void push_folder(const RowContext& context, const fs::path& folder, std::uint64_t depth, std::vector<Row>& out) {
  auto found = context.listings.find(folder);
  // An expanded folder whose items are not listed keeps its own row and adds none below it.
  if (found == context.listings.end()) return;
  // Sort keys are worked out once per item rather than in each comparison; `entry` points into the
  // listings, which must not change during the call.
  struct Keyed {
    bool file;
    std::string ext;
    std::string lower;
    const files::Entry* entry;
    std::string name;  ///< the last component
    std::size_t position;
  };
  std::vector<Keyed> items;
  items.reserve(found->second.size());
  const bool by_ext = context.sort == explorer_state::SortMode::Extension;
  for (std::size_t i = 0; i < found->second.size(); ++i) {
    const files::Entry& e = found->second[i];
    std::string name = last_name(e);
    if (!visible(name, context.show_hidden)) continue;
    const bool file = e.kind != EntryKind::Dir;
    // Folders get no extension key, so they stay ordered by name. Sorting by extension puts "c.md"
    // before "a.txt", and "a.txt" before "B.txt".
    std::string ext = by_ext && file ? platform::text::lower(extension_of(e.name)) : std::string();
    items.push_back(Keyed{file, std::move(ext), platform::text::lower(e.name), &e, std::move(name), i});
  }
  if (items.size() >= 2)
    std::sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
      // false sorts before true, which places folders first. The position settles full ties, since
      // std::sort does not keep equal items in order.
      return std::tie(a.file, a.ext, a.lower, a.entry->name, a.position) <
             std::tie(b.file, b.ext, b.lower, b.entry->name, b.position);
    });
  for (const Keyed& k : items) {
    fs::path path = folder / k.name;
    // A link is never open, even when its path is in the expanded set.
    const bool open = k.entry->kind == EntryKind::Dir && context.expanded.contains(path);
    out.push_back(Row{path, k.entry->name, k.entry->kind, depth, open});
    if (open) push_folder(context, path, depth + 1, out);
  }
}

// An item directly in the root has an empty parent path, which is the root's key. The entry's name
// is made valid UTF-8 for display, while its path keeps the original bytes.
void add_child(Listings& listings, const fs::path& path, EntryKind kind) {
  fs::path last = path.filename();
  listings[path.parent_path()].push_back(
      files::Entry{last.empty() ? std::string() : platform::utf8::lossy(last.native()), path, kind});
}

}  // namespace tarnwick_core::file_tree
