/*
 * Reads text aloud through either a local speech program or an ElevenLabs download that a player
 * program then plays, and fetches the voice and model lists of both. Reader::speak checks the
 * request on the calling thread, then a worker thread runs read_aloud and reports through an event
 * channel that poll turns into a status. Child programs and transfers of one reading go through
 * one Slot, whose stopped flag ends whichever is under way. The thread shares the channel, the
 * slot and an alive flag with the Reader, so the Reader can drop its side at once without waiting.
 */
#include <tarnwick_app/voice/reader.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <platform/desktop/http.hpp>
#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::voice::reader {

namespace {

using platform::lang::tr;
namespace el = tarnwick_core::voice::elevenlabs;
using Kind = ReaderError::Kind;

// Numbers the speech files of this process. A stopped reading may still be winding down while the
// next one starts, so each needs its own name, or the old thread would delete the new thread's
// file.
std::atomic<std::uint64_t> NEXT_FILE{0};

ReaderError error(Kind kind, std::string message = {}) { return ReaderError{.kind = kind, .message = std::move(message)}; }

// Cuts after n code points, not bytes, so a multi-byte character is never split: with n = 2, "añb"
// gives "añ", which is three bytes.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    tarnwick_core::agent_text::next_code_point(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string could_not_use(const fs::path& path, std::string_view why) {
  // The format string depends on the language at run time, so fmt cannot check it when compiling.
  // Both translations must take the same arguments in the same order, here as in the other
  // messages.
  return fmt::format(fmt::runtime(tr("Could not use {}: {}", "No se pudo usar {}: {}")),
                     platform::utf8::lossy(path.native()), why);
}

// Reads a pipe to its end, keeping what came before a read error.
void drain(int fd, std::string& into) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Past 16 MiB the bytes are read but dropped, because a child whose pipe fills up would
      // block and never exit. The test comes before the append, so the text can end slightly over:
      // 16777215 bytes plus a full buffer of 8192 makes 16785407.
      if (into.size() < (16u << 20)) into.append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
}

// Gives nothing when the thread cannot start. The body has then not run, so the caller must close
// the descriptor that the body would have closed.
std::optional<platform::worker::Worker> pipe_thread(std::move_only_function<void()> body) {
  auto w = platform::worker::Worker::start("tarnwick-voice-pipe", std::move(body));
  if (!w) return std::nullopt;
  return std::move(*w);
}

// One running child with a thread for each pipe. Separate threads are needed because a child may
// fill its output pipe before it has read all its input, and a single thread would then wait on it
// forever. The reading threads write into members of this object, so it must stay at one address
// until they are joined.
class SystemProc : public Proc {
 public:
  SystemProc(pid_t pid, int in, int out, int err, std::string input) : pid_(pid) {
    if (in >= 0) {
      writer_ = pipe_thread([in, input = std::move(input)] {
        std::size_t put = 0;
        while (put < input.size()) {
          // A child that exits before reading everything makes this write fail instead of raising
          // SIGPIPE, which would by default end the whole program. The loop then gives up the rest
          // of the input, and the close that follows tells a child still reading that the input is
          // over.
          ssize_t n = platform::process::write_without_sigpipe(in, input.data() + put, input.size() - put);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          put += std::size_t(n);
        }
        ::close(in);
      });
      if (!writer_) ::close(in);
    }
    out_thread_ = pipe_thread([this, out] { drain(out, out_); });
    if (!out_thread_) ::close(out);
    err_thread_ = pipe_thread([this, err] { drain(err, err_); });
    if (!err_thread_) ::close(err);
  }
  // The order matters: kill, reap, then join. The pipe threads finish only when the pipes close,
  // so joining while the child still runs could hang.
  ~SystemProc() override {
    if (!reaped_) {
      platform::process::kill_group(pid_);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    join();
  }
  // Looks without blocking whether the child has ended. Nothing means ask again later; an error
  // means the wait itself failed; an Output carries the collected text, which is moved out, so a
  // finished result can be taken once.
  std::optional<std::expected<Output, std::string>> try_finish() override {
    siginfo_t info{};
    // WNOWAIT leaves the ended child unreaped, which keeps its process id from being given to
    // another process until the waitpid below. While the child still runs the call succeeds and
    // si_pid stays 0, so the comparison after it returns nothing.
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) return std::nullopt;
      return std::expected<Output, std::string>(std::unexpected(std::string(std::strerror(errno))));
    }
    if (info.si_pid != pid_) return std::nullopt;
    // Whatever the child left in its group goes with it, so the pipes close;
    // killed before the reap, while the group's id is still the child's.
    platform::process::kill_group(pid_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // The output strings may be moved only after the join, since until then the reading threads
    // can still append to them.
    join();
    // code holds the exit code when exited is true and the signal number otherwise, so a code of 9
    // with exited false means the child was killed by signal 9.
    Output o{.out = std::move(out_), .err = std::move(err_), .exited = WIFEXITED(status),
             .code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)};
    return std::expected<Output, std::string>(std::move(o));
  }
  // Only sends the signal; try_finish or the destructor does the reaping. After the reap the id
  // may belong to another process group, hence the check.
  void kill() override {
    if (!reaped_) platform::process::kill_group(pid_);
  }

 private:
  // Each worker is reset once joined, so the destructor can call this again after try_finish
  // without joining twice.
  void join() {
    for (auto* w : {&writer_, &out_thread_, &err_thread_})
      if (*w) {
        (*w)->join();
        w->reset();
      }
  }
  pid_t pid_;
  bool reaped_ = false;
  std::string out_, err_;
  std::optional<platform::worker::Worker> writer_, out_thread_, err_thread_;
};

