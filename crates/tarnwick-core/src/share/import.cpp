/*
 * Opens a share package in two steps, with room for the user's choice of project between them.
 * inspect reads the archive twice, first to list the members and hold their declared sizes against
 * the manifest, then to unpack them into a private staging folder, where the files are checked
 * again. import_package takes that result, fetches the bundle into the project's repository under
 * a temporary ref, compares the commits with the manifest and creates the session. The staging
 * folder is shared through a pointer in Inspected and must still exist at that point, because the
 * bundle is read from it.
 */
#include <tarnwick_core/share/import.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/archive/libarchive.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/session/import.hpp>
#include <tarnwick_core/share/snapshot.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::share::importing {

namespace {

using platform::lang::tr;
using K = ImportErrorKind;
using libarchive::ar;

// `name` is a general text slot: depending on the kind it carries a member name, a path or, for
// Tar, the library's message.
ImportError named(K kind, std::string name) { return ImportError{.kind = kind, .name = std::move(name)}; }
ImportError io(const fs::path& p, std::error_code ec) { return ImportError{.kind = K::Io, .name = p.string(), .source = ec}; }
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
// `size` is what was found and `limit` what was allowed, which is either the fixed limit of that
// member or the size its own header declared.
ImportError too_large(std::string name, std::uint64_t size, std::uint64_t limit) {
  return ImportError{.kind = K::EntryTooLarge, .name = std::move(name), .size = size, .limit = limit};
}
// The message may quote bytes from the package, so it goes through the UTF-8 conversion before it
// can reach the interface. A null message gets a fixed text.
ImportError tar_error(archive* a) {
  const char* msg = ar().error_string(a);
  return named(K::Tar, std::string(platform::text::trim(platform::utf8::lossy(msg ? msg : "unreadable archive"))));
}

// Owns the read handle, so the early returns of both passes free it. The archive is read forward
// only, which is why each pass makes its own Reader.
struct Reader {
  archive* a = ar().read_new();
  ~Reader() { ar().read_free(a); }
};

// Enabling just gzip and tar makes libarchive refuse other formats it could otherwise open, such
// as zip.
std::expected<void, ImportError> open_archive(Reader& r, const fs::path& path) {
  ar().read_support_filter_gzip(r.a);
  ar().read_support_format_tar(r.a);
  if (ar().read_open_filename(r.a, path.c_str(), 1 << 16) != ARCHIVE_OK) return std::unexpected(tar_error(r.a));
  return {};
}

// The rules every header must pass, before extraction and again while
// extracting; `seen` collects the names in order.
std::expected<void, ImportError> check_header(archive_entry* entry, std::vector<std::string>& seen) {
  const char* raw = ar().entry_pathname(entry);
  if (!raw) return std::unexpected(named(K::UnexpectedListing, "(an entry without a name)"));
  const std::string name = raw;
  // The limit lookup is also the name check. It compares whole names, so "../context.md" or
  // "./context.md" is forbidden without any path parsing.
  const auto limit = member_limit(name);
  if (!limit) return std::unexpected(named(K::ForbiddenEntry, name));
  // A linear search is enough: names outside the three known ones have already been refused, so
  // the list stays at three or fewer.
  for (const std::string& s : seen)
    if (s == name) return std::unexpected(named(K::DuplicateEntry, name));
  // A hard link can be reported with the regular file type, so the link targets are tested as well
  // as the type.
  if (ar().entry_filetype(entry) != AE_IFREG || ar().entry_hardlink(entry) != nullptr ||
      ar().entry_symlink(entry) != nullptr)
    return std::unexpected(named(K::NotRegularEntry, name));
  // The later checks all rest on the declared size, so an entry that leaves it open is refused.
  if (!ar().entry_size_is_set(entry)) return std::unexpected(named(K::UnexpectedListing, name));
  const auto size = std::uint64_t(std::max<la_int64_t>(0, ar().entry_size(entry)));
  if (size > *limit) return std::unexpected(too_large(name, size, *limit));
  // Added only once all rules have passed; the callers rely on seen.back() being the entry just
  // checked.
  seen.push_back(name);
  return {};
}

/// What the listing pass found: the member names in order, the size each
/// header declares, and the manifest's text, read from the archive itself
/// (it is at most a mebibyte) so that it is checked before anything else is
/// written.
struct Listing {
  // names[i] and sizes[i] describe the same member. The order is that of the archive, and extract
  // insists on meeting it again.
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  std::optional<std::string> manifest_text;
};

std::expected<Listing, ImportError> list_members(const fs::path& path) {
  Reader r;
  if (auto ok = open_archive(r, path); !ok) return std::unexpected(ok.error());
  Listing out;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = ar().read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // A mere warning from libarchive also ends the pass, since anything other than ARCHIVE_OK
    // counts as failure.
    if (rc != ARCHIVE_OK) return std::unexpected(tar_error(r.a));
    if (auto ok = check_header(entry, out.names); !ok) return std::unexpected(ok.error());
    const auto size = std::uint64_t(std::max<la_int64_t>(0, ar().entry_size(entry)));
    out.sizes.push_back(size);
    if (out.names.back() != manifest::MANIFEST) {
      if (ar().read_data_skip(r.a) != ARCHIVE_OK) return std::unexpected(tar_error(r.a));
      continue;
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
      const la_ssize_t n = ar().read_data(r.a, buffer, sizeof buffer);
      if (n < 0) return std::unexpected(tar_error(r.a));
      if (n == 0) break;
      // The sum is tested before the append, so the text never outgrows the declared size. With
      // 100000 bytes declared, reads of 65536 and 34464 fit, and one further byte is refused as
      // 100001.
      if (text.size() + std::size_t(n) > size) return std::unexpected(too_large(out.names.back(), text.size() + std::size_t(n), size));
      text.append(buffer, std::size_t(n));
    }
    out.manifest_text = std::move(text);
  }
  return out;
}

