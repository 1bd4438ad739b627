/*
 * Moves a map between memory and the files map.json and SUMMARY.md of its folder. For a save, each
 * file record becomes text on its own, the texts are joined into the map's JSON, both files are
 * written as temporaries, and renames put them in place, map.json last. Loading reads the whole
 * file, decodes it and, only if that fails, looks at the schema number alone to choose the error.
 * The writers and the field tables of the readers describe the same layout and have to change
 * together. Temporary names carry the process id, which lets a later save clear away what an ended
 * process left.
 */
#include <tarnwick_kb/store.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/store/kb_dir.hpp>

namespace tarnwick_kb::store {

namespace json = tarnwick_core::json;
using namespace tarnwick_kb::model;

namespace {

// Shared by all threads of the process; with the process id in the name, two writes at the same
// time get different temporary files.
std::atomic<std::size_t> temp_seq{0};

// Has to run before any other system call, such as the close or unlink of a cleanup, can overwrite
// errno.
auto last_error() -> std::error_code { return {errno, std::system_category()}; }

// ---- writing ---------------------------------------------------------------

void write_symbol(json::Writer& w, const Symbol& s) {
  w.begin_object();
  w.key("name");
  w.string(s.name);
  w.key("kind");
  w.string(name_of(s.kind));
  w.key("line");
  w.u64(s.line);
  w.key("end_line");
  w.u64(s.end_line);
  w.key("parent");
  // The key is written for a symbol without a parent too, so each symbol has the same five keys.
  w.optional(s.parent, [&](const std::string& p) { w.string(p); });
  w.end_object();
}

void write_ref(json::Writer& w, const Ref& r) {
  w.begin_object();
  w.key("name");
  w.string(r.name);
  w.key("line");
  w.u64(r.line);
  w.key("member");
  w.boolean(r.member);
  w.end_object();
}

void write_file(json::Writer& w, const FileRecord& f) {
  w.begin_object();
  w.key("path");
  w.string(f.path);
  w.key("size");
  w.u64(f.size);
  w.key("mtime");
  w.i64(f.mtime);
  w.key("lang");
  w.string(name_of(f.lang));
  w.key("symbols");
  w.begin_array();
  for (const auto& s : f.symbols) write_symbol(w, s);
  w.end_array();
  w.key("refs");
  w.begin_array();
  for (const auto& r : f.refs) write_ref(w, r);
  w.end_array();
  w.end_object();
}

// ---- reading ---------------------------------------------------------------

constexpr std::array<std::string_view, 5> SYMBOL_FIELDS{"name", "kind", "line", "end_line", "parent"};
// A name's position in a field list is the index the matching read function switches on, so
// reordering a list means renumbering the cases. "parent" is the one field whose bit is clear in
// its mask, and the one read as an optional.
constexpr json::StructShape SYMBOL{"Symbol", SYMBOL_FIELDS, 0b01111, 4};
constexpr std::array<std::string_view, 3> REF_FIELDS{"name", "line", "member"};
constexpr json::StructShape REF{"Ref", REF_FIELDS, 0b111, 3};
constexpr std::array<std::string_view, 6> FILE_FIELDS{"path", "size", "mtime", "lang", "symbols", "refs"};
constexpr json::StructShape FILE{"FileRecord", FILE_FIELDS, 0b111111, 6};
constexpr std::array<std::string_view, 3> SKIPPED_FIELDS{"too_large", "unsupported", "parse_error"};
constexpr json::StructShape SKIPPED{"Skipped", SKIPPED_FIELDS, 0b111, 3};
constexpr std::array<std::string_view, 5> MAP_FIELDS{"schema", "built_at", "skipped", "truncated", "files"};
constexpr json::StructShape MAP{"Map", MAP_FIELDS, 0b11111, 5};

// Like the other record readers, returns whatever was filled in and reports no failure itself;
// read_map asks the reader for its error once at the end and drops the map if there is one.
auto read_symbol(json::Reader& r) -> Symbol {
  Symbol s;
  json::read_struct(r, SYMBOL, [&](std::size_t i) {
    switch (i) {
      case 0: s.name = r.read_string(); break;
      case 1: s.kind = json::read_enum<SymbolKind>(r, KIND_NAMES, "SymbolKind"); break;
      case 2: s.line = r.read_u32(); break;
      case 3: s.end_line = r.read_u32(); break;
      case 4: s.parent = json::read_optional(r, [](json::Reader& rr) { return rr.read_string(); }); break;
    }
  });
  return s;
}

auto read_ref(json::Reader& r) -> Ref {
  Ref out;
  json::read_struct(r, REF, [&](std::size_t i) {
    switch (i) {
      case 0: out.name = r.read_string(); break;
      case 1: out.line = r.read_u32(); break;
      case 2: out.member = r.read_bool(); break;
    }
  });
  return out;
}

auto read_file(json::Reader& r) -> FileRecord {
  FileRecord f;
  json::read_struct(r, FILE, [&](std::size_t i) {
    switch (i) {
      case 0: f.path = r.read_string(); break;
      case 1: f.size = r.read_u64(); break;
      case 2: f.mtime = r.read_i64(); break;
      case 3: f.lang = json::read_enum<Lang>(r, LANG_NAMES, "Lang"); break;
      case 4:
        if (r.begin_array("a sequence"))
          while (r.next_element()) f.symbols.push_back(read_symbol(r));
        break;
      case 5:
        if (r.begin_array("a sequence"))
          while (r.next_element()) f.refs.push_back(read_ref(r));
        break;
    }
  });
  return f;
}

auto read_skipped(json::Reader& r) -> Skipped {
  Skipped s;
  json::read_struct(r, SKIPPED, [&](std::size_t i) {
    // All three counters have the same type, so the value is read before the index decides where
    // it goes.
    std::uint32_t v = r.read_u32();
    if (i == 0) s.too_large = v;
    else if (i == 1) s.unsupported = v;
    else s.parse_error = v;
  });
  return s;
}

// A non-negative integer below 2^32 written plainly at the start of `text`
// (no sign, fraction or exponent), or nothing.
auto plain_u32(std::string_view text) -> std::optional<std::uint32_t> {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + std::uint64_t(text[i] - '0');
    // Checked after each digit, so v is below 2^32 before the next multiplication and cannot wrap
    // its 64 bits: 4294967295 passes, 4294967296 gives nothing.
    if (v > 0xffffffffu) return std::nullopt;
    ++i;
  }
  // No digit at the start, as in "-1", gives nothing.
  if (i == 0) return std::nullopt;
  // "2.0" and "2e0" are refused although their value is whole; other text after the digits is
  // ignored, so "2," gives 2.
  if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E')) return std::nullopt;
  return std::uint32_t(v);
}

auto make_dirs(const fs::path& dir) -> std::error_code { return make_private_dirs(dir); }

auto remove_quietly(const fs::path& p) -> void { (void)::unlink(p.c_str()); }

}  // namespace