// A file that cannot be opened counts as empty text, so an HTTP error can still be reported from
// its status alone.
std::expected<std::string, ReaderError> read_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::string();
  return platform::utf8::lossy(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace

// Which fields are filled depends on the kind: Request and Message prefer the nested request or
// API error over message, TooManyPages uses count, and MacVoiceMissing keeps the voice's name in
// message. The kinds that break out of the switch carry a finished sentence in message.
std::string ReaderError::text() const {
  switch (kind) {
    case Kind::NoKey:
      return std::string(tr("There is no ElevenLabs API key. Add one in Settings → Voice.",
                            "No hay clave de la API de ElevenLabs. Agrégala en Ajustes → Voz."));
    case Kind::Request: return request ? request->text() : message;
    case Kind::Message: return api ? api->short_text : message;
    case Kind::TooManyPages:
      return fmt::format(fmt::runtime(tr("ElevenLabs sent more than {} pages of voices.",
                                         "ElevenLabs envió más de {} páginas de voces.")),
                         count);
    case Kind::NoMacVoice:
      return std::string(tr("Pick a system voice in Settings → Voice.", "Elige una voz del sistema en Ajustes → Voz."));
    case Kind::MacVoiceMissing:
      return fmt::format(fmt::runtime(tr("The system voice «{}» is not installed. Pick another one in Settings → Voice.",
                                         "La voz del sistema «{}» no está instalada. Elige otra en Ajustes → Voz.")),
                         message);
    case Kind::Stopped: return std::string(tr("The reading was stopped.", "La lectura se detuvo."));
    case Kind::Key:
    case Kind::Process:
    case Kind::Transfer:
    case Kind::File: break;
  }
  return message;
}

std::expected<std::unique_ptr<Proc>, std::string> System::spawn(const std::string& program,
                                                                const std::vector<std::string>& args,
                                                                const std::string& input) {
  platform::process::Command c;
  c.argv.push_back(program);
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  // A stdin pipe is asked for only when there is input to send.
  auto child = platform::process::spawn_piped(c, !input.empty(), true, true);
  if (!child) return std::unexpected(child.error().text());
  return std::unique_ptr<Proc>(new SystemProc(child->pid, child->in, child->out, child->err, input));
}

// Runs one program to its end, blocking the calling thread, while another thread may call stop.
// Nothing here clears stopped, so a stopped slot refuses later runs and a new reading needs a new
// slot.
std::expected<Output, ReaderError> Slot::run(Spawner& spawner, const std::string& program,
                                             const std::vector<std::string>& args, const std::string& input) {
  if (stopped.load()) return std::unexpected(error(Kind::Stopped));
  auto started = spawner.spawn(program, args, input);
  if (!started)
    return std::unexpected(error(
        Kind::Process,
        fmt::format(fmt::runtime(tr("Could not run {}: {}", "No se pudo ejecutar {}: {}")), program, started.error())));
  {
    // A stop can arrive while the child is being spawned, when proc is still empty and stop finds
    // nothing to kill. Checking the flag again under the lock closes that gap: either stop sees
    // proc, or this code sees stopped.
    std::lock_guard guard(lock);
    proc = std::move(*started);
    if (stopped.load()) proc->kill();
  }
  for (;;) {
    std::unique_ptr<Proc> done;
    std::optional<std::expected<Output, std::string>> finished;
    {
      // The lock covers just the check, not the sleep, so stop can get in between two rounds. A
      // finished child is moved to done, which makes proc empty for a later stop and lets the
      // object be destroyed after the lock is released.
      std::lock_guard guard(lock);
      finished = proc->try_finish();
      if (finished) done = std::move(proc);
    }
    if (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (!*finished)
      return std::unexpected(error(Kind::Process, fmt::format(fmt::runtime(tr("Could not wait for {}: {}",
                                                                              "No se pudo esperar a {}: {}")),
                                                              program, finished->error())));
    // A child killed by stop ends with a signal, which would otherwise be reported as a failure.
    // The flag is tested before the output is handed back, so a stop wins even when the child
    // finished normally at the same moment.
    if (stopped.load()) return std::unexpected(error(Kind::Stopped));
    return std::move(**finished);
  }
}

void Slot::stop() {
  // The flag is set before the lock is taken; run relies on this order to notice a stop that came
  // before its child was stored.
  stopped.store(true);
  std::lock_guard guard(lock);
  if (proc) proc->kill();
}

ReaderError exit_error(const std::string& program, const Output& output, const std::string& secret) {
  std::string err(tarnwick_core::agent_text::trim(platform::utf8::lossy(output.err)));
  // The secret is removed before the cut. Cutting first could leave part of a key at the end of
  // the 300 characters, which would no longer match the whole key.
  err = first_chars(el::redact(err, secret), 300);
  if (output.exited)
    return error(Kind::Process, fmt::format(fmt::runtime(tr("{} ended with code {}: {}", "{} terminó con el código {}: {}")),
                                            program, output.code, err));
  return error(Kind::Process,
               fmt::format(fmt::runtime(tr("A signal stopped {}: {}", "Una señal detuvo {}: {}")), program, err));
}

std::expected<fs::path, ReaderError> default_temp_dir() {
  auto state = tarnwick_core::store::default_path();
  if (!state) return std::unexpected(error(Kind::File, state.error().text()));
  // The folder sits beside the store's file: a store at /a/b/state gives /a/b/voice-tmp.
  return state->parent_path() / "voice-tmp";
}

std::expected<void, ReaderError> private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Sets the mode to 0700 even when the folder already existed, since create_directories leaves an
  // existing folder's permissions alone.
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(error(Kind::File, could_not_use(dir, ec.message())));
  return {};
}

// A file that is already gone counts as removed. read_eleven depends on this when it fails before
// the file was created.
std::expected<void, ReaderError> remove(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(error(Kind::File, could_not_use(file, ec.message())));
  return {};
}

std::expected<void, std::string> clear_temp_dir(const fs::path& dir) {
  auto failed = [&](const fs::path& where, const std::error_code& ec) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not clear the voice files in {}: {}",
                                                       "No se pudieron borrar los archivos de voz en {}: {}")),
                                       platform::utf8::lossy(where.native()), ec.message()));
  };
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return {};
  // The trailing dash keeps process ids apart: for process 51 the prefix "read-51-" matches
  // read-51-0.mp3 but not read-512-0.mp3. Files with this prefix are kept, because a reading of
  // this run may be using them.
  const std::string own = fmt::format("read-{}-", ::getpid());
  fs::directory_iterator it(dir, ec);
  if (ec) return failed(dir, ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failed(dir, ec);
    // The entry itself is examined, not what a link points to, so symbolic links and subfolders
    // are left in place.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return failed(it->path(), ec);
    if (!fs::is_regular_file(st)) continue;
    if (platform::utf8::lossy(it->path().filename().native()).starts_with(own)) continue;
    fs::remove(it->path(), ec);
    if (ec) return failed(it->path(), ec);
  }
  // When increment fails the iterator becomes the end iterator and the loop stops as if the folder
  // were done, so the error has to be picked up here.
  if (ec) return failed(dir, ec);
  return {};
}