/// Before extraction: the manifest read from the listing must parse, and
/// every other member's declared size must be the size the manifest gives
/// it, so a package that claims small members and holds huge ones is refused
/// before a byte of them is written.
std::expected<void, ImportError> check_declared(const Listing& listing) {
  // The listing pass leaves the text unset when the archive holds no manifest, which is different
  // from an empty one.
  if (!listing.manifest_text) return std::unexpected(named(K::MissingEntry, std::string(manifest::MANIFEST)));
  const std::string& text = *listing.manifest_text;
  if (!platform::utf8::valid(text))
    return std::unexpected(ImportError{.kind = K::Manifest,
                                       .manifest = manifest::ManifestError{.kind = manifest::ManifestErrorKind::Json,
                                                                           .name = "the text is not valid UTF-8"}});
  auto m = manifest::Manifest::parse(text);
  if (!m) return std::unexpected(ImportError{.kind = K::Manifest, .manifest = m.error()});
  // This direction asks that each member has an entry. An entry without a member is caught later,
  // in verify_staged.
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    const std::string& name = listing.names[i];
    if (name == manifest::MANIFEST) continue;
    const manifest::Entry* declared = nullptr;
    for (const manifest::Entry& e : m->entries)
      if (e.name == name) declared = &e;
    if (!declared)
      return std::unexpected(ImportError{
          .kind = K::Manifest, .manifest = manifest::ManifestError{.kind = manifest::ManifestErrorKind::MissingEntry, .name = name}});
    if (declared->size != listing.sizes[i])
      return std::unexpected(ImportError{.kind = K::Manifest,
                                         .manifest = manifest::ManifestError{.kind = manifest::ManifestErrorKind::SizeMismatch,
                                                                             .name = name,
                                                                             .expected = declared->size,
                                                                             .found = listing.sizes[i]}});
  }
  return {};
}

