/*
 * Puts a downloaded release in place of the running programs and starts it. The zip is streamed to
 * the cache, read back into memory and verified there, and those same bytes are then checked and
 * unpacked. The swap runs in three passes: copy the old programs to the backup folder, stage the
 * new ones beside their targets, rename them into place. Nothing is written in the program folder
 * before staging, and no target changes before the first rename. Failures travel up as finished
 * texts in English or Spanish.
 */
#include <tarnwick_app/update/install.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/desktop/http.hpp>
#include <platform/desktop/single_instance.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/update/updater.hpp>
#include <tarnwick_core/archive/libarchive.hpp>
#include <tarnwick_core/lang/session_lang.hpp>

namespace tarnwick::updater {

namespace {

using platform::lang::spanish;
namespace libarchive = tarnwick_core::libarchive;

// The format is picked at run time, so fmt cannot check it while compiling. Both texts must take
// the same arguments in the same order, and one asking for more arguments than it is given throws
// when the message is built.
std::string tr2(const char* en, const char* es, const auto&... args) {
  return fmt::format(fmt::runtime(spanish() ? es : en), args...);
}

std::string sys(int err) { return std::strerror(err); }

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
// Links are followed, so a link to a regular file passes.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string not_a_folder_text(const std::string& missing) {
  return tr2("This copy is not a whole program folder ({} is missing beside tarnwick-window): it does not install "
             "itself. Download the new version from {}.",
             "Esta copia no es una carpeta de programa completa (falta {} junto a tarnwick-window): no se instala "
             "sola. Descarga la versión nueva desde {}.",
             missing, DOWNLOAD_SITE);
}

// An open descriptor closed on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Owns one libarchive reader, so the early returns of check_zip and unpack_zip free it too. Both
// test libarchive::lib() before making one, because the constructor already calls into the
// library.
struct Archive {
  struct archive* a = libarchive::ar().read_new();
  ~Archive() { libarchive::ar().read_free(a); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  Archive() = default;
};

std::string unzip_failed(const std::string& why) {
  return tr2("Could not unzip the update: {}", "No se pudo descomprimir la actualización: {}", why);
}

// Enables the zip format alone, so data in another archive format is refused. libarchive reads
// straight from `zip` without copying it, so those bytes must outlive `ar`.
std::expected<void, std::string> open_zip(Archive& ar, std::string_view zip) {
  libarchive::ar().read_support_format_zip(ar.a);
  if (libarchive::ar().read_open_memory(ar.a, zip.data(), zip.size()) != ARCHIVE_OK)
    return std::unexpected(unzip_failed(libarchive::ar().error_string(ar.a) ? libarchive::ar().error_string(ar.a) : "?"));
  return {};
}

// Writes all of `data` to `fd`; false with errno set.
bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes sets no errno, so EIO is put there; otherwise the caller would
      // report a stale error.
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Makes the names in a folder lasting: fsync on a file covers its contents, but not necessarily
// the entry that a create or a rename put in the folder.
bool sync_folder(const fs::path& folder) {
  Fd d(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d.fd >= 0 && sync_fd(d.fd);
}

// Copies the file `from` into the open `to_fd` (in the kernel when it can).
bool copy_into(const fs::path& from, int to_fd) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return false;
  for (;;) {
    // With null offsets the kernel uses both descriptors' own positions and moves them on. A
    // fallback after a partial copy therefore continues where the kernel stopped: with 1 GiB of
    // 1.5 GiB copied, the read loop below copies the last 0.5 GiB.
    ssize_t n = ::copy_file_range(in.fd, nullptr, to_fd, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These four errors mean that the kernel cannot do this kind of copy between these files,
    // across filesystems for example, so plain reads and writes take over. Others, such as ENOSPC,
    // end the copy with errno set.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  std::array<char, 1 << 16> buf;
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !write_all(to_fd, buf.data(), static_cast<size_t>(n))) return false;
  }
}

// A new file beside `target` under a name of its own, made with
// O_EXCL|O_NOFOLLOW and mode 0755, holding a copy of `from`, synced.
std::expected<fs::path, int> stage_beside(const fs::path& target, const fs::path& from) {
  const fs::path folder = target.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For the target tarnwick in process 4321 the first name is ".tarnwick.update-4321-0". If that
    // name exists the next try ends in "-1", up to "-99", and after that EEXIST is returned.
    fs::path temp = folder / fmt::format(".{}.update-{}-{}", target.filename().string(), ::getpid(), attempt);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(errno);
    Fd owned(fd);
    // fchmod sets the mode again because the umask may have taken bits from the one given to open.
    // The sync comes before the caller's rename, so the target's name does not come to stand for
    // contents still unwritten.
    if (::fchmod(fd, 0755) != 0 || !copy_into(from, fd) || !sync_fd(fd)) {
      int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(err);
    }
    return temp;
  }
  return std::unexpected(EEXIST);
}

bool permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::string no_write_text(const fs::path& folder) {
  return tr2("No write permission in {}. tarnwick does not ask for a password: move tarnwick to a folder you can "
             "write to, or download the new version from {}.",
             "No hay permiso de escritura en {}. tarnwick no pide contraseña: mueve tarnwick a una carpeta donde "
             "puedas escribir o descarga la versión nueva desde {}.",
             folder.string(), DOWNLOAD_SITE);
}

// Removes `path` with everything in it; success when nothing is left.
std::expected<void, std::string> empty_path(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return std::unexpected(tr2("Could not empty {}: {}", "No se pudo vaciar {}: {}", path.string(), ec.message()));
  return {};
}

std::expected<void, std::string> create_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(tr2("Could not create {}: {}", "No se pudo crear {}: {}", path.string(), ec.message()));
  return {};
}

