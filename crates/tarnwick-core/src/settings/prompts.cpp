/*
 * Turns prompt titles into file names and keeps prompts as Markdown files that can be listed,
 * created, rewritten, removed, copied out and brought in. Text comes in through read_checked and
 * parse and goes out through write_atomic, whose layout parse takes apart again. The store methods
 * share state only through the folder on disk, so a call sees whatever other processes did there.
 * An id has to pass valid_id or come from slug before it is joined to the folder path. Failures
 * come back as PromptError values, and text() words them in the current language when asked.
 */
#include <tarnwick_core/settings/prompts.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::prompts {
namespace {

using platform::lang::tr;
using K = PromptErrorKind;

PromptError io_err(const fs::path& path, int err) {
  return {.kind = K::Io, .path = path, .code = std::error_code(err, std::generic_category())};
}
PromptError of_path(K kind, const fs::path& path) { return {.kind = kind, .path = path}; }

std::string quote_id(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += fmt::format("\\{}", static_cast<char>(c));
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out + "\"";
}

// The code points of UTF-8 text (ill-formed bytes become U+FFFD).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto cp = platform::utf8::next(s, i);
    out.push_back(cp ? *cp : 0xFFFD);
  }
  return out;
}

// Lower case as the ids and the title order take it: platform::text::lower,
// except that İ becomes "i" and a combining dot above, its full lower-case
// mapping (one code point for two), not the simple one.
std::string full_lower(std::string_view s) {
  std::string spelled;
  for (std::size_t at = 0;;) {
    // İ takes two bytes in UTF-8 (C4 B0), hence the step of 2 below. With no match left, the huge
    // substr length simply runs to the end of s.
    const std::size_t dotted = s.find("\u0130", at);
    spelled += s.substr(at, dotted - at);
    if (dotted == std::string_view::npos) break;
    spelled += "i\u0307";
    at = dotted + 2;
  }
  return platform::text::lower(spelled);
}

// Latin-1 letters that keep their base letter in an id; U+00E0 … U+00FF.
constexpr std::array<char, 32> LATIN1_FOLD = {
    'a', 'a', 'a', 'a', 'a', 'a', 0, 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0, 0, 'u', 'u', 'u', 'u', 'y', 0,   'y'};

// Opens, writes and flushes `data` into a new or truncated file.
std::expected<void, int> write_flushed(int fd, std::string_view data) {
  if (auto written = platform::files::write_all(fd, data); !written) return std::unexpected(written.error().value());
  // A signal can interrupt fsync, so EINTR repeats the call; success means the data was flushed,
  // which write_atomic relies on before it renames.
  while (fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

// Flushes the directory entry changed by a rename, which flushing the file alone need not cover.
// Best effort: the new file is already in place, so errors are ignored.
void sync_folder(const fs::path& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Shortens the stem, not the number, to stay within 64 bytes: a 64-byte base with n = 2 is cut to
// 62 before "-2" is added. Hyphens exposed by the cut are dropped, so none double up there.
std::string with_suffix(const std::string& base, unsigned n) {
  const std::string suffix = fmt::format("-{}", n);
  std::string cut = base.substr(0, 64 - std::min<std::size_t>(suffix.size(), 64));
  while (!cut.empty() && cut.back() == '-') cut.pop_back();
  return cut + suffix;
}

}  // namespace

// The format strings are chosen at run time, so the compiler cannot check them: both languages
// need the same placeholders in argument order.
std::string PromptError::text() const {
  switch (kind) {
    case K::InvalidId: return fmt::format(fmt::runtime(tr("invalid prompt id {}", "id de prompt inválido {}")), quote_id(id));
    case K::NotFound:
      return fmt::format(fmt::runtime(tr("prompt with id {} does not exist", "no existe el prompt con id {}")), id);
    case K::EmptyTitle: return std::string(tr("the prompt title is empty", "el título del prompt está vacío"));
    case K::TooLarge:
      return fmt::format(fmt::runtime(tr("file {} has {} bytes; the limit is {}", "el archivo {} tiene {} bytes; el límite es {}")),
                         path.string(), size, MAX_BYTES);
    case K::AlreadyExists: return fmt::format(fmt::runtime(tr("path {} already exists", "la ruta {} ya existe")), path.string());
    case K::NotRegularFile:
      return fmt::format(fmt::runtime(tr("path {} is not a regular file", "la ruta {} no es un archivo regular")), path.string());
    case K::Io: break;
  }
  return fmt::format(fmt::runtime(tr("I/O error in {}: {}", "error de E/S en {}: {}")), path.string(),
                     detail.empty() ? code.message() : detail);
}

// With dots and slashes excluded, an id plus ".md" names an entry directly in the folder. The
// empty test comes first because front() and back() are undefined on an empty view.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '-' || id.back() == '-') return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The result passes valid_id for any title. "Café & té" gives "cafe-te": é folds to e, and the
// three ASCII characters between the words leave one pending hyphen, written only when the next
// kept character arrives.
std::string slug(std::string_view title) {
  std::string out;
  bool pending = false;
  for (char32_t c : code_points(full_lower(title))) {
    char ascii = 0;
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) ascii = static_cast<char>(c);
    else if (c >= 0xE0 && c <= 0xFF) ascii = LATIN1_FOLD[c - 0xE0];
    // Dropped characters outside ASCII ask for no hyphen, so "a—b" gives "ab" while "a b" gives
    // "a-b". The combining dot that full_lower makes from İ vanishes here too.
    if (!ascii) {
      if (c < 0x80) pending = true;
      continue;
    }
    if (pending && !out.empty()) out.push_back('-');
    pending = false;
    out.push_back(ascii);
  }
  // Only ASCII is in out, so a cut by bytes cannot split a character, but it can leave a hyphen at
  // the end for the next loop to remove.
  if (out.size() > 64) out.resize(64);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "prompt" : out;
}

// The title is stored on one heading line, so a line break inside it would push the remainder into
// the body on the next read. "A\r\nB" ends up with two spaces, one for each character.
Result<std::string> normalize_title(std::string_view title) {
  std::string flat(title);
  std::ranges::replace(flat, '\n', ' ');
  std::ranges::replace(flat, '\r', ' ');
  std::string trimmed(platform::text::trim(flat));
  if (trimmed.empty()) return std::unexpected(PromptError{.kind = K::EmptyTitle});
  return trimmed;
}

std::pair<std::string, std::string> parse(std::string_view text) {
  const std::size_t feed = text.find('\n');
  std::string_view first = text.substr(0, feed);
  std::string_view rest = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first.size() >= 2 && first.starts_with("# ") && !platform::text::trim(first.substr(2)).empty()) {
    // Removes at most the one blank line that write_atomic adds, so a body that itself starts with
    // blank lines keeps them.
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    else if (rest.starts_with('\n')) rest.remove_prefix(1);
    return {std::string(platform::text::trim(first.substr(2))), std::string(rest)};
  }
  std::string title;
  // A bare "# " line also lands here and gives the title "#". Text of nothing but white space
  // leaves the title empty, which create refuses as EmptyTitle.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (std::string t(platform::text::trim(line)); !t.empty()) {
      auto points = code_points(t);
      if (points.size() > 80) points.resize(80);
      for (char32_t c : points) platform::utf8::append(title, c);
      break;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {title, std::string(text)};
}

