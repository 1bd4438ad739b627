/*
 * Collects what a session changed since its merge base with the checkout, and produces the diff of
 * a single file, by running git and parsing what it prints. read_changes resolves the checkout's
 * HEAD first, because the merge base is computed from it and the commit count and file list are
 * computed from the merge base. The first failing step ends the read, so no partly filled result
 * gets out. read_file_diff then takes one of the listed files and uses its counts or its size on
 * disk to refuse it early, before limited_diff parses and bounds the text.
 */
#include <tarnwick_core/review/review.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/quoted.hpp>

namespace tarnwick_core::review {

namespace {

git::GitError unexpected(std::string text) {
  git::GitError e;
  e.kind = git::GitErrorKind::UnexpectedOutput;
  e.detail = std::move(text);
  return e;
}

// Some git queries use exit code 1 as a quiet "no" and other codes for real failures;
// symbolic_branch and merge_in_progress depend on that difference.
bool is_exit_one(const git::GitError& e) { return e.kind == git::GitErrorKind::CommandFailed && e.code == 1; }

// A 32-bit unsigned decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // from_chars does not accept a plus sign. "+12" gives 12, while "12x" fails the end check and
  // 4294967296 fails as out of range.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An empty result has two meanings: HEAD is detached, or git failed and `failed` is set. Callers
// must test `failed` before using the result and pass it in as false, since it is not cleared
// here.
std::optional<std::string> symbolic_branch(const fs::path& folder, git::GitError& error, bool& failed) {
  auto b = git_trimmed(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (b) return *b;
  if (!is_exit_one(b.error())) {
    error = b.error();
    failed = true;
  }
  return std::nullopt;
}

// Characters (scalar values) in a UTF-8 text, counting no further than `stop`.
std::size_t count_chars(std::string_view s, std::size_t stop) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the two bytes of "é"
    // count once. For longer texts the result is `stop` + 1, enough for a "greater than" test.
    if ((c & 0xC0) != 0x80 && ++n > stop) break;
  }
  return n;
}

// The byte length of the first `chars` characters.
std::size_t byte_prefix(std::string_view s, std::size_t chars) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of the character after the last one kept, so a cut cannot split a
      // character: two characters of "aéb" take 3 bytes.
      if (n == chars) return i;
      ++n;
    }
  }
  return s.size();
}

}  // namespace

std::expected<std::string, git::GitError> git_trimmed(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = git::git_review_in(folder, args);
  if (!out) return std::unexpected(out.error());
  return std::string(platform::text::trim(*out));
}

std::expected<bool, git::GitError> has_output(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = git_trimmed(folder, args);
  if (!out) return std::unexpected(out.error());
  return !out->empty();
}

std::expected<std::string, git::GitError> run_diff_no_index(const fs::path& folder,
                                                            const std::vector<std::string>& args) {
  auto o = git::git_review(folder, args);
  if (!o) return std::unexpected(o.error());
  // "diff --no-index" exits with 1 when the two sides differ, which is the usual case here. Exit 1
  // without output is treated as a failure.
  if (o->code == 0 || (o->code == 1 && !o->out.empty())) return platform::utf8::lossy(o->out);
  return std::unexpected(git::command_failed(*o));
}

std::expected<std::uint32_t, git::GitError> parse_count(std::string_view text) {
  if (auto v = parse_u32(text)) return *v;
  return std::unexpected(unexpected("rev-list --count: " + quoted::debug(text)));
}

std::expected<std::uint32_t, git::GitError> commits_ahead(const fs::path& session, const std::string& merge_base) {
  auto out = git_trimmed(session, {"rev-list", "--count", merge_base + "..HEAD"});
  if (!out) return std::unexpected(out.error());
  return parse_count(*out);
}