auto make_private_dirs(const fs::path& dir) -> std::error_code {
  std::vector<fs::path> missing;
  // Collects from the deepest folder up to the first ancestor that exists. A relative path ends in
  // an empty parent; the root is its own parent, which the break catches.
  for (fs::path p = dir; !p.empty() && ::access(p.c_str(), F_OK) != 0; p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Walked backwards so that each parent is made before its child. EEXIST is no failure, since
  // another process may have made the folder since the check above.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::system_category());
  bool below_kb = false;
  for (fs::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path())
    if (p.filename() == "kb") below_kb = true;
  // Without a "kb" folder in the path only `dir` itself is tightened. With one, the walk goes up
  // to the nearest "kb" and stops there: for /s/kb/id it visits id and kb and leaves /s alone.
  for (fs::path p = dir; !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is passed over instead of changing the
    // folder behind it. Only folders owned by the effective user with some group or other
    // permission are changed; the owner's bits stay as they are, so 0755 becomes 0700. A failing
    // chmod does not fail the call.
    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
      (void)::chmod(p.c_str(), st.st_mode & 0700);
    if (!below_kb || p.filename() == "kb") break;
  }
  return {};
}

auto KbError::text() const -> std::string {
  switch (kind) {
    case Kind::Io: return fmt::format("map I/O failed: {}", detail);
    case Kind::Json: return fmt::format("map JSON is invalid: {}", detail);
    case Kind::Schema: return fmt::format("map schema {} is not the supported schema {}", found, SCHEMA);
    case Kind::ProjectId: return "the project id is not a UUID";
    case Kind::DocsSchema: return fmt::format("docs schema {} is not the supported schema {}", found, 1);
  }
  return {};
}

auto map_dir(const fs::path& state_dir, std::string_view project_id) -> std::expected<fs::path, KbError> {
  auto dir = tarnwick_core::store::kb_dir(state_dir, project_id);
  if (!dir) return std::unexpected(KbError{KbError::Kind::ProjectId});
  return *dir;
}

auto record_texts(const Map& map, std::vector<std::string> known, unsigned threads)
    -> std::expected<std::vector<std::string>, KbError> {
  const std::size_t n = map.files.size();
  // Pads a short or empty `known` with empty texts, which count as missing below, and drops texts
  // beyond the map's records.
  known.resize(n);
  // The records without a text are put into text in runs on a few threads,
  // each record in a writer of its own nested as deep as map.json's "files"
  // array, so a record's text is what the whole map's writer gives there:
  // a line feed, the indentation and the object (the comma between two
  // records is the joiner's). A writer per record holds one record's text
  // at a time, not a whole run's besides the copies.
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < n; ++i)
    if (known[i].empty()) missing.push_back(i);
  // One run per full 512 missing texts, at least one and at most `threads`, where 0 threads count
  // as 1. With 4 threads, 2000 missing texts give 3 runs and 100 give 1.
  const std::size_t runs = std::clamp<std::size_t>(missing.size() / 512, 1, std::max(1u, threads));
  // Each run ends where the next begins, so every missing text belongs to exactly one run: 2000
  // texts in 3 runs start at 0, 666 and 1333.
  auto run_start = [&](std::size_t k) { return missing.size() * k / runs; };
  // One slot per run. Threads write only their own slot and their own elements of `known`, neither
  // of which is resized while they work, so no lock is needed.
  std::vector<std::optional<std::string>> refused(runs);
  {
    // Leaving this block joins the threads, so the results are complete before they are read
    // below.
    std::vector<std::jthread> pool;
    auto run = [&](std::size_t k) {
      for (std::size_t j = run_start(k); j < run_start(k + 1); ++j) {
        json::Writer part;
        part.begin_object();
        part.key("files");
        part.begin_array();
        // The length of the opening that stands in for the map's own; cutting it off leaves just
        // the record with its leading line feed and indentation.
        const std::size_t before = part.view().size();
        write_file(part, map.files[missing[j]]);
        if (part.error()) {
          // The run stops at its first refused record; the other runs carry on, and the whole
          // result is dropped afterwards.
          refused[k] = part.error();
          return;
        }
        known[missing[j]] = std::string(part.view().substr(before));
      }
    };
    for (std::size_t k = 1; k < runs; ++k) pool.emplace_back(run, k);
    // The calling thread does the first run itself, so a small map starts no thread.
    run(0);
  }
  // Runs cover ascending records and each stops at its first error, so the error given is that of
  // the earliest refused record, whatever the timing of the threads.
  for (const auto& e : refused)
    if (e) return std::unexpected(KbError::json(*e));
  return known;
}

