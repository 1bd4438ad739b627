/*
 * Runs share-link jobs, one at a time, on their own thread: uploading a session, downloading a
 * package, deleting a link and listing the recorded ones. An upload packs, encrypts, reserves a
 * share at the relay, sends the parts, completes it and then records the link; a download reverses
 * the packing steps up to a decrypted package. Files in between live in a Scratch folder that goes
 * away with its object unless kept. The job and LinkLoader share a cancel flag and a lock-guarded
 * progress value, and poll collects the results.
 */
#include <tarnwick_app/share/link_loader.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/desktop/http.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/utf8.hpp>
#include <platform/window/wake.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::link_loader {

namespace {

using platform::lang::tr;
namespace relay = tarnwick_core::share::relay;
namespace seal = tarnwick_core::share::seal;
namespace links = tarnwick_core::share::links;
namespace sharelink = tarnwick_core::share::link;
using K = LinkJobErrorKind;
using Step = Progress::Step;

LinkJobError cancelled() { return LinkJobError{.kind = K::Cancelled}; }
LinkJobError io_error(std::error_code ec) { return LinkJobError{.kind = K::Io, .text = ec.message()}; }
LinkJobError io_text(std::string text) { return LinkJobError{.kind = K::Io, .text = std::move(text)}; }
LinkJobError relay_error(relay::RelayError e) { return LinkJobError{.kind = K::Relay, .relay = std::move(e)}; }
// Must be called right after the failed system call, before anything else can change errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The context's folder wins; an empty path comes back when no private temp folder is available,
// and Scratch::create turns that into an error.
fs::path scratch_base(const Context& context) {
  if (!context.scratch_base.empty()) return context.scratch_base;
  auto temp = platform::paths::private_temp();
  return temp ? *temp : fs::path();
}

// One relay call and the reading of its answer.
template <class Parse>
auto call(Runner& runner, const std::expected<relay::Call, relay::RelayError>& built, const std::atomic<bool>& cancel,
          Parse parse) -> decltype(parse(relay::Answer{})) {
  // A call that could not be built never reaches the runner, so callers pass the builder's result
  // unchecked and test one value for building, sending and parsing.
  if (!built) return std::unexpected(built.error());
  auto answer = runner.run(*built, cancel);
  if (!answer) return std::unexpected(answer.error());
  return parse(*answer);
}

// Copies `length` bytes at `offset` of the sealed file into the part file.
std::expected<void, LinkJobError> copy_part(const fs::path& sealed, const fs::path& part, std::uint64_t offset,
                                            std::uint64_t length) {
  platform::files::UniqueFd in(::open(sealed.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(io_error(last_error()));
  // The same part file is reused for every part; truncating it keeps a short last part from
  // carrying bytes of the one before. O_NOFOLLOW refuses a symlink in its place.
  platform::files::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return std::unexpected(io_error(last_error()));
  std::vector<char> buffer(1 << 18);
  // Copies at most 262144 bytes a turn: a length of 600000 takes full reads of 262144, 262144 and
  // 75712. A short read only moves offset and length on by what came.
  while (length > 0) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(length, buffer.size()));
    const ssize_t n = ::pread(in.get(), buffer.data(), want, off_t(offset));
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing has advanced, so the same read
      // is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(io_error(last_error()));
    }
    // End of file with bytes still owed; without this exit the loop would never end, since length
    // would stop shrinking.
    if (n == 0) return std::unexpected(io_text("the sealed file is shorter than its size"));
    if (auto w = platform::files::write_all(out.get(), std::string_view(buffer.data(), std::size_t(n))); !w)
      return std::unexpected(io_error(w.error()));
    offset += std::uint64_t(n);
    length -= std::uint64_t(n);
  }
  return {};
}

