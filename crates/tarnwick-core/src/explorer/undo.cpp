/*
 * Converts the undo log to and from JSON and keeps its entries in memory. Field tables tie each
 * struct to its stored keys, while ops and fingerprints, being variants, pass through tagged
 * readers that scan an object for its kind, rewind, and read it again as the matching alternative.
 * Writing dispatches on the alternative held, so the record names here link both directions.
 * Lookup runs from the newest entry back, and removal builds on it.
 */
#include <tarnwick_core/explorer/undo.hpp>

#include <fmt/format.h>

#include <type_traits>

#include <platform/utf8.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using undo::CopiedOp;
using undo::CreatedOp;
using undo::DirFingerprint;
using undo::FileFingerprint;
using undo::MovedOp;
using undo::RenamedOp;
using undo::TrashedOp;
using undo::TreeFingerprint;
using undo::UndoEntry;
using undo::UndoLog;
using undo::UnknownFingerprint;
using undo::UnknownOp;
using undo::read_fingerprint;
using undo::read_undo_op;
using undo::write_fingerprint;
using undo::write_undo_op;

// Fingerprints and ops are tagged by "kind", the record's name.
template <>
struct record<FileFingerprint> {
  // Matched against the stored "kind" on reading, so changing a record name makes entries already
  // saved under the old one read as Unknown.
  static constexpr std::string_view name = "File";
  static constexpr auto fields = std::tuple{
      field{"kind", tag, Need::Required},
      field{"inode", member<&FileFingerprint::inode>, Need::Required},
      field{"size", member<&FileFingerprint::size>, Need::Required},
      field{"mtime", member<&FileFingerprint::mtime>, Need::Required},
      field{"mtime_nsec", member<&FileFingerprint::mtime_nsec>, Need::Required},
  };
};

template <>
struct record<DirFingerprint> {
  static constexpr std::string_view name = "Dir";
  static constexpr auto fields = std::tuple{
      field{"kind", tag, Need::Required},
      field{"inode", member<&DirFingerprint::inode>, Need::Required},
  };
};

template <>
struct record<TreeFingerprint> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::tuple{
      field{"kind", tag, Need::Required},
      field{"inode", member<&TreeFingerprint::inode>, Need::Required},
      field{"digest", member<&TreeFingerprint::digest>, Need::Required},
  };
};

template <>
struct record<UnknownFingerprint> {
  static constexpr std::string_view name = "Unknown";
  static constexpr auto fields = std::tuple{field{"kind", tag, Need::Required}};
};

// Lets an op's field table hold a variant: the fingerprint is stored as a nested object with a
// "kind" of its own.
constexpr auto FINGERPRINT = via<read_fingerprint, write_fingerprint>;

// Renamed and Moved have one shape, and so have Created and Copied.
template <class Op>
constexpr auto FROM_TO_FIELDS = std::tuple{
    field{"kind", tag, Need::Required},
    field{"from", member<&Op::from>, Need::Required},
    field{"to", member<&Op::to>, Need::Required},
    field{"fingerprint", member<&Op::fingerprint>, Need::Required, FINGERPRINT},
};

template <class Op>
constexpr auto PATH_FIELDS = std::tuple{
    field{"kind", tag, Need::Required},
    field{"path", member<&Op::path>, Need::Required},
    field{"fingerprint", member<&Op::fingerprint>, Need::Required, FINGERPRINT},
};

template <>
struct record<RenamedOp> {
  // The fields are the same as Moved's, so this name alone tells the two apart. The difference
  // matters on undo, where only a move may cross volumes.
  static constexpr std::string_view name = "Renamed";
  static constexpr auto fields = FROM_TO_FIELDS<RenamedOp>;
};

template <>
struct record<MovedOp> {
  static constexpr std::string_view name = "Moved";
  static constexpr auto fields = FROM_TO_FIELDS<MovedOp>;
};

template <>
struct record<CreatedOp> {
  static constexpr std::string_view name = "Created";
  static constexpr auto fields = PATH_FIELDS<CreatedOp>;
};

template <>
struct record<CopiedOp> {
  static constexpr std::string_view name = "Copied";
  static constexpr auto fields = PATH_FIELDS<CopiedOp>;
};

template <>
struct record<TrashedOp> {
  static constexpr std::string_view name = "Trashed";
  static constexpr auto fields = std::tuple{
      field{"kind", tag, Need::Required},
      field{"original", member<&TrashedOp::original>, Need::Required},
      field{"trashed", member<&TrashedOp::trashed>, Need::Required},
      field{"fingerprint", member<&TrashedOp::fingerprint>, Need::Required, FINGERPRINT},
  };
};

template <>
struct record<UnknownOp> {
  // Holds nothing but the tag, so an op read from an unrecognised kind keeps none of its other
  // fields when the log is saved again.
  static constexpr std::string_view name = "Unknown";
  static constexpr auto fields = std::tuple{field{"kind", tag, Need::Required}};
};

template <>
struct record<UndoEntry> {
  static constexpr std::string_view name = "UndoEntry";
  static constexpr auto fields = std::tuple{
      field{"root", member<&UndoEntry::root>, Need::Required},
      field{"op", member<&UndoEntry::op>, Need::Required, via<read_undo_op, write_undo_op>},
  };
};

