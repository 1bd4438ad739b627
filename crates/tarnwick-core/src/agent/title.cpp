/*
 * Extracts a conversation's title from JSON lines and reduces it to one short line. For a
 * transcript, the file is read in blocks, cut into whole lines, checked as UTF-8 and searched for
 * two markers; only lines with a marker are parsed as JSON. The results gather in a Titles value,
 * where a later usable title replaces an earlier one of its kind, and a custom title beats an AI
 * title at the end. Codex's index arrives as text already in memory, and each of its lines is
 * parsed. Both routes pass their titles through clean_title.
 */
#include <tarnwick_core/agent/title.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>
#include <tarnwick_core/metrics/claude.hpp>

namespace tarnwick_core::title {

namespace {

namespace fs = std::filesystem;

// Unicode White_Space, plus the control characters C0, DEL and C1.
bool is_break(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with `b` (1 for a stray byte).
size_t seq_len(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// Drops the length bits of the first byte, then adds six bits per following byte: C3 A9 gives 0x03
// shifted by six plus 0x29, which is 0xE9. It checks nothing, so n must fit the first byte and
// stay inside the text.
char32_t decode(const char* p, size_t n) {
  auto b = static_cast<unsigned char>(p[0]);
  if (n == 1) return b;
  char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(p[k]) & 0x3F);
  return c;
}

// Which title records a line may hold, by a plain substring search.
struct Markers {
  bool ai = false;
  bool custom = false;
};

Markers find_markers(std::string_view line) {
  // The shared end of "ai-title" and "custom-title", so one search finds both and the text before
  // the hit tells them apart.
  static constexpr std::string_view TAIL = "-title\"";
  Markers m;
  const char* base = line.data();
  size_t from = 0;
  while (from < line.size()) {
    const void* hit = memmem(base + from, line.size() - from, TAIL.data(), TAIL.size());
    if (!hit) break;
    size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
    std::string_view before = line.substr(0, at);
    // The opening quote is part of the test, so a longer name that merely ends in ai does not
    // count.
    if (before.ends_with("\"ai")) m.ai = true;
    if (before.ends_with("\"custom")) m.custom = true;
    from = at + 1;
  }
  return m;
}

// Latest usable title of each kind, kept apart because the choice between them waits until the
// whole file is read.
struct Titles {
  std::optional<std::string> ai;
  std::optional<std::string> custom;
};

// A marker can also stand inside ordinary message text, so the parsed "type" decides whether the
// line really is a title record. Broken JSON or a wrong type leaves titles untouched.
void take_record(std::string_view line, Titles& titles) {
  nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return;
  auto type = record.find("type");
  if (type == record.end() || !type->is_string()) return;
  auto take = [&](const char* key, std::optional<std::string>& slot) {
    auto value = record.find(key);
    if (value == record.end() || !value->is_string()) return;
    // A title that cleans to nothing does not erase an earlier good one.
    if (auto cleaned = clean_title(value->get_ref<const std::string&>())) slot = std::move(cleaned);
  };
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "ai-title") take("aiTitle", titles.ai);
  else if (kind == "custom-title") take("customTitle", titles.custom);
}

// Checks one whole line; false when it is not UTF-8.
bool take_line(std::string_view line, Titles& titles) {
  // Comes before the marker search, so a badly encoded line is an error even when it holds no
  // title.
  if (!platform::utf8::valid(line)) return false;
  Markers m = find_markers(line);
  if (m.ai || m.custom) take_record(line, titles);
  return true;
}


ReadError io_failure(const fs::path& path, int err) { return ReadError{path, std::error_code(err, std::generic_category())}; }

// Owns the descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ReadError::text() const { return fmt::format("could not read {}: {}", path.string(), error.message()); }

std::optional<std::string> clean_title(std::string_view raw) {
  std::string out;
  size_t chars = 0;
  bool pending_blank = false;
  // i counts bytes and chars counts code points, since the limit applies to characters.
  for (size_t i = 0; i < raw.size() && chars < MAX_TITLE_CHARS;) {
    size_t n = seq_len(static_cast<unsigned char>(raw[i]));
    // A sequence cut off by the end of the text is taken as a single byte, which keeps decode and
    // substr inside raw.
    if (i + n > raw.size()) n = 1;
    char32_t c = decode(raw.data() + i, n);
    if (is_break(c)) {
      // Breaks are only remembered here. Leading ones are dropped because out is still empty, and
      // a run of them becomes one blank once another word follows.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) {
        out.push_back(' ');
        ++chars;
        pending_blank = false;
        // With 59 characters kept, the blank becomes the 60th and there is no room for the next
        // word. The loop stops and the blank is removed below, leaving 59.
        if (chars == MAX_TITLE_CHARS) break;
      }
      out.append(raw.substr(i, n));
      ++chars;
    }
    i += n;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> codex_title(std::string_view index_text, std::string_view thread_id) {
  std::optional<std::string> title;
  while (!index_text.empty()) {
    size_t nl = index_text.find('\n');
    std::string_view line = index_text.substr(0, nl);
    // The last line may lack a newline; then the whole rest is consumed, which also ends the loop.
    index_text.remove_prefix(nl == std::string_view::npos ? index_text.size() : nl + 1);
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) continue;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != thread_id) continue;
    auto name = entry.find("thread_name");
    if (name == entry.end() || !name->is_string()) continue;
    // No early return: later lines for the same id overwrite the title, so the newest usable name
    // wins.
    if (auto cleaned = clean_title(name->get_ref<const std::string&>())) title = std::move(cleaned);
  }
  return title;
}

std::expected<std::optional<std::string>, ReadError> read_transcript_title(const fs::path& transcript) {
  Fd fd(::open(transcript.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(io_failure(transcript, errno));
  }
  Titles titles;
  std::string partial;  // the start of a line that continues in the next read
  static constexpr size_t BUFFER = 8 * 1024;
  std::string buffer(BUFFER, '\0');
  // EILSEQ lets bad encoding travel as an ordinary system error with the transcript's path.
  auto bad_text = [&] { return std::unexpected(io_failure(transcript, EILSEQ)); };
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.data(), BUFFER);
    // A read interrupted by a signal is repeated, not reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_failure(transcript, errno));
    if (got == 0) break;
    std::string_view chunk(buffer.data(), static_cast<size_t>(got));
    while (!chunk.empty()) {
      const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
      if (!nl) {
        // No newline left in this block, so the rest waits in partial for the next read.
        partial.append(chunk);
        break;
      }
      size_t len = static_cast<size_t>(static_cast<const char*>(nl) - chunk.data());
      std::string_view line = chunk.substr(0, len);
      // A line that began in an earlier block is completed in partial, and line then points into
      // it. That is why partial may be cleared only after take_line.
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      if (!take_line(line, titles)) return bad_text();
      partial.clear();
      chunk.remove_prefix(len + 1);
    }
  }
  // The last line may end without a newline and still counts.
  if (!partial.empty() && !take_line(partial, titles)) return bad_text();
  // A custom title wins wherever it stands in the file, even before a later AI title.
  if (titles.custom) return titles.custom;
  return titles.ai;
}

std::expected<std::optional<std::string>, ReadError> read_claude_title(const fs::path& projects, const fs::path& cwd,
                                                                      std::string_view session_id) {
  return read_transcript_title(metrics::claude::transcript_path_in(projects, cwd, session_id));
}

}  // namespace tarnwick_core::title