// The parts, the completion and the record, once the relay has reserved the share.
std::expected<std::vector<LinkRow>, LinkJobError> upload_with(Runner& runner, const relay::Created& created,
                                                             const fs::path& sealed, std::uint64_t size,
                                                             const fs::path& part, const LinkRow& row,
                                                             const fs::path& links_path, const std::atomic<bool>& cancel,
                                                             const ProgressSink& report) {
  // The part size is the relay's choice, taken from its answer to the reservation.
  const auto ranges = relay::part_ranges(size, created.part_size);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // Checked before each part, so a cancel between parts does not copy or send another one.
    if (cancel.load()) return std::unexpected(cancelled());
    report(Progress{Step::Uploading, std::uint32_t(i + 1), std::uint32_t(ranges.size())});
    if (auto copied = copy_part(sealed, part, ranges[i].first, ranges[i].second); !copied)
      return std::unexpected(copied.error());
    // Parts are numbered from 1, in the call as in the progress: index 0 is part 1.
    auto sent = call(runner, relay::part_call(created.id, std::uint32_t(i + 1), created.owner_token, part), cancel,
                     relay::parse_done);
    if (!sent) return std::unexpected(relay_error(sent.error()));
  }
  if (cancel.load()) return std::unexpected(cancelled());
  report(Progress{Step::Finishing});
  auto done = call(runner, relay::complete_call(created.id, created.owner_token), cancel, relay::parse_done);
  if (!done) return std::unexpected(relay_error(done.error()));
  // The row is written only after the relay confirmed completion, so the links file does not list
  // a half-sent share. If writing fails, the caller withdraws the share.
  auto recorded = links::add(links_path, row, now_seconds());
  if (!recorded) return std::unexpected(LinkJobError{.kind = K::Links, .links = recorded.error()});
  return *recorded;
}

