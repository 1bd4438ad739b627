/*
 * Stores the results of document readings as JSON and the project notes as plain text, and works
 * out which documents an agent still has to read. Loading takes the whole file into memory, checks
 * the schema number and then parses the records; a file that does not exist is an ordinary result,
 * not an error. Saving builds the full text first and swaps it in by a rename. The name arrays tie
 * the JSON to the C++ types by position, so their order has to match the switch cases and the
 * enum.
 */
#include <tarnwick_kb/docs.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include <platform/files.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_kb::docs {

namespace fs = std::filesystem;
namespace json = tarnwick_core::json;
using store::KbError;

namespace {

// write_docs indexes this with the DocKind value, so the order must follow the enum: DocKind::Pdf
// is 1 and is written as "pdf".
constexpr std::array<std::string_view, 3> KINDS{"text", "pdf", "image"};
// read_state takes index 0 as Done and the other as Failed. write_docs spells the same two words
// out itself, so a change has to be made in both places.
constexpr std::array<std::string_view, 2> STATES{"done", "failed"};

// Here and in the field lists below, a name's position is the index that the read_struct callback
// receives. Moving a name without its case would put one field's value into another.
constexpr std::array<std::string_view, 2> DOCS_FIELDS{"schema", "records"};
constexpr json::StructShape DOCS{"Docs", DOCS_FIELDS, 0b11, 2};
constexpr std::array<std::string_view, 5> RECORD_FIELDS{"path", "hash", "kind", "agent", "state"};
constexpr json::StructShape RECORD{"DocRecord", RECORD_FIELDS, 0b11111, 5};
constexpr std::array<std::string_view, 5> CONCEPT_FIELDS{"name", "kind", "summary", "quote", "verified"};
constexpr json::StructShape CONCEPT{"Concept", CONCEPT_FIELDS, 0b11111, 5};
constexpr std::array<std::string_view, 3> RELATION_FIELDS{"from", "to", "kind"};
constexpr json::StructShape RELATION{"Relation", RELATION_FIELDS, 0b111, 3};
constexpr std::array<std::string_view, 4> DONE_FIELDS{"state", "concepts", "relations", "dropped"};
constexpr json::StructShape DONE{"variant DocState::Done", DONE_FIELDS, 0b1111, 0};
constexpr std::array<std::string_view, 2> FAILED_FIELDS{"state", "reason"};
constexpr json::StructShape FAILED{"variant DocState::Failed", FAILED_FIELDS, 0b11, 0};

auto last_error() -> std::error_code { return {errno, std::system_category()}; }

// Serves as the element reader for read_list. On bad JSON the value may be partly filled; the
// error stays in the reader, and load_docs tests for it once at the end.
auto read_concept(json::Reader& r) -> Concept {
  Concept c;
  json::read_struct(r, CONCEPT, [&](std::size_t i) {
    switch (i) {
      case 0: c.name = r.read_string(); break;
      case 1: c.kind = r.read_string(); break;
      case 2: c.summary = r.read_string(); break;
      case 3: c.quote = r.read_string(); break;
      case 4: c.verified = r.read_bool(); break;
    }
  });
  return c;
}

auto read_relation(json::Reader& r) -> Relation {
  Relation x;
  json::read_struct(r, RELATION, [&](std::size_t i) {
    switch (i) {
      case 0: x.from = r.read_string(); break;
      case 1: x.to = r.read_string(); break;
      case 2: x.kind = r.read_string(); break;
    }
  });
  return x;
}

// The state object names its variant in its own "state" key: a first pass
// finds it, a second reads the fields of that variant.
auto read_state(json::Reader& r) -> DocState {
  auto mark = r.mark();
  std::optional<std::size_t> which;
  if (!r.begin_object("internally tagged enum DocState")) return Failed{};
  std::string key;
  while (r.next_key(key)) {
    // The key may stand anywhere in the object, even after "concepts", so other values are skipped
    // unread. The first "state" decides the variant.
    if (key == "state" && !which) which = json::read_variant(r, STATES, "internally tagged enum DocState");
    else r.skip_value();
  }
  // This Failed is a filler for the return type: load_docs finds the error in the reader and drops
  // the whole result.
  if (!r.ok()) return Failed{};
  if (!which) {
    r.fail("missing field `state`");
    return Failed{};
  }
  r.rewind(mark);
  if (*which == 0) {
    Done d;
    json::read_struct(r, DONE, [&](std::size_t i) {
      switch (i) {
        // The tag was decoded in the first pass, but its value still has to be consumed to reach
        // the next key.
        case 0: r.skip_value(); break;
        case 1: d.concepts = json::read_list(r, read_concept); break;
        case 2: d.relations = json::read_list(r, read_relation); break;
        case 3: d.dropped = r.read_u32(); break;
      }
    });
    return d;
  }
  Failed f;
  json::read_struct(r, FAILED, [&](std::size_t i) {
    if (i == 0) r.skip_value();
    else f.reason = r.read_string();
  });
  return f;
}

auto read_record(json::Reader& r) -> DocRecord {
  DocRecord d;
  json::read_struct(r, RECORD, [&](std::size_t i) {
    switch (i) {
      case 0: d.path = r.read_string(); break;
      case 1: d.hash = r.read_string(); break;
      case 2: d.kind = json::read_enum<DocKind>(r, KINDS, "DocKind"); break;
      case 3: d.agent = r.read_string(); break;
      case 4: d.state = read_state(r); break;
    }
  });
  return d;
}

// Keeps three outcomes apart: the bytes, an empty optional for a missing file, and an error.
// ENOTDIR, where part of the folder path is not a directory, counts as missing too.
auto read_file(const fs::path& file) -> std::expected<std::optional<std::string>, KbError> {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(KbError::io(last_error()));
  }
  platform::files::UniqueFd owned(fd);
  std::string bytes;
  if (auto read = platform::files::read_to_end(fd, bytes); !read) return std::unexpected(KbError::io(read.error()));
  return std::optional<std::string>(std::move(bytes));
}

