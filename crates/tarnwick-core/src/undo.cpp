/*
 * Converts the undo log to and from JSON and looks up its entries by explorer root. The log is one
 * list shared by all roots, and root comparison goes through same_path, so undoing in one root
 * leaves the other roots' entries in place. Operations and fingerprints are stored as objects
 * tagged with "kind"; the read functions scan for that tag first, rewind, then read the object
 * again with the field table of that kind. Read errors stay in the Reader while the functions
 * still return a value, so a caller has to check the Reader before using the result.
 */
#include <tarnwick_core/undo.hpp>

#include <fmt/format.h>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::undo {

namespace {

using json::Reader;
using json::StructSpec;
using json::Writer;
namespace fs = std::filesystem;

// The position of a name in a field table is the index the read callbacks receive, so reordering a
// table means changing the matching callback too.
constexpr std::array<std::string_view, 1> LOG_FIELDS = {"entries"};
constexpr StructSpec LOG_SPEC{"UndoLog", LOG_FIELDS, 1, 1};
constexpr std::array<std::string_view, 2> ENTRY_FIELDS = {"root", "op"};
constexpr StructSpec ENTRY_SPEC{"UndoEntry", ENTRY_FIELDS, 0b11, 2};

// "kind" is listed in each tagged table because the second pass meets that key again; its callback
// skips the value at index 0.
constexpr std::array<std::string_view, 5> FILE_FIELDS = {"kind", "inode", "size", "mtime", "mtime_nsec"};
constexpr StructSpec FILE_SPEC{"File", FILE_FIELDS, 0b11111, 5};
constexpr std::array<std::string_view, 2> DIR_FIELDS = {"kind", "inode"};
constexpr StructSpec DIR_SPEC{"Dir", DIR_FIELDS, 0b11, 2};
constexpr std::array<std::string_view, 3> TREE_FIELDS = {"kind", "inode", "digest"};
constexpr StructSpec TREE_SPEC{"Tree", TREE_FIELDS, 0b111, 3};

// Renamed and Moved store the same fields and differ in their tag, so they share one table;
// Created and Copied do the same with PATH_FIELDS.
constexpr std::array<std::string_view, 4> MOVE_FIELDS = {"kind", "from", "to", "fingerprint"};
constexpr StructSpec RENAMED_SPEC{"Renamed", MOVE_FIELDS, 0b1111, 4};
constexpr StructSpec MOVED_SPEC{"Moved", MOVE_FIELDS, 0b1111, 4};
constexpr std::array<std::string_view, 3> PATH_FIELDS = {"kind", "path", "fingerprint"};
constexpr StructSpec CREATED_SPEC{"Created", PATH_FIELDS, 0b111, 3};
constexpr StructSpec COPIED_SPEC{"Copied", PATH_FIELDS, 0b111, 3};
constexpr std::array<std::string_view, 4> TRASHED_FIELDS = {"kind", "original", "trashed", "fingerprint"};
constexpr StructSpec TRASHED_SPEC{"Trashed", TRASHED_FIELDS, 0b1111, 4};

// First pass over a tagged object: finds "kind" (a repeated "kind" is an
// error), then rewinds so the second pass reads the fields of that kind.
std::optional<std::string> scan_kind(Reader& r, std::string_view expected) {
  // Taken before the opening brace, so after the rewind the caller stands in front of the whole
  // object and can read or skip it as one value.
  auto mark = r.mark();
  if (!r.begin_object(expected)) return std::nullopt;
  std::string key, kind;
  bool have = false;
  while (r.next_key(key)) {
    if (key != "kind") {
      // The tag may stand anywhere in the object, so the values of other keys are passed over here
      // and read in the second pass.
      r.skip_value();
      continue;
    }
    if (have) {
      r.fail("duplicate field `kind`");
      return std::nullopt;
    }
    kind = r.read_string();
    have = true;
  }
  if (!r.ok()) return std::nullopt;
  if (!have) {
    r.fail("missing field `kind`");
    return std::nullopt;
  }
  r.rewind(mark);
  return kind;
}

// Components without the empty ones a doubled or trailing "/" leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

}  // namespace

// Compares the text of the paths without touching the disk: "." and ".." are not resolved and
// links are not followed, so "/a/./b" differs from "/a/b".
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