std::expected<std::vector<MacVoice>, ReaderError> mac_voices_with(Slot& slot, Spawner& spawner) {
  using namespace tarnwick_core::voice::mac_say;
  auto out = slot.run(spawner, PROGRAM, list_args(), "");
  if (!out) return std::unexpected(out.error());
  if (!out->exited || out->code != 0) return std::unexpected(exit_error(PROGRAM, *out));
  return parse_voices(platform::utf8::lossy(out->out), mbrola_installed);
}

std::expected<std::vector<MacVoice>, ReaderError> fetch_mac_voices() {
  // This slot is local and no other thread can reach it, so the listing cannot be stopped and the
  // caller waits for the program to end.
  Slot slot;
  System spawner;
  return mac_voices_with(slot, spawner);
}

// Shape: a stopped slot sends nothing; the answer goes to the request's file
// (created 0600 by the caller) or into memory; a cancelled transfer is a stop.
std::expected<std::pair<std::string, std::uint16_t>, ReaderError> curl(Slot& slot, const el::CurlRequest& request,
                                                                       const std::string& key) {
  if (slot.stopped.load()) return std::unexpected(error(Kind::Stopped));
  namespace http = platform::desktop::http;
  // The transfer watches the same flag that Slot::stop sets, so one call to stop covers both a
  // child and a download. The slot must outlive the transfer.
  http::Request hr{.method = request.method, .url = request.url, .headers = request.headers, .body = request.body,
                   .ca_file = el::ca_file(), .timeout = request.timeout, .max_response = 16u << 20,
                   .cancel = &slot.stopped};
  int fd = -1;
  bool write_failed = false;
  if (request.output) {
    // Without O_CREAT the file must already exist, so its mode is the one the caller gave it.
    // O_NOFOLLOW refuses a symbolic link in its place, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    fd = ::open(request.output->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(error(Kind::File, could_not_use(*request.output, std::strerror(errno))));
    hr.on_data = [&](long, std::string_view piece) {
      while (!piece.empty()) {
        // write may take only part of the piece, so the loop goes on with what is left.
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          write_failed = true;
          return false;
        }
        piece.remove_prefix(std::size_t(n));
      }
      return true;
    };
  }
  auto answer = http::transfer(hr);
  if (fd >= 0) ::close(fd);
  // The order of these checks picks the message. A stop comes first because it also makes the
  // transfer fail, and a failed write comes next because it ends the transfer from on_data and
  // would otherwise look like a network error.
  if (slot.stopped.load() || (!answer && answer.error().cancelled)) return std::unexpected(error(Kind::Stopped));
  if (write_failed) return std::unexpected(error(Kind::File, could_not_use(*request.output, std::strerror(ENOSPC))));
  if (!answer) return std::unexpected(error(Kind::Transfer, el::redact(answer.error().text, key)));
  return std::pair{std::move(answer->body), std::uint16_t(answer->status)};
}

