/*
 * Turns git's NUL-separated status and ls-files output into marks per path and a list of paths.
 * The parsers work on bytes alone, while thin wrappers run the command and hand its error back
 * unchanged. The longest path is tree_marks: it asks git where the folder lies in the work tree,
 * parses the status, re-bases the entries onto the folder and folds them into the two maps that
 * mark_of searches. Wherever two marks meet, std::max picks one, so the declaration order of
 * GitMark decides what is displayed and must not be shuffled.
 */
#include <tarnwick_core/review/git_status.hpp>

#include <algorithm>
#include <utility>

#include <platform/utf8.hpp>

namespace tarnwick_core::git_status {

namespace {

git::GitError unexpected_output(std::string_view bytes) {
  git::GitError e;
  e.kind = git::GitErrorKind::UnexpectedOutput;
  e.detail = platform::utf8::lossy(bytes);
  return e;
}

// The mark of one status letter; none for a space (no change on that side).
// False when the letter is not one porcelain v1 uses outside the pairs.
bool letter_mark(char c, std::optional<GitMark>& mark) {
  // A copy counts as Moved like a rename, and a type change counts as Modified. An unknown letter
  // leaves `mark` untouched and makes the caller reject the record.
  switch (c) {
    case ' ': mark.reset(); return true;
    case 'A': mark = GitMark::Added; return true;
    case 'R':
    case 'C': mark = GitMark::Moved; return true;
    case 'D': mark = GitMark::Deleted; return true;
    case 'M':
    case 'T': mark = GitMark::Modified; return true;
    default: return false;
  }
}

bool is_conflict_pair(std::string_view xy) {
  static constexpr std::string_view PAIRS[] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};
  return std::find(std::begin(PAIRS), std::end(PAIRS), xy) != std::end(PAIRS);
}

std::optional<GitMark> record_mark(std::string_view xy) {
  if (xy == "!!") return GitMark::Ignored;
  if (xy == "??") return GitMark::Untracked;
  // Pairs must be tested before single letters: "AA" and "DD" would otherwise read as plain Added
  // and Deleted, and letter_mark refuses the "U" in the other pairs.
  if (is_conflict_pair(xy)) return GitMark::Conflict;
  std::optional<GitMark> x, y;
  if (!letter_mark(xy[0], x) || !letter_mark(xy[1], y)) return std::nullopt;
  if (!x && !y) return std::nullopt;
  if (!x) return y;
  if (!y) return x;
  // Both sides changed, so the later enumerator wins: "AM" gives Modified, "RD" gives Deleted.
  return std::max(*x, *y);
}

// Drops one trailing "/" and says whether there was one.
bool strip_slash(std::string_view& s) {
  if (s.empty() || s.back() != '/') return false;
  s.remove_suffix(1);
  return true;
}

// `path` relative to `prefix` when it lies strictly under it, component by
// component; none otherwise.
std::optional<fs::path> under(const fs::path& path, const fs::path& prefix) {
  if (prefix.empty()) return path;
  auto p = path.begin();
  // Whole components are compared, not characters: with prefix "src/a", the path "src/a/b.c" gives
  // "b.c", while "src/ab" gives none.
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
    if (p == path.end() || *p != *q) return std::nullopt;
  if (p == path.end()) return std::nullopt;
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

// Whether `path` is `folder` or lies under it.
bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto q = folder.begin(); q != folder.end(); ++q, ++p)
    if (p == path.end() || *p != *q) return false;
  return true;
}

}  // namespace

GitCommand status_command(const fs::path& folder) {
  // --no-optional-locks keeps a status read from taking the index lock just to refresh it, so it
  // does not get in the way of other git commands in the folder. With -z paths come unquoted.
  return {folder,
          {"--no-optional-locks", "status", "--porcelain=v1", "-z", "--ignored=matching", "--untracked-files=normal"}};
}

GitCommand index_command(const fs::path& folder) { return {folder, {"ls-files", "-co", "--exclude-standard", "-z"}}; }

std::expected<std::string, git::GitError> stdout_bytes(const GitCommand& command) {
  return git::git_review_in(command.folder, command.args);
}