auto map_pieces(const Map& map, std::span<const std::string> records) -> std::expected<MapPieces, KbError> {
  json::Writer w;
  w.begin_object();
  w.key("schema");
  w.u64(map.schema);
  w.key("built_at");
  w.string(map.built_at);
  w.key("skipped");
  w.begin_object();
  w.key("too_large");
  w.u64(map.skipped.too_large);
  w.key("unsupported");
  w.u64(map.skipped.unsupported);
  w.key("parse_error");
  w.u64(map.skipped.parse_error);
  w.end_object();
  w.key("truncated");
  w.boolean(map.truncated);
  w.key("files");
  w.begin_array();
  // The last record is written here, so the array closes as the writer
  // closes a full one; the others' texts go in before it.
  const std::size_t at = w.view().size();
  // The number of texts decides how many records go in. The text of the last one is not used, as
  // that record is written afresh from the map.
  const std::size_t n = std::min(records.size(), map.files.size());
  if (n > 0) write_file(w, map.files[n - 1]);
  w.end_array();
  w.end_object();
  if (!w.ok()) return std::unexpected(KbError::json(*w.error()));
  std::string last = w.take();
  MapPieces pieces;
  // The split falls right after the opening of the "files" array. The tail then starts with the
  // last record's line feed, or just closes the array when there are no records.
  pieces.head = last.substr(0, at);
  pieces.tail = last.substr(at);
  // With three records the first two come from the caller's texts and the third is in the tail.
  // The span owns nothing, so the caller's texts must outlive the pieces.
  pieces.records = records.first(n > 0 ? n - 1 : 0);
  return pieces;
}