// Takes the request as an expected value so that callers can pass a builder's result straight in;
// a request that could not be built is returned as an error and nothing is sent. A status other
// than 200 becomes an API error parsed from the body.
std::expected<std::string, ReaderError> get_body(Slot& slot, const std::expected<el::CurlRequest, RequestError>& request,
                                                 const std::string& key, el::ApiCall call) {
  if (!request) return std::unexpected(ReaderError{.kind = Kind::Request, .request = request.error()});
  auto got = curl(slot, *request, key);
  if (!got) return std::unexpected(got.error());
  if (got->second != 200)
    return std::unexpected(ReaderError{.kind = Kind::Message, .api = el::parse_error(got->second, got->first, key, call)});
  return std::move(got->first);
}

std::expected<std::vector<el::Model>, ReaderError> fetch_models(const std::string& key) {
  Slot slot;
  auto body = get_body(slot, el::get_request(key, el::endpoint() + "/v1/models"), key, el::ApiCall::Models);
  if (!body) return std::unexpected(body.error());
  auto models = el::parse_models(*body);
  if (!models) return std::unexpected(error(Kind::Transfer, models.error()));
  return *models;
}

std::expected<std::vector<el::Voice>, ReaderError> fetch_voices(const std::string& key) {
  Slot slot;
  std::vector<el::Voice> all;
  std::optional<std::string> token;
  for (std::uint32_t made = 0;;) {
    auto body = get_body(slot, el::voices_request(key, token), key, el::ApiCall::Voices);
    ++made;
    if (!body) return std::unexpected(body.error());
    auto page = el::parse_voices(*body);
    if (!page) return std::unexpected(error(Kind::Transfer, page.error()));
    for (auto& v : page->voices) all.push_back(std::move(v));
    // The last page is accepted before the limit is tested, so exactly 50 pages succeed. If page
    // 50 says there are more, the result is TooManyPages and no 51st request is made. The voices
    // collected so far are dropped on any error.
    if (!page->has_more) return all;
    if (!page->next_page_token)
      return std::unexpected(error(Kind::Transfer, std::string(tr("ElevenLabs said there are more voices but sent no page token.",
                                                                  "ElevenLabs dijo que hay más voces pero no envió el token de página."))));
    if (made >= 50) return std::unexpected(ReaderError{.kind = Kind::TooManyPages, .count = 50});
    token = page->next_page_token;
  }
}