std::expected<std::vector<StatusEntry>, git::GitError> parse_status(std::string_view bytes) {
  std::vector<StatusEntry> out;
  if (bytes.empty()) return out;
  // `next` relies on this check: with a final NUL its find succeeds for each record. Without one,
  // `end` would be npos and `end + 1` would wrap to 0, restarting the parse from the beginning.
  if (bytes.back() != '\0') return std::unexpected(unexpected_output(bytes));
  std::size_t at = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    if (at >= bytes.size()) return std::nullopt;
    std::size_t end = bytes.find('\0', at);
    std::string_view rec = bytes.substr(at, end - at);
    at = end + 1;
    return rec;
  };
  while (auto rec = next()) {
    // The shortest valid record has four bytes: two status letters, a space and one byte of path.
    if (rec->size() < 4 || (*rec)[2] != ' ') return std::unexpected(unexpected_output(*rec));
    std::string_view xy = rec->substr(0, 2);
    auto mark = record_mark(xy);
    if (!mark) return std::unexpected(unexpected_output(*rec));
    StatusEntry e;
    e.mark = *mark;
    std::string_view path = rec->substr(3);
    // The slash goes before the path is built, since fs::path treats "a/" and "a" as different
    // keys.
    e.dir = strip_slash(path);
    e.path = fs::path(std::string(path));
    bool moved = xy[0] == 'R' || xy[0] == 'C' || xy[1] == 'R' || xy[1] == 'C';
    // With -z the source of a rename or copy follows as its own NUL-terminated piece without
    // status letters. It has to be consumed here, or the loop would take it for the next record.
    if (moved) {
      auto src = next();
      if (!src || src->empty()) return std::unexpected(unexpected_output(*rec));
      std::string_view s = *src;
      strip_slash(s);
      e.orig = fs::path(std::string(s));
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::expected<std::vector<StatusEntry>, git::GitError> status(const fs::path& folder) {
  auto bytes = stdout_bytes(status_command(folder));
  if (!bytes) return std::unexpected(bytes.error());
  return parse_status(*bytes);
}

FileIndex parse_index(std::string_view bytes, std::size_t limit) {
  FileIndex listing;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\0', at);
    // Unlike parse_status, a last piece without its NUL is accepted and runs to the end of the
    // input.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view piece = bytes.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    strip_slash(piece);
    fs::path p{std::string(piece)};
    // ls-files lists a path once per index stage: a conflicted file comes
    // up to three times in a row.
    if (!listing.paths.empty() && listing.paths.back() == p) continue;
    // Tested after the duplicate check and before the insert, so exactly `limit` paths are not
    // truncated. With a limit of 2, "a b b" stays complete and "a b c" sets the flag.
    if (listing.paths.size() == limit) {
      listing.truncated = true;
      break;
    }
    listing.paths.push_back(std::move(p));
  }
  return listing;
}

std::expected<FileIndex, git::GitError> index(const fs::path& folder) {
  auto bytes = stdout_bytes(index_command(folder));
  if (!bytes) return std::unexpected(bytes.error());
  return parse_index(*bytes);
}

// With prefix "a/b", "a/b/c.txt" becomes "c.txt", a whole folder "a" becomes the empty path, and
// "x.txt" is dropped.
std::vector<StatusEntry> rebase_entries(std::vector<StatusEntry> entries, const fs::path& prefix) {
  std::vector<StatusEntry> kept;
  kept.reserve(entries.size());
  for (StatusEntry& e : entries) {
    if (auto rel = under(e.path, prefix)) {
      e.path = std::move(*rel);
    } else if (e.dir && within(prefix, e.path)) {
      e.path = fs::path();  // a whole folder that holds the listing folder
    } else {
      continue;
    }
    // A file moved in from outside the listing folder keeps its mark but loses its source, which
    // has no relative path here.
    if (e.orig) {
      auto rel = under(*e.orig, prefix);
      e.orig = rel ? std::optional<fs::path>(std::move(*rel)) : std::nullopt;
    }
    kept.push_back(std::move(e));
  }
  return kept;
}

std::expected<TreeMarks, git::GitError> tree_marks(const fs::path& folder) {
  auto top = stdout_bytes({folder, {"rev-parse", "--show-prefix"}});
  if (!top) return std::unexpected(top.error());
  std::string_view prefix = *top;
  // --show-prefix ends its output with a newline, and at the top prints nothing else. One newline
  // is removed instead of trimming, because a folder name may itself end in white space.
  if (!prefix.empty() && prefix.back() == '\n') prefix.remove_suffix(1);
  strip_slash(prefix);
  auto entries = git_status::status(folder);
  if (!entries) return std::unexpected(entries.error());
  return TreeMarks::from_entries(rebase_entries(std::move(*entries), fs::path(std::string(prefix))));
}

void raise(MarkMap& map, const fs::path& path, GitMark mark) {
  auto [it, inserted] = map.try_emplace(path, mark);
  if (!inserted) it->second = std::max(it->second, mark);
}

MarkMap folder_marks(const std::vector<StatusEntry>& entries) {
  MarkMap map;
  for (const StatusEntry& e : entries) {
    // Done before the Ignored test, so an ignored folder still gets its own mark although its
    // parents get none.
    if (e.dir) raise(map, e.path, e.mark);
    if (e.mark == GitMark::Ignored) continue;
    // For "a/b/c" this marks "a/b" and "a" and stops before the empty path. Paths must be
    // relative: the parent of a root is the root itself, and the walk would not end.
    for (fs::path up = e.path.parent_path(); !up.empty(); up = up.parent_path()) raise(map, up, e.mark);
  }
  return map;
}

TreeMarks TreeMarks::from_entries(const std::vector<StatusEntry>& entries) {
  TreeMarks t;
  t.marks = folder_marks(entries);
  for (const StatusEntry& e : entries) {
    raise(t.marks, e.path, e.mark);
    if (e.dir) raise(t.whole_dirs, e.path, e.mark);
  }
  return t;
}

std::optional<GitMark> TreeMarks::mark_of(const fs::path& path) const {
  // An exact mark wins over one inherited from a whole folder.
  if (auto it = marks.find(path); it != marks.end()) return it->second;
  if (path.empty()) {
    if (auto it = whole_dirs.find(path); it != whole_dirs.end()) return it->second;
    return std::nullopt;
  }
  for (fs::path up = path.parent_path();; up = up.parent_path()) {
    // The nearest whole folder decides: with "build" ignored, "build/x/y.o" tries "build/x" and
    // then "build". The empty key is looked up before the loop ends, because rebase_entries uses
    // it for a whole folder that contains the listing folder.
    if (auto it = whole_dirs.find(up); it != whole_dirs.end()) return it->second;
    if (up.empty()) break;
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::git_status