Result<std::string> read_checked(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a link fails the regular-file test. O_NOFOLLOW refuses one
  // that takes the file's place before the open.
  if (lstat(path.c_str(), &st) != 0) return std::unexpected(io_err(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(of_path(K::NotRegularFile, path));
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_BYTES) {
    return std::unexpected(PromptError{.kind = K::TooLarge, .path = path, .size = static_cast<std::uintmax_t>(st.st_size)});
  }
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno == ELOOP ? of_path(K::NotRegularFile, path) : io_err(path, errno));
  std::string text;
  std::array<char, 65536> buf{};
  // Reads up to one byte past the limit to notice a file that grew after lstat: with 1048576 bytes
  // held it asks for 1 more, and getting it means TooLarge.
  while (text.size() <= MAX_BYTES) {
    ssize_t n = read(fd, buf.data(), std::min<std::size_t>(buf.size(), MAX_BYTES + 1 - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the value is saved first.
      int err = errno;
      close(fd);
      return std::unexpected(io_err(path, err));
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  if (text.size() > MAX_BYTES) return std::unexpected(PromptError{.kind = K::TooLarge, .path = path, .size = text.size()});
  if (!platform::utf8::valid(text)) {
    // list() recognises EILSEQ and skips the file; detail supplies the wording shown instead of
    // the code's own message.
    PromptError e = io_err(path, EILSEQ);
    e.detail = "stream did not contain valid UTF-8";
    return std::unexpected(e);
  }
  return text;
}

Result<void> write_atomic(const fs::path& dir, const std::string& id, const std::string& title, const std::string& body) {
  // The id goes into the path unchecked, so callers must have validated or generated it. The
  // temporary file shares the folder because rename cannot cross file systems, and its ".tmp"
  // ending keeps it out of list().
  const fs::path tmp = dir / (id + ".md.tmp"), final_path = dir / (id + ".md");
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(io_err(tmp, errno));
  auto written = write_flushed(fd, "# " + title + "\n\n" + body);
  close(fd);
  if (!written) {
    unlink(tmp.c_str());
    return std::unexpected(io_err(tmp, written.error()));
  }
  // The rename comes after the flush, so the final name switches from the old content to complete
  // new content.
  if (rename(tmp.c_str(), final_path.c_str()) != 0) return std::unexpected(io_err(final_path, errno));
  sync_folder(dir);
  return {};
}

Result<fs::path> PromptStore::existing_path(const std::string& id) const {
  if (!valid_id(id)) return std::unexpected(PromptError{.kind = K::InvalidId, .id = id});
  const fs::path path = dir / (id + ".md");
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(PromptError{.kind = K::NotFound, .id = id});
    return std::unexpected(io_err(path, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(of_path(K::NotRegularFile, path));
  return path;
}

Result<std::vector<Prompt>> PromptStore::list() const {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // Only create makes the folder, so its absence means there are no prompts yet.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<Prompt>{};
  if (ec) return std::unexpected(io_err(dir, ec.value()));
  std::vector<Prompt> found;
  // A failing increment sets the iterator to the end, so the loop stops and the test after it
  // reports the error instead of a shortened list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!platform::utf8::valid(name) || !name.ends_with(".md")) continue;
    const std::string id = name.substr(0, name.size() - 3);
    if (!valid_id(id)) continue;
    auto text = read_checked(it->path());
    if (!text) {
      const auto& e = text.error();
      // ENOENT covers a file removed between the scan and the read. Other I/O errors, such as a
      // refused permission, fail the whole list.
      const bool skipped = e.kind == K::TooLarge || e.kind == K::NotRegularFile ||
                           (e.kind == K::Io && (e.code.value() == ENOENT || e.code.value() == EILSEQ));
      if (skipped) continue;
      return std::unexpected(e);
    }
    auto [title, body] = parse(*text);
    found.push_back({id, std::move(title), std::move(body)});
  }
  if (ec) return std::unexpected(io_err(dir, ec.value()));
  std::vector<std::pair<std::string, Prompt>> keyed;
  // std::move is only a cast here, so full_lower still reads an intact title whichever argument is
  // evaluated first.
  for (auto& p : found) keyed.emplace_back(full_lower(p.title), std::move(p));
  // Keys compare by bytes: "apple" comes before "Zebra", but "é" after "z". The id settles equal
  // titles, whatever order the directory gave.
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
  });
  std::vector<Prompt> sorted;
  for (auto& [key, p] : keyed) sorted.push_back(std::move(p));
  return sorted;
}

// Shape: title, folder, an exclusive reservation of the first free id, the
// atomic write over it (the reservation goes when the write fails).
Result<Prompt> PromptStore::create(std::string_view title, const std::string& body) const {
  auto normal = normalize_title(title);
  if (!normal) return std::unexpected(normal.error());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_err(dir, ec.value()));
  const std::string base = slug(*normal);
  for (unsigned n = 1;; ++n) {
    // The suffix goes on the base each time, so a third "Notes" becomes "notes-3" and not
    // "notes-2-3".
    const std::string id = n == 1 ? base : with_suffix(base, n);
    const fs::path path = dir / (id + ".md");
    // O_EXCL tests for the name and takes it in one step, so two processes creating the same title
    // get different ids.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(io_err(path, errno));
    auto written = write_atomic(dir, id, *normal, body);
    close(fd);
    if (!written) {
      unlink(path.c_str());
      return std::unexpected(written.error());
    }
    return Prompt{id, *normal, body};
  }
}

Result<Prompt> PromptStore::update(const std::string& id, std::string_view title, const std::string& body) const {
  if (!valid_id(id)) return std::unexpected(PromptError{.kind = K::InvalidId, .id = id});
  auto normal = normalize_title(title);
  if (!normal) return std::unexpected(normal.error());
  // Without this check write_atomic would create a file for an id that does not exist.
  if (auto path = existing_path(id); !path) return std::unexpected(path.error());
  if (auto written = write_atomic(dir, id, *normal, body); !written) return std::unexpected(written.error());
  return Prompt{id, *normal, body};
}

Result<void> PromptStore::remove(const std::string& id) const {
  auto path = existing_path(id);
  if (!path) return std::unexpected(path.error());
  if (unlink(path->c_str()) != 0) return std::unexpected(io_err(*path, errno));
  return {};
}

Result<void> PromptStore::export_to(const std::string& id, const fs::path& destination) const {
  if (!valid_id(id)) return std::unexpected(PromptError{.kind = K::InvalidId, .id = id});
  // The prompt is read in full before the destination is opened, so a missing or unreadable one
  // leaves no file behind.
  auto text = read_checked(dir / (id + ".md"));
  if (!text) {
    if (text.error().kind == K::Io && text.error().code.value() == ENOENT) {
      return std::unexpected(PromptError{.kind = K::NotFound, .id = id});
    }
    return std::unexpected(text.error());
  }
  // O_EXCL means the file was made by this call, so deleting it after a failed write costs no
  // earlier file.
  int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno == EEXIST ? of_path(K::AlreadyExists, destination) : io_err(destination, errno));
  auto written = write_flushed(fd, *text);
  close(fd);
  if (!written) {
    unlink(destination.c_str());
    return std::unexpected(io_err(destination, written.error()));
  }
  return {};
}

// The copy gets a fresh id. Plain text "Hello\nworld" is stored as "# Hello\n\nHello\nworld", as
// its first line serves as title and stays in the body.
Result<Prompt> PromptStore::import_from(const fs::path& source) const {
  auto text = read_checked(source);
  if (!text) return std::unexpected(text.error());
  auto [title, body] = parse(*text);
  return create(title, body);
}

}  // namespace tarnwick_core::prompts
