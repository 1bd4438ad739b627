/*
 * Installs the GOWA program from a GitHub release on a worker thread, while step() lets other
 * threads follow the progress under a lock. install() claims the run and starts the worker. run()
 * then reads the release, settles the expected SHA-256, downloads the archive, compares its digest
 * and has unpack() put the executable in place. Only after that does a job on the main thread
 * store the new settings and call `installed`. Each failure goes through fail(), which logs it and
 * leaves a failed step.
 */
#include <Pemma/WhatsApp/WhatsAppGOWAInstaller.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAProcess.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <platform/paths.hpp>
#include <platform/sha256.hpp>
#include <platform/utf8.hpp>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sodium.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace pemma {

namespace http = platform::desktop::http;
namespace fs = std::filesystem;
namespace K = WhatsAppKeys;
using Kind = WhatsAppGOWAInstaller::Step::Kind;

namespace {

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Names are compared exactly, letter case included, and the first match wins.
std::optional<std::string> header(const http::Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

// Eight random bytes give 16 hex digits, so the downloads and work folders of different runs do
// not collide.
std::string randomName() {
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  std::string out = ".unpack-";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

// Follows redirects by hand so that each address is checked against the allowed hosts before it is
// asked. A redirect that leads elsewhere is returned as the answer, so callers must check for
// status 200 themselves.
std::expected<http::Response, http::Failure> waFetchFromGitHub(http::Request request,
                                                               const std::optional<std::string>& extraHost) {
  request.follow_redirects = false;
  request.allow_loopback_http = true;  // plain http reaches this machine only (a test's release server)
  for (int hop = 0;; ++hop) {
    const auto authority = webAddress(request.url);
    if (!authority || !WAGOWARelease::allowedHost(authority->host, extraHost))
      return std::unexpected(http::Failure{"the address is not one of GitHub's"});
    auto answer = http::transfer(request);
    // Hops 0 to 5 make six requests at most. A redirect on the sixth is handed back unfollowed.
    if (!answer || !isRedirect(answer->status) || hop == 5) return answer;
    const auto location = header(*answer, "location");
    // The location may be relative, so it is resolved against the address just asked.
    const auto next = location ? resolvedWebAddress(request.url, *location) : std::nullopt;
    const auto nextAuthority = next ? webAddress(*next) : std::nullopt;
    if (!nextAuthority || !WAGOWARelease::allowedHost(nextAuthority->host, extraHost)) return answer;
    request.url = *next;
  }
}

WhatsAppGOWAInstaller::WhatsAppGOWAInstaller(WhatsAppSettings& settings, Services services)
    : settings_(settings), services_(std::move(services)) {
  // Services left empty get the program's own; a caller that sets them keeps its own log, queue
  // and architecture.
  if (!services_.log) services_.log = [](std::string_view line) { appendAppLog("lk.log", line); };
  if (!services_.toMain) services_.toMain = [](std::function<void()> job) { MainQueue::main().post(std::move(job)); };
  if (services_.architecture.empty()) services_.architecture = std::string(WAGOWARelease::architecture());
}

WhatsAppGOWAInstaller::~WhatsAppGOWAInstaller() {
  // run() uses this object, so destruction waits for the worker, even through a long download.
  if (worker_) worker_->join();
}

namespace {
WhatsAppGOWAInstaller::Services programServices() {
  WhatsAppGOWAInstaller::Services s;
  s.latestURL = WAGOWARelease::LATEST_URL;
  if (const char* override = std::getenv("PEMMA_GOWA_RELEASE_URL"); override && *override) {
    s.latestURL = override;
    // The override's host must be added to the allowed ones, or waFetchFromGitHub would refuse the
    // address.
    if (const auto authority = webAddress(s.latestURL)) s.extraHost = authority->host;
  }
  s.folder = platform::paths::data_home() / "tarnwick" / "GOWA";
  s.installed = [] {
    // The running child is stopped before the controller restarts with the settings just stored.
    WhatsAppGOWAProcess::shared().stopNow();
    if (WhatsAppController* c = WhatsAppController::program()) c->settingsChanged();
  };
  return s;
}
}  // namespace

WhatsAppGOWAInstaller& WhatsAppGOWAInstaller::shared() {
  static WhatsAppGOWAInstaller installer(WhatsAppSettings::program(), programServices());
  return installer;
}

bool WhatsAppGOWAInstaller::isInstalled(const WhatsAppSettings& settings) {
  std::string path = settings.gowaPath();
  // Only the "~" is replaced: "~/bin/gowa" becomes the home folder followed by "/bin/gowa".
  if (path.starts_with("~")) path = platform::paths::home().string() + path.substr(1);
  std::error_code error;
  // With the error code, a missing or unreadable path gives false instead of throwing.
  return !path.empty() && fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

WhatsAppGOWAInstaller::Step WhatsAppGOWAInstaller::step() const {
  std::lock_guard hold(lock_);
  return step_;
}

void WhatsAppGOWAInstaller::set(Step step) {
  std::lock_guard hold(lock_);
  step_ = std::move(step);
}

// `message` is what the step shows the user, `logged` the detail for the log. It takes the lock
// through set(), so it must not be called with the lock held.
void WhatsAppGOWAInstaller::fail(const std::string& message, const std::string& logged) {
  services_.log("[WhatsApp] GOWA install failed: " + logged);
  set({Kind::failed, 0, message});
}

void WhatsAppGOWAInstaller::install() {
  {
    // The test and the change to checking share one lock, so two quick calls start one run. The
    // lock is released before the join and before fail(), which takes it again.
    std::lock_guard hold(lock_);
    if (step_.busy()) return;
    step_ = {Kind::checking, 0, {}};
  }
  // An earlier run has reached its end state, but its thread must still be joined before its
  // handle is replaced.
  if (worker_) worker_->join();
  auto worker = platform::worker::Worker::start("pemma-gowa-install", [this] { run(); });
  if (!worker) {
    // Without this the step would stay at checking with no thread to move it on.
    fail(waText("whatsapp.install.download-failed"), worker.error().text());
    return;
  }
  worker_.emplace(std::move(*worker));
}

void WhatsAppGOWAInstaller::run() {
  // `keyed` shows and logs the same specific text. `other` shows the general download failure and
  // keeps the real reason for the log.
  const auto keyed = [&](const char* key) { fail(waText(key), waText(key)); };
  const auto other = [&](const std::string& why) { fail(waText("whatsapp.install.download-failed"), why); };

  http::Request ask;
  ask.url = services_.latestURL;
  ask.headers = {{"Accept", "application/vnd.github+json"}};
  ask.user_agent = "Pemma";
  ask.timeout = std::chrono::seconds(60);
  const auto answer = waFetchFromGitHub(ask, services_.extraHost);
  if (!answer) return other(answer.error().text);
  // A status other than 200, a body that does not parse and a release with nothing for this
  // architecture all end as "no-build".
  const auto release = answer->status == 200 ? WAGOWARelease::parse(answer->body) : std::nullopt;
  const auto pick = release ? WAGOWARelease::pick(release->assets, services_.architecture) : std::nullopt;
  if (!pick) return keyed("whatsapp.install.no-build");

  std::optional<std::string> checksums;
  if (pick->checksums) {
    http::Request sums;
    sums.url = pick->checksums->url;
    sums.user_agent = "Pemma";
    sums.timeout = std::chrono::seconds(60);
    const auto got = waFetchFromGitHub(sums, services_.extraHost);
    if (!got) return other(got.error().text);
    // A body that is not valid UTF-8 is treated as if the release had no checksum file.
    if (platform::utf8::valid(got->body)) checksums = got->body;
  }
  const auto expected = WAGOWARelease::expectedSHA256(pick->archive, checksums);
  // Without an expected digest the run ends here, before the archive is downloaded.
  if (!expected) return keyed("whatsapp.install.no-checksum");

  // Whole megabytes for display, rounded down but at least 1: 25,900,000 bytes shows 25 and
  // 400,000 shows 1.
  const int megabytes = pick->archive.size < 1'000'000 ? 1 : int(pick->archive.size / 1'000'000);
  set({Kind::downloading, megabytes, {}});
  const auto temp = platform::paths::private_temp();
  if (!temp) return other(temp.error());
  const fs::path download = *temp / (randomName() + ".zip");
  http::Request get;
  get.url = pick->archive.url;
  get.user_agent = "Pemma";
  get.timeout = std::chrono::seconds(600);
  get.connect_timeout = std::chrono::seconds(30);
  // The archive goes straight to disk instead of into memory, capped at 1 GiB by the next line.
  get.output_file = download;
  get.max_file_size = 1ull << 30;
  const auto got = waFetchFromGitHub(get, services_.extraHost);
  std::error_code ignored;
  if (!got) {
    // A failed transfer may have left part of the file. The result is ignored because there may be
    // nothing to remove.
    fs::remove(download, ignored);
    return other(got.error().text);
  }
  // This also catches a redirect that waFetchFromGitHub returned unfollowed.
  if (got->status != 200) {
    fs::remove(download, ignored);
    return keyed("whatsapp.install.download-failed");
  }

  set({Kind::verifying, 0, {}});
  // The digest is taken from the file on disk, the same one unpack() reads next.
  const auto digest = fileDigest(download);
  if (!digest) {
    fs::remove(download, ignored);
    return other("the download could not be read");
  }
  if (*digest != *expected) {
    fs::remove(download, ignored);
    return keyed("whatsapp.install.bad-checksum");
  }

  set({Kind::installing, 0, {}});
  // From here the archive belongs to unpack(), which removes it on success and on failure, so the
  // error path below does not.
  const auto unpacked = unpack(download, WAGOWARelease::executableName(services_.architecture), binaryPath());
  if (!unpacked) {
    // A keyed error carries the key of a text for the user; any other carries a system message
    // meant for the log.
    if (unpacked.error().keyed) return keyed(unpacked.error().text.c_str());
    return other(unpacked.error().text);
  }

  const std::string version = release->version;
  // The settings are changed on the main thread, and all of them before `installed`, whose restart
  // reads them. The step becomes done last, so whoever sees it finds the settings already stored.
  services_.toMain([this, version] {
    Defaults& d = settings_.defaults();
    d.setString(K::GOWA_VERSION, version);
    d.setString(K::GATEWAY, "gowa");
    settings_.forgetURL();
    d.setString(K::GOWA_PATH, binaryPath().string());
    d.setBool(K::AUTO_START_GOWA, true);
    if (services_.installed) services_.installed();
    set({Kind::done, 0, version});
    services_.log(fmt::format("[WhatsApp] GOWA {} installed ({})", version, services_.architecture));
  });
}

// Reads 1 MiB at a time, so memory use does not grow with the file.
std::optional<std::string> WhatsAppGOWAInstaller::fileDigest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  platform::sha256::Hasher hasher;
  std::string chunk(1 << 20, '\0');
  while (in) {
    in.read(chunk.data(), std::streamsize(chunk.size()));
    // The last read usually comes up short and sets the stream's fail state, yet its bytes still
    // count. A file of 2.5 MiB is hashed as 1, 1 and 0.5 MiB, and then the loop ends.
    if (in.gcount() > 0) hasher.update(std::string_view(chunk.data(), std::size_t(in.gcount())));
  }
  return hasher.finish();
}

// Takes the one executable out of the zip into a fresh folder and renames it over `target`. Until
// that rename an existing target is left as it was, so a failed install keeps the earlier program.
std::expected<void, WhatsAppGOWAInstaller::UnpackError> WhatsAppGOWAInstaller::unpack(const fs::path& archivePath,
                                                                                      std::string_view executable,
                                                                                      const fs::path& target) {
  std::error_code error;
  const fs::path folder = target.parent_path();
  fs::create_directories(folder, error);
  if (error) {
    fs::remove(archivePath, error);
    return std::unexpected(UnpackError{error.message(), false});
  }
  ::chmod(folder.c_str(), 0700);
  // Beside the target, so the last step is one rename on one file system.
  const fs::path work = folder / randomName();
  // mkdir fails when the name already exists, so the work folder is new, empty and open to this
  // user only.
  if (::mkdir(work.c_str(), 0700) != 0) {
    // The message is made before the removal, which could change errno.
    const std::string why = std::error_code(errno, std::generic_category()).message();
    fs::remove(archivePath, error);
    return std::unexpected(UnpackError{why, false});
  }
  // Declared before the archive handles and so destroyed after them: both are closed before their
  // files are removed. After a success it clears the emptied work folder and the archive.
  struct Cleanup {
    fs::path work, archive;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(work, e);
      fs::remove(archive, e);
    }
  } cleanup{work, archivePath};

  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  archive* writer = archive_write_disk_new();
  // The entry's own path is screened below and replaced by ours (absolute,
  // inside the private folder), so the writer refuses ".." and any link on
  // the way instead.
  archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                             ARCHIVE_EXTRACT_NO_OVERWRITE);
  struct Close {
    archive *r, *w;
    ~Close() {
      archive_read_free(r);
      archive_write_free(w);
    }
  } close{reader, writer};
  if (archive_read_open_filename(reader, archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});

  const fs::path staged = work / "gowa";
  bool found = false;
  archive_entry* entry = nullptr;
  // Running out of entries without a match leaves `found` false, which is reported as "no-build"
  // below.
  for (int r; (r = archive_read_next_header(reader, &entry)) != ARCHIVE_EOF;) {
    // A warning still leaves a usable header, so only worse results end the unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});
    const std::string path = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // The part after the last slash, so "bin/tool" gives "tool"; a path without a slash is taken
    // whole.
    const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    // Only a regular file of that name, never a link, an absolute or a ".." path.
    const bool dotdot = path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos ||
                        path.ends_with("/..");
    // Skipped entries need no reading: the next header call passes over their data.
    if (name != executable || archive_entry_filetype(entry) != AE_IFREG || path.starts_with("/") || dotdot) continue;
    if (archive_entry_size(entry) < 0 || std::uint64_t(archive_entry_size(entry)) > MAX_EXECUTABLE)
      return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});
    archive_entry_set_pathname(entry, staged.c_str());
    archive_entry_set_perm(entry, 0700);
    if (archive_write_header(writer, entry) != ARCHIVE_OK)
      return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The header's size is only a claim (a zip entry may state none): the
    // bytes themselves are counted against the cap, written or not.
    std::uint64_t written = 0;
    for (int d; (d = archive_read_data_block(reader, &block, &size, &offset)) != ARCHIVE_EOF;) {
      if (d != ARCHIVE_OK || offset < 0) return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});
      written += size;
      // The offset is checked too, since a few bytes placed far out would make a huge file.
      // Subtracting avoids an overflowing sum, and `size` cannot exceed the cap once `written` has
      // passed. With a cap of 100, a block of 10 at offset 95 is refused, because 95 is more than
      // 90.
      if (written > MAX_EXECUTABLE || std::uint64_t(offset) > MAX_EXECUTABLE - size ||
          archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
        return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});
    }
    // Finishing the entry can still fail, so the file counts as found only after it succeeds.
    if (archive_write_finish_entry(writer) != ARCHIVE_OK) return std::unexpected(UnpackError{"whatsapp.install.unzip-failed"});
    found = true;
    break;
  }
  if (!found) return std::unexpected(UnpackError{"whatsapp.install.no-build"});
  // The rename swaps the file in one step, so `target` is either the old program or the complete
  // new one. A process already running the old file keeps it.
  if (::chmod(staged.c_str(), 0755) != 0 || ::rename(staged.c_str(), target.c_str()) != 0)
    return std::unexpected(UnpackError{std::error_code(errno, std::generic_category()).message(), false});
  return {};
}

}  // namespace pemma
