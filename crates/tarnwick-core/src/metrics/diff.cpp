/*
 * Finds what a worktree changed since it left its base, by running git and parsing what it prints.
 * Both load and base_lines start with root_and_merge_base and run their later commands in the top
 * folder it returns. load joins the numstat list with the untracked files, sorts them, and builds
 * patches through file_patch for the requested paths only; base_lines turns a diff without context
 * into line ranges. Git commands go through git_out, which yields UTF-8 text or a MetricsError. A
 * failed list command ends the call, while a failed patch stays with its file as Failed.
 */
#include <tarnwick_core/metrics/diff.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/metrics/git.hpp>

namespace tarnwick_core::metrics::diff {

namespace {

using platform::lang::tr;
namespace core_git = tarnwick_core::git;

// These are options of git itself, so they must stand before the subcommand. Literal pathspecs
// make a file named "a*.txt" match only itself when tracked_content passes its path, and the lock
// and refresh settings keep a mere look from updating the index.
const std::vector<std::string> COMMON = {"--no-optional-locks", "--literal-pathspecs", "-c", "core.fsmonitor=false",
                                         "-c",                  "diff.autoRefreshIndex=false"};
// Keeps git's messages untranslated, so the wording the parsers match and the errors quoted do not
// depend on the user's locale.
const std::vector<std::pair<std::string, std::string>> C_LOCALE = {{"LC_ALL", "C"}};

// The command line is for display: joined by spaces without quoting, and without the common
// options, since git_out passes the caller's own words.
MetricsError command_failed(const std::vector<std::string>& args, const std::string& reason) {
  std::string line = "git";
  for (const std::string& a : args) line += " " + a;
  return MetricsError{MetricsErrorKind::CommandFailed, {}, reason, line};
}

MetricsError unparsed(std::string_view en, std::string_view es, std::string_view value) {
  return MetricsError{MetricsErrorKind::Parse, {},
                      fmt::format(fmt::runtime(tr(en, es)), agent_text::debug_quoted(value))};
}

// git with the common options in review form; its output as UTF-8.
std::expected<std::string, MetricsError> git_out(const fs::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> words = COMMON;
  words.insert(words.end(), args.begin(), args.end());
  auto o = core_git::git_review(folder, words, core_git::LOCAL_LIMIT, C_LOCALE);
  if (!o) return std::unexpected(command_failed(args, o.error().text()));
  if (o->code != 0)
    return std::unexpected(
        command_failed(args, fmt::format("exit code {}: {}", o->code, platform::text::trim(platform::utf8::lossy(o->err)))));
  // Bytes that are not UTF-8 become U+FFFD here, so a path with such bytes no longer names its
  // file; tracked_content tests for that character.
  return platform::utf8::lossy(o->out);
}

// Lines split at line feeds, a carriage return before one dropped, a last
// line without line feed kept.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // Stopping at the end of the text means a final line feed adds no empty line: "a\n\nb\n" gives
  // "a", "" and "b", and empty text gives no lines.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// The whole text must be a number of at most 32 bits, with one "+" allowed in front. Trailing
// characters, as in "12x", give none instead of 12.
std::optional<std::uint32_t> count_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

LineKind kind_of(std::string_view line) {
  if (line.starts_with("@@")) return LineKind::Hunk;
  if (line.starts_with('+')) return LineKind::Added;
  if (line.starts_with('-')) return LineKind::Removed;
  if (line.empty() || line.starts_with(' ')) return LineKind::Context;
  return LineKind::Other;
}

// Measures a symbolic link itself, not its target. A file that is gone, such as a deleted one,
// counts as 0, which leaves the decision to the base side.
std::uint64_t lstat_size(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The size of the base version of `path` ("cat-file -s"); 0 when git
// cannot tell.
std::uint64_t base_size(const fs::path& top, const std::string& merge_base, const std::string& path) {
  auto out = git_out(top, {"cat-file", "-s", merge_base + ":" + path});
  if (!out) return 0;
  std::uint64_t v = 0;
  std::string_view t = platform::text::trim(*out);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && end == t.data() + t.size() && !t.empty() ? v : 0;
}

PatchContent untracked_content(const fs::path& top, const std::string& path) {
  // ls-files ends an entry with "/" when it is a folder holding its own repository, which it does
  // not descend into.
  if (path.ends_with('/')) return NestedRepo{};
  const fs::path full = top / path;
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return Failed{std::strerror(errno)};
  // The link test comes before the read, as reading would follow the link and show its target's
  // content as the file's. The size test also precedes the read, so an oversized file is not
  // loaded.
  if (S_ISLNK(st.st_mode)) return Symlink{};
  if (static_cast<std::uint64_t>(st.st_size) > MAX_UNTRACKED_BYTES) return TooLarge{static_cast<std::uint64_t>(st.st_size)};
  auto text = read_text(full);
  if (!text) return Failed{text.error().kind == MetricsErrorKind::Io ? text.error().message : text.error().text()};
  return untracked_patch(*text, MAX_PATCH_LINES, MAX_LINE_CHARS);
}

PatchContent tracked_content(const fs::path& top, const std::string& merge_base, const DiffFile& f) {
  // numstat gave "-" for both counts, so git already sees the file as binary and no patch command
  // is needed.
  if (!f.added && !f.removed) return Binary{};
  const auto* renamed = std::get_if<Renamed>(&f.status);
  const std::string& base_path = renamed ? renamed->from : f.path;
  // git_out replaced bytes it could not decode, so git would be asked for a name that differs from
  // the real one.
  if (f.path.find("\uFFFD") != std::string::npos || base_path.find("\uFFFD") != std::string::npos)
    return Failed{fmt::format(fmt::runtime(tr("the path is not valid UTF-8: {}", "la ruta no es UTF-8 válido: {}")), f.path)};
  // The larger side decides. The worktree's size is at hand; the base
  // version's is asked of git only when it can change the answer. The patch
  // command is told to call anything above the limit binary (git then reads
  // no more than that side's size), so a patch that comes back binary is the
  // one case where the base side may be the large one; a usual expansion
  // runs one git command.
  const fs::path full = top / f.path;
  auto larger_side = [&] { return std::max(lstat_size(full), base_size(top, merge_base, base_path)); };
  if (lstat_size(full) > MAX_TRACKED_BYTES) return TooLarge{larger_side()};
  std::vector<std::string> args = {"-c", fmt::format("core.bigFileThreshold={}", MAX_TRACKED_BYTES),
                                   "diff", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                                   "--dst-prefix=b/", "-M", "-U3", merge_base, "--"};
  // Both names must be given: limited to the new path alone, git could not pair it with the old
  // one and would show the file as wholly added.
  if (renamed) args.push_back(renamed->from);
  args.push_back(f.path);
  auto patch = git_out(top, args);
  if (!patch) return Failed{patch.error().text()};
  PatchContent content = parse_patch(*patch, MAX_PATCH_LINES, MAX_LINE_CHARS);
  // Binary can mean real binary content or a side above the threshold; only the sizes tell the two
  // apart.
  if (std::holds_alternative<Binary>(content)) {
    if (std::uint64_t size = larger_side(); size > MAX_TRACKED_BYTES) return TooLarge{size};
  }
  return content;
}

// Git's C-style quoting of a name, undone; none for a broken escape or a
// result that is not UTF-8.
std::optional<std::string> unquote_c(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (q[i] != '\\') {
      out += q[i];
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    char c = q[i];
    switch (c) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      default:
        // An octal escape is one byte: \303 is 3 * 64 + 0 * 8 + 3 = 195. A first digit of at most
        // 3 keeps the value within 255. Escapes outside the listed letters and digits, such as \"
        // and \\, stand for the character itself.
        if (c >= '0' && c <= '3') {
          if (i + 2 >= q.size()) return std::nullopt;
          char d1 = q[i + 1], d2 = q[i + 2];
          if (d1 < '0' || d1 > '7' || d2 < '0' || d2 > '7') return std::nullopt;
          out += static_cast<char>((c - '0') * 64 + (d1 - '0') * 8 + (d2 - '0'));
          i += 2;
        } else if (c >= '4' && c <= '9') {
          return std::nullopt;
        } else {
          out += c;
        }
    }
  }
  // Checked only once all bytes are joined, since one character may span several escapes: \303\251
  // together make "é".
  if (!platform::utf8::valid(out)) return std::nullopt;
  return out;
}

// Stops at the 32-bit maximum instead of wrapping, so a huge line number does not turn into a
// small one.
std::uint32_t sat_add(std::uint32_t a, std::uint64_t b) {
  std::uint64_t s = a + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

}  // namespace

std::string truncated(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts only bytes that begin a UTF-8 character, so the cut falls between characters: "éa"
    // with limit 1 gives the two bytes of "é". The limit is in code points, not bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == limit) return std::string(text.substr(0, i));
      ++n;
    }
  }
  return std::string(text);
}

