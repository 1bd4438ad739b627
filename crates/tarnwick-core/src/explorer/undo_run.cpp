// The undo of one step: fingerprints, the check that the item is still
// what the step left, and the reverse move of each kind of entry.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_core/explorer/undo.hpp>

namespace tarnwick_core::undo {

namespace fs = std::filesystem;
using files::FilesError;

namespace {

UndoError error(UndoError::Kind kind, fs::path path = {}) { return UndoError{kind, std::move(path), {}}; }
UndoError files_error(FilesError e) { return UndoError{UndoError::Kind::Files, {}, std::move(e)}; }

// A folder's times and size are left out, so adding an item to it does not change this
// fingerprint; `tree_fingerprint` is the form that notices such changes.
Fingerprint of_stat(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return Fingerprint{DirFingerprint{static_cast<std::uint64_t>(st.st_ino)}};
  return Fingerprint{FileFingerprint{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                                     static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                     static_cast<std::int64_t>(st.st_mtim.tv_nsec)}};
}

// Writes eight bytes, highest first, whatever the machine's byte order, so digests stay
// comparable: 258 becomes six zero bytes, then 1 and 2.
void put_be(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

char type_letter(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISREG(mode)) return 'f';
  if (S_ISLNK(mode)) return 'l';
  return 'o';
}

// Compares whole components, so a name such as "a..b" is accepted.
bool has_dotdot(const fs::path& p) {
  for (const fs::path& part : p)
    if (part == "..") return true;
  return false;
}

// Restores a trashed item: rename back, or across volumes a verified copy
// and then the removal of the Trash copy. The ".trashinfo" goes with it.
std::expected<void, UndoError> restore(const files::Root& root, const TrashedOp& op) {
  const fs::path& trashed = op.trashed;
  // The path comes from the log, which can be read from a file, so its form is checked before the
  // file system is touched.
  if (!trashed.is_absolute() || has_dotdot(trashed) || !is_trash_files(trashed.parent_path()))
    return std::unexpected(error(UndoError::Kind::NotInTrash, trashed));
  const fs::path parent = trashed.parent_path(), name = trashed.filename();
  // A trailing slash gets this far: "/x/Trash/files/" has the parent "/x/Trash/files" but an empty
  // last name.
  if (parent.empty() || name.empty()) return std::unexpected(error(UndoError::Kind::NotInTrash, trashed));
  char resolved[PATH_MAX];
  // Only the parent is resolved. The item's own name stays as it is, so a trashed link is restored
  // as a link and not as its target.
  if (!::realpath(parent.c_str(), resolved)) return std::unexpected(missing_or(trashed, files::io_error(parent, errno)));
  const fs::path real_parent(resolved);
  // Checked again because a link in the parent path may have led to a folder that is not a Trash.
  if (!is_trash_files(real_parent)) return std::unexpected(error(UndoError::Kind::NotInTrash, trashed));
  const fs::path location = real_parent / name;
  struct stat st {};
  if (::lstat(location.c_str(), &st) != 0) return std::unexpected(missing_or(location, files::io_error(location, errno)));
  if (auto same = ensure_unchanged(location, op.fingerprint); !same) return same;
  auto target = root.validate(op.original, true);
  if (!target) return std::unexpected(files_error(target.error()));
  auto into = root.open_parent(*target);
  if (!into) return std::unexpected(files_error(into.error()));
  // The rename and the later removal both work from this descriptor, so they act in the same
  // folder even if its path changes meanwhile.
  platform::files::UniqueFd from(::open(real_parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from) return std::unexpected(missing_or(location, files::io_error(real_parent, errno)));
  const std::string item = name.string();
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST when something now occupies the original
  // path, with no gap between check and move.
  if (::renameat2(from.get(), item.c_str(), into->first.get(), into->second.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) return std::unexpected(files_error(files::io_error(*target, EEXIST)));
    // A file system without exclusive rename ends the undo here; falling back to a plain rename
    // could overwrite an item.
    if (err == EINVAL || err == EOPNOTSUPP) return std::unexpected(files_error(FilesError{FilesError::Kind::Unsupported}));
    if (err != EXDEV) return std::unexpected(files_error(files::io_error(*target, err)));
    // Reached only for EXDEV, a Trash on another volume. The copy is verified and published before
    // the Trash item is removed, so a failed copy leaves that item in place.
    if (auto copied = files::publish_copy(location, *target); !copied) return std::unexpected(files_error(copied.error()));
    if (auto removed = files::remove_tree_at(from.get(), item); !removed)
      return std::unexpected(files_error(files::io_error(location, removed.error())));
  }
  // For "Trash/files/a.txt" this is "Trash/info/a.txt.trashinfo". The result of the unlink is
  // ignored because the item is already back.
  const fs::path info = real_parent.parent_path() / "info" / (item + ".trashinfo");
  ::unlink(info.c_str());
  return {};
}

}  // namespace

std::string UndoError::text() const {
  using platform::lang::tr;
  const std::string p = path.string();
  switch (kind) {
    case Kind::Modified:
      // The format string is picked at run time, so the compiler cannot check it; a translation
      // with an extra placeholder would throw when the text is built.
      return fmt::format(fmt::runtime(tr("{} changed after the operation; nothing was undone",
                                         "{} cambió después de la operación; no se deshizo nada")),
                         p);
    case Kind::Gone:
      return fmt::format(fmt::runtime(tr("{} no longer exists; nothing was undone", "{} ya no existe; no se deshizo nada")), p);
    case Kind::NotInTrash:
      return fmt::format(fmt::runtime(tr("{} is not in the Trash; nothing was undone", "{} no está en la Papelera; no se deshizo nada")),
                         p);
    case Kind::OtherVersion:
      return std::string(tr("this undo entry comes from another version of tarnwick; nothing was undone",
                            "esta entrada de deshacer viene de otra versión de tarnwick; no se deshizo nada"));
    case Kind::Files:
      break;
  }
  return files.text();
}

files::Result<Fingerprint> fingerprint(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(files::io_error(path, errno));
  return of_stat(st);
}

// Walks depth first, adding a folder's record before those of its contents. Paths are stored
// relative to `base`, so renaming the top folder leaves the records the same. The first failure
// ends the walk and may leave `records` partly filled.
files::Result<void> collect_records(const fs::path& base, const fs::path& relative, std::vector<std::string>& records) {
  const fs::path folder = relative.empty() ? base : base / relative;
  auto names = files::sorted_names(folder);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const fs::path rel = relative.empty() ? fs::path(name) : relative / name;
    struct stat st {};
    if (::lstat((base / rel).c_str(), &st) != 0) return std::unexpected(files::io_error(base / rel, errno));
    std::string record = rel.generic_string();
    // A name cannot contain NUL, so the end of the path is unambiguous. The rest is one letter and
    // three 8-byte numbers: "sub/a.txt" gives 9 + 1 + 1 + 24 = 35 bytes.
    record.push_back('\0');
    record.push_back(type_letter(st.st_mode));
    put_be(record, static_cast<std::uint64_t>(st.st_size));
    put_be(record, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    put_be(record, static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    records.push_back(std::move(record));
    // The mode comes from lstat, so a link to a folder is recorded as 'l' and not entered, which
    // also rules out endless loops through links.
    if (S_ISDIR(st.st_mode))
      if (auto deeper = collect_records(base, rel, records); !deeper) return deeper;
  }
  return {};
}

files::Result<Fingerprint> tree_fingerprint(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(files::io_error(path, errno));
  if (!S_ISDIR(st.st_mode)) return of_stat(st);
  std::vector<std::string> records;
  if (auto collected = collect_records(path, {}, records); !collected) return std::unexpected(collected.error());
  // The digest depends on this byte order, which differs from the walk's: a, a/b, a.txt becomes a,
  // a.txt, a/b, since '.' sorts before '/'. Another order would make stored digests stop matching.
  std::sort(records.begin(), records.end());
  platform::sha256::Hasher hasher;
  for (const std::string& r : records) hasher.update(r);
  return Fingerprint{TreeFingerprint{static_cast<std::uint64_t>(st.st_ino), hasher.finish()}};
}

// Only "no such file" counts as Gone; a permission error, for example, keeps its own text through
// Files.
UndoError missing_or(const fs::path& path, const FilesError& e) {
  if (e.kind == FilesError::Kind::Io && e.error == std::errc::no_such_file_or_directory)
    return error(UndoError::Kind::Gone, path);
  return files_error(e);
}

std::expected<void, UndoError> ensure_unchanged(const fs::path& path, const Fingerprint& recorded) {
  // An unknown fingerprint can prove nothing, so the undo is refused without looking at the disk.
  if (std::holds_alternative<UnknownFingerprint>(recorded.value)) return std::unexpected(error(UndoError::Kind::Modified, path));
  // Recomputes the form that was recorded, because a Dir and a Tree of the same folder hold
  // different alternatives and never compare equal. For the same reason a file replaced by a
  // folder counts as Modified.
  auto now = std::holds_alternative<TreeFingerprint>(recorded.value) ? tree_fingerprint(path) : fingerprint(path);
  if (!now) return std::unexpected(missing_or(path, now.error()));
  if (*now != recorded) return std::unexpected(error(UndoError::Kind::Modified, path));
  return {};
}

bool is_trash_files(const fs::path& folder) {
  fs::path f = folder;
  // A trailing slash leaves an empty last name, so "/x/Trash/files/" is first cut to
  // "/x/Trash/files".
  if (f.filename().empty()) f = f.parent_path();
  if (f.filename() != "files") return false;
  const fs::path trash = f.parent_path();
  const std::string name = trash.filename().string();
  if (name == "Trash") return true;  // the home Trash, $XDG_DATA_HOME/Trash
  // The prefix is 7 characters long, so a bare ".Trash-" is rejected.
  if (name.starts_with(".Trash-") && name.size() > 7) return true;
  // Accepts "/mnt/.Trash/1000/files". The explicit test for an empty name is needed because
  // `all_of` is true for an empty range.
  return trash.parent_path().filename() == ".Trash" && !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

auto UndoLog::undo_last(const files::Root& root) -> std::expected<std::optional<UndoOp>, UndoError> {
  auto at = newest_of(root.path());
  if (!at) return std::optional<UndoOp>();
  // Copied, not moved, so that the log still holds the whole entry if a later step fails.
  const UndoOp op = entries[*at].op;
  // Here `to` is where the item is now and `from` is where it goes back. The fingerprint is
  // checked before the item is moved, and an item already at `from` is not replaced.
  auto back = [&](const fs::path& to, const fs::path& from, const Fingerprint& f, bool move) -> std::expected<void, UndoError> {
    auto now = root.validate(to, true);
    if (!now) return std::unexpected(files_error(now.error()));
    if (auto same = ensure_unchanged(*now, f); !same) return same;
    auto done = move ? root.move_item(*now, from) : root.rename(*now, from);
    if (!done) return std::unexpected(files_error(done.error()));
    return {};
  };
  // Undoing a creation or a copy sends the item to the Trash instead of deleting it, so its
  // content can still be recovered.
  auto discard = [&](const fs::path& path, const Fingerprint& f) -> std::expected<void, UndoError> {
    auto now = root.validate(path, true);
    if (!now) return std::unexpected(files_error(now.error()));
    if (auto same = ensure_unchanged(*now, f); !same) return same;
    if (auto trashed = root.trash(*now); !trashed) return std::unexpected(files_error(trashed.error()));
    return {};
  };
  std::expected<void, UndoError> done = std::visit(
      [&](const auto& o) -> std::expected<void, UndoError> {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, RenamedOp>) return back(o.to, o.from, o.fingerprint, false);
        else if constexpr (std::is_same_v<T, MovedOp>) return back(o.to, o.from, o.fingerprint, true);
        else if constexpr (std::is_same_v<T, CreatedOp> || std::is_same_v<T, CopiedOp>) return discard(o.path, o.fingerprint);
        else if constexpr (std::is_same_v<T, TrashedOp>) return restore(root, o);
        else return std::unexpected(error(UndoError::Kind::OtherVersion));
      },
      op.value);
  if (!done) return std::unexpected(done.error());
  // The position is still valid because nothing since the lookup has changed `entries`. Erasing
  // comes last, so a failed undo can be tried again.
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
  return std::optional<UndoOp>(op);
}

}  // namespace tarnwick_core::undo
