/*
 * Builds a session's package in stages that depend on one another: the members go into a private
 * staging folder, are then hashed, the hashes go into the manifest, and the finished folder is
 * packed. A member must therefore be complete before it is hashed, and the manifest must exist
 * before packing starts. Staging and Partial remove what they name when they go out of scope, so
 * an early return needs no cleanup of its own. Failures travel as ExportError values, whose kind
 * decides which fields are filled and how the text reads.
 */
#include <tarnwick_core/share/export.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/archive/libarchive.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/share/snapshot.hpp>

namespace tarnwick_core::share::exporting {

namespace {

using platform::lang::tr;
using K = ExportErrorKind;
using libarchive::ar;

ExportError io(const fs::path& path, std::error_code ec) {
  return ExportError{.kind = K::Io, .path = path.string(), .source = ec};
}
// Call this right after the failing system call, because a later call may overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

ExportError git_error(git::GitError e) { return ExportError{.kind = K::Git, .git = std::move(e)}; }

// A package is written with libarchive, loaded by the first export.
std::expected<void, ExportError> archive_loaded() {
  if (const auto& lib = libarchive::lib(); !lib) return std::unexpected(ExportError{.kind = K::Tar, .detail = lib.error()});
  return {};
}

// The number and message live in the archive handle, so this must run before the handle is freed.
// An error number of 0 is stored as no code, and a null message as empty text.
ExportError archive_error(archive* a) {
  const int no = ar().errno_of(a);
  const char* msg = ar().error_string(a);
  return ExportError{.kind = K::Tar, .code = no ? std::optional<int>(no) : std::nullopt, .detail = msg ? msg : ""};
}

// One member from `file` into the archive under its bare `name`, with the
// file's mode and modification time.
std::expected<void, ExportError> add_member(archive* a, const fs::path& file, const std::string& name) {
  platform::files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(io(file, last_error()));
  // Size, mode and time are taken from the open descriptor, so they describe the very file that is
  // read below, even if its name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io(file, last_error()));
  archive_entry* entry = ar().entry_new();
  ar().entry_set_pathname(entry, name.c_str());
  ar().entry_set_filetype(entry, AE_IFREG);
  // The mask drops the file type and the setuid, setgid and sticky bits: 0100600 is recorded as
  // 0600.
  ar().entry_set_perm(entry, st.st_mode & 0777);
  // The size goes out in the header, ahead of the data. If the file grows after fstat, the write
  // below comes up short and fails instead of producing a damaged member.
  ar().entry_set_size(entry, st.st_size);
  ar().entry_set_mtime(entry, st.st_mtim.tv_sec, 0);
  const int header = ar().write_header(a, entry);
  ar().entry_free(entry);
  if (header != ARCHIVE_OK) return std::unexpected(archive_error(a));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered a byte, so it is repeated and not
      // treated as an error.
      if (errno == EINTR) continue;
      return std::unexpected(io(file, last_error()));
    }
    if (n == 0) break;
    if (ar().write_data(a, buffer.data(), std::size_t(n)) != n) return std::unexpected(archive_error(a));
  }
  return {};
}

}  // namespace

// The error_code overload keeps a failed removal from throwing out of the destructor.
Staging::~Staging() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

Partial::~Partial() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove(path_, ignored);
}

std::string utc_now_rfc3339() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The name itself is examined, not what it points to: a symbolic link counts as taken, even a
// dangling one, and `overwrite` does not free it because its type is not regular. The same holds
// for a folder.
std::expected<void, ExportError> check_dest(const fs::path& dest, bool overwrite) {
  std::error_code ec;
  const auto status = fs::symlink_status(dest, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(io(dest, ec));
  }
  if (status.type() == fs::file_type::not_found) return {};
  if (overwrite && status.type() == fs::file_type::regular) return {};
  return std::unexpected(ExportError{.kind = K::Exists, .path = dest.string()});
}

// Validation and conversion come before the open, so a rejected manifest neither creates nor
// truncates `file`.
std::expected<void, ExportError> write_manifest(const manifest::Manifest& m, const fs::path& file) {
  if (auto ok = m.validate(); !ok) return std::unexpected(ExportError{.kind = K::Manifest, .manifest = ok.error()});
  auto text = m.to_json();
  if (!text) return std::unexpected(ExportError{.kind = K::Manifest, .manifest = text.error()});
  platform::files::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(io(file, last_error()));
  if (auto w = platform::files::write_all(fd.get(), *text); !w) return std::unexpected(io(file, w.error()));
  return {};
}