std::expected<std::string, MetricsError> run_diff(const fs::path& folder, const std::vector<std::string>& extra) {
  // Turning off external diff and textconv keeps configured programs from running and from
  // replacing the format the parsers expect.
  std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff", "--no-textconv"};
  args.insert(args.end(), extra.begin(), extra.end());
  return git_out(folder, args);
}

std::expected<std::pair<fs::path, std::string>, MetricsError> root_and_merge_base(const fs::path& worktree,
                                                                                  const std::string& base) {
  auto top_out = git_out(worktree, {"rev-parse", "--show-toplevel"});
  if (!top_out) return std::unexpected(top_out.error());
  // Only line feeds are removed, not other white space, because a folder name may end with a
  // space.
  std::string_view t = *top_out;
  while (t.ends_with('\n')) t.remove_suffix(1);
  // Joining with an absolute path yields that path alone, so the worktree prefix matters only if
  // git answers with a relative one.
  fs::path top = worktree / fs::path(std::string(t));
  auto rev = metrics::git::comparison_rev(top, base);
  if (!rev) return std::unexpected(rev.error());
  // Comparing with the fork point rather than the base's tip keeps later work on the base out of
  // the result: if HEAD left at B and the base went on to C, what C added does not show up as
  // removed here.
  auto mb = git_out(top, {"merge-base", *rev, "HEAD"});
  if (!mb) return std::unexpected(mb.error());
  return std::pair{top, std::string(platform::text::trim(*mb))};
}

