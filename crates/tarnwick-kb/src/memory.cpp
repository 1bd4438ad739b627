/*
 * Stores facts as JSON lines and works out their state by replaying the file. `append` serialises
 * a line with `line_of` and adds it at the end; `read_lines` passes each piece to `parse_line` and
 * skips what does not parse. `load` and `pending` each read the whole file, gather the excluded
 * ids first and then filter the entries through `first_per_id`. No state is kept between calls.
 */
#include <tarnwick_kb/memory.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick_kb::memory {

namespace fs = std::filesystem;
namespace json = tarnwick_core::json;

namespace {

// The position here is the number `parse_line` tests: 0 add, 1 delete, 2 pending. Reordering the
// names means changing those tests.
constexpr std::array<std::string_view, 3> OPS{"add", "delete", "pending"};
// "op" and the fields of every variant: one table, so a duplicate of any key fails.
constexpr std::array<std::string_view, 6> LINE_FIELDS{"op", "id", "at", "session", "project_id", "text"};
// The three low mask bits mark "op", "id" and "at" as required. The field order must match the
// case numbers in `parse_line`.
constexpr json::StructShape LINE{"Line", LINE_FIELDS, 0b000111, 0};

// Reads `errno`, so call it straight after the failed system call, before another call can change
// it.
auto last_error() -> std::error_code { return {errno, std::system_category()}; }

// Begins with a comma, so the caller must already have written the "op" field. Absent optionals
// are written as null rather than left out.
void write_entry(std::string& out, const Entry& e) {
  out += ",\"id\":";
  json::append_quoted(out, e.id);
  out += fmt::format(",\"at\":{},\"session\":", e.at);
  if (e.session) json::append_quoted(out, *e.session);
  else out += "null";
  out += ",\"project_id\":";
  if (e.project_id) json::append_quoted(out, *e.project_id);
  else out += "null";
  out += ",\"text\":";
  json::append_quoted(out, e.text);
}

}  // namespace

auto MemoryError::text() const -> std::string {
  if (kind == Kind::Empty) return "the text is empty";
  return fmt::format("the text has {} characters; the limit is {}", count, TEXT_LIMIT);
}

auto global_dir(const fs::path& state_dir) -> fs::path { return state_dir / "kb" / "global"; }

// Works in three steps: replace or drop controls, trim, then count. Trimming comes second so that
// spaces made from outer line breaks go too: "\tab\n" becomes " ab " and then "ab". The limit
// applies to the cleaned text.
auto clean_text(std::string_view text) -> std::expected<std::string, MemoryError> {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    auto cp = platform::utf8::next(text, i);
    if (!cp) {  // not reachable for UTF-8 arguments; a stray byte is dropped
      // Step over the byte by hand when the decoder did not move, or the loop would never end.
      if (i == start) ++i;
      continue;
    }
    if (*cp == '\t' || *cp == '\n' || *cp == '\r') out += ' ';
    else if (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f)) continue;
    else out.append(text.substr(start, i - start));
  }
  std::string trimmed(tarnwick_core::agent_text::trim(out));
  if (trimmed.empty()) return std::unexpected(MemoryError{MemoryError::Kind::Empty, 0});
  std::size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, which gives code points: "é" is C3 A9,
  // and only C3 is counted.
  for (std::size_t j = 0; j < trimmed.size(); ++j)
    if ((static_cast<unsigned char>(trimmed[j]) & 0xC0) != 0x80) ++count;
  if (count > TEXT_LIMIT) return std::unexpected(MemoryError{MemoryError::Kind::TooLong, count});
  return trimmed;
}

// The closing line feed is the separator `read_lines` splits on. JSON strings cannot hold a raw
// one, so a fact never spans two lines.
auto line_of(const Line& line) -> std::string {
  std::string out = "{\"op\":\"";
  if (const auto* a = std::get_if<Add>(&line)) {
    out += "add\"";
    write_entry(out, a->entry);
  } else if (const auto* p = std::get_if<Pending>(&line)) {
    out += "pending\"";
    write_entry(out, p->entry);
  } else {
    const auto& d = std::get<Delete>(line);
    out += "delete\",\"id\":";
    json::append_quoted(out, d.id);
    out += fmt::format(",\"at\":{}", d.at);
  }
  out += "}\n";
  return out;
}