template <>
struct record<UndoLog> {
  static constexpr std::string_view name = "UndoLog";
  static constexpr auto fields = std::tuple{
      field{"entries", member<&UndoLog::entries>, Need::Required},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::undo {

namespace {

using json::Reader;
using json::Writer;
namespace fs = std::filesystem;

// First pass over a tagged object: finds "kind" (a repeated "kind" is an
// error), then rewinds so the second pass reads the fields of that kind.
std::optional<std::string> scan_kind(Reader& r, std::string_view expected) {
  // Taken before the object is opened, so that the rewind below lets the second pass read it from
  // its start.
  auto mark = r.mark();
  if (!r.begin_object(expected)) return std::nullopt;
  std::string key, kind;
  bool have = false;
  while (r.next_key(key)) {
    if (key != "kind") {
      // Skips nested values whole, so the "kind" inside an op's fingerprint is not mistaken for
      // the op's own.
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
  // Leaving the loop does not prove that the object ended normally, so the reader's state is
  // checked before a missing kind is reported.
  if (!r.ok()) return std::nullopt;
  if (!have) {
    r.fail("missing field `kind`");
    return std::nullopt;
  }
  r.rewind(mark);
  return kind;
}

// Reads the alternative of `V` whose record name the object's "kind" gives;
// a kind this version does not know reads as the last one, Unknown.
template <class V, std::size_t... I>
void read_tagged(Reader& r, V& out, std::string_view expected, std::index_sequence<I...>) {
  auto kind = scan_kind(r, expected);
  if (!kind) return;
  // The fold stops at the first matching name. For an op of kind "Moved", index 0 compares with
  // "Renamed" and fails, index 1 matches, and a MovedOp is emplaced and filled. The comma
  // expression gives true even if a field is bad, so the reader's error stands and no other
  // alternative is tried.
  bool known = ((*kind == json::record<std::variant_alternative_t<I, V>>::name &&
                 (json::read_record_into(r, out.template emplace<I>()), true)) ||
                ...);
  if (known) return;
  // The rewind left the whole object unread, so it has to be skipped before the reader can go on
  // to what follows.
  r.skip_value();
  // The last index is 3 for a fingerprint and 5 for an op, so Unknown must stay the last
  // alternative of both variants.
  out.template emplace<sizeof...(I) - 1>();
}

template <class V>
void read_tagged(Reader& r, V& out, std::string_view expected) {
  read_tagged(r, out, expected, std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
void write_tagged(Writer& w, const V& v) {
  // The variant's index is not stored; the alternative's record writes its own tag, so known
  // alternatives can be reordered without changing the file.
  std::visit([&](const auto& alt) { json::write_record(w, alt); }, v);
}

// Components without the empty ones a doubled or trailing "/" leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

}  // namespace

// Purely lexical: links, "." and ".." are not resolved, so "/a/./b" differs from "/a/b".
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// A busy root can push out another root's steps, since all share one limit. Reading a log does not
// trim it, so the loop may drop several entries at once.
void UndoLog::push(fs::path root, UndoOp op) {
  entries.push_back(UndoEntry{std::move(root), std::move(op)});
  while (entries.size() > CAPACITY) entries.pop_front();
}

auto UndoLog::newest_of(const fs::path& root) const -> std::optional<std::size_t> {
  // Testing before the decrement keeps the unsigned index from wrapping: three entries are visited
  // as 2, 1, 0, and an empty log is not entered.
  for (std::size_t i = entries.size(); i-- > 0;)
    if (same_path(entries[i].root, root)) return i;
  return std::nullopt;
}

auto UndoLog::pop(const fs::path& root) -> std::optional<UndoOp> {
  auto at = newest_of(root);
  if (!at) return std::nullopt;
  // The op is moved out first because the erase destroys its entry. Entries of other roots keep
  // their order.
  UndoOp op = std::move(entries[*at].op);
  entries.erase(entries.begin() + std::ptrdiff_t(*at));
  return op;
}

void write_fingerprint(Writer& w, const Fingerprint& f) { write_tagged(w, f.value); }

// Errors are left in the reader. If no kind could be found, the result is a default File
// fingerprint, so callers must check the reader before using it.
auto read_fingerprint(Reader& r) -> Fingerprint {
  Fingerprint f;
  read_tagged(r, f.value, "struct Fingerprint");
  return f;
}

void write_undo_op(Writer& w, const UndoOp& op) { write_tagged(w, op.value); }

// As with fingerprints, a failed read still returns a value, by default an empty Renamed op, and
// only the reader tells it from a real one.
auto read_undo_op(Reader& r) -> UndoOp {
  UndoOp op;
  read_tagged(r, op.value, "struct UndoOp");
  return op;
}

void write_undo_log(Writer& w, const UndoLog& log) {
  // The file holds text: an entry naming a path that is not UTF-8 stays in
  // the log of this run but is left out of the file, as the explorer's open
  // folders are, instead of failing the whole save.
  auto text = [](const fs::path& p) { return platform::utf8::valid(p.native()); };
  UndoLog saved;
  for (const UndoEntry& e : log.entries) {
    // The root and every path the op holds must pass, so one bad path leaves out the whole entry.
    // UnknownOp has no paths and depends on the root alone.
    const bool paths_are_text = text(e.root) && std::visit(
        [&](const auto& op) {
          using Op = std::decay_t<decltype(op)>;
          if constexpr (std::is_same_v<Op, RenamedOp> || std::is_same_v<Op, MovedOp>) return text(op.from) && text(op.to);
          else if constexpr (std::is_same_v<Op, CreatedOp> || std::is_same_v<Op, CopiedOp>) return text(op.path);
          else if constexpr (std::is_same_v<Op, TrashedOp>) return text(op.original) && text(op.trashed);
          else return true;
        },
        e.op.value);
    if (paths_are_text) saved.entries.push_back(e);
  }
  json::write_record(w, saved);
}
auto read_undo_log(Reader& r) -> UndoLog { return json::read_record<UndoLog>(r); }

}  // namespace tarnwick_core::undo