std::expected<std::vector<DiffFile>, MetricsError> parse_numstat_z(std::string_view text) {
  std::vector<DiffFile> out;
  if (text.empty()) return out;
  // With -z each field ends in a NUL, so text without a final one was cut short. That NUL is then
  // dropped, or the split would yield an extra empty field.
  if (text.back() != '\0')
    return std::unexpected(unparsed("git diff --numstat -z returned {}", "git diff --numstat -z devolvió {}", text));
  text.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    std::size_t end = text.find('\0', at);
    fields.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view rec = fields[i];
    auto bad = [&] {
      return std::unexpected(unparsed("git diff --numstat -z returned {}", "git diff --numstat -z devolvió {}", rec));
    };
    // Only the first two tabs separate fields. With -z git does not quote names, so any later tab
    // belongs to the path.
    std::size_t t1 = rec.find('\t');
    if (t1 == std::string_view::npos) return bad();
    std::size_t t2 = rec.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return bad();
    DiffFile f;
    for (auto [field, slot] : {std::pair{rec.substr(0, t1), &f.added}, std::pair{rec.substr(t1 + 1, t2 - t1 - 1), &f.removed}}) {
      // "-" marks a binary file, and leaving the slot empty is how tracked_content later
      // recognises one.
      if (field == "-") continue;
      auto v = count_of(field);
      if (!v) return bad();
      *slot = *v;
    }
    std::string_view path = rec.substr(t2 + 1);
    // A rename leaves the path empty and puts the old and new names in the next two fields:
    // "3\t1\t", "old.txt", "new.txt". Both are consumed here, or the loop would try to read them
    // as records.
    if (path.empty()) {
      if (i + 2 >= fields.size()) return bad();
      f.status = Renamed{std::string(fields[i + 1])};
      f.path = std::string(fields[i + 2]);
      i += 2;
    } else {
      f.status = Tracked{};
      f.path = std::string(path);
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<DiffFile> parse_others_z(std::string_view text) {
  std::vector<DiffFile> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string_view::npos) end = text.size();
    // Untracked files carry no counts, as git compares them with nothing.
    if (end > at) out.push_back({std::string(text.substr(at, end - at)), Untracked{}, std::nullopt, std::nullopt});
    at = end + 1;
  }
  return out;
}

