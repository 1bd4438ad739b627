/*
 * Runs the codex program as a child process to update it and to read its version before and after.
 * For each command, background readers drain stdout and stderr, pass lines to the LineSink and
 * finally send the end of their stream through a shared channel. The calling thread meanwhile
 * polls for the exit and then collects those tails, with a time limit on both waits. The sink's
 * shared live flag is cleared when run_update is done with the child, so readers that are still
 * running stop reporting lines.
 */
#include <tarnwick_core/update/codex_update.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <platform/channel.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/store/incidents.hpp>

namespace tarnwick_core::codex_update {

namespace process = platform::process;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t READ_SIZE = 4096;
constexpr std::size_t LONGEST_LINE = 4000;
constexpr std::size_t TAIL_MAX = 8008;
// Trimming may drop up to 3 more bytes to reach a character boundary, so at least 4,001 remain,
// still enough for the LONGEST_FAILURE bytes an error shows. Cutting to about half of TAIL_MAX
// avoids erasing on each read.
constexpr std::size_t TAIL_KEPT = 4004;
constexpr std::size_t LONGEST_FAILURE = 4000;

// UTF-8 bytes after the first have the form 10xxxxxx: in "é" (C3 A9), A9 & C0 is 80.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length a UTF-8 sequence starting with `lead` has, 0 for no lead byte.
std::size_t expected_length(unsigned char lead) {
  // C0, C1 and F5 to FF do not occur in valid UTF-8, so they count as no lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Where the bytes end when a character cut off at their very end is left
// out; the whole size when they end on a boundary or hold an invalid sequence.
std::size_t before_cut_character(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t n = platform::utf8::sequence_length(bytes, i);
    if (n != 0) {
      i += n;
      continue;
    }
    const std::size_t want = expected_length(static_cast<unsigned char>(bytes[i]));
    const std::size_t have = bytes.size() - i;
    // With no lead byte, or with enough bytes present, the sequence is invalid rather than cut
    // off, and waiting for more input would not complete it.
    if (want == 0 || have >= want) return bytes.size();
    for (std::size_t k = i + 1; k < bytes.size(); ++k) {
      if (!continuation(static_cast<unsigned char>(bytes[k]))) return bytes.size();
    }
    // For "a" followed by E2 80, the lead wants 3 bytes and has 2, so the result is 1 and both
    // bytes are left out.
    return i;
  }
  return bytes.size();
}

enum class Stream { Stdout, Stderr };
using Tail = std::pair<Stream, std::string>;
using Tails = platform::channel::SharedChannel<Tail>;

// Owns fd and closes it at the end. End of file comes when the last holder of the pipe's write end
// closes it, which can be a process codex started and left running.
void read_in_background(int fd, Stream stream, LineSink sink, Tails tails) {
  std::string tail;
  LineSplitter splitter;
  char buffer[READ_SIZE];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view bytes(buffer, std::size_t(n));
    tail.append(bytes);
    if (tail.size() > TAIL_MAX) {
      // Keeps the newest bytes, then drops the continuation bytes at the front that belonged to a
      // character cut in two.
      tail.erase(0, tail.size() - TAIL_KEPT);
      std::size_t drop = 0;
      while (drop < 3 && drop < tail.size() && continuation(static_cast<unsigned char>(tail[drop]))) ++drop;
      tail.erase(0, drop);
    }
    sink.emit(splitter.push(bytes));
  }
  sink.emit(splitter.finish());
  ::close(fd);
  // Sent even when empty, because collect_output waits for one message per stream.
  tails->send({stream, std::move(tail)});
}

Tails spawn_readers(process::Child& child, const LineSink& sink) {
  auto tails = std::make_shared<platform::channel::Channel<Tail>>();
  for (auto [fd, stream] : {std::pair{&child.out, Stream::Stdout}, std::pair{&child.err, Stream::Stderr}}) {
    if (*fd < 0) continue;
    const int read_fd = *fd;
    const Stream which = stream;  // a lambda cannot capture a structured binding
    // The lambda copies the sink and the channel pointer, so both stay alive if the reader
    // outlasts the call that started it. The descriptor now belongs to the reader, and the child's
    // field is set to -1 below so it is not closed twice.
    auto reader = platform::worker::Worker::start(
        "tarnwick-codex-up", [read_fd, which, sink, tails] { read_in_background(read_fd, which, sink, tails); });
    if (reader) {
      reader->let_go();
    } else {
      ::close(read_fd);
      // Stands in for the missing reader, so that collect_output does not wait out its time for
      // this stream.
      tails->send({stream, std::string()});
    }
    *fd = -1;
  }
  return tails;
}