// A comma follows even the last text in `records`, because the tail opens with one more record.
// The views point into this object and the caller's texts, so both must outlive them.
auto MapPieces::views() const -> std::vector<std::string_view> {
  std::vector<std::string_view> out;
  out.reserve(records.size() * 2 + 2);
  out.push_back(head);
  for (const std::string& r : records) {
    out.push_back(r);
    out.push_back(",");
  }
  out.push_back(tail);
  return out;
}

auto map_text(const Map& map, std::span<const std::string> records) -> std::expected<std::string, KbError> {
  auto pieces = map_pieces(map, records);
  if (!pieces) return std::unexpected(pieces.error());
  if (pieces->records.empty()) return pieces->head + pieces->tail;
  std::size_t total = 0;
  const auto views = pieces->views();
  for (std::string_view v : views) total += v.size();
  std::string out;
  out.reserve(total);
  for (std::string_view v : views) out += v;
  return out;
}

auto write_map(const Map& map, unsigned threads) -> std::expected<std::string, KbError> {
  auto records = record_texts(map, {}, threads);
  if (!records) return std::unexpected(records.error());
  return map_text(map, *records);
}

auto stamp(const fs::path& file) -> std::optional<FileStamp> {
  struct stat st{};
  // stat follows symbolic links, so the stamp is that of the file a link leads to.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                   std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

auto read_map(std::string_view text) -> std::expected<Map, std::string> {
  json::Reader r(text);
  Map m;
  json::read_struct(r, MAP, [&](std::size_t i) {
    switch (i) {
      case 0: m.schema = r.read_u32(); break;
      case 1: m.built_at = r.read_string(); break;
      case 2: m.skipped = read_skipped(r); break;
      case 3: m.truncated = r.read_bool(); break;
      case 4:
        if (r.begin_array("a sequence"))
          while (r.next_element()) m.files.push_back(read_file(r));
        break;
    }
  });
  // The error is tested only after finish, so a map that was filled in part is never handed out.
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  return m;
}

auto schema_of(std::string_view text) -> std::expected<std::uint32_t, std::string> {
  json::Reader r(text);
  std::uint32_t found = 0;
  if (r.peek() == json::Kind::Object) {
    r.begin_object("a map");
    std::string key;
    while (r.next_key(key)) {
      if (key == "schema") {
        // A later "schema" replaces an earlier one, as in a generic tree.
        found = 0;
        if (r.peek() == json::Kind::Number) {
          // The number is taken from the text itself at the reader's position; skip_value below
          // then moves the reader past the member, whatever its kind.
          auto at = r.mark().pos;
          found = plain_u32(text.substr(at)).value_or(0);
        }
      }
      r.skip_value();
    }
  } else {
    r.skip_value();
  }
  r.finish();
  if (!r.ok()) return std::unexpected(r.error().text());
  return found;
}

auto load(const fs::path& dir) -> std::expected<std::optional<Map>, KbError> {
  fs::path file = dir / "map.json";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing folder, a missing map.json and a path component that is no folder all mean that
    // nothing is stored yet, which is not an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Map>{};
    return std::unexpected(KbError::io(last_error()));
  }
  // Read straight into the text, sized from the file and grown if it grew.
  std::string bytes;
  struct stat st{};
  std::size_t have = 0;
  // The extra byte leaves room for the read that reports the end: a 100-byte file gets a 101-byte
  // buffer, filled with 100 bytes, and the next read returns 0 without growing it. When no regular
  // size is known the start is 65536 bytes.
  bytes.resize(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? std::size_t(st.st_size) + 1 : std::size_t(1) << 16);
  for (;;) {
    // A full buffer would make the next read ask for 0 bytes, and its 0 would pass for the end of
    // the file.
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(KbError::io(ec));
    }
    if (n == 0) break;
    have += std::size_t(n);
  }
  ::close(fd);
  bytes.resize(have);
  // The outcome is that of testing the parsed document's schema first and
  // decoding after, in one pass where that cannot differ: a document that
  // decodes whole is valid JSON whose one top-level "schema" is an integer.
  // Only a failed decoding needs the separate schema test, to tell a map of
  // another schema from a damaged one.
  auto map = read_map(bytes);
  if (map) {
    // A text that decodes but does not open with a brace has no top-level member to test, so it is
    // reported as schema 0, the number schema_of gives for anything but an object.
    auto first = bytes.find_first_not_of(" \t\n\r");
    if (first == std::string::npos || bytes[first] != '{') return std::unexpected(KbError::schema(0));
    if (map->schema != SCHEMA) return std::unexpected(KbError::schema(map->schema));
  } else {
    // Three outcomes: text that is not JSON gives the reader's message, another number gives a
    // schema error, and the right number with a wrong shape gives the message of the failed
    // decoding.
    auto schema = schema_of(bytes);
    if (!schema) return std::unexpected(KbError::json(schema.error()));
    if (*schema != SCHEMA) return std::unexpected(KbError::schema(*schema));
    return std::unexpected(KbError::json(map.error()));
  }
  return std::optional<Map>(std::move(*map));
}