PatchContent parse_patch(std::string_view text, std::size_t line_limit, std::size_t char_limit) {
  auto lines = split_lines(text);
  // Content lines in a hunk carry a marker in front, so a file that contains the words "Binary
  // files " does not match here.
  for (std::string_view l : lines)
    if (l.starts_with("Binary files ") || l.starts_with("GIT binary patch")) return Binary{};
  Text out;
  // Skips the file headers. A patch without hunks, such as a pure rename, gives an empty Text, not
  // a failure.
  auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("@@"); });
  for (auto it = first; it != lines.end(); ++it) {
    if (out.lines.size() == line_limit) {
      // Counts the current line too, as it was not kept: with a limit of 5000 and 5003 lines, 3
      // are omitted.
      out.omitted = static_cast<std::uint64_t>(lines.end() - it);
      break;
    }
    out.lines.push_back({truncated(*it, char_limit), kind_of(*it)});
  }
  return out;
}

PatchContent untracked_patch(std::string_view bytes, std::size_t line_limit, std::size_t char_limit) {
  if (bytes.find('\0') != std::string_view::npos) return Binary{};
  const std::string text = platform::utf8::lossy(bytes);
  auto lines = split_lines(text);
  Text out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (out.lines.size() == line_limit) {
      out.omitted = lines.size() - i;
      break;
    }
    // The marker is added before cutting, so it uses up one of the allowed characters: a limit of
    // 2000 leaves 1999 of the file's own.
    out.lines.push_back({truncated("+" + std::string(lines[i]), char_limit), LineKind::Added});
  }
  return out;
}

// Reads line by line with two pieces of state: current, the file whose hunks are being gathered,
// and header, which is set by "diff --git " and cleared by a hunk. The flag is needed because a
// removed line "-- x" is printed as "--- x" and would otherwise pass for a file header.
std::expected<std::vector<BaseRanges>, MetricsError> parse_base_lines(std::string_view text) {
  std::vector<BaseRanges> out;
  std::optional<BaseRanges> current;
  bool header = false;
  auto finish = [&] {
    // A file without hunks, such as a pure rename or a binary one, is left out of the result.
    if (current && !current->ranges.empty()) out.push_back(std::move(*current));
    current.reset();
  };
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("diff --git ")) {
      finish();
      header = true;
    } else if (header && line.starts_with("--- ")) {
      std::string_view name = line.substr(4);
      current.reset();
      // An added file has no base side. current stays empty, so its hunks are passed over.
      if (name == "/dev/null") continue;
      std::optional<std::string> plain;
      if (name.starts_with('"')) {
        plain = unquote_c(name);
      } else {
        // Git ends an unquoted header name with a tab when the name contains a space.
        if (name.ends_with('\t')) name.remove_suffix(1);
        plain = std::string(name);
      }
      // The name comes from the "---" line, so a renamed file is listed under its old path. The
      // "a/" is there because base_lines forces that prefix.
      if (plain && plain->starts_with("a/")) current = BaseRanges{plain->substr(2), {}};
    } else if (line.starts_with("@@ ")) {
      if (!current) continue;
      auto bad = [&] {
        return std::unexpected(
            unparsed("git diff -U0 returned the hunk header {}", "git diff -U0 devolvió la cabecera de hunk {}", line));
      };
      if (!line.starts_with("@@ -")) return bad();
      std::string_view old = line.substr(4);
      old = old.substr(0, old.find(' '));
      std::size_t comma = old.find(',');
      auto start = count_of(old.substr(0, comma));
      // Git leaves out a count of 1, so "-10" means the same as "-10,1".
      std::optional<std::uint32_t> count = comma == std::string_view::npos ? std::optional<std::uint32_t>(1) : count_of(old.substr(comma + 1));
      if (!start || !count || old.starts_with('+')) return bad();
      if (*count > 0) current->ranges.emplace_back(*start, sat_add(*start, std::uint64_t(*count) - 1));
      else current->ranges.emplace_back(sat_add(*start, 1), *start);
      header = false;
    }
  }
  // The last file has no following "diff --git " line to close it.
  finish();
  return out;
}

