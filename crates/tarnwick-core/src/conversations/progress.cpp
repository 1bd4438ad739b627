/*
 * Builds the text of a new plan, cleans up typed task lists, and picks and parses the Markdown
 * plan that belongs to a session. Picking runs as a chain: list the folder, order the files, read
 * them one by one, parse each, and stop at the first with a checklist item. Parsing and list
 * cleaning share the line splitter, the Unicode trimming helpers and the checkbox token table. The
 * text helpers pass views into the caller's text, which must outlive them; strings are copied only
 * for finished items.
 */
#include <tarnwick_core/conversations/progress.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::progress {

namespace {

namespace fs = std::filesystem;

// Unicode White_Space code points.
bool is_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // Other code points below U+0085 are not white space, so ordinary ASCII letters leave here
  // before the long comparison.
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the scalar at `s[i]` (valid UTF-8 assumed; stray bytes count as one).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A stray continuation byte or a sequence cut off by the end of the text counts as one byte, so
  // callers always advance. U+FFFD is not white space, so trimming stops there.
  if (i + n > s.size() || (b >= 0x80 && b < 0xC0)) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  // Each continuation byte adds six bits: C2 A0 starts as 0x02 and becomes (0x02 << 6) | 0x20 =
  // 0xA0, the no-break space.
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return c;
}