// Extracts the members listed before into `staging`: each header is checked
// again (name, order and declared size), no member is written past the size
// it declared, and the disk writer refuses to follow links or ".." and never
// replaces a file (the names are bare, the target is the staging folder).
std::expected<void, ImportError> extract(const fs::path& path, const fs::path& staging, const Listing& listed) {
  Reader r;
  if (auto ok = open_archive(r, path); !ok) return std::unexpected(ok.error());
  archive* disk = ar().write_disk_new();
  struct Closer {
    archive* a;
    ~Closer() { ar().write_free(a); }
  } closer{disk};
  ar().write_disk_set_options(disk, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                           ARCHIVE_EXTRACT_NO_OVERWRITE);
  std::vector<std::string> seen;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = ar().read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::unexpected(tar_error(r.a));
    if (auto ok = check_header(entry, seen); !ok) return std::unexpected(ok.error());
    const std::size_t at = seen.size() - 1;
    // The length test must come first, because it keeps the index in range: with two members
    // listed and a third one met, `at` is 2 and names[2] is never read.
    if (seen.size() > listed.names.size() || seen.back() != listed.names[at] ||
        std::uint64_t(std::max<la_int64_t>(0, ar().entry_size(entry))) != listed.sizes[at])
      return std::unexpected(named(K::UnexpectedListing, seen.back()));
    const std::uint64_t bound = listed.sizes[at];
    const fs::path target = staging / seen.back();
    // A new entry is built instead of passing on the archive's own, so the package's mode, owner
    // and times do not reach the disk; the file gets 0600.
    archive_entry* out = ar().entry_new();
    ar().entry_set_pathname(out, target.c_str());
    ar().entry_set_filetype(out, AE_IFREG);
    ar().entry_set_perm(out, 0600);
    ar().entry_set_size(out, ar().entry_size(entry));
    const int header = ar().write_header(disk, out);
    ar().entry_free(out);
    if (header != ARCHIVE_OK) return std::unexpected(named(K::Tar, ar().error_string(disk) ? ar().error_string(disk) : ""));
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = ar().read_data_block(r.a, &buffer, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return std::unexpected(tar_error(r.a));
      // Holes of a sparse member count as written: the bound is on the file.
      const std::uint64_t end = std::uint64_t(std::max<la_int64_t>(0, offset)) + size;
      // With 1000 bytes declared, a block of 24 bytes at offset 990 ends at 1014 and is refused
      // before it is written.
      if (end > bound) return std::unexpected(too_large(seen.back(), end, bound));
      if (ar().write_data_block(disk, buffer, size, offset) != ARCHIVE_OK)
        return std::unexpected(named(K::Tar, ar().error_string(disk) ? ar().error_string(disk) : ""));
    }
    // Finishing the entry can fail even though its blocks were accepted, so its result is checked
    // too.
    if (ar().write_finish_entry(disk) != ARCHIVE_OK)
      return std::unexpected(named(K::Tar, ar().error_string(disk) ? ar().error_string(disk) : ""));
  }
  // The loop catches members that are extra or altered; this catches an archive that ends early,
  // for example three members listed and two met.
  if (seen.size() != listed.names.size()) return std::unexpected(named(K::UnexpectedListing, "(the archive changed)"));
  return {};
}

// Judges the files as they now lie on disk, not the headers. The manifest parsed here, from the
// staged copy, is the one handed on to import_package.
std::expected<manifest::Manifest, ImportError> verify_staged(const fs::path& staging, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const fs::path file = staging / name;
    struct stat st {};
    // lstat does not follow a link, so a symbolic link under a member's name fails the type test
    // below.
    if (::lstat(file.c_str(), &st) != 0) return std::unexpected(io(file, last_error()));
    if (!S_ISREG(st.st_mode)) return std::unexpected(named(K::NotRegularEntry, name));
    // Dereferenced without a test: `names` must come from the listing, where each name was already
    // found to have a limit.
    const auto limit = *member_limit(name);
    if (std::uint64_t(st.st_size) > limit) return std::unexpected(too_large(name, std::uint64_t(st.st_size), limit));
  }
  const fs::path mpath = staging / manifest::MANIFEST;
  std::string text;
  {
    platform::files::UniqueFd fd(::open(mpath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(io(mpath, last_error()));
    if (auto r = platform::files::read_to_end(fd.get(), text); !r) return std::unexpected(io(mpath, r.error()));
  }
  if (!platform::utf8::valid(text)) return std::unexpected(io(mpath, std::make_error_code(std::errc::illegal_byte_sequence)));
  auto m = manifest::Manifest::parse(text);
  if (!m) return std::unexpected(ImportError{.kind = K::Manifest, .manifest = m.error()});
  // The other half of check_declared: an entry that names a member the archive lacks, such as a
  // bundle that was never packed, is refused here.
  for (const manifest::Entry& e : m->entries) {
    bool found = false;
    for (const std::string& n : names) found = found || n == e.name;
    if (!found) return std::unexpected(named(K::MissingEntry, e.name));
  }
  for (const std::string& n : names) {
    if (n == manifest::MANIFEST) continue;
    if (auto ok = m->verify_entry(n, staging / n); !ok) return std::unexpected(ImportError{.kind = K::Manifest, .manifest = ok.error()});
  }
  return *m;
}

}  // namespace

// An empty result means that the name may not occur in a package at all, so this function also
// defines the set of permitted members.
std::optional<std::uint64_t> member_limit(std::string_view name) {
  if (name == manifest::MANIFEST) return MANIFEST_LIMIT;
  if (name == manifest::CONTEXT) return CONTEXT_LIMIT;
  if (name == manifest::BUNDLE) return BUNDLE_LIMIT;
  return std::nullopt;
}