namespace {

std::expected<void, ReaderError> read_system(const SpeakRequest& rq, Slot& slot, const Deps& deps,
                                             const std::function<void()>& started) {
  using namespace tarnwick_core::voice::mac_say;
  // The list is fetched anew for each reading, because a voice chosen earlier may have been
  // uninstalled since. Both runs share the slot, so a stop during the listing also prevents the
  // speaking.
  auto voices = mac_voices_with(slot, *deps.spawner);
  if (!voices) return std::unexpected(voices.error());
  const std::string name = rq.mac_voice.value_or("");
  if (std::none_of(voices->begin(), voices->end(), [&](const MacVoice& v) { return v.name == name; }))
    return std::unexpected(error(Kind::MacVoiceMissing, name));
  started();
  auto out = slot.run(*deps.spawner, PROGRAM, say_args(name), rq.text);
  if (!out) return std::unexpected(out.error());
  if (!out->exited || out->code != 0) return std::unexpected(exit_error(PROGRAM, *out));
  return {};
}

// Shape: key, folder, file name, request, the 0600 file, the download, then
// playback; the file goes on every way out once it was named.
std::expected<void, ReaderError> read_eleven(const SpeakRequest& rq, Slot& slot, const Deps& deps,
                                             const std::function<void()>& started) {
  // Without a key source the result is the same as having no key stored. A source that fails gives
  // Kind::Key instead, so the two cases stay distinguishable.
  auto key = deps.key ? deps.key() : std::expected<std::optional<std::string>, std::string>(std::nullopt);
  if (!key) return std::unexpected(error(Kind::Key, key.error()));
  if (!*key) return std::unexpected(error(Kind::NoKey));
  auto dir = deps.temp_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = private_dir(*dir); !made) return std::unexpected(made.error());
  const fs::path file = *dir / fmt::format("read-{}-{}.mp3", ::getpid(), NEXT_FILE.fetch_add(1));
  auto fail = [&](ReaderError e) -> std::expected<void, ReaderError> {
    (void)reader::remove(file);
    return std::unexpected(std::move(e));
  };
  auto request = el::tts_request(**key, rq.voice_id, rq.model_id, rq.limit, rq.text, file);
  if (!request) return fail(ReaderError{.kind = Kind::Request, .request = request.error()});
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The mode given to open applies only to a newly created file and is narrowed by the umask, so
  // fchmod sets 0600 in either case.
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    // The reason is copied before close, which may change errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return fail(error(Kind::File, could_not_use(file, why)));
  }
  ::close(fd);
  auto got = curl(slot, *request, **key);
  if (!got) return fail(got.error());
  if (got->second != 200) {
    // The response body went to the speech file, not to memory, so on an error status the file
    // holds the service's explanation. It must be read before fail removes it.
    auto body = read_file_text(file);
    return fail(ReaderError{.kind = Kind::Message,
                            .api = el::parse_error(got->second, body.value_or(""), **key, el::ApiCall::Speech)});
  }
  // Called once the download is complete, so the status stays at Starting while the audio is
  // fetched and turns to Speaking just before playback.
  started();
  auto played = slot.run(*deps.spawner, deps.player, {platform::utf8::lossy(file.native())}, "");
  std::optional<ReaderError> failure;
  if (!played) failure = played.error();
  else if (!played->exited || played->code != 0) failure = exit_error(deps.player, *played);
  // The file is removed whether or not playback worked. A playback failure is reported ahead of a
  // failed removal, as it says more about why nothing was heard.
  auto removed = reader::remove(file);
  if (failure) return std::unexpected(*failure);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace

// Blocks until the speech has ended, so it belongs on a worker thread. started is called at most
// once, and not at all when something fails before the speech.
std::expected<void, ReaderError> read_aloud(const SpeakRequest& rq, Slot& slot, const Deps& deps,
                                            const std::function<void()>& started) {
  return rq.engine == Engine::System ? read_system(rq, slot, deps, started) : read_eleven(rq, slot, deps, started);
}

std::expected<void, ReaderError> Reader::speak(SpeakRequest rq) {
  // The earlier reading ends even when the new request is then refused, which leaves the status at
  // Idle.
  stop();
  // Errors that need no key, network or child program are returned directly, before a thread
  // exists. For ElevenLabs the request is built only to see whether it can be, and the result is
  // discarded; read_eleven builds the one it sends.
  if (rq.engine == Engine::System) {
    if (!rq.mac_voice || tarnwick_core::agent_text::trim(*rq.mac_voice).empty())
      return std::unexpected(error(Kind::NoMacVoice));
    if (tarnwick_core::agent_text::trim(rq.text).empty())
      return std::unexpected(ReaderError{.kind = Kind::Request, .request = RequestError{el::request_error::NoText{}}});
  } else if (auto check = el::tts_request("placeholder", rq.voice_id, rq.model_id, rq.limit, rq.text, "/dev/null");
             !check) {
    return std::unexpected(ReaderError{.kind = Kind::Request, .request = check.error()});
  }
  // Every reading gets a new channel, slot and flag, so a stop or an event of an earlier one
  // cannot touch it.
  Running run{std::make_shared<platform::channel::Channel<Event>>(), std::make_shared<Slot>(),
              std::make_shared<std::atomic<bool>>(true)};
  // The body captures copies and shared pointers, not the Reader, which may move on to another
  // reading while this thread is still finishing.
  auto body = [rq = std::move(rq), deps = deps_, events = run.events, slot = run.slot, alive = run.alive] {
    auto started = [&] {
      events->send(event::Started{});
      platform::window::wake::request();
    };
    auto done = read_aloud(rq, *slot, deps, started);
    // A stop is what the user asked for, so it is sent as Finished and not as a failure.
    if (done || done.error().kind == Kind::Stopped) events->send(event::Finished{});
    else events->send(event::Failed{done.error()});
    // Cleared only after the last event was sent. poll relies on this order: once it sees false,
    // the final event is already in the channel.
    alive->store(false);
    platform::window::wake::request();
  };
  auto thread = platform::worker::Worker::start("tarnwick-voice-reader", std::move(body));
  if (!thread)
    return std::unexpected(error(Kind::Process, fmt::format(fmt::runtime(tr("Could not start the reader: {}",
                                                                           "No se pudo iniciar el lector: {}")),
                                                            thread.error().text())));
  thread->let_go();
  // Set only after the thread has started, so a failed start leaves nothing running. Events sent
  // before this line wait in the channel until the next poll.
  running_ = std::move(run);
  status_ = status::Starting{};
  return {};
}

// Returns without waiting for the thread. Dropping running_ also drops the receiving end, so late
// events from the stopped reading never reach status_.
void Reader::stop() {
  if (running_) {
    running_->slot->stop();
    running_.reset();
  }
  status_ = status::Idle{};
}

// Takes all waiting events without blocking. If both Started and Finished are waiting, one call
// goes from Starting through Speaking to Idle; finish empties running_, which ends the loop.
void Reader::poll() {
  while (running_) {
    auto ev = running_->events->try_recv();
    if (!ev) {
      if (running_->alive->load()) return;
      // The thread may have sent its last event between the first try_recv and the look at alive,
      // so the channel is read once more. If it is still empty, the thread ended without a result
      // and the reading is marked as failed.
      if ((ev = running_->events->try_recv())) {
      } else {
        finish(platform::window::task::no_result_text());
        return;
      }
    }
    if (std::holds_alternative<event::Started>(*ev)) status_ = status::Speaking{};
    else if (std::holds_alternative<event::Finished>(*ev)) finish(std::nullopt);
    else finish(std::get<event::Failed>(*ev).error.text());
  }
}

void Reader::finish(std::optional<std::string> message) {
  running_.reset();
  if (message) status_ = status::Failed{*message};
  else status_ = status::Idle{};
}

}  // namespace tarnwick::voice::reader