std::expected<bool, git::GitError> merge_in_progress(const fs::path& folder) {
  // With -q and --verify a missing MERGE_HEAD gives exit 1 and no message, which means no merge is
  // under way.
  auto out = git::git_review_in(folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"});
  if (out) return true;
  if (is_exit_one(out.error())) return false;
  return std::unexpected(out.error());
}

std::vector<std::string> parse_nul_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // A last piece without a NUL is kept, and `at` then moves past the size and ends the loop. Empty
  // pieces are skipped, so a final NUL adds no entry.
  while (at <= text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::expected<ChangedFile, git::GitError> parse_numstat_record(std::string_view piece) {
  auto bad = [&] { return std::unexpected(unexpected("registro numstat: " + quoted::debug(piece))); };
  std::size_t t1 = piece.find('\t');
  if (t1 == std::string_view::npos) return bad();
  // The first two tabs separate the fields and the rest is the path, since -z leaves tabs in names
  // unescaped: "3", "1" and a name containing a tab still parse correctly.
  std::size_t t2 = piece.find('\t', t1 + 1);
  if (t2 == std::string_view::npos) return bad();
  std::string_view a = piece.substr(0, t1), r = piece.substr(t1 + 1, t2 - t1 - 1), path = piece.substr(t2 + 1);
  if (path.empty()) return bad();
  ChangedFile f;
  f.path = std::string(path);
  for (auto [field, slot] : {std::pair{a, &f.added}, std::pair{r, &f.removed}}) {
    // Git prints "-" for both counts of a binary file. The slot stays empty, which keeps binary
    // apart from a count of 0.
    if (field == "-") continue;
    auto v = parse_u32(field);
    if (!v) return bad();
    *slot = *v;
  }
  return f;
}

std::expected<std::vector<ChangedFile>, git::GitError> parse_numstat_z(std::string_view text) {
  std::vector<ChangedFile> out;
  for (const std::string& piece : parse_nul_list(text)) {
    auto f = parse_numstat_record(piece);
    if (!f) return std::unexpected(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

std::expected<std::vector<ChangedFile>, git::GitError> changed_files(const fs::path& session,
                                                                     const std::string& merge_base) {
  // Comparing the merge base with the working tree covers committed and uncommitted edits in one
  // pass. --no-renames matters to the parser: a rename record under -z spreads its two names over
  // separate pieces, which parse_numstat_record would reject. The raw output is used because
  // trimming could damage a path that begins or ends with a blank.
  auto numstat = git::git_review_in(
      session, {"diff", "--numstat", "-z", "--no-renames", "--ignore-submodules=dirty", merge_base});
  if (!numstat) return std::unexpected(numstat.error());
  auto others = git::git_review_in(session, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!others) return std::unexpected(others.error());
  auto files = parse_numstat_z(*numstat);
  if (!files) return std::unexpected(files.error());
  for (std::string& path : parse_nul_list(*others)) files->push_back({std::move(path), std::nullopt, std::nullopt, true});
  // A path removed from the index but still on disk can be in both lists; the stable sort keeps
  // its tracked record ahead of the untracked one.
  std::stable_sort(files->begin(), files->end(), [](const ChangedFile& a, const ChangedFile& b) {
    return std::string_view(a.path) < std::string_view(b.path);  // bytes: char compares as unsigned in string_view
  });
  return files;
}

std::expected<SessionChanges, git::GitError> read_changes(const fs::path& session, const fs::path& checkout) {
  SessionChanges c;
  auto dest_head = git_trimmed(checkout, {"rev-parse", "HEAD"});
  if (!dest_head) return std::unexpected(dest_head.error());
  c.dest_head = std::move(*dest_head);
  // Runs in the session folder with the checkout's commit, so that commit must be readable from
  // the session's repository; otherwise the whole read fails here.
  auto base = git_trimmed(session, {"merge-base", "HEAD", c.dest_head});
  if (!base) return std::unexpected(base.error());
  c.merge_base = std::move(*base);
  git::GitError error;
  bool failed = false;
  auto branch = symbolic_branch(session, error, failed);
  if (failed) return std::unexpected(error);
  c.branch = branch.value_or("HEAD");
  auto head = git_trimmed(session, {"rev-parse", "HEAD"});
  if (!head) return std::unexpected(head.error());
  c.head = std::move(*head);
  c.dest_branch = symbolic_branch(checkout, error, failed);
  if (failed) return std::unexpected(error);
  auto ahead = commits_ahead(session, c.merge_base);
  if (!ahead) return std::unexpected(ahead.error());
  c.ahead = *ahead;
  auto files = changed_files(session, c.merge_base);
  if (!files) return std::unexpected(files.error());
  c.files = std::move(*files);
  auto sd = has_output(session, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty"});
  if (!sd) return std::unexpected(sd.error());
  c.session_dirty = *sd;
  auto cd = has_output(checkout, {"status", "--porcelain", "--untracked-files=no", "--ignore-submodules=dirty"});
  if (!cd) return std::unexpected(cd.error());
  c.checkout_dirty = *cd;
  auto merging = merge_in_progress(checkout);
  if (!merging) return std::unexpected(merging.error());
  c.merging = *merging;
  return c;
}

// Expects the diff of one file, because `in_hunk` is not reset once the first "@@" has been seen.
// Until then "--- a/x" and "+++ b/x" are headers; afterwards a line "--- x" is a removed line
// whose text is "-- x".
std::vector<DiffLine> parse_unified(std::string_view text) {
  std::vector<DiffLine> out;
  bool in_hunk = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A final newline ends the last line and does not add an empty one.
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_hunk && line.starts_with("@@")) in_hunk = true;
    LineKind kind = LineKind::Header;
    if (in_hunk) {
      char c = line.empty() ? '\0' : line[0];
      kind = c == '@' ? LineKind::Hunk : c == '+' ? LineKind::Added : c == '-' ? LineKind::Removed : LineKind::Context;
    }
    out.push_back({std::string(line), kind});
  }
  return out;
}

FileDiff limited_diff(std::string_view text) {
  if (text.size() > MAX_DIFF_BYTES) return TooLarge{};
  std::vector<DiffLine> lines = parse_unified(text);
  for (const DiffLine& l : lines) {
    // A line has at most as many characters as bytes, so the cheap size test spares counting short
    // lines. The leading sign is counted too: "+" with 600 "é" is 1201 bytes but 601 characters,
    // and passes.
    if ((l.kind == LineKind::Added || l.kind == LineKind::Removed) && l.text.size() > MAX_LINE_CHARS &&
        count_chars(l.text, MAX_LINE_CHARS) > MAX_LINE_CHARS)
      return TooLarge{};
  }
  // Added and removed lines are within the limit by now, so this cuts context, hunk and header
  // lines. The note comes on top of the 1000 characters kept.
  for (DiffLine& l : lines) {
    if (l.text.size() > MAX_LINE_CHARS && count_chars(l.text, MAX_LINE_CHARS) > MAX_LINE_CHARS) {
      l.text.resize(byte_prefix(l.text, MAX_LINE_CHARS));
      l.text += " \u2026 [línea recortada]";
    }
  }
  return lines;
}

std::expected<FileDiff, git::GitError> read_file_diff(const fs::path& session, const std::string& merge_base,
                                                      const std::optional<std::string>& to, const ChangedFile& file) {
  if (file.untracked) {
    struct stat st {};
    // lstat measures a symbolic link itself instead of its target. The size test comes before git
    // has to read the content.
    if (::lstat((session / file.path).c_str(), &st) != 0) {
      git::GitError e;
      e.kind = git::GitErrorKind::Io;
      e.detail = std::strerror(errno);
      return std::unexpected(e);
    }
    if (static_cast<std::uint64_t>(st.st_size) > MAX_UNTRACKED_BYTES) return TooLarge{};
    auto stat = run_diff_no_index(session, {"diff", "--no-index", "--numstat", "-z", "--no-color", "--", "/dev/null",
                                            file.path});
    if (!stat) return std::unexpected(stat.error());
    // The numstat run exists to recognise binary content, as untracked files come without counts
    // from changed_files.
    if (stat->size() >= 3 && stat->starts_with("-\t-")) return Binary{};
    auto diff = run_diff_no_index(session, {"diff", "--no-index", "--no-color", "--no-ext-diff", "--no-textconv", "--",
                                            "/dev/null", file.path});
    if (!diff) return std::unexpected(diff.error());
    return limited_diff(*diff);
  }
  // For a tracked file, two empty counts mean git printed "-" for both.
  if (!file.added && !file.removed) return Binary{};
  // The sum is made in 64 bits, so two large 32-bit counts cannot wrap around to a small number.
  if (std::uint64_t(file.added.value_or(0)) + file.removed.value_or(0) > MAX_CHANGED_LINES) return TooLarge{};
  // --literal-pathspecs makes a file named "*.c" match itself and not every C file. --no-renames
  // matches the listing in changed_files, so the diff agrees with the counts shown there.
  std::vector<std::string> args = {"--literal-pathspecs", "diff", "--no-renames", "--no-color", "--no-ext-diff",
                                   "--no-textconv", "--ignore-submodules=dirty", merge_base};
  if (to) args.push_back(*to);
  // The "--" keeps a file named like a branch or an option from being read as one.
  args.insert(args.end(), {"--", file.path});
  auto diff = git::git_review_in(session, args);
  if (!diff) return std::unexpected(diff.error());
  return limited_diff(platform::utf8::lossy(*diff));
}

}  // namespace tarnwick_core::review