auto write_temp(const fs::path& dir, std::string_view name, std::string_view bytes)
    -> std::expected<fs::path, std::error_code> {
  return write_temp_parts(dir, name, std::span<const std::string_view>(&bytes, 1));
}

auto write_temp_parts(const fs::path& dir, std::string_view name, std::span<const std::string_view> parts)
    -> std::expected<fs::path, std::error_code> {
  std::size_t seq = temp_seq.fetch_add(1);
  // temp_owner takes this name apart again, so the two must change together. The file lies in the
  // target folder itself because a rename cannot cross file systems.
  fs::path tmp = dir / fmt::format(".{}.{}.{}.tmp", name, ::getpid(), seq);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    auto ec = last_error();
    remove_quietly(tmp);
    return std::unexpected(ec);
  }
  // The parts go out straight from where they are, a batch of them per call.
  std::vector<iovec> batch;
  std::size_t next = 0, skip = 0;  // the first part not yet written whole, and its bytes written
  while (next < parts.size()) {
    batch.clear();
    // writev refuses more than IOV_MAX entries, so a long list goes out over several calls. Empty
    // parts take up no entry.
    for (std::size_t k = next; k < parts.size() && batch.size() < IOV_MAX; ++k) {
      const std::string_view part = k == next ? parts[k].substr(skip) : parts[k];
      if (!part.empty()) batch.push_back({const_cast<char*>(part.data()), part.size()});
    }
    // Only empty parts are left, so everything has been written.
    if (batch.empty()) break;
    ssize_t n = ::writev(fd, batch.data(), int(batch.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      auto ec = last_error();
      ::close(fd);
      remove_quietly(tmp);
      return std::unexpected(ec);
    }
    std::size_t wrote = std::size_t(n);
    // A write may end inside a part. With parts of 5, 3 and 4 bytes and 6 written, the first is
    // done and 1 byte is left over, so the next batch starts at the second byte of the second
    // part.
    while (next < parts.size() && wrote >= parts[next].size() - skip) {
      wrote -= parts[next].size() - skip;
      ++next;
      skip = 0;
    }
    skip += wrote;
  }
  // Some file systems report a failed write only at close, so a file counts as complete only once
  // this succeeds.
  if (::close(fd) != 0) {
    auto ec = last_error();
    remove_quietly(tmp);
    return std::unexpected(ec);
  }
  return tmp;
}

namespace {

// The process id in a temporary name of `write_temp`
// (".<name>.<pid>.<seq>.tmp"), or none for any other name.
auto temp_owner(std::string_view name) -> std::optional<pid_t> {
  // Read from the right, because the name may hold dots itself: ".map.json.123.7.tmp" loses
  // ".tmp", then 7, then 123, which leaves ".map.json" and gives 123.
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  auto digits_before = [&](std::string_view& rest) -> std::optional<std::string_view> {
    auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == rest.size()) return std::nullopt;
    std::string_view tail = rest.substr(dot + 1);
    // At most 9 digits, so the value always fits the int that stoi returns.
    if (tail.size() > 9 || !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    rest = rest.substr(0, dot);
    return tail;
  };
  if (!digits_before(name)) return std::nullopt;  // the sequence number
  auto pid = digits_before(name);
  // A dot and at least one more character must be left over as the name; ".5.3.tmp" leaves nothing
  // and is not taken for a temporary file.
  if (!pid || name.size() < 2) return std::nullopt;
  return pid_t(std::stoi(std::string(*pid)));
}

}  // namespace