// Writes the zip's three programs into `unpack` (a fresh folder), each
// under its last name component, made O_EXCL|O_NOFOLLOW.
std::expected<void, std::string> unpack_zip(std::string_view zip, const fs::path& unpack) {
  if (const auto& lib = libarchive::lib(); !lib) return std::unexpected(unzip_failed(lib.error()));
  Archive ar;
  if (auto opened = open_zip(ar, zip); !opened) return opened;
  archive_entry* entry = nullptr;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // A mere warning from libarchive stops the unpacking like an error. Files already written stay
    // in the unpack folder until the next install of the same version empties it.
    int r = libarchive::ar().read_next_header(ar.a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return std::unexpected(unzip_failed(libarchive::ar().error_string(ar.a)));
    std::string name = libarchive::ar().entry_pathname(entry) ? libarchive::ar().entry_pathname(entry) : "";
    if (libarchive::ar().entry_filetype(entry) != AE_IFREG) continue;  // the checked "tarnwick/" folder
    // "tarnwick/pemma" becomes "pemma" directly under `unpack`, so folders in an entry's name have
    // no effect on where it is written. check_zip has already gone through the same bytes, so the
    // names differ; O_EXCL would fail on a repeat.
    const fs::path to = unpack / fs::path(name).filename();
    const mode_t mode = name == ZIP_VERSION ? 0644 : 0755;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0)
      return std::unexpected(tr2("Could not create {}: {}", "No se pudo crear {}: {}", to.string(), sys(errno)));
    for (;;) {
      la_ssize_t n = libarchive::ar().read_data(ar.a, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return std::unexpected(unzip_failed(libarchive::ar().error_string(ar.a)));
      if (!write_all(out.fd, buf.data(), static_cast<size_t>(n)))
        return std::unexpected(unzip_failed(fmt::format("{}: {}", to.string(), sys(errno))));
    }
    if (::fchmod(out.fd, mode) != 0 || !sync_fd(out.fd))
      return std::unexpected(unzip_failed(fmt::format("{}: {}", to.string(), sys(errno))));
  }
}