// Returns the raw waitpid status, to be taken apart with WIFEXITED and WEXITSTATUS. On either
// error the child has already been stopped.
std::expected<int, CodexUpdateError> wait_for_exit(process::Child& child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      // Once reaped, the number may be given to another process; -1 keeps a later stop from
      // killing that one.
      child.pid = -1;
      return status;
    }
    if (done < 0 && errno != EINTR) {
      // Read before stop, whose own system calls may overwrite errno.
      std::string reason = std::strerror(errno);
      stop(child);
      return std::unexpected(CodexUpdateError{CodexUpdateError::Kind::Failed, reason, std::nullopt});
    }
    if (Clock::now() >= deadline) {
      stop(child);
      return std::unexpected(CodexUpdateError{CodexUpdateError::Kind::TimedOut, {}, std::nullopt});
    }
    // Sleeps for the time left when that is under 50 ms. The exit is checked before the deadline,
    // so a child that ends during the last sleep still counts as finished.
    std::this_thread::sleep_for(std::min<Clock::duration>(50ms, deadline - Clock::now()));
  }
}

std::pair<std::string, std::string> collect_output(const Tails& tails) {
  std::string out;
  std::string err;
  // One deadline covers both streams. A reader whose pipe is held open elsewhere may not report in
  // time, and its text then stays empty.
  const auto deadline = Clock::now() + 2s;
  for (int i = 0; i < 2; ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    auto tail = tails->recv_for(left);
    if (!tail) break;
    (tail->first == Stream::Stderr ? err : out) = std::move(tail->second);
  }
  return {std::move(out), std::move(err)};
}

std::expected<process::Child, std::string> spawn_codex(std::string_view program, std::string_view arg) {
  process::Command command = host::command(program);
  command.argv.emplace_back(arg);
  command.env_set.emplace_back("CODEX_NON_INTERACTIVE", "1");
  // Lets stop reach helper processes started by codex through the child's pid, without hitting
  // this program's own group.
  command.own_group = true;
  auto child = process::spawn_piped(command, false, true, true);
  if (!child) return std::unexpected(child.error().text());
  return *child;
}

}  // namespace

// The callback must bear calls from several threads: the two readers may emit at the same time,
// and update calls it for stages from its own thread.
LineSink LineSink::of(std::function<void(UpdateEvent)> callback) {
  return LineSink{std::make_shared<const std::function<void(UpdateEvent)>>(std::move(callback)),
                  std::make_shared<std::atomic<bool>>(true)};
}

LineSink LineSink::silent() {
  return of([](UpdateEvent) {});
}

void LineSink::emit(const std::vector<std::string>& lines) const {
  for (const std::string& line : lines) {
    if (!live->load()) return;
    (*callback)(Line{line});
  }
}