// The checks run from cheap to costly: file type and size, listing, manifest, free space, then
// extraction. A refusal before the folder is made leaves nothing on disk.
std::expected<Inspected, ImportError> inspect(const fs::path& path) {
  struct stat st {};
  // A symbolic link to a package is refused as NotAFile, because lstat reports the link itself.
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(io(path, last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(named(K::NotAFile, path.string()));
  if (std::uint64_t(st.st_size) > PACKAGE_LIMIT)
    return std::unexpected(ImportError{.kind = K::PackageTooLarge, .size = std::uint64_t(st.st_size), .limit = PACKAGE_LIMIT});
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec) return std::unexpected(io(path, ec));
  // The package is read with libarchive, loaded by the first import.
  if (const auto& lib = libarchive::lib(); !lib) return std::unexpected(named(K::Tar, lib.error()));
  auto listing = list_members(abs);
  if (!listing) return std::unexpected(listing.error());
  const std::vector<std::string>* names = &listing->names;
  // The bundle is not required, since a session can be shared without code.
  for (std::string_view need : {manifest::MANIFEST, manifest::CONTEXT}) {
    bool found = false;
    for (const std::string& n : *names) found = found || n == need;
    if (!found) return std::unexpected(named(K::MissingEntry, std::string(need)));
  }
  if (auto ok = check_declared(*listing); !ok) return std::unexpected(ok.error());
  auto temp = platform::paths::private_temp();
  if (!temp) return std::unexpected(io(path, std::make_error_code(std::errc::permission_denied)));
  // The members are written in full into the staging folder (often a RAM
  // disk) and kept while the import window is open: together they are held
  // to the package limit, and they must fit in the folder's free space,
  // which is checked before a byte is written.
  std::uint64_t total = 0;
  // The package limit is applied twice, above to the compressed file and here to the unpacked
  // total, because gzip can shrink a very large member to a small file.
  for (std::uint64_t size : listing->sizes) total += size;
  if (total > PACKAGE_LIMIT) return std::unexpected(ImportError{.kind = K::PackageTooLarge, .size = total, .limit = PACKAGE_LIMIT});
  // When statvfs fails the space check is skipped, and a full disk then shows up as a write error
  // in extract. Free space is counted in blocks: 1000 available blocks of 4096 bytes give 4096000
  // bytes.
  if (struct statvfs fsinfo {}; ::statvfs(temp->c_str(), &fsinfo) == 0) {
    const std::uint64_t free_bytes = std::uint64_t(fsinfo.f_bavail) * std::uint64_t(fsinfo.f_frsize);
    if (total > free_bytes)
      return std::unexpected(ImportError{.kind = K::NoSpace, .name = temp->string(), .size = total, .limit = free_bytes});
  }
  const fs::path staging_path = *temp / ("tarnwick-import-" + session::new_uuid());
  if (::mkdir(staging_path.c_str(), 0700) != 0) return std::unexpected(io(staging_path, last_error()));
  // From here on a failed return drops the last reference and the folder is removed. On success
  // the reference moves into the result.
  auto staging = std::make_shared<exporting::Staging>(staging_path);
  if (auto ok = extract(abs, staging_path, *listing); !ok) return std::unexpected(ok.error());
  auto m = verify_staged(staging_path, *names);
  if (!m) return std::unexpected(m.error());
  const fs::path cpath = staging_path / manifest::CONTEXT;
  std::string context;
  {
    platform::files::UniqueFd fd(::open(cpath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(io(cpath, last_error()));
    if (auto r = platform::files::read_to_end(fd.get(), context); !r) return std::unexpected(io(cpath, r.error()));
  }
  if (!platform::utf8::valid(context)) return std::unexpected(ImportError{.kind = K::ContextNotUtf8});
  return Inspected{.manifest = std::move(*m), .context = std::move(context), .staging = std::move(staging)};
}

// The trimmed addresses must be equal as text, so the https and ssh forms of one repository do not
// match. Several projects may match, and all their ids are returned in store order.
std::vector<std::string> matching_projects(const store::Store& store, const Inspected& package) {
  std::vector<std::string> out;
  if (!package.manifest.git || !package.manifest.git->remote_url) return out;
  const std::string_view want = agent_text::trim(*package.manifest.git->remote_url);
  if (want.empty()) return out;
  for (const model::Project& p : store.state.projects) {
    auto url = snapshot::remote_url(p.path);
    // Two cases are passed over: the remote could not be read, or the repository has none. Neither
    // stops the search through the other projects.
    if (!url || !*url) continue;
    if (agent_text::trim(**url) == want) out.push_back(p.id);
  }
  return out;
}

// Accepts names such as "feature/a" and refuses those that git rejects or would read as something
// else.
bool is_branch_name(std::string_view b) {
  if (b.empty() || b == "@" || b == "HEAD") return false;
  // A leading dash could be taken for a command option.
  if (b.front() == '-' || b.back() == '.') return false;
  // In git ".." separates the ends of a range and "@{" opens a reflog expression, so neither may
  // occur in a name.
  if (b.find("..") != std::string_view::npos || b.find("@{") != std::string_view::npos) return false;
  std::size_t i = 0;
  while (i < b.size()) {
    auto cp = platform::utf8::next(b, i);
    if (!cp) return false;
    if (*cp <= 0x1f || (*cp >= 0x7f && *cp <= 0x9f) || agent_text::is_space(*cp)) return false;
    // The test for values below 0x80 must come before the cast: U+013A cut down to one byte would
    // be 0x3A, the colon, and a valid letter would be refused.
    if (*cp < 0x80 && std::string_view("~^:?*[\\;").find(char(*cp)) != std::string_view::npos) return false;
  }
  // Each part between slashes is judged alone. "a//b" has an empty middle part and "a/" an empty
  // last one, and both are refused, as are "a/.b" and "a.lock/b".
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = b.find('/', start);
    const std::string_view part = b.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Branch name, project and ref form are checked before anything enters the repository; the fetch
// and its comparison follow, and the session is created last.
std::expected<session::Created, ImportError> import_package(store::Store& store, const session::SessionEnv& env,
                                                            const Inspected& package, const std::string& project_id) {
  const manifest::Manifest& m = package.manifest;
  std::optional<session::ImportedCode> code;
  if (m.git) {
    if (!is_branch_name(m.git->branch)) return std::unexpected(named(K::InvalidBranch, m.git->branch));
    code = session::ImportedCode{.branch = m.git->branch, .head = m.git->head_sha, .snapshot = m.git->snapshot_sha};
  }
  const model::Project* project = nullptr;
  for (const model::Project& p : store.state.projects)
    if (p.id == project_id) project = &p;
  using SK = session::SessionErrorKind;
  if (!project)
    return std::unexpected(ImportError{.kind = K::Session, .session = session::SessionError::with_text(SK::ProjectNotFound, project_id)});
  // Both are copies, so removing the ref after create_imported does not depend on `project`, a
  // pointer into the store which that call may change.
  std::string share_id;
  fs::path repo;
  if (m.git) {
    if (!project->default_branch)
      return std::unexpected(ImportError{.kind = K::Session, .session = session::SessionError::with_text(SK::NoGit, project->name)});
    // The prefix must be present before it is cut off below; what remains after it is the share id
    // that names the temporary ref.
    if (!m.git->bundle_ref.starts_with(manifest::SHARE_REF_PREFIX)) {
      manifest::ManifestError e{.kind = manifest::ManifestErrorKind::InvalidBundleRef, .value = m.git->bundle_ref};
      return std::unexpected(ImportError{.kind = K::Manifest, .manifest = e});
    }
    share_id = m.git->bundle_ref.substr(manifest::SHARE_REF_PREFIX.size());
    repo = project->path;
    const fs::path bundle = package.staging->path() / manifest::BUNDLE;
    // Nothing has been fetched yet, so this failure returns directly and has no ref to remove.
    if (auto ok = snapshot::bundle_verify(repo, bundle); !ok)
      return std::unexpected(ImportError{.kind = K::BundleVerify, .base_sha = m.git->base_sha, .git = ok.error()});
    // Used from the fetch onwards, when the temporary ref may exist. The result of the deletion is
    // dropped so that the caller sees the error that came first.
    auto fail = [&](ImportError e) -> std::unexpected<ImportError> {
      (void)snapshot::delete_import_ref(repo, share_id);
      return std::unexpected(std::move(e));
    };
    if (auto fetched = snapshot::bundle_fetch(repo, bundle, m.git->bundle_ref, share_id); !fetched)
      return fail(ImportError{.kind = K::Git, .git = fetched.error()});
    auto commit = snapshot::import_ref_sha(repo, share_id);
    if (!commit) return fail(ImportError{.kind = K::Git, .git = commit.error()});
    auto parents = snapshot::commit_parents(repo, *commit);
    if (!parents) return fail(ImportError{.kind = K::Git, .git = parents.error()});
    // Holds the manifest's claims against the commit that arrived: it must be the recorded
    // snapshot, with the recorded head as its one parent. A merge commit, with two parents, is
    // refused.
    if (*commit != m.git->snapshot_sha || parents->size() != 1 || parents->front() != m.git->head_sha)
      return fail(ImportError{.kind = K::BundleMismatch});
  }
  // The temporary ref must stay until this call returns: it keeps the fetched commits reachable
  // while the session is being made from them.
  auto created = session::create_imported(
      store, env,
      session::ImportParams{.project_id = project_id, .name = m.session_name, .context = package.context, .code = code, .agent = m.agent});
  if (m.git) {
    // The ref is removed whether or not the session was created. If only the removal fails, the
    // session already exists, so the failure becomes a warning, added on a new line after an
    // earlier one.
    auto removed = snapshot::delete_import_ref(repo, share_id);
    if (created && !removed) {
      const std::string line = fmt::format(
          fmt::runtime(tr("the temporary import ref was not removed: {}", "no se borró la ref temporal de la importación: {}")),
          removed.error().text());
      created->warning = created->warning ? *created->warning + "\n" + line : line;
    }
  }
  if (!created) return std::unexpected(ImportError{.kind = K::Session, .session = created.error()});
  return *created;
}

// Both languages need the same placeholders in the same order, because the format string is picked
// at run time and not checked by the compiler.
std::string ImportError::text() const {
  using quoted::debug;
  auto f = [](std::string_view en, std::string_view es) { return fmt::runtime(tr(en, es)); };
  switch (kind) {
    case K::NotAFile: return fmt::format(f("{} is not a regular file", "{} no es un archivo normal"), name);
    case K::PackageTooLarge:
      return fmt::format(f("the package has {} bytes; the limit is {}", "el paquete tiene {} bytes; el límite es {}"), size, limit);
    case K::Tar: return fmt::format(f("tar could not read the package: {}", "tar no pudo leer el paquete: {}"), name);
    case K::UnexpectedListing:
      return fmt::format(f("unexpected tar listing line: {}", "línea inesperada en el listado de tar: {}"), debug(name));
    case K::ForbiddenEntry:
      return fmt::format(f("the package holds a forbidden entry: {}", "el paquete contiene una entrada no permitida: {}"), debug(name));
    case K::DuplicateEntry:
      return fmt::format(f("the package holds the entry {} twice", "el paquete contiene dos veces la entrada {}"), debug(name));
    case K::NotRegularEntry:
      return fmt::format(f("the entry {} is not a regular file", "la entrada {} no es un archivo normal"), debug(name));
    case K::EntryTooLarge:
      return fmt::format(f("the entry {} has {} bytes; the limit is {}", "la entrada {} tiene {} bytes; el límite es {}"), debug(name),
                         size, limit);
    case K::MissingEntry:
      return fmt::format(f("the package does not hold the entry {}", "el paquete no contiene la entrada {}"), debug(name));
    case K::ContextNotUtf8: return std::string(tr("context.md is not valid UTF-8", "context.md no es UTF-8 válido"));
    case K::InvalidBranch:
      return fmt::format(f("the package branch name is not valid: {}", "el nombre de rama del paquete no es válido: {}"), debug(name));
    case K::BundleVerify:
      return fmt::format(f("this repository does not have the base commit {} of the package: {}",
                           "este repositorio no tiene el commit base {} del paquete: {}"),
                         base_sha, git.text());
    case K::BundleMismatch:
      return std::string(tr("the code in the package does not match its manifest: the commits differ",
                            "el código del paquete no coincide con su manifiesto: los commits son distintos"));
    case K::Manifest: return manifest.text();
    case K::Git: return git.text();
    case K::Session: return session.text();
    case K::Io: return fmt::format(f("I/O error in {}: {}", "error de E/S en {}: {}"), name, source.message());
    // Here `limit` holds the free bytes and `name` the folder, unlike the size errors above, where
    // `limit` is the allowed size.
    case K::NoSpace:
      return fmt::format(f("the package needs {} bytes in {}, which has {} free", "el paquete necesita {} bytes en {}, que tiene {} libres"),
                         size, name, limit);
  }
  return {};
}

}  // namespace tarnwick_core::share::importing