auto parse_line(std::string_view text) -> std::optional<Line> {
  json::Reader r(text);
  if (r.peek() != json::Kind::Object) return std::nullopt;
  std::optional<std::size_t> op;
  Entry e;
  // Tracked apart from `e.text` because an empty string in the file is still a present field.
  bool has_text = false;
  json::read_struct(r, LINE, [&](std::size_t i) {
    switch (i) {
      case 0: op = json::read_variant(r, OPS, "Line"); break;
      case 1: e.id = r.read_string(); break;
      case 2: e.at = r.read_i64(); break;
      case 3: e.session = json::read_optional(r, [](json::Reader& rr) { return rr.read_string(); }); break;
      case 4: e.project_id = json::read_optional(r, [](json::Reader& rr) { return rr.read_string(); }); break;
      case 5: e.text = r.read_string(); has_text = true; break;
    }
  });
  // Checked before any field is used: a failed read may have filled `e` only partly.
  r.finish();
  if (!r.ok() || !op) return std::nullopt;
  // The table requires "op", "id" and "at"; an entry also needs its text.
  if (*op == 1) return Line{Delete{std::move(e.id), e.at}};
  if (!has_text) return std::nullopt;
  if (*op == 0) return Line{Add{std::move(e)}};
  return Line{Pending{std::move(e)}};
}

auto append(const fs::path& dir, const Line& line) -> std::expected<void, AppendError> {
  std::error_code ec = store::make_private_dirs(dir);
  if (ec) return std::unexpected(AppendError{ec, {}});
  std::string bytes = line_of(line);
  // O_APPEND places each write at the current end of the file, so writers in other processes do
  // not overwrite each other's lines.
  int fd = ::open((dir / FILE_NAME).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(AppendError{last_error(), {}});
  platform::files::UniqueFd owned(fd);
  (void)::fchmod(fd, 0600);  // a file an older version made readable to others
  // A line longer than INT_MAX bytes is cut here and therefore ends in the short-write error
  // below.
  std::size_t len = std::min<std::size_t>(bytes.size(), INT_MAX);
  ssize_t n;
  // An interrupted call that returned -1 wrote nothing, so repeating it cannot duplicate bytes.
  do n = ::write(fd, bytes.data(), len);
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(AppendError{last_error(), {}});
  // Not retried: a second write could land after another writer's line.
  if (std::size_t(n) != bytes.size())
    return std::unexpected(AppendError{std::make_error_code(std::errc::io_error),
                                       fmt::format("wrote {} of {} bytes of the memory line", n, bytes.size())});
  return {};
}

auto read_lines(const fs::path& dir) -> std::expected<std::vector<Line>, std::error_code> {
  int fd = ::open((dir / FILE_NAME).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A folder without the file simply has no facts yet; other open errors are passed on.
    if (errno == ENOENT) return std::vector<Line>{};
    return std::unexpected(last_error());
  }
  platform::files::UniqueFd owned(fd);
  std::string bytes;
  if (auto read = platform::files::read_to_end(fd, bytes); !read) return std::unexpected(read.error());
  std::vector<Line> out;
  std::string_view rest = bytes;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    if (auto parsed = parse_line(piece)) out.push_back(std::move(*parsed));
    // The piece after the last line feed is parsed too. In a file that ends in a line feed it is
    // empty, which `parse_line` rejects.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// Changes `taken`: the first call for an id that is not excluded records it, and later calls with
// that id return false.
bool first_per_id(const std::unordered_set<std::string>& excluded, std::unordered_set<std::string>& taken,
                  const Entry& entry) {
  if (excluded.contains(entry.id)) return false;
  return taken.insert(entry.id).second;
}

auto load(const fs::path& dir) -> std::expected<std::vector<Entry>, std::error_code> {
  auto lines = read_lines(dir);
  if (!lines) return std::unexpected(lines.error());
  std::unordered_set<std::string> excluded, taken;
  // Deletes are gathered before any add is looked at, so their place in the file does not matter.
  // Add A, delete A, add A yields nothing: a deleted id cannot come back.
  for (const auto& l : *lines)
    if (const auto* d = std::get_if<Delete>(&l)) excluded.insert(d->id);
  std::vector<Entry> out;
  for (auto& l : *lines)
    if (auto* a = std::get_if<Add>(&l); a && first_per_id(excluded, taken, a->entry)) out.push_back(std::move(a->entry));
  return out;
}

auto pending(const fs::path& dir) -> std::expected<std::vector<Entry>, std::error_code> {
  auto lines = read_lines(dir);
  if (!lines) return std::unexpected(lines.error());
  std::unordered_set<std::string> excluded, taken;
  // An add with the same id ends the wait as a delete does. After pending X and add X, `load`
  // returns X and this function does not.
  for (const auto& l : *lines) {
    if (const auto* d = std::get_if<Delete>(&l)) excluded.insert(d->id);
    else if (const auto* a = std::get_if<Add>(&l)) excluded.insert(a->entry.id);
  }
  std::vector<Entry> out;
  for (auto& l : *lines)
    if (auto* p = std::get_if<Pending>(&l); p && first_per_id(excluded, taken, p->entry))
      out.push_back(std::move(p->entry));
  return out;
}

}  // namespace tarnwick_kb::memory
