// The files a session changed, read with the hardened git runner.

#include <tarnwick_core/review/changes.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace tarnwick_core::review {

namespace {

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Git ends its answer with a line feed, which has to go because read_changes passes the commit ids
// on as arguments.
std::expected<std::string, git::GitError> git_trimmed(const fs::path& dir, const std::vector<std::string>& args) {
  auto out = git::git_review_in(dir, args);
  if (!out) return std::unexpected(out.error());
  return trimmed(std::move(*out));
}

// Splits output written with -z. "a\0b\0" gives a and b; empty pieces are dropped, and a last
// piece without its NUL still counts.
std::vector<std::string> nul_list(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto end = text.find('\0');
    std::string_view piece = text.substr(0, end);
    if (!piece.empty()) parts.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// The whole field must be a number that fits 32 bits. The "-" of a binary file therefore yields no
// count, which differs from a count of 0.
std::optional<std::uint32_t> count(std::string_view field) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// "<added>\t<removed>\t<path>", with "-" for a binary file's counts.
std::expected<ChangedFile, git::GitError> numstat_record(std::string_view piece) {
  const auto tab1 = piece.find('\t');
  // Only the first two tabs separate fields, as a path may hold tabs itself: "3\t1\ta\tb" is 3
  // added, 1 removed and the path "a\tb".
  const auto tab2 = tab1 == std::string_view::npos ? tab1 : piece.find('\t', tab1 + 1);
  if (tab2 == std::string_view::npos) {
    git::GitError e;
    e.kind = git::GitErrorKind::UnexpectedOutput;
    e.detail = "diff --numstat: " + std::string(piece);
    return std::unexpected(e);
  }
  ChangedFile f;
  f.added = count(piece.substr(0, tab1));
  f.removed = count(piece.substr(tab1 + 1, tab2 - tab1 - 1));
  f.path = std::string(piece.substr(tab2 + 1));
  return f;
}

}  // namespace

// Compares against the commit where session and checkout parted, so later commits in the checkout
// do not appear as session changes. The checkout's HEAD is looked up from the session folder, so
// the session's repository must hold that commit.
std::expected<SessionChanges, git::GitError> read_changes(const fs::path& session, const fs::path& checkout) {
  SessionChanges c;
  auto dest = git_trimmed(checkout, {"rev-parse", "HEAD"});
  if (!dest) return std::unexpected(dest.error());
  c.dest_head = *dest;
  auto base = git_trimmed(session, {"merge-base", "HEAD", c.dest_head});
  if (!base) return std::unexpected(base.error());
  c.merge_base = *base;
  // With one commit given, diff compares it to the working tree, which covers committed and
  // uncommitted work alike. --no-renames is needed for the parsing: under -z a rename spreads its
  // two paths over separate pieces, which numstat_record would reject.
  auto numstat = git::git_review_in(session, {"diff", "--numstat", "-z", "--no-renames", "--ignore-submodules=dirty", c.merge_base});
  if (!numstat) return std::unexpected(numstat.error());
  // Untracked files are absent from diff and need this second listing; ignored ones stay out.
  auto others = git::git_review_in(session, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!others) return std::unexpected(others.error());
  for (const std::string& piece : nul_list(*numstat)) {
    auto f = numstat_record(piece);
    if (!f) return std::unexpected(f.error());
    c.files.push_back(std::move(*f));
  }
  for (std::string& path : nul_list(*others)) c.files.push_back(ChangedFile{std::move(path), {}, {}, true});
  // Sorting merges the untracked files, appended last and without counts, into the tracked ones by
  // path.
  std::stable_sort(c.files.begin(), c.files.end(), [](const ChangedFile& a, const ChangedFile& b) { return a.path < b.path; });
  return c;
}

}  // namespace tarnwick_core::review