// Reads no more than the size fstat reported: a file that grows meanwhile is cut there, and one
// that shrinks gives what was left. A file over `cap` fails with EFBIG before memory is taken,
// while exactly `cap` bytes pass.
std::expected<std::string, std::string> read_file(const fs::path& path, size_t cap) {
  auto read_failed = [&](int err) {
    return std::unexpected(tr2("Could not read {}: {}", "No se pudo leer {}: {}", path.string(), sys(err)));
  };
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.fd < 0) return read_failed(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return read_failed(errno);
  if (static_cast<size_t>(st.st_size) > cap) return read_failed(EFBIG);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(in.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed(errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

std::expected<Programs, std::string> bundle_at(const fs::path& exe, const char* pemma_env) {
  Programs p;
  p.folder = exe.parent_path();
  p.window = p.folder / "tarnwick-window";
  p.tarnwick = p.folder / "tarnwick";
  if (!regular_file(p.window)) return std::unexpected(not_a_folder_text("tarnwick-window"));
  if (!regular_file(p.tarnwick)) return std::unexpected(not_a_folder_text("tarnwick"));
  auto pemma = pemma::find_app(pemma_env, p.folder);
  if (!pemma) return std::unexpected(not_a_folder_text("pemma"));
  std::error_code ec;
  // The real path is kept because the swap renames over it: renaming over a link would replace the
  // link and leave the program behind it as it was. copy_into also refuses a link as its source.
  // If resolving fails, the found path is used.
  fs::path resolved = fs::canonical(*pemma, ec);
  p.pemma = ec ? *pemma : resolved;
  return p;
}

std::expected<Programs, std::string> current_bundle() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(tr2("Could not find where tarnwick is: {}", "No se pudo saber dónde está tarnwick: {}",
                               ec.message()));
  const auto pemma = platform::environment::get("TARNWICK_PEMMA_APP");
  return bundle_at(exe, pemma ? pemma->c_str() : nullptr);
}

// Pure computation, called by both install_files and install_downloaded so that they agree on
// where the zip lies. Version "1.4.0" gives update/tarnwick-1.4.0.zip and update/1.4.0; `previous`
// carries no version, so it holds one backup at a time.
InstallPaths install_paths(const fs::path& cache, const std::string& version) {
  InstallPaths p;
  p.update = cache / "update";
  p.archive = p.update / fmt::format("tarnwick-{}.zip", version);
  p.unpack = p.update / version;
  p.previous = cache / "previous" / "tarnwick";
  return p;
}

std::expected<void, std::string> check_zip(std::string_view zip, const std::string& version) {
  // A release zip is read with libarchive, loaded by the first install.
  if (const auto& lib = libarchive::lib(); !lib) return std::unexpected(unzip_failed(lib.error()));
  Archive ar;
  if (auto opened = open_zip(ar, zip); !opened) return opened;
  const std::set<std::string> wanted = {ZIP_VERSION, ZIP_TARNWICK, ZIP_WINDOW, ZIP_PEMMA};
  std::set<std::string> seen;
  bool folder_seen = false;
  std::optional<std::string> found_version;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = libarchive::ar().read_next_header(ar.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(unzip_failed(libarchive::ar().error_string(ar.a)));
    const char* raw = libarchive::ar().entry_pathname(entry);
    std::string name = raw ? raw : "";
    const auto type = libarchive::ar().entry_filetype(entry);
    // Accepted once. A second folder entry falls through to the test below, where its name is not
    // among the wanted ones.
    if (name == "tarnwick/" && type == AE_IFDIR && !folder_seen) {
      folder_seen = true;
      continue;
    }
    // A link is refused even under a wanted name, since it carries a target rather than a
    // program's contents.
    if (!wanted.contains(name) || type != AE_IFREG || libarchive::ar().entry_hardlink(entry) != nullptr ||
        libarchive::ar().entry_symlink(entry) != nullptr)
      return std::unexpected(tr2("The update zip holds an unexpected entry {}. Not installing.",
                                 "El zip de la actualización contiene una entrada inesperada {}. No se instala.",
                                 name));
    if (!seen.insert(name).second)
      return std::unexpected(tr2("The update zip holds {} twice. Not installing.",
                                 "El zip de la actualización contiene {} dos veces. No se instala.", name));
    if (name == ZIP_VERSION) {
      std::string text;
      std::array<char, 256> buf;
      for (;;) {
        la_ssize_t n = libarchive::ar().read_data(ar.a, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) return std::unexpected(unzip_failed(libarchive::ar().error_string(ar.a)));
        text.append(buf.data(), static_cast<size_t>(n));
        // Bounds the memory a long VERSION can take: reading ends once more than 256 bytes are
        // held, so at most 512.
        if (text.size() > 256) break;
      }
      found_version = std::move(text);
    }
  }
  for (const std::string& name : wanted) {
    if (!seen.contains(name))
      return std::unexpected(tr2("The update zip does not contain {}.", "El zip de la actualización no contiene {}.", name));
  }
  std::string v = *found_version;
  // One line feed is dropped, so "1.4.0\n" matches version 1.4.0 and "1.4.0\n\n" does not.
  if (v.ends_with('\n')) v.pop_back();
  if (v != version)
    return std::unexpected(tr2("the update zip is version {} but the manifest says {}. Not installing.",
                               "el zip de la actualización es la versión {} pero el manifiesto dice {}. No se instala.",
                               v, version));
  return {};
}

std::expected<void, std::string> install_files(const Manifest& manifest, const Programs& programs,
                                               const InstallConfig& config) {
  // 1-3. The cache's folders.
  if (config.cache.empty())
    return std::unexpected(std::string(
        platform::lang::tr("Could not determine the home directory (HOME).", "No se pudo determinar el directorio home (HOME).")));
  const InstallPaths paths = install_paths(config.cache, manifest.version);
  if (auto made = create_folder(paths.update); !made) return made;
  // 4. The download, into the cache only.
  platform::desktop::http::Request request;
  request.url = manifest.zip_url;
  request.user_agent = "tarnwick/" + config.version;
  request.ca_file = config.ca_file;
  request.timeout = config.download_limit;
  request.max_response = config.max_archive;
  request.follow_redirects = true;
  request.fail_on_http_error = true;
  // Into the cache file as it arrives (0600, never through a link).
  Fd out(::open(paths.archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.fd < 0)
    return std::unexpected(tr2("Could not create {}: {}", "No se pudo crear {}: {}", paths.archive.string(), sys(errno)));
  int write_error = 0;
  request.on_data = [&](long, std::string_view piece) {
    if (write_all(out.fd, piece.data(), piece.size())) return true;
    write_error = errno;
    return false;
  };
  auto got = platform::desktop::http::send(request);
  if (got && write_error == 0 && !sync_fd(out.fd)) write_error = errno;
  if (!got)
    return std::unexpected(tr2("Could not download {}: {}", "No se pudo descargar {}: {}", manifest.zip_url, got.error()));
  if (write_error != 0)
    return std::unexpected(tr2("Could not download {}: {}", "No se pudo descargar {}: {}", manifest.zip_url,
                               fmt::format("{}: {}", paths.archive.string(), sys(write_error))));
  return install_downloaded(manifest, programs, config);
}

std::expected<void, std::string> install_downloaded(const Manifest& manifest, const Programs& programs,
                                                    const InstallConfig& config) {
  const InstallPaths paths = install_paths(config.cache, manifest.version);
  // 5-6. Digest and signature before anything is unpacked.
  auto bytes = read_file(paths.archive, config.max_archive);
  if (!bytes) return std::unexpected(bytes.error());
  // An unusable key becomes a failed verification carrying the key's own error, so both cases
  // leave through the one test below.
  auto verified = config.key ? tarnwick_core::update::verify_update(*bytes, manifest, *config.key)
                             : std::expected<void, UpdateError>(std::unexpected(config.key.error()));
  if (!verified)
    return std::unexpected(tr2("the download did not pass verification: {}. Not installing.",
                               "la descarga no pasó la verificación: {}. No se instala.", verified.error().text()));
  // The zip's entries and its signed VERSION, still before writing.
  if (auto checked = check_zip(*bytes, manifest.version); !checked) return checked;
  // 7-8. The unpack folder, made afresh.
  if (auto emptied = empty_path(paths.unpack); !emptied) return emptied;
  if (auto made = create_folder(paths.unpack); !made) return made;
  if (auto unpacked = unpack_zip(*bytes, paths.unpack); !unpacked) return unpacked;
  // From here on the files in `unpack` are used, so the zip's memory, up to max_archive bytes, can
  // be given back.
  bytes->clear();
  bytes->shrink_to_fit();
  // The old programs go to previous/tarnwick first (emptied before).
  struct Swap {
    // `staged` is empty until the new program lies beside its target and is emptied again once
    // renamed, so a value in it marks a file that drop_staged must remove.
    fs::path target, fresh, backup, staged;
  };
  std::vector<Swap> swaps = {
      {programs.tarnwick, paths.unpack / "tarnwick", paths.previous / "tarnwick", {}},
      {programs.window, paths.unpack / "tarnwick-window", paths.previous / "tarnwick-window", {}},
      {programs.pemma, paths.unpack / "pemma", paths.previous / "pemma", {}},
  };
  // The backup of the last install is dropped only now, after verification and unpacking have
  // passed, so a bad download leaves it in place.
  if (auto emptied = empty_path(paths.previous); !emptied) return emptied;
  if (auto made = create_folder(paths.previous); !made) return made;
  for (const Swap& s : swaps) {
    Fd out(::open(s.backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (out.fd < 0 || !copy_into(s.target, out.fd) || !sync_fd(out.fd))
      return std::unexpected(tr2("Could not move {}: {}", "No se pudo mover {}: {}", s.target.string(), sys(errno)));
  }
  sync_folder(paths.previous);
  auto rename_over = [&](const fs::path& from, const fs::path& to) {
    if (config.rename) return config.rename(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  // Each new program beside its target, then the renames.
  auto drop_staged = [&] {
    for (Swap& s : swaps)
      if (!s.staged.empty()) ::unlink(s.staged.c_str());
  };
  // The three programs are staged before the first rename, so a full disk or a missing write
  // permission shows up while the targets are still the old ones.
  for (Swap& s : swaps) {
    auto staged = stage_beside(s.target, s.fresh);
    if (!staged) {
      drop_staged();
      const fs::path folder = s.target.has_parent_path() ? s.target.parent_path() : s.target;
      if (permission_error(staged.error())) return std::unexpected(no_write_text(folder));
      return std::unexpected(tr2("Could not move {}: {}", "No se pudo mover {}: {}", s.target.string(), sys(staged.error())));
    }
    s.staged = *staged;
  }
  // A rename replaces one target in a single step, but three renames are not one step, hence the
  // way back below. If the third fails, with i = 2, drop_staged removes its staged file and
  // targets 0 and 1 are replaced again from their backups.
  for (size_t i = 0; i < swaps.size(); ++i) {
    const int err = rename_over(swaps[i].staged, swaps[i].target);
    if (err == 0) {
      swaps[i].staged.clear();
      continue;
    }
    drop_staged();
    std::string put_new = tr2("Could not put the new version in {}: {}.", "No se pudo poner la versión nueva en {}: {}.",
                              swaps[i].target.string(), sys(err));
    // Put back the programs already replaced, from their copies.
    for (size_t j = 0; j < i; ++j) {
      // The old program returns the way the new one came, staged and then renamed, so its target
      // is at no moment half written. The backup itself stays where it is.
      auto back = stage_beside(swaps[j].target, swaps[j].backup);
      const int moved = back ? rename_over(*back, swaps[j].target) : back.error();
      if (moved != 0) {
        int why = moved;
        if (back) ::unlink(back->c_str());
        return std::unexpected(tr2("{} Could not restore the current version either ({}): it is in {}.",
                                   "{} Tampoco se pudo restaurar la versión actual ({}): está en {}.", put_new, sys(why),
                                   paths.previous.string()));
      }
    }
    return std::unexpected(tr2("{} The current version was restored.", "{} Se restauró la versión actual.", put_new));
  }
  // Makes the renames lasting. A failure here does not fail the install, since the new programs
  // are already in place.
  for (const Swap& s : swaps) sync_folder(s.target.parent_path());
  return {};
}

platform::process::Command relaunch_command(const Programs& programs) {
  platform::process::Command c;
  c.argv = {programs.tarnwick.string()};
  c.new_session = true;
  return c;
}

std::expected<void, std::string> install(const Manifest& manifest, const Programs& programs,
                                         const InstallConfig& config) {
  if (auto placed = install_files(manifest, programs, config); !placed) return placed;
  namespace si = platform::desktop::single_instance;
  // The lock is released before the start, because the new copy would otherwise find it held by
  // this process. An empty result means there is nothing to take back later.
  std::optional<fs::path> lock = si::release();
  auto started = platform::process::spawn_detached(relaunch_command(programs));
  if (started) return {};
  const std::string why = started.error().text();
  if (lock) {
    // The new copy did not start and this process goes on, so it tries to be the single instance
    // again. Another copy may have taken the lock in the meantime; that case and an acquire error
    // are logged and do not change the returned text.
    auto again = si::acquire(*lock, ::getpid());
    if (!again) {
      app_log::error("Could not take the instance lock again: " + again.error().message());
    } else if (auto* taken = std::get_if<si::Acquired>(&*again)) {
      si::hold(*lock, std::move(taken->file));
    } else {
      const auto& busy = std::get<si::Busy>(*again);
      app_log::error(fmt::format("Could not take the instance lock again: another tarnwick (pid {}) took the lock",
                                 busy.pid ? fmt::format("Some({})", *busy.pid) : "None"));
    }
  }
  // The error concerns the start alone: the new programs stay in place and are not rolled back.
  return std::unexpected(tr2("tarnwick {} was installed, but it could not be opened: {}. Open it manually.",
                             "tarnwick {} quedó instalada, pero no se pudo abrir: {}. Ábrela a mano.", manifest.version,
                             tarnwick_core::session_lang::quoted(why)));
}

}  // namespace tarnwick::updater