// The temporary file is requested in the target folder because rename cannot cross file systems. A
// failure at any step leaves the existing file under its name.
auto replace(const fs::path& dir, std::string_view name, std::string_view bytes) -> std::expected<void, KbError> {
  std::error_code ec = store::make_private_dirs(dir);
  if (ec) return std::unexpected(KbError::io(ec));
  auto tmp = store::write_temp(dir, name, bytes);
  if (!tmp) return std::unexpected(KbError::io(tmp.error()));
  if (::rename(tmp->c_str(), (dir / name).c_str()) != 0) {
    // Taken before unlink, which may set errno itself and hide why the rename failed.
    auto e = last_error();
    ::unlink(tmp->c_str());
    return std::unexpected(KbError::io(e));
  }
  return {};
}

}  // namespace

auto write_docs(const Docs& docs) -> std::string {
  json::Writer w;
  w.begin_object();
  w.key("schema");
  w.u64(docs.schema);
  w.key("records");
  w.begin_array();
  for (const auto& rec : docs.records) {
    w.begin_object();
    w.key("path");
    w.string(rec.path);
    w.key("hash");
    w.string(rec.hash);
    w.key("kind");
    w.string(KINDS[std::size_t(rec.kind)]);
    w.key("agent");
    w.string(rec.agent);
    w.key("state");
    w.begin_object();
    w.key("state");
    if (const auto* d = std::get_if<Done>(&rec.state)) {
      w.string("done");
      w.key("concepts");
      w.begin_array();
      for (const auto& c : d->concepts) {
        w.begin_object();
        w.key("name");
        w.string(c.name);
        w.key("kind");
        w.string(c.kind);
        w.key("summary");
        w.string(c.summary);
        w.key("quote");
        w.string(c.quote);
        w.key("verified");
        w.boolean(c.verified);
        w.end_object();
      }
      w.end_array();
      w.key("relations");
      w.begin_array();
      for (const auto& x : d->relations) {
        w.begin_object();
        w.key("from");
        w.string(x.from);
        w.key("to");
        w.string(x.to);
        w.key("kind");
        w.string(x.kind);
        w.end_object();
      }
      w.end_array();
      w.key("dropped");
      w.u64(d->dropped);
    } else {
      w.string("failed");
      w.key("reason");
      // With two alternatives, not Done means Failed. A third one added to DocState would make
      // this std::get throw.
      w.string(std::get<Failed>(rec.state).reason);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

auto load_docs(const fs::path& dir) -> std::expected<std::optional<Docs>, KbError> {
  auto bytes = read_file(dir / "docs.json");
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<Docs>{};
  // The schema number is checked before the records are parsed, so a file with schema 2 gives
  // DocsSchema with that 2, not an error about its fields.
  auto schema = store::schema_of(**bytes);
  if (!schema) return std::unexpected(KbError::json(schema.error()));
  if (*schema != DOCS_SCHEMA) return std::unexpected(KbError{KbError::Kind::DocsSchema, {}, *schema});
  json::Reader r(**bytes);
  Docs docs;
  json::read_struct(r, DOCS, [&](std::size_t i) {
    if (i == 0) docs.schema = r.read_u32();
    else docs.records = json::read_list(r, read_record);
  });
  r.finish();
  if (!r.ok()) return std::unexpected(KbError::json(r.error().text()));
  return std::optional<Docs>(std::move(docs));
}

auto save_docs(const fs::path& dir, const Docs& docs) -> std::expected<void, KbError> {
  return replace(dir, "docs.json", write_docs(docs));
}

auto load_notes(const fs::path& dir) -> std::expected<std::string, KbError> {
  auto bytes = read_file(dir / "notes.md");
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::string{};
  if (!platform::utf8::valid(**bytes))
    return std::unexpected(KbError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
  return std::move(**bytes);
}

// The text must be valid UTF-8: it is written as given, and load_notes refuses a file that is not.
auto save_notes(const fs::path& dir, std::string_view text) -> std::expected<void, KbError> {
  return replace(dir, "notes.md", text);
}

// Looks for the dot in the last path part alone, so "a.md/b" gives nothing, while "x/Report.PDF"
// is folded to "pdf" and gives Pdf. A leading dot counts as well: ".md" is Text. NOTES_PATH has no
// extension and gives nothing, so the kind of the notes input cannot come from here.
auto doc_kind(std::string_view path) -> std::optional<DocKind> {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (ext == "md" || ext == "txt" || ext == "rst" || ext == "adoc") return DocKind::Text;
  if (ext == "pdf") return DocKind::Pdf;
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp") return DocKind::Image;
  return std::nullopt;
}

// A changed hash, another agent or a Failed record leaves the input pending, so failed readings
// are offered again. The result points into `inputs`, which must outlive it and must not be
// resized meanwhile. The search compares inputs with records pairwise, up to inputs times records
// steps.
auto pending(const std::vector<DocInput>& inputs, const Docs& docs, std::string_view agent)
    -> std::vector<std::reference_wrapper<const DocInput>> {
  std::vector<std::reference_wrapper<const DocInput>> out;
  for (const auto& in : inputs) {
    bool done = false;
    for (const auto& rec : docs.records)
      if (rec.path == in.path && rec.hash == in.hash && rec.agent == agent && std::holds_alternative<Done>(rec.state)) {
        done = true;
        break;
      }
    if (!done) out.push_back(std::cref(in));
  }
  return out;
}

}  // namespace tarnwick_kb::docs