PatchContent file_patch(const fs::path& top, const std::string& merge_base, const DiffFile& file) {
  return std::holds_alternative<Untracked>(file.status) ? untracked_content(top, file.path)
                                                       : tracked_content(top, merge_base, file);
}

std::expected<DiffSnapshot, MetricsError> load(const fs::path& worktree, const std::string& base,
                                               const std::vector<std::string>& requested) {
  auto rm = root_and_merge_base(worktree, base);
  if (!rm) return std::unexpected(rm.error());
  const auto& [top, merge_base] = *rm;
  // Naming one commit makes git compare it with the working tree, so committed, staged and
  // unstaged changes are all counted.
  auto numstat = run_diff(top, {"-M", "--numstat", "-z", merge_base});
  if (!numstat) return std::unexpected(numstat.error());
  // Run in the top folder because ls-files covers only the folder it runs in and prints paths
  // relative to it; this way they match numstat's.
  auto others = git_out(top, {"ls-files", "-o", "--exclude-standard", "-z"});
  if (!others) return std::unexpected(others.error());
  auto files = parse_numstat_z(*numstat);
  if (!files) return std::unexpected(files.error());
  for (DiffFile& f : parse_others_z(*others)) files->push_back(std::move(f));
  // A file taken out of the index but left on disk appears in both lists. Tracked entries were put
  // in first and the sort is stable, so the removal of duplicates below keeps the tracked one.
  std::stable_sort(files->begin(), files->end(),
                   [](const DiffFile& a, const DiffFile& b) { return std::string_view(a.path) < std::string_view(b.path); });
  files->erase(std::unique(files->begin(), files->end(), [](const DiffFile& a, const DiffFile& b) { return a.path == b.path; }),
               files->end());
  DiffSnapshot snap{base, std::move(*files), {}};
  for (const std::string& path : requested) {
    auto it = std::find_if(snap.files.begin(), snap.files.end(), [&](const DiffFile& f) { return f.path == path; });
    // A requested path that is not among the changes gets no entry, so callers must expect it to
    // be missing from patches.
    if (it == snap.files.end()) continue;
    snap.patches[path] = file_patch(top, merge_base, *it);
  }
  return snap;
}

std::expected<std::vector<BaseRanges>, MetricsError> base_lines(const fs::path& worktree, const std::string& base) {
  auto rm = root_and_merge_base(worktree, base);
  if (!rm) return std::unexpected(rm.error());
  // With -U0 the hunk ranges hold changed lines only; context lines would widen them. Turning off
  // quotePath leaves non-ASCII names as they are, while names with quotes or control characters
  // are still quoted and go through unquote_c.
  auto out = git_out(rm->first, {"-c", "core.quotePath=false", "diff", "--no-color", "--no-ext-diff", "--no-textconv",
                                 "--src-prefix=a/", "--dst-prefix=b/", "-M", "-U0", rm->second});
  if (!out) return std::unexpected(out.error());
  return parse_base_lines(*out);
}

}  // namespace tarnwick_core::metrics::diff