// One entry per name, in the same order; the first member that cannot be hashed ends the call, so
// a partial list never reaches the manifest.
std::expected<std::vector<manifest::Entry>, ExportError> entries_of(const fs::path& staging,
                                                                   const std::vector<std::string>& names) {
  std::vector<manifest::Entry> out;
  for (const std::string& name : names) {
    auto digest = manifest::hash_file(staging / name);
    if (!digest) return std::unexpected(io(staging / name, digest.error()));
    out.push_back({name, digest->first, digest->second});
  }
  return out;
}

// The order is fixed: write the members, close the archive, flush to disk, look at the destination
// again, rename. A return before the rename lets `partial` delete its file.
std::expected<void, ExportError> pack(const fs::path& staging, const std::vector<std::string>& names,
                                      const fs::path& dest, bool overwrite) {
  if (auto loaded = archive_loaded(); !loaded) return loaded;
  std::error_code ec;
  if (dest.empty()) return std::unexpected(io(dest, std::make_error_code(std::errc::invalid_argument)));
  const fs::path abs_dest = fs::absolute(dest, ec);
  if (ec) return std::unexpected(io(dest, ec));
  const fs::path abs_staging = fs::absolute(staging, ec);
  if (ec) return std::unexpected(io(staging, ec));
  // The partial file lies in the destination's own folder because a rename cannot cross file
  // systems. The new id keeps two exports to the same name apart.
  Partial partial(abs_dest.string() + ".partial-" + session::new_uuid());
  // O_EXCL guarantees that this call made the file, which is what entitles `partial` to delete it;
  // on failure it must let go of the name.
  platform::files::UniqueFd fd(
      ::open(partial.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    const auto e = last_error();
    partial.keep();  // nothing was made
    return std::unexpected(io(abs_dest, e));
  }
  archive* a = ar().write_new();
  // Declared after `partial` and `fd`, so it is destroyed first: freeing an unfinished archive may
  // still write to the descriptor, which has to be open then.
  struct Closer {
    archive* a;
    ~Closer() { ar().write_free(a); }
  } closer{a};
  if (ar().write_add_filter_gzip(a) != ARCHIVE_OK || ar().write_set_format_pax_restricted(a) != ARCHIVE_OK ||
      ar().write_open_fd(a, fd.get()) != ARCHIVE_OK)
    return std::unexpected(archive_error(a));
  // The manifest is added here, so `names` must not hold it or it would be packed twice.
  std::vector<std::string> members{std::string(manifest::MANIFEST)};
  members.insert(members.end(), names.begin(), names.end());
  for (const std::string& name : members)
    if (auto added = add_member(a, abs_staging / name, name); !added) return std::unexpected(added.error());
  // Closing writes the last compressed data and the end marks. It is done explicitly because an
  // error in the destructor would go unnoticed.
  if (ar().write_close(a) != ARCHIVE_OK) return std::unexpected(archive_error(a));
  // Without the flush, a crash shortly after the rename could leave the destination name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return std::unexpected(io(partial.path(), last_error()));
  fd.reset();
  // Packing can take a while, and a file may have appeared since export_package looked; the rename
  // would replace it without a word.
  if (auto free = check_dest(abs_dest, overwrite); !free) return free;
  fs::rename(partial.path(), abs_dest, ec);
  if (ec) return std::unexpected(io(abs_dest, ec));
  partial.keep();
  return {};
}

std::expected<manifest::Manifest, ExportError> export_package(const ExportRequest& request) {
  if (auto loaded = archive_loaded(); !loaded) return std::unexpected(loaded.error());
  if (auto free = check_dest(request.dest, request.overwrite); !free) return std::unexpected(free.error());
  const fs::path staging_path = request.dest.string() + ".staging-" + session::new_uuid();
  // The Staging object is made only after mkdir succeeds, since its destructor must not delete a
  // folder that this call did not create.
  if (::mkdir(staging_path.c_str(), 0700) != 0) return std::unexpected(io(staging_path, last_error()));
  Staging staging(staging_path);
  std::vector<std::string> names{std::string(manifest::CONTEXT)};
  {
    const fs::path context = staging_path / manifest::CONTEXT;
    const std::string text = handoff::render(request.agent, request.turns, request.turns.size());
    platform::files::UniqueFd fd(::open(context.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(io(context, last_error()));
    if (auto w = platform::files::write_all(fd.get(), text); !w) return std::unexpected(io(context, w.error()));
  }
  std::optional<manifest::GitInfo> git_info;
  if (request.git) {
    const fs::path repo = request.git->repo;
    names.emplace_back(manifest::BUNDLE);
    auto head = snapshot::head_sha(repo);
    if (!head) return std::unexpected(git_error(head.error()));
    auto base = snapshot::base_sha(repo, request.git->base);
    if (!base) return std::unexpected(git_error(base.error()));
    auto remote = snapshot::remote_url(repo);
    if (!remote) return std::unexpected(git_error(remote.error()));
    auto snap = snapshot::snapshot_commit(repo);
    if (!snap) return std::unexpected(git_error(snap.error()));
    // With HEAD at the base, only uncommitted changes are left to send. Trees are compared because
    // a commit id also depends on parents and dates: one edited file gives two different trees and
    // the export goes on, no edit gives equal trees and NoCode.
    if (*head == *base) {
      auto snap_tree = snapshot::tree_sha(repo, *snap);
      if (!snap_tree) return std::unexpected(git_error(snap_tree.error()));
      auto head_tree = snapshot::tree_sha(repo, *head);
      if (!head_tree) return std::unexpected(git_error(head_tree.error()));
      if (*snap_tree == *head_tree) return std::unexpected(ExportError{.kind = K::NoCode, .base = *base});
    }
    const std::string share_id = session::new_uuid();
    // The returned ref is recorded in the manifest; the importer fetches it and takes the share id
    // back out of it.
    auto ref = snapshot::bundle_create(repo, *base, *snap, share_id, staging_path / manifest::BUNDLE);
    if (!ref) return std::unexpected(git_error(ref.error()));
    git_info = manifest::GitInfo{.remote_url = *remote,
                                 .branch = request.git->branch,
                                 .base_sha = *base,
                                 .head_sha = *head,
                                 .snapshot_sha = *snap,
                                 .bundle_ref = *ref};
  }
  const std::string exported_at = utc_now_rfc3339();
  // Hashing must follow the last write to a member. The manifest is not among the names, as it
  // cannot hold its own digest.
  auto entries = entries_of(staging_path, names);
  if (!entries) return std::unexpected(entries.error());
  manifest::Manifest m{.format_version = 1,
                       .session_name = request.session_name,
                       .agent = request.agent,
                       .created_at = request.created_at,
                       .exported_at = exported_at,
                       .git = git_info,
                       .entries = *entries};
  if (auto w = write_manifest(m, staging_path / manifest::MANIFEST); !w) return std::unexpected(w.error());
  if (auto p = pack(staging_path, names, request.dest, request.overwrite); !p) return std::unexpected(p.error());
  return m;
}

// The format string is chosen by language at run time, so the compiler does not check it: both
// texts need the same placeholders in the same order.
std::string ExportError::text() const {
  auto f = [](std::string_view en, std::string_view es) { return fmt::runtime(tr(en, es)); };
  switch (kind) {
    case K::Exists:
      return fmt::format(f("path {} already exists: choose another name", "la ruta {} ya existe: elige otro nombre"), path);
    case K::NoCode:
      return fmt::format(f("no code to package: HEAD is the base commit {} and the tree has no changes",
                           "no hay código que empaquetar: HEAD es el commit base {} y el árbol no tiene cambios"),
                         base);
    case K::Git: return git.text();
    case K::Manifest: return manifest.text();
    case K::Tar:
      // An error number of 2 prints as "Some(2)", a missing one as "None".
      return fmt::format(f("tar failed (code {}): {}", "tar falló (código {}): {}"),
                         code ? fmt::format("Some({})", *code) : std::string("None"), detail);
    case K::Io: return fmt::format(f("I/O error in {}: {}", "error de E/S en {}: {}"), path, source.message());
  }
  return {};
}

}  // namespace tarnwick_core::share::exporting