// The length of the UTF-8 sequence that ends just before `end`.
size_t last_len(std::string_view s, size_t end) {
  // Needs `end` above 0, which the loop in trim_end ensures; at 0 the subtraction would wrap
  // around.
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  return end - start;
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    if (!is_space(decode_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

// Steps back one whole sequence at a time, because a white space character may take several bytes
// and its last byte alone says nothing.
std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t n = last_len(s, end);
    size_t len = 0;
    if (!is_space(decode_at(s, end - n, len))) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool starts_with_space(std::string_view s) {
  size_t len = 0;
  return !s.empty() && is_space(decode_at(s, 0, len));
}

// Lines split at LF, a CR before the LF removed; no empty line after a final LF.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a CR directly before an LF is dropped; one at the end of an unterminated last line
    // stays, and trimming removes it later.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// "12." / "12. " prefix: the number of digits, or 0.
size_t leading_digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

struct Token {
  std::string_view text;
  ItemState state;
};
// The tokens differ in their middle character, so at most one can match and their order does not
// matter. All are matched as exact bytes, so "[]" or "[-]" is no checkbox.
constexpr std::array<Token, 4> TOKENS = {{
    {"[x]", ItemState::Done},
    {"[X]", ItemState::Done},
    {"[~]", ItemState::InProgress},
    {"[ ]", ItemState::Open},
}};

// Expects a line without leading white space, since the marker must be at its start. For "3. [~]
// c" one digit is found, the rest is "[~] c", and the result is "c" in progress.
std::optional<ChecklistItem> parse_item(std::string_view line) {
  std::string_view rest;
  if (line.starts_with("- ") || line.starts_with("* ")) {
    rest = line.substr(2);
  } else {
    size_t d = leading_digits(line);
    if (d == 0 || line.substr(d, 2) != ". ") return std::nullopt;
    rest = line.substr(d + 2);
  }
  rest = trim_start(rest);
  for (const Token& t : TOKENS) {
    if (!rest.starts_with(t.text)) continue;
    std::string_view after = rest.substr(t.text.size());
    // A token that runs into other text is not a checkbox: "- [x](notes.md)" is a link.
    if (!after.empty() && !starts_with_space(after)) return std::nullopt;
    return ChecklistItem{std::string(trim(after)), t.state};
  }
  return std::nullopt;
}

std::string_view strip_marker(std::string_view line) {
  if (line.starts_with("-") || line.starts_with("*")) {
    if (auto rest = after_token(line.substr(1))) return *rest;
    return line;
  }
  size_t d = leading_digits(line);
  if (d > 0 && line.substr(d, 1) == ".")
    if (auto rest = after_token(line.substr(d + 1))) return *rest;
  return line;
}

std::string_view strip_checkbox(std::string_view s) {
  for (const Token& t : TOKENS)
    if (s.starts_with(t.text))
      if (auto rest = after_token(s.substr(t.text.size()))) return *rest;
  return s;
}

struct Candidate {
  fs::path path;
  struct timespec mtime {};
};

// The path breaks ties between equal times, so the choice does not depend on the order in which
// the folder is listed.
bool newer_first(const Candidate& a, const Candidate& b) {
  if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
  if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
  return a.path < b.path;
}

bool is_not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// Lists the candidates; nullopt for "no plan" (something was not found).
std::expected<std::optional<std::vector<Candidate>>, ProgressError> list_candidates(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  std::vector<Candidate> found;
  // An error while advancing ends the loop through `ec` and is handled below, so a partial listing
  // is not returned as complete.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    // lstat does not follow symbolic links, so a linked plan is not a regular file here and is
    // left out.
    if (::lstat(p.c_str(), &st) != 0) {
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    if (!S_ISREG(st.st_mode) || p.extension() != ".md" || p.stem().empty()) continue;
    found.push_back(Candidate{p, st.st_mtim});
  }
  if (ec) {
    if (is_not_found(ec)) return std::nullopt;
    return std::unexpected(ProgressError{dir, ec});
  }
  return found;
}

std::expected<std::string, std::error_code> read_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is saved before close, which may change errno.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Text that is not UTF-8 becomes an error here, so plans read from disk meet the decoder's
  // assumption of valid input.
  if (!platform::utf8::valid(bytes)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return bytes;
}

}  // namespace

std::size_t Checklist::done() const {
  return static_cast<std::size_t>(
      std::count_if(items.begin(), items.end(), [](const ChecklistItem& i) { return i.state == ItemState::Done; }));
}

std::string ProgressError::text() const {
  return fmt::format("{} {}: {}", platform::lang::tr("I/O error in", "error de E/S en"), path.string(), error.message());
}

std::string plan_file(std::string_view title, const std::vector<std::string>& items, std::string_view date) {
  std::string out = fmt::format(
      "# {}\n\nPlan created by tarnwick on {}.\n\n"
      "Rule: mark `[~]` when you start an item and `[x]` when you finish it.\n\n## Checklist\n\n",
      title, date);
  // Items are numbered from 1 in the form that parse_item accepts, so a fresh plan reads back with
  // its items open.
  for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}. [ ] {}\n", i + 1, items[i]);
  return out;
}

// An empty view means the marker stood alone; nullopt means it was part of a word and the caller
// keeps it.
std::optional<std::string_view> after_token(std::string_view rest) {
  if (rest.empty() || starts_with_space(rest)) return trim_start(rest);
  return std::nullopt;
}

std::vector<std::string> normalize_items(std::string_view text) {
  std::vector<std::string> items;
  for_each_line(text, [&](std::string_view line) {
    // The marker goes first, because the checkbox is looked for only at the start: "- [ ] Write
    // tests" becomes "[ ] Write tests", then "Write tests". A lone "-" ends up empty and is
    // dropped.
    std::string_view kept = strip_checkbox(strip_marker(trim(line)));
    kept = trim(kept);
    if (!kept.empty()) items.emplace_back(kept);
  });
  return items;
}

Checklist parse_checklist(std::string_view text) {
  Checklist list;
  bool in_fence = false;
  for_each_line(text, [&](std::string_view raw) {
    std::string_view line = trim_start(raw);
    // Any line starting with three backticks, indented or not, flips the state; a fence left open
    // hides the items down to the end of the text.
    if (line.starts_with("```")) {
      in_fence = !in_fence;
      return;
    }
    if (in_fence) return;
    if (auto item = parse_item(line)) list.items.push_back(std::move(*item));
  });
  return list;
}

bool is_session_plan(const fs::path& path, std::string_view session_id) {
  if (session_id.size() < 8) return false;
  // The prefix is eight bytes, so an id whose ninth byte continues a character is refused: the cut
  // would split that character.
  if (session_id.size() > 8 && (static_cast<unsigned char>(session_id[8]) & 0xC0) == 0x80) return false;
  std::string_view prefix = session_id.substr(0, 8);
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return false;
  std::string stem = name.stem().string();
  if (!platform::utf8::valid(stem)) return false;
  if (stem == prefix) return true;
  // The size check keeps the index from wrapping. "fix-login-ab12cd34" has 18 bytes, so index 9
  // must hold the dash before "ab12cd34".
  return stem.size() > 8 && std::string_view(stem).ends_with(prefix) && stem[stem.size() - 9] == '-';
}

std::expected<std::optional<PickedPlan>, ProgressError> pick_plan(const fs::path& plans_dir,
                                                                  std::string_view session_id) {
  auto listed = list_candidates(plans_dir);
  if (!listed) return std::unexpected(listed.error());
  if (!*listed) return std::nullopt;
  std::vector<Candidate> candidates = std::move(**listed);
  std::sort(candidates.begin(), candidates.end(), newer_first);
  // The partition must be stable and come after the sort, so that both the session's own files and
  // the others stay newest first.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const Candidate& c) { return is_session_plan(c.path, session_id); });
  for (Candidate& c : candidates) {
    auto text = read_text(c.path);
    // A file that cannot be read ends the search with its error instead of giving way to the next
    // candidate, even if it vanished after the listing.
    if (!text) return std::unexpected(ProgressError{c.path, text.error()});
    Checklist list = parse_checklist(*text);
    if (!list.items.empty()) return PickedPlan{std::move(c.path), std::move(list), std::move(*text)};
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::progress
