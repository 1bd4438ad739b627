/*
 * Downloads a release's archive and its detached signature, then swaps the program inside over the
 * running one. installRelease does the network part in the cache folder and passes the bytes to
 * installArchive, which verifies, unpacks, writes the new file beside the program, keeps the old
 * one and renames last. That order means a failure at an earlier step leaves the program's name on
 * the old file. restorePrevious goes the other way, from the kept copy back to the program.
 * Failures come back as a text key with a detail.
 */
#include "UpdateInstall.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <tarnwick_core/update/update.hpp>

#include <platform/desktop/http.hpp>
#include <platform/paths.hpp>
#include <platform/text.hpp>

#include "MacUpdater.hpp"
#include "../WhatsApp/WhatsAppGOWAInstaller.hpp"

namespace pemma {

namespace fs = std::filesystem;
namespace http = platform::desktop::http;

namespace {

// The signature's answer is held in memory, so it is capped. An Ed25519 signature of 64 bytes is
// 88 characters in padded base64, well below this.
constexpr std::size_t SIGNATURE_MAX = 4096;

UpdateFailure failure(std::string key, std::string detail) { return {std::move(key), std::move(detail)}; }

// Valid only until the next call that sets errno, so take the text before any clean-up.
std::string errnoText() { return std::strerror(errno); }

/// The whole file, read in one piece of its size (an archive is large).
std::optional<std::string> readWhole(const fs::path& file) {
  // Opening at the end makes tellg give the size. An empty file gives an empty string; nullopt
  // means it could not be opened or read in full.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::string bytes(std::size_t(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

/// Writes `bytes` into a new file `path` (O_EXCL|O_NOFOLLOW, `mode`), synced.
bool writeNew(const fs::path& path, std::string_view bytes, mode_t mode) {
  // O_EXCL fails on a name that already exists, so the callers remove a leftover first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from done. An interrupted call is
  // repeated; any other error leaves done short, which makes the result false.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  // open's mode is cut by the umask (0755 under 077 becomes 0700), so fchmod sets it again. The
  // sync comes before the callers' rename, so that after a crash the final name does not stand for
  // data never written.
  const bool ok = done == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // close comes first in the expression so the descriptor is released even when ok is false.
  return ::close(fd) == 0 && ok;
}

/// Keeps the running program's file as `kept`: a second name for the same
/// file when both lie on one file system (nothing is read or written, and
/// the program's name never goes missing), else a synced copy.
bool keepOld(const fs::path& program, const fs::path& kept) {
  if (::link(program.c_str(), kept.c_str()) == 0) return true;
  // Another file system, one without hard links, or too many links: a copy can still work there.
  // Any other error, such as an existing name, is final.
  if (errno != EXDEV && errno != EPERM && errno != EMLINK) return false;
  const auto old = readWhole(program);
  return old && writeNew(kept, *old, 0755);
}

}  // namespace

UpdateInstallSetup UpdateInstallSetup::fromEnvironment() {
  UpdateInstallSetup s;
  std::error_code ec;
  // Linux adds " (deleted)" to this link once the file has been renamed over, so it must be read
  // before the swap. If it cannot be read the path stays empty, which canReplaceProgram refuses.
  s.program = fs::read_symlink("/proc/self/exe", ec);
  s.cache = platform::paths::cache_home() / "Pemma";
  s.publicKeyHex = std::string(tarnwick_core::update::DEFAULT_UPDATE_PUBLIC_KEY);
  // An empty variable counts as unset and the built-in key stays.
  if (const char* key = std::getenv("PEMMA_UPDATE_PUBLIC_KEY"); key != nullptr && *key != '\0') s.publicKeyHex = key;
  if (const char* api = std::getenv("PEMMA_UPDATE_API"); api != nullptr) s.extraHost = MacUpdate::hostOf(api);
  if (const char* ca = std::getenv("PEMMA_UPDATE_CA_FILE"); ca != nullptr) s.caFile = ca;
  return s;
}

// lstat looks at the name itself, so a symlink is refused: a rename would replace the link and not
// its target. The folder must be writable because the swap creates and renames a file in it.
bool canReplaceProgram(const fs::path& program) {
  if (program.empty()) return false;
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(program.parent_path().c_str(), W_OK) == 0 && ::access(program.c_str(), W_OK) == 0;
}

// The kept copy is read, not moved, so it remains in previous/. Writing beside the program first
// keeps the rename within one folder, and the program's name never points at a half-written file.
bool restorePrevious(const UpdateInstallSetup& setup) {
  const fs::path kept = setup.cache / "previous" / "pemma";
  auto bytes = readWhole(kept);
  if (!bytes) return false;
  const fs::path beside = setup.program.parent_path() / ".pemma-previous";
  std::error_code ec;
  fs::remove(beside, ec);
  if (!writeNew(beside, *bytes, 0755)) return false;
  return ::rename(beside.c_str(), setup.program.c_str()) == 0;
}

std::expected<void, UpdateFailure> installRelease(const MacUpdate::Release& release, const UpdateInstallSetup& setup,
                                                  const InstallReport& report, const std::atomic<bool>* cancel) {
  namespace update = tarnwick_core::update;
  // Checked before any request, so a malformed key fails without a download. installArchive parses
  // it again because it can be called on its own.
  const auto key = update::public_key_from_hex(setup.publicKeyHex);
  if (!key) return std::unexpected(failure("update.error.signature", "the signing key is not 64 hex characters"));
  const std::optional<std::string> extra = setup.extraHost.empty() ? std::nullopt : std::optional(setup.extraHost);
  const fs::path folder = setup.cache / "update";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Also narrows a folder that already existed with wider permissions.
  fs::permissions(folder, fs::perms::owner_all, ec);
  const fs::path zip = folder / fmt::format("pemma-{}.zip", release.version);
  // on_progress measures this file's size, and bytes from an earlier run could pass for progress.
  fs::remove(zip, ec);
  // The archive (into the cache, owner-only, capped), then its signature.
  const std::int64_t cap = release.size > 0 ? std::min(release.size, UPDATE_MAX_ARCHIVE) : UPDATE_MAX_ARCHIVE;
  http::Request get{.url = release.zipURL, .user_agent = "Pemma/" + MacUpdater::currentVersion(), .ca_file = setup.caFile};
  get.output_file = zip;
  // cap is the announced size, limited to UPDATE_MAX_ARCHIVE, or that limit alone when no size is
  // announced. The reported fraction is taken against the same number, so without an announced
  // size it stays low.
  get.max_file_size = std::uint64_t(cap);
  get.timeout = std::chrono::seconds(900);
  get.connect_timeout = std::chrono::seconds(30);
  // One flag stops the transfer: the program's end, the user's Cancel, or
  // no byte for the stall limit (checked at each progress call, which
  // comes about once a second while nothing flows).
  std::atomic<bool> stop{false};
  // Set in on_progress and read after the fetch returns, to tell the user's Cancel from a stall.
  bool stalled = false, userCancelled = false;
  std::uintmax_t had = 0;
  auto grew = std::chrono::steady_clock::now();
  get.cancel = &stop;
  get.on_progress = [&] {
    std::error_code sizeError;
    const auto have = fs::file_size(zip, sizeError);
    const auto now = std::chrono::steady_clock::now();
    // Only growth restarts the stall clock. With a limit of 60 s and the last new byte at 10 s,
    // the first call from 70 s on stops the transfer.
    if (!sizeError && have > had) {
      had = have;
      grew = now;
    }
    if (!sizeError && report.progress)
      report.progress(std::min(1.0, double(have) / double(std::max<std::int64_t>(1, cap))));
    if (report.cancelled != nullptr && report.cancelled->load()) userCancelled = true;
    if (now - grew >= setup.stallLimit) stalled = true;
    if ((cancel != nullptr && cancel->load()) || userCancelled || stalled) stop = true;
  };
  auto cleanUp = [&] { fs::remove(zip, ec); };
  const auto archive = waFetchFromGitHub(get, extra);
  if (!archive || archive->status != 200) {
    cleanUp();
    // Cancel is tested before the stall, so it wins when both are set. The program's end sets
    // neither flag and falls through to the general download failure.
    if (!archive && userCancelled) return std::unexpected(failure("update.error.cancelled", "the download was cancelled"));
    if (!archive && stalled)
      return std::unexpected(failure("update.error.stalled",
                                     fmt::format("no byte came for {} s; {} of {} bytes were in", setup.stallLimit.count(),
                                                 had, release.size > 0 ? fmt::format("{}", release.size) : "?")));
    return std::unexpected(failure("update.error.download", archive ? fmt::format("the archive answered {}", archive->status)
                                                                     : archive.error().text));
  }
  http::Request sigGet{.url = release.signatureURL, .user_agent = get.user_agent, .ca_file = setup.caFile};
  sigGet.max_response = SIGNATURE_MAX;
  sigGet.timeout = std::chrono::seconds(60);
  // From here only the program's end stops the request; the user's Cancel was read while the
  // archive came in.
  sigGet.cancel = cancel;
  const auto signature = waFetchFromGitHub(sigGet, extra);
  if (!signature || signature->status != 200) {
    cleanUp();
    return std::unexpected(failure("update.error.download", signature ? fmt::format("the signature answered {}", signature->status)
                                                                         : signature.error().text));
  }
  // The last progress call may have come before the last bytes, so the full fraction is reported
  // here.
  if (report.progress) report.progress(1.0);
  if (report.verifying) report.verifying();
  const auto bytes = readWhole(zip);
  // The bytes are in memory now, so no later failure can leave the archive in the cache.
  cleanUp();
  if (!bytes) return std::unexpected(failure("update.error.download", "the downloaded archive could not be read"));
  return installArchive(*bytes, signature->body, release.version, setup, report.installing);
}

std::expected<void, UpdateFailure> installArchive(std::string_view archive, std::string_view signatureText,
                                                  std::string_view version, const UpdateInstallSetup& setup,
                                                  const std::function<void()>& installing) {
  namespace update = tarnwick_core::update;
  const auto key = update::public_key_from_hex(setup.publicKeyHex);
  if (!key) return std::unexpected(failure("update.error.signature", "the signing key is not 64 hex characters"));
  std::error_code ec;
  // Nothing is unpacked before the signature checks out.
  std::string_view sig = signatureText;
  while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.remove_suffix(1);
  // The signature covers the archive's exact bytes. sig has lost its trailing line ends, but no
  // other whitespace is stripped here.
  if (auto verified = update::verify_signature(archive, sig, *key); !verified)
    return std::unexpected(failure("update.error.signature", "the signature does not verify"));
  auto program = unpackProgram(archive, version);
  if (!program) return std::unexpected(program.error());
  if (installing) installing();
  // The new file beside the old, the old one kept, then the swap.
  const fs::path beside = setup.program.parent_path() / fmt::format(".pemma-{}.new", version);
  // A leftover of the same version, such as ".pemma-1.2.0.new", would make writeNew fail on the
  // existing name.
  fs::remove(beside, ec);
  if (!writeNew(beside, *program, 0755))
    return std::unexpected(failure("update.error.download", "could not write " + beside.string() + ": " + errnoText()));
  const fs::path previous = setup.cache / "previous";
  fs::create_directories(previous, ec);
  fs::remove(previous / "pemma.tmp", ec);
  // The old program goes to a temporary name first, so an earlier kept copy stays in place until
  // the new one is complete.
  if (!keepOld(setup.program, previous / "pemma.tmp") ||
      ::rename((previous / "pemma.tmp").c_str(), (previous / "pemma").c_str()) != 0) {
    fs::remove(previous / "pemma.tmp", ec);
    fs::remove(beside, ec);
    return std::unexpected(failure("update.error.download", "could not keep the running copy"));
  }
  // The rename switches the name in one step. Writing into the file itself would fail while it
  // runs; this way the running process keeps its old file.
  if (::rename(beside.c_str(), setup.program.c_str()) != 0) {
    // Taken before the remove, which may change errno.
    const std::string why = errnoText();
    fs::remove(beside, ec);
    return std::unexpected(failure("update.error.download", "could not replace the program: " + why));
  }
  // The process still runs the old code; the new program takes over only when setup.program is
  // started.
  return {};
}

}  // namespace pemma