// Builds and sends the share. Until the relay has answered the reservation, a failure only has to
// clean up the scratch folder; after it, a failure must also delete the share at the relay.
Result upload(UploadJob job, const std::atomic<bool>& cancel, const ProgressSink& report, const Context& context) {
  const std::int64_t now = now_seconds();
  auto scratch = Scratch::create(scratch_base(context));
  if (!scratch) return std::unexpected(io_error(scratch.error()));
  report(Progress{Step::Packing});
  const fs::path package = scratch->path() / "package.tarnwick";
  const fs::path sealed = scratch->path() / "sealed.bin";
  // The export is redirected into the scratch folder, replacing whatever destination the request
  // carried. The folder is new, so overwriting is not needed.
  job.request.dest = package;
  job.request.overwrite = false;
  if (auto exported = tarnwick_core::share::exporting::export_package(job.request); !exported)
    return std::unexpected(LinkJobError{.kind = K::Export, .text = exported.error().text()});
  report(Progress{Step::Encrypting});
  auto key = sharelink::ShareKey::generate();
  if (!key) return std::unexpected(LinkJobError{.kind = K::Link, .link = key.error()});
  std::uint64_t size = 0;
  {
    // This block closes both files before the package is removed and the sealed file is read again
    // for the parts.
    platform::files::UniqueFd in(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return std::unexpected(io_error(last_error()));
    platform::files::UniqueFd out(::open(sealed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out) return std::unexpected(io_error(last_error()));
    auto sealed_bytes = seal::seal(in.get(), out.get(), *key);
    if (!sealed_bytes) return std::unexpected(LinkJobError{.kind = K::Seal, .seal = sealed_bytes.error()});
    size = *sealed_bytes;
  }
  std::error_code ec;
  // The unencrypted package is no longer needed once sealed, and the upload stops if it cannot be
  // removed.
  fs::remove(package, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Checked on the sealed size, which is what gets sent, and before the relay is asked to reserve
  // anything.
  if (size > relay::MAX_SEALED) return std::unexpected(relay_error({.kind = relay::RelayErrorKind::TooLarge}));
  if (cancel.load()) return std::unexpected(cancelled());
  auto created = call(*context.runner, std::expected<relay::Call, relay::RelayError>(relay::create_call(size)), cancel,
                      [&](const relay::Answer& a) { return relay::parse_created(a, size); });
  // A cancelled transfer comes back as a transport error, so the flag decides which error the user
  // sees.
  if (!created) return std::unexpected(cancel.load() ? cancelled() : relay_error(created.error()));
  // The owner token is kept in the row because remove_link needs it to delete the share later.
  const LinkRow row{.id = created->id, .name = job.name, .created_at = now, .expires_at = created->expires_at,
                    .owner_token = created->owner_token};
  auto recorded = upload_with(*context.runner, *created, sealed, size, scratch->path() / "part.bin", row, job.links, cancel, report);
  if (!recorded) {
    // The reservation is withdrawn whatever stopped the upload, cancel included.
    const std::atomic<bool> never{false};
    (void)call(*context.runner, relay::delete_call(created->id, created->owner_token), never, relay::parse_done);
    // The flag is read again after the withdrawal, so a cancel takes precedence over the error
    // that stopped the upload.
    return std::unexpected(cancel.load() ? cancelled() : recorded.error());
  }
  // The key goes back only inside the link; the recorded row has no field set for it.
  return Uploaded{.link = ShareLink{.id = created->id, .key = *key}, .links = std::move(*recorded),
                  .expires_at = created->expires_at};
}

// Fetches the metadata first, since its size is needed for the download call and for the check
// afterwards. Errors are returned as they come; download turns them into a cancellation where that
// applies.
Result download_steps(const DownloadJob& job, const std::atomic<bool>& cancel, const ProgressSink& report,
                      const Context& context) {
  // An id from a pasted link is checked before any call is built from it.
  if (!relay::is_valid_id(job.link.id)) return std::unexpected(relay_error({.kind = relay::RelayErrorKind::Malformed}));
  auto meta = call(*context.runner, relay::meta_call(job.link.id), cancel, relay::parse_meta);
  if (!meta) return std::unexpected(relay_error(meta.error()));
  auto scratch = Scratch::create(scratch_base(context));
  if (!scratch) return std::unexpected(io_error(scratch.error()));
  report(Progress{Step::Downloading});
  const fs::path sealed = scratch->path() / "sealed.bin";
  const fs::path package = scratch->path() / "shared.tarnwick";
  auto got = call(*context.runner, relay::download_call(job.link.id, sealed, meta->size), cancel, relay::parse_download);
  if (!got) return std::unexpected(relay_error(got.error()));
  struct stat st {};
  // lstat measures the entry itself rather than a symlink's target.
  if (::lstat(sealed.c_str(), &st) != 0) return std::unexpected(io_error(last_error()));
  // A file shorter or longer than announced is rejected before decryption: 999 bytes against a
  // size of 1000 is Malformed.
  if (std::uint64_t(st.st_size) != meta->size) return std::unexpected(relay_error({.kind = relay::RelayErrorKind::Malformed}));
  if (cancel.load()) return std::unexpected(cancelled());
  report(Progress{Step::Decrypting});
  if (auto opened = open_to(sealed, package, job.link.key); !opened) return std::unexpected(opened.error());
  std::error_code ec;
  // Only the decrypted package should remain in the folder that is handed on.
  fs::remove(sealed, ec);
  if (ec) return std::unexpected(io_error(ec));
  // From here the receiver of Downloaded owns the folder. Without keep, the scratch destructor
  // would delete the package on return.
  const fs::path folder = scratch->keep();
  return Downloaded{.package = package, .folder = folder};
}

// Wraps the steps so that any failure seen with the cancel flag set reads as Cancelled. A download
// that already succeeded is still returned, even if the cancel came at the very end.
Result download(const DownloadJob& job, const std::atomic<bool>& cancel, const ProgressSink& report, const Context& context) {
  if (cancel.load()) return std::unexpected(cancelled());
  auto result = download_steps(job, cancel, report, context);
  if (!result && cancel.load()) return std::unexpected(cancelled());
  return result;
}

// Deletes at the relay first and in the links file second. If the relay call fails, the row and
// its owner token stay, so the deletion can be tried again.
Result remove_link(const DeleteJob& job, const std::atomic<bool>& cancel, const Context& context) {
  const std::int64_t now = now_seconds();
  auto rows = links::read_all(job.links);
  if (!rows) return std::unexpected(LinkJobError{.kind = K::Links, .links = rows.error()});
  auto kept = links::live(std::move(*rows), now);
  // Points into kept, so kept must not be moved or changed while row is in use.
  const LinkRow* row = nullptr;
  for (const LinkRow& r : kept)
    if (r.id == job.id) {
      row = &r;
      break;
    }
  // An id that is not among the live rows counts as deleted, with no relay call.
  if (!row) return Deleted{std::move(kept)};
  auto built = relay::delete_call(job.id, row->owner_token);
  if (!built) return std::unexpected(relay_error(built.error()));
  auto answer = call(*context.runner, built, cancel, relay::parse_done);
  // NotFound means the relay no longer has the share, so the local row can go too; otherwise such
  // a row could not be removed here.
  if (answer || answer.error().kind == relay::RelayErrorKind::NotFound) {
    auto removed = links::remove(job.links, job.id, now);
    if (!removed) return std::unexpected(LinkJobError{.kind = K::Links, .links = removed.error()});
    return Deleted{std::move(*removed)};
  }
  return std::unexpected(cancel.load() ? cancelled() : relay_error(answer.error()));
}

Result list(const ListJob& job) {
  auto rows = links::read_all(job.links);
  if (!rows) return std::unexpected(LinkJobError{.kind = K::Links, .links = rows.error()});
  return Listed{links::live(std::move(*rows), now_seconds())};
}

}  // namespace

// Each kind reads only the member that its error was built with; Export and Io share the plain
// text.
std::string LinkJobError::to_string() const {
  switch (kind) {
    case K::Cancelled: return std::string(tr("The link job was cancelled.", "Se canceló el trabajo del enlace."));
    case K::Export: return text;
    case K::Seal: return seal.text();
    case K::Relay: return relay.text();
    case K::Links: return links.text();
    case K::Link: return link.text();
    case K::Io: return text;
  }
  return text;
}

// Relay errors have a separate wording for the user; the other kinds read the same in both
// functions.
std::string LinkJobError::user_text() const { return kind == K::Relay ? relay::message(relay) : to_string(); }

std::string progress_text(const Progress& p) {
  switch (p.step) {
    case Step::Packing: return std::string(tr("Packing the session", "Empaquetando la sesión"));
    case Step::Encrypting: return std::string(tr("Encrypting the package", "Cifrando el paquete"));
    case Step::Uploading:
      // Only this step uses part and parts; part 2 of 5 gives "Uploading part 2 of 5".
      return fmt::format(fmt::runtime(tr("Uploading part {} of {}", "Subiendo la parte {} de {}")), p.part, p.parts);
    case Step::Finishing: return std::string(tr("Finishing the link", "Terminando el enlace"));
    case Step::Downloading: return std::string(tr("Downloading the package", "Descargando el paquete"));
    case Step::Decrypting: return std::string(tr("Decrypting the package", "Descifrando el paquete"));
  }
  return {};
}

// Whole seconds since the Unix epoch; a clock set before 1970 gives 0, never a negative time.
std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : std::int64_t(secs);
}

// Translates a relay call into an HTTP transfer and back. An HTTP error status is not judged here:
// it goes into the Answer, and the parsers read it. Only a failed transfer or an unreadable body
// is an error.
std::expected<relay::Answer, relay::RelayError> CurlRunner::run(const relay::Call& call, const std::atomic<bool>& cancel) {
  namespace http = platform::desktop::http;
  http::Request req;
  req.method = call.method;
  req.url = call.url;
  req.headers = call.headers;
  // The owner credential goes in the header alone; headers are never logged.
  if (call.token) req.headers.emplace_back("Authorization", "Bearer " + *call.token);
  req.body = call.body;
  req.upload_file = call.upload;
  req.output_file = call.output;
  req.max_file_size = call.max_filesize;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(call.timeout);
  // A redirect is handed back as an answer, so the request and its owner token go only to the
  // address in the call.
  req.follow_redirects = false;
  // The transfer holds a pointer to the caller's flag, which must outlive it.
  req.cancel = &cancel;
  if (auto ca = platform::environment::non_empty("TARNWICK_SHARE_CA_FILE")) req.ca_file = *ca;
  auto done = http::transfer(req);
  using RK = relay::RelayErrorKind;
  if (!done) {
    // Cancellation has no relay error kind of its own; the job functions recognise it by the flag,
    // not by this text.
    if (done.error().cancelled) return std::unexpected(relay::RelayError{.kind = RK::Transport, .detail = "cancelled"});
    // Code 0 marks a transfer that failed without a curl code, so the error text is used instead
    // of a number.
    if (done.error().code == 0)
      return std::unexpected(relay::RelayError{.kind = RK::Transport, .detail = "curl did not start: " + done.error().text});
    return std::unexpected(relay::RelayError{.kind = RK::Transport, .detail = fmt::format("curl exit {}", done.error().code)});
  }
  if (!platform::utf8::valid(done->body)) return std::unexpected(relay::RelayError{.kind = RK::Malformed});
  return relay::Answer{.status = done->status, .body = std::move(done->body)};
}

// Makes a private folder that the returned object removes again. The base must already exist, as
// mkdir creates only the last level.
std::expected<Scratch, std::error_code> Scratch::create(const fs::path& base) {
  if (base.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  const fs::path path = base / ("tarnwick-link-" + tarnwick_core::session::new_uuid());
  // mkdir fails on an existing name, so a folder made by someone else is never taken over; 0700
  // limits it to this user.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_error());
  return Scratch(path);
}

Scratch::~Scratch() {
  // A kept folder belongs to someone else by now, and an empty path owns nothing.
  if (kept_ || path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// Decrypts one file into another. On failure the output may already exist in part, so callers must
// use it only after success; in a download the scratch folder then removes it.
std::expected<void, LinkJobError> open_to(const fs::path& sealed, const fs::path& output,
                                          const sharelink::ShareKey& key) {
  platform::files::UniqueFd in(::open(sealed.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(io_error(last_error()));
  platform::files::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return std::unexpected(io_error(last_error()));
  auto opened = seal::open(in.get(), out.get(), key);
  if (!opened) return std::unexpected(LinkJobError{.kind = K::Seal, .seal = opened.error()});
  return {};
}

// Deletes on a worker thread, so the caller, such as poll, does not wait for the disk.
void remove_later(fs::path folder) {
  auto started = platform::worker::Worker::start("share-link-discard", [folder = std::move(folder)] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  if (started) started->let_go();
}

// Picks the function by the job's type at compile time. The upload job is moved because its export
// request gets changed; the others are only read.
Result run(Job job, const std::atomic<bool>& cancel, const ProgressSink& report, const Context& context) {
  return std::visit(
      [&](auto& j) -> Result {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, UploadJob>) return upload(std::move(j), cancel, report, context);
        else if constexpr (std::is_same_v<J, DownloadJob>) return download(j, cancel, report, context);
        else if constexpr (std::is_same_v<J, DeleteJob>) return remove_link(j, cancel, context);
        else return list(j);
      },
      job);
}

std::optional<std::string> LinkLoader::request(Job job) {
  if (busy()) return std::string(tr("A link job is already running.", "Ya hay un trabajo de enlace en curso."));
  // The thread and the loader each hold this block, so the cancel flag and the progress outlive
  // whichever lets go first.
  auto shared = std::make_shared<Shared>();
  auto task = platform::window::task::Task<Result>::spawn_named(
      "share-link", [job = std::move(job), shared, context = context]() mutable {
        const ProgressSink sink = [shared](const Progress& p) {
          {
            std::lock_guard lock(shared->lock);
            shared->progress = p;
          }
          // Asks for a redraw after the lock is released, so the window can read the new progress
          // at once.
          platform::window::wake::request();
        };
        return run(std::move(job), shared->cancel, sink, context);
      });
  if (!task)
    return fmt::format(fmt::runtime(tr("Could not start the link thread: {}", "No se pudo iniciar el hilo del enlace: {}")),
                       task.error().text());
  // Added only after the thread started; a failed start leaves nothing pending.
  pending.add(std::move(*task), std::move(shared));
  return std::nullopt;
}

// Returns the finished results. A dropped result has no receiver, so a download in it would leave
// its kept folder behind; that folder is deleted here instead.
std::vector<Result> LinkLoader::poll() {
  return pending.take([](const std::string& text) { return std::unexpected(io_text(text)); },
                      [](Result&& dropped) {
                        if (!dropped) return;
                        if (auto* d = std::get_if<Downloaded>(&*dropped)) remove_later(d->folder);
                      });
}

// Gives the progress of the first current job, or nothing when none runs or it has not reported
// yet. The lock pairs with the one in the job's sink.
std::optional<Progress> LinkLoader::progress() const {
  std::optional<Progress> first;
  pending.each_current([&](const std::shared_ptr<Shared>& shared) {
    if (first) return;
    std::lock_guard lock(shared->lock);
    first = shared->progress;
  });
  return first;
}

bool LinkLoader::busy() const { return pending.busy(); }

// Only raises the flag and does not wait: the job ends at its next check or when its transfer
// notices, and its result still arrives through poll.
void LinkLoader::cancel() {
  pending.each_current([](const std::shared_ptr<Shared>& shared) { shared->cancel.exchange(true); });
}

// The order matters: cancel reaches only jobs of the current generation, so it must run before the
// number moves on. Afterwards their results are dropped.
void LinkLoader::abandon() {
  cancel();
  ++pending.generation;
}

}  // namespace tarnwick::link_loader