void UndoLog::push(fs::path root, UndoOp op) {
  // The loop below removes as many entries as needed, not just one, because read_undo_log does not
  // trim and a loaded log may hold more than CAPACITY. With 103 loaded entries, a push makes 104
  // and four are dropped from the front.
  entries.push_back(UndoEntry{std::move(root), std::move(op)});
  while (entries.size() > CAPACITY) entries.pop_front();
}

auto UndoLog::newest_of(const fs::path& root) const -> std::optional<std::size_t> {
  // Testing i before lowering it lets the unsigned index stop at 0: three entries are visited as
  // 2, 1, 0, and an empty log skips the loop. For the roots A, B, A, a search for B gives 1.
  for (std::size_t i = entries.size(); i-- > 0;)
    if (same_path(entries[i].root, root)) return i;
  return std::nullopt;
}

auto UndoLog::pop(const fs::path& root) -> std::optional<UndoOp> {
  auto at = newest_of(root);
  if (!at) return std::nullopt;
  // The op is moved out before the erase destroys its entry. Erasing from the middle keeps the
  // remaining entries in order, oldest first.
  UndoOp op = std::move(entries[*at].op);
  entries.erase(entries.begin() + std::ptrdiff_t(*at));
  return op;
}

// The keys written here have to match the field tables above, or read_fingerprint will not find
// them again.
void write_fingerprint(Writer& w, const Fingerprint& f) {
  w.begin_object();
  w.key("kind");
  if (auto* file = std::get_if<Fingerprint::File>(&f.value)) {
    w.string("File");
    w.key("inode");
    w.u64(file->inode);
    w.key("size");
    w.u64(file->size);
    w.key("mtime");
    w.i64(file->mtime);
    w.key("mtime_nsec");
    w.i64(file->mtime_nsec);
  } else if (auto* dir = std::get_if<Fingerprint::Dir>(&f.value)) {
    w.string("Dir");
    w.key("inode");
    w.u64(dir->inode);
  } else if (auto* tree = std::get_if<Fingerprint::Tree>(&f.value)) {
    w.string("Tree");
    w.key("inode");
    w.u64(tree->inode);
    w.key("digest");
    w.string(tree->digest);
  } else {
    // No read branch matches this tag, so it comes back as Unknown. The fields of the kind that
    // was first read are not kept.
    w.string("Unknown");
  }
  w.end_object();
}

auto read_fingerprint(Reader& r) -> Fingerprint {
  auto kind = scan_kind(r, "struct Fingerprint");
  // The default value returned here is a File with zeros, the first alternative of the variant,
  // not Unknown; the failed Reader is what tells it from a real fingerprint.
  if (!kind) return {};
  Fingerprint f;
  if (*kind == "File") {
    Fingerprint::File v;
    json::read_struct(r, FILE_SPEC, [&](std::size_t i) {
      switch (i) {
        case 0: r.skip_value(); break;
        case 1: v.inode = r.read_u64(); break;
        case 2: v.size = r.read_u64(); break;
        case 3: v.mtime = r.read_i64(); break;
        default: v.mtime_nsec = r.read_i64(); break;
      }
    });
    f.value = v;
  } else if (*kind == "Dir") {
    Fingerprint::Dir v;
    json::read_struct(r, DIR_SPEC, [&](std::size_t i) {
      if (i == 0) r.skip_value();
      else v.inode = r.read_u64();
    });
    f.value = v;
  } else if (*kind == "Tree") {
    Fingerprint::Tree v;
    json::read_struct(r, TREE_SPEC, [&](std::size_t i) {
      switch (i) {
        case 0: r.skip_value(); break;
        case 1: v.inode = r.read_u64(); break;
        default: v.digest = r.read_string(); break;
      }
    });
    f.value = std::move(v);
  } else {
    // Skips the whole object, since scan_kind has rewound to its start. An unfamiliar kind
    // therefore does not fail the rest of the log.
    r.skip_value();
    f.value = Fingerprint::Unknown{};
  }
  return f;
}