void remove_stale_temps(const fs::path& dir) {
  std::error_code ec;
  // The error-code forms do not throw; a folder that cannot be listed merely ends the sweep.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temp_owner(it->path().filename().native());
    // Files of this process are kept, since another of its threads may be writing them. Id 0 is
    // excluded because kill would take it as the whole process group. Signal 0 below sends nothing
    // and only tests for existence; any error but ESRCH, such as a lack of permission, keeps the
    // file.
    if (!owner || *owner <= 0 || *owner == ::getpid()) continue;
    // A live process (another copy of the program) may still be writing it.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    remove_quietly(it->path());
  }
}

auto save(const fs::path& dir, const Map& map, std::string_view summary, unsigned threads)
    -> std::expected<void, KbError> {
  auto text = write_map(map, threads);
  if (!text) return std::unexpected(text.error());
  auto saved = save_text(dir, *text, summary);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

namespace {
auto save_parts(const fs::path& dir, std::span<const std::string_view> map_json, std::string_view summary)
    -> std::expected<std::optional<FileStamp>, KbError>;
auto prepare_parts(const fs::path& dir, std::span<const std::string_view> map_json, std::string_view summary)
    -> std::expected<PreparedSave, KbError>;
}  // namespace

auto save_text(const fs::path& dir, std::string_view map_json, std::string_view summary)
    -> std::expected<std::optional<FileStamp>, KbError> {
  return save_parts(dir, std::span<const std::string_view>(&map_json, 1), summary);
}

auto save_pieces(const fs::path& dir, const MapPieces& map_json, std::string_view summary)
    -> std::expected<std::optional<FileStamp>, KbError> {
  // The vector of views is a temporary that lives until the call returns, which is as long as the
  // span over it is used.
  return save_parts(dir, map_json.views(), summary);
}

auto prepare_save(const fs::path& dir, const MapPieces& map_json, std::string_view summary)
    -> std::expected<PreparedSave, KbError> {
  return prepare_parts(dir, map_json.views(), summary);
}

auto finish_save(const fs::path& dir, const PreparedSave& prepared) -> std::expected<std::optional<FileStamp>, KbError> {
  if (::rename(prepared.summary_temp.c_str(), (dir / "SUMMARY.md").c_str()) != 0) {
    // Kept before the cleanup, whose unlink calls may change errno.
    auto ec = last_error();
    discard_save(prepared);
    return std::unexpected(KbError::io(ec));
  }
  // The stamp is the written file's, taken before the rename keeps it, so
  // a writer that replaces map.json right after cannot lend it its own.
  auto written = stamp(prepared.map_temp);
  if (::rename(prepared.map_temp.c_str(), (dir / "map.json").c_str()) != 0) {
    auto ec = last_error();
    // The summary's temporary has already been renamed into place, so only the map's is left to
    // remove. The new SUMMARY.md stays beside the old map.json.
    remove_quietly(prepared.map_temp);
    return std::unexpected(KbError::io(ec));
  }
  return written;
}

void discard_save(const PreparedSave& prepared) {
  remove_quietly(prepared.summary_temp);
  remove_quietly(prepared.map_temp);
}

namespace {
auto prepare_parts(const fs::path& dir, std::span<const std::string_view> map_json, std::string_view summary)
    -> std::expected<PreparedSave, KbError> {
  // Comes first, since the sweep and both temporaries need the folder to exist.
  if (auto ec = make_dirs(dir)) return std::unexpected(KbError::io(ec));
  remove_stale_temps(dir);
  auto m = write_temp_parts(dir, "map.json", map_json);
  if (!m) return std::unexpected(KbError::io(m.error()));
  auto s = write_temp(dir, "SUMMARY.md", summary);
  if (!s) {
    // The caller gets no PreparedSave to discard on this path, so the first temporary is removed
    // here.
    remove_quietly(*m);
    return std::unexpected(KbError::io(s.error()));
  }
  return PreparedSave{std::move(*m), std::move(*s)};
}

auto save_parts(const fs::path& dir, std::span<const std::string_view> map_json, std::string_view summary)
    -> std::expected<std::optional<FileStamp>, KbError> {
  auto prepared = prepare_parts(dir, map_json, summary);
  if (!prepared) return std::unexpected(prepared.error());
  // Needs no cleanup of its own: finish_save removes whatever temporaries are left when a rename
  // fails.
  return finish_save(dir, *prepared);
}
}  // namespace

}  // namespace tarnwick_kb::store