std::vector<std::string> split_lines(std::string_view text) {
  const std::string plain = incidents::strip_ansi(text);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= plain.size()) {
    std::size_t end = plain.find_first_of("\r\n", at);
    if (end == std::string::npos) end = plain.size();
    std::string_view line(plain.data() + at, end - at);
    // Dropping blank lines also absorbs the empty piece between "\r" and "\n", so "a\r\nb" gives
    // two lines.
    if (line.find_first_not_of(" \t\f\v") != std::string_view::npos) lines.emplace_back(line);
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> LineSplitter::push(std::string_view bytes) {
  pending.append(bytes);
  std::vector<std::string> lines;
  while (!pending.empty()) {
    // A break counts only within the first 4,000 bytes; beyond that the run is cut by length.
    // Exactly 4,000 bytes without a break wait for more input.
    const std::size_t window = std::min(pending.size(), LONGEST_LINE);
    std::size_t cut = pending.find_first_of("\r\n");
    if (cut != std::string::npos && cut < window) {
      cut += 1;
    } else if (pending.size() > LONGEST_LINE) {
      // If byte 4,000 is the first half of an "é", the cut falls at 3,999 and the character goes
      // whole into the next piece.
      cut = before_cut_character(std::string_view(pending).substr(0, LONGEST_LINE));
      // A cut of 0 would erase nothing and repeat the loop forever.
      if (cut == 0) cut = LONGEST_LINE;
    } else {
      break;
    }
    for (std::string& line : split_lines(platform::utf8::lossy(std::string_view(pending).substr(0, cut))))
      lines.push_back(std::move(line));
    pending.erase(0, cut);
  }
  return lines;
}

std::vector<std::string> LineSplitter::finish() {
  std::string rest = std::move(pending);
  // A moved-from string has an unspecified value, so it is cleared to make the splitter usable
  // again.
  pending.clear();
  rest.resize(before_cut_character(rest));
  return split_lines(platform::utf8::lossy(rest));
}

std::string CodexUpdateError::text() const {
  using platform::lang::tr;
  switch (kind) {
    case Kind::Spawn:
      return fmt::format(fmt::runtime(tr("could not start codex update: {}", "no se pudo iniciar codex update: {}")), output);
    case Kind::TimedOut: return std::string(tr("codex update timed out", "codex update agotó el tiempo"));
    case Kind::Failed:
      if (code)
        return fmt::format(fmt::runtime(tr("codex update failed (exit {}): {}", "codex update falló (salida {}): {}")), *code,
                           output);
      return fmt::format(fmt::runtime(tr("codex update was terminated by a signal: {}", "una señal terminó codex update: {}")),
                         output);
  }
  return output;
}

void stop(process::Child& child) {
  // Also guards the kill calls: to kill, pid 0 means the caller's own group and -1 all processes
  // it may signal. A second stop ends here, since the first leaves -1.
  if (child.pid <= 0) return;
  (void)process::kill_group(child.pid);
  (void)::kill(child.pid, SIGKILL);
  if (child.in >= 0) {
    ::close(child.in);
    child.in = -1;
  }
  int status = 0;
  // Blocks until the killed child is reaped, so that no zombie remains; an interrupting signal
  // just repeats the wait.
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
}

std::optional<std::string> read_version(std::string_view program, std::chrono::milliseconds limit) {
  auto child = spawn_codex(program, "--version");
  if (!child) return std::nullopt;
  Tails tails = spawn_readers(*child, LineSink::silent());
  auto status = wait_for_exit(*child, limit);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  auto [out, err] = collect_output(tails);
  for (const std::string& line : split_lines(platform::utf8::lossy(out))) {
    return std::string(platform::text::trim(line));  // lines hold no line breaks and are never blank
  }
  return std::nullopt;
}

std::expected<void, CodexUpdateError> run_update(std::string_view program, std::chrono::milliseconds limit, LineSink sink) {
  auto child = spawn_codex(program, "update");
  if (!child) return std::unexpected(CodexUpdateError{CodexUpdateError::Kind::Spawn, child.error(), std::nullopt});
  Tails tails = spawn_readers(*child, sink);
  auto status = wait_for_exit(*child, limit);
  if (!status) {
    // The readers may still hold output after the child was stopped; clearing the flag keeps those
    // lines from following the error.
    sink.live->store(false);
    return std::unexpected(status.error());
  }
  auto [out, err] = collect_output(tails);
  sink.live->store(false);
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  std::optional<int> code = WIFEXITED(*status) ? std::optional(WEXITSTATUS(*status)) : std::nullopt;
  std::string joined;
  // Error output goes first, then standard output, and an empty one adds no blank line.
  for (std::string part : {std::string(platform::text::trim_end(platform::utf8::lossy(err))), std::string(platform::text::trim_end(platform::utf8::lossy(out)))}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += part;
  }
  std::string text = incidents::strip_ansi(joined);
  if (text.size() > LONGEST_FAILURE) {
    // Keeps the end of the text. For 4,100 bytes start is 100, moved forward past continuation
    // bytes, so the result is at most 4,000 bytes and begins on a character.
    std::size_t start = text.size() - LONGEST_FAILURE;
    while (start < text.size() && continuation(static_cast<unsigned char>(text[start]))) ++start;
    text.erase(0, start);
  }
  return std::unexpected(CodexUpdateError{CodexUpdateError::Kind::Failed, std::move(text), code});
}

std::expected<UpdateOutcome, UpdateFailure> update(std::string_view program, const Limits& limits,
                                                   std::function<void(UpdateEvent)> events) {
  LineSink sink = LineSink::of(std::move(events));
  (*sink.callback)(Stage{0});
  // An unreadable version does not stop the update; it just leaves before or after empty in the
  // result.
  std::optional<std::string> before = read_version(program, limits.version);
  (*sink.callback)(Stage{1});
  if (auto ran = run_update(program, limits.update, sink); !ran) return std::unexpected(UpdateFailure{before, ran.error()});
  (*sink.callback)(Stage{2});
  return UpdateOutcome{before, read_version(program, limits.version)};
}

}  // namespace tarnwick_core::codex_update