void write_undo_op(Writer& w, const UndoOp& op) {
  w.begin_object();
  w.key("kind");
  // Both helpers start with the value of "kind", because its key is already written when they are
  // called.
  auto two = [&](std::string_view kind, std::string_view k1, const fs::path& p1, std::string_view k2,
                 const fs::path& p2, const Fingerprint& f) {
    w.string(kind);
    w.key(k1);
    w.path(p1);
    w.key(k2);
    w.path(p2);
    w.key("fingerprint");
    write_fingerprint(w, f);
  };
  auto one = [&](std::string_view kind, const fs::path& p, const Fingerprint& f) {
    w.string(kind);
    w.key("path");
    w.path(p);
    w.key("fingerprint");
    write_fingerprint(w, f);
  };
  if (auto* v = std::get_if<UndoOp::Renamed>(&op.value)) two("Renamed", "from", v->from, "to", v->to, v->fingerprint);
  else if (auto* v = std::get_if<UndoOp::Moved>(&op.value)) two("Moved", "from", v->from, "to", v->to, v->fingerprint);
  else if (auto* v = std::get_if<UndoOp::Created>(&op.value)) one("Created", v->path, v->fingerprint);
  else if (auto* v = std::get_if<UndoOp::Copied>(&op.value)) one("Copied", v->path, v->fingerprint);
  else if (auto* v = std::get_if<UndoOp::Trashed>(&op.value))
    two("Trashed", "original", v->original, "trashed", v->trashed, v->fingerprint);
  else w.string("Unknown");
  w.end_object();
}

auto read_undo_op(Reader& r) -> UndoOp {
  auto kind = scan_kind(r, "struct UndoOp");
  if (!kind) return {};
  UndoOp op;
  // Fills by index, so the caller's argument order must follow the table: for Trashed, index 1 is
  // "original" and index 2 is "trashed".
  auto read_two = [&](const StructSpec& shape, fs::path& a, fs::path& b, Fingerprint& f) {
    json::read_struct(r, shape, [&](std::size_t i) {
      switch (i) {
        case 0: r.skip_value(); break;
        case 1: a = r.read_path(); break;
        case 2: b = r.read_path(); break;
        default: f = read_fingerprint(r); break;
      }
    });
  };
  auto read_one = [&](const StructSpec& shape, fs::path& p, Fingerprint& f) {
    json::read_struct(r, shape, [&](std::size_t i) {
      switch (i) {
        case 0: r.skip_value(); break;
        case 1: p = r.read_path(); break;
        default: f = read_fingerprint(r); break;
      }
    });
  };
  if (*kind == "Renamed") {
    UndoOp::Renamed v;
    read_two(RENAMED_SPEC, v.from, v.to, v.fingerprint);
    op.value = std::move(v);
  } else if (*kind == "Moved") {
    UndoOp::Moved v;
    read_two(MOVED_SPEC, v.from, v.to, v.fingerprint);
    op.value = std::move(v);
  } else if (*kind == "Created") {
    UndoOp::Created v;
    read_one(CREATED_SPEC, v.path, v.fingerprint);
    op.value = std::move(v);
  } else if (*kind == "Copied") {
    UndoOp::Copied v;
    read_one(COPIED_SPEC, v.path, v.fingerprint);
    op.value = std::move(v);
  } else if (*kind == "Trashed") {
    UndoOp::Trashed v;
    read_two(TRASHED_SPEC, v.original, v.trashed, v.fingerprint);
    op.value = std::move(v);
  } else {
    // An unfamiliar operation still takes its place in the log as an Unknown entry, which keeps
    // the order of its neighbours.
    r.skip_value();
    op.value = UndoOp::Unknown{};
  }
  return op;
}

void write_undo_log(Writer& w, const UndoLog& log) {
  w.begin_object();
  w.key("entries");
  w.begin_array();
  for (const auto& e : log.entries) {
    w.begin_object();
    w.key("root");
    w.path(e.root);
    w.key("op");
    write_undo_op(w, e.op);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

auto read_undo_log(Reader& r) -> UndoLog {
  UndoLog log;
  json::read_struct(r, LOG_SPEC, [&](std::size_t) {
    // The list is rebuilt from nothing each time the callback runs, so entries from two lists
    // cannot mix.
    log.entries.clear();
    if (!r.begin_array("a sequence")) return;
    while (r.next_element()) {
      UndoEntry e;
      json::read_struct(r, ENTRY_SPEC, [&](std::size_t i) {
        if (i == 0) e.root = r.read_path();
        else e.op = read_undo_op(r);
      });
      log.entries.push_back(std::move(e));
    }
  });
  return log;
}

}  // namespace tarnwick_core::undo
