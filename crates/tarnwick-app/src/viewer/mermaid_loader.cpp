/*
 * Draws Mermaid diagrams through a node child process and keeps the results by address. Sources
 * are registered first; load then answers at once with a picture, a failure or "pending", and
 * queues the missing ones for a single worker that exists only while there are jobs. The worker
 * asks the renderer for SVG, has it rasterized, stores the result and wakes the window so that the
 * next frame asks again. Renderer and loader have separate locks: the renderer's is held for a
 * whole request, the loader's only for short bookkeeping, so load does not wait for a drawing.
 */
#include <tarnwick_app/viewer/mermaid_loader.hpp>
#include <tarnwick_app/viewer/texture_side.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/window/wake.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>

namespace tarnwick::mermaid_loader {
namespace {

namespace fs = std::filesystem;
using platform::lang::tr;
using Clock = std::chrono::steady_clock;

// The longer time covers the wait for the first "ready" line of a new process, the shorter one the
// wait for a line after a request.
constexpr auto START_TIME = std::chrono::seconds(60);
constexpr auto ANSWER_TIME = std::chrono::seconds(30);
constexpr std::string_view NOT_DRAWN = "the diagram could not be drawn";

std::string gone() {
  return std::string(tr("This diagram is no longer available.", "Este diagrama ya no está disponible."));
}
std::string too_large() {
  return std::string(tr("The diagram is too large to draw.", "El diagrama es demasiado grande para dibujarlo."));
}

// The theme an address names: dark, light, or none (not this loader's).
std::optional<bool> theme_of(std::string_view address) {
  if (address.size() < SCHEME.size() + 5 || !address.starts_with(SCHEME)) return std::nullopt;
  const std::string_view rest = address.substr(SCHEME.size());
  if (rest.starts_with("dark/")) return true;
  // The length test above admits a five-character rest, enough for "dark/" but one short of
  // "light/".
  if (rest.size() == 5) return std::nullopt;
  if (rest.starts_with("light/")) return false;
  return std::nullopt;
}

}  // namespace

// --- The renderer process ---

struct Renderer::Process {
  // Minus one marks a part that is not held, which the destructor skips.
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buffer;
  // Ends the whole process group, so programs that node started within it go too, then reaps the
  // child so that no zombie is left. Resetting the owning pointer is thus enough to drop a
  // renderer.
  ~Process() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (pid > 0) {
      platform::process::kill_group(pid);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // One line of the renderer's output, within `limit`.
  std::expected<std::string, std::string> line(Clock::duration limit) {
    // The deadline is fixed once, so output that trickles in without a newline cannot extend it.
    const auto until = Clock::now() + limit;
    for (;;) {
      // One read may bring several lines or part of one. With "a\nb" buffered, "a" is returned and
      // "b" stays for the next call.
      if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string got = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return got;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return std::unexpected(std::string("the renderer did not answer in time"));
      struct pollfd p{out, POLLIN, 0};
      const int ready = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
      if (ready < 0 && errno == EINTR) continue;
      // A poll that times out after its slice of at most a second just goes round again; the
      // deadline above decides when to give up.
      if (ready <= 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(out, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::unexpected(std::string("the renderer ended"));
      buffer.append(chunk, std::size_t(got));
    }
  }
};

// Climbs from the executable's folder, trying at most eight folders. For /w/build/bin/app it looks
// under /w/build/bin, /w/build, /w and then the root.
std::optional<fs::path> renderer_script() {
  std::error_code ec;
  fs::path at = fs::read_symlink("/proc/self/exe", ec).parent_path();
  for (int up = 0; !ec && up < 8 && !at.empty(); ++up) {
    const fs::path script = at / "third_party" / "fetched" / "mermaid" / "renderer.mjs";
    std::error_code missing;
    if (fs::is_regular_file(script, missing)) return script;
    // The root is its own parent, so the climb would repeat it without this stop.
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

Renderer& Renderer::shared() {
  static Renderer* one = new Renderer();  // lives with the process, its child ended at exit by the system
  return *one;
}

// Defined here because destroying the held process needs the full Process type.
Renderer::~Renderer() = default;

// Takes the lock that call holds during a whole exchange, so this can wait as long as a drawing
// takes.
std::optional<std::string> Renderer::broken() const {
  std::lock_guard guard(mutex_);
  return broken_;
}

// Sends one JSON line and waits for the reply with the same id, all under the lock, so requests
// never mix on the pipes. A failed start sets broken_, and later calls then return that reason at
// once. A process lost in mid-request is replaced and the request sent once more, with a new id.
std::expected<std::string, std::string> Renderer::call(const std::string& op, const std::string& source, bool dark) {
  std::lock_guard guard(mutex_);
  if (broken_) return std::unexpected(*broken_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!process_) {
      // Started again once after it died; a third start is not tried.
      if (restarts_ >= 2) break;
      ++restarts_;
      const auto script = renderer_script();
      if (!script) {
        broken_ = "the Mermaid renderer is not installed (scripts/mermaid_renderer)";
        break;
      }
      platform::process::Command c;
      c.argv = {"node", script->string()};
      c.cwd = script->parent_path();
      c.env_set = {{"PUPPETEER_SKIP_DOWNLOAD", "1"}};
      auto child = platform::process::spawn_piped(c, true, true, false);
      if (!child) {
        broken_ = child.error().text();
        break;
      }
      // Wrapped before the wait for "ready", so that leaving the loop on a failure closes the
      // pipes and ends the child. It moves to process_ only once it has answered.
      auto p = std::make_unique<Process>();
      p->pid = child->pid;
      p->in = child->in;
      p->out = child->out;
      auto ready = p->line(START_TIME);
      if (!ready || ready->find("\"ready\"") == std::string::npos) {
        broken_ = ready ? std::string("the renderer did not start") : ready.error();
        break;
      }
      if (::getuid() == 0) app_log::info("Mermaid: chromium runs without its sandbox, as the user is root");
      process_ = std::move(p);
    }
    const std::uint64_t id = next_id_++;
    // dump escapes newlines inside the source, so the request is one line and the final newline
    // marks its end.
    const std::string line = nlohmann::json{{"id", id}, {"op", op}, {"source", source}, {"dark", dark}}.dump() + "\n";
    // A short write counts as a failure too: half a request cannot be taken back, so the process
    // is dropped and the next attempt starts with clean pipes.
    if (platform::process::write_without_sigpipe(process_->in, line.data(), line.size()) != ssize_t(line.size())) {
      process_.reset();
      continue;
    }
    for (;;) {
      auto reply = process_->line(ANSWER_TIME);
      // A process that ended or stayed silent is dropped, and the outer loop decides whether
      // another attempt is left.
      if (!reply) {
        process_.reset();
        break;
      }
      auto json = nlohmann::json::parse(*reply, nullptr, false);
      // Lines that are not JSON objects, or that carry another id, are passed over, so stray
      // output is not taken for the answer.
      if (json.is_discarded() || !json.is_object() || json.value("id", std::uint64_t(0)) != id) continue;
      return json.dump();
    }
  }
  // Reached only by the call that met the failure, as later ones return at the top; the log gets
  // the line once.
  if (broken_) {
    app_log::error(fmt::format("Mermaid: the renderer could not start: {}", *broken_));
    return std::unexpected(*broken_);
  }
  return std::unexpected(std::string("the renderer ended"));
}

// Parsing the reply again cannot fail, since call returns text it dumped from a parsed object. An
// error from the renderer is passed on as it stands, and a reply without a usable SVG is reported
// as too large.
Drawn Renderer::render(const std::string& source, bool dark) {
  auto reply = call("render", source, dark);
  // The reason goes with the note: a renderer that is missing, could not
  // start or ended says so where the diagram would be.
  if (!reply) return std::unexpected(fmt::format("{}: {}", NOT_DRAWN, reply.error()));
  const auto json = nlohmann::json::parse(*reply);
  if (json.contains("error") && json["error"].is_string()) return std::unexpected(json["error"].get<std::string>());
  if (!json.contains("svg") || !json["svg"].is_string() || json["svg"].get_ref<const std::string&>().empty())
    return std::unexpected(too_large());
  return json["svg"].get<std::string>();
}

// No value means the renderer could not be asked, which is_valid treats differently from a plain
// "false".
std::optional<bool> Renderer::parse(const std::string& source) {
  auto reply = call("parse", source, false);
  if (!reply) return std::nullopt;
  const auto json = nlohmann::json::parse(*reply);
  return json.value("valid", false);
}

std::string keep_label_spaces(std::string svg) {
  // xml:space is inherited, so the root element's setting reaches every label.
  const std::size_t root = svg.find("<svg");
  if (root == std::string::npos) return svg;
  const std::size_t end = svg.find('>', root);
  if (end == std::string::npos || svg.substr(root, end - root).find("xml:space") != std::string::npos) return svg;
  // Four is the length of "<svg", so the attribute lands right after the tag name: <svg width="5">
  // becomes <svg xml:space="preserve" width="5">.
  svg.insert(root + 4, " xml:space=\"preserve\"");
  return svg;
}

// When the renderer cannot answer, the source counts as valid: the block then stays a diagram, and
// the reason appears in its place when drawing fails. Oversized sources are refused without
// asking.
bool is_valid(std::string_view source) {
  if (source.size() > MAX_SOURCE_BYTES) return false;
  return Renderer::shared().parse(std::string(source)).value_or(true);
}

// --- The loader and its worker ---

struct MermaidLoader::State {
  // Guards the maps, the queue and both flags. The worker shares ownership of this state, so it
  // outlives the loader while a drawing is still running.
  std::mutex mutex;
  std::unordered_map<std::string, std::string> sources;
  std::unordered_map<std::string, Entry> entries;
  struct Job {
    std::string address, source;
    bool dark = false;
    float scale = 1;
    int max_side = doc_view::MAX_TEXTURE_SIDE;
  };
  std::deque<Job> jobs;
  bool stop = false;
  bool draining = false;  ///< a worker takes the jobs
  Draw draw;              ///< set once, before any worker starts
};

// Turns each failure into text to show instead of a picture. The size limit is checked first, so
// an oversized source does not reach the renderer.
Entry draw_with_renderer(const std::string& source, bool dark, float scale, int max_side) {
  if (source.size() > MAX_SOURCE_BYTES) return Entry{too_large()};
  Drawn svg = Renderer::shared().render(source, dark);
  // The block's own text follows the reason, so what it says is still read.
  if (!svg) return Entry{fmt::format("{}\n\n{}", svg.error(), source)};
  auto picture = doc_view::rasterize_svg(keep_label_spaces(std::move(*svg)), max_side, scale);
  if (!picture) return Entry{picture.error()};
  return Entry{std::make_shared<const pictures::Pixels>(std::move(*picture))};
}

std::shared_ptr<MermaidLoader> MermaidLoader::shared() {
  static const std::shared_ptr<MermaidLoader> one = std::make_shared<MermaidLoader>();
  return one;
}

MermaidLoader::MermaidLoader(Draw draw) : state_(std::make_shared<State>()) { state_->draw = std::move(draw); }

// Sets the flag and does not wait. A worker in the middle of a drawing finishes it and ends when
// it next looks at the queue.
MermaidLoader::~MermaidLoader() {
  std::lock_guard guard(state_->mutex);
  state_->stop = true;
}

namespace {

// The worker's loop: draws the queued diagrams one by one and ends once the
// queue is empty (or the loader has gone), so no thread waits on an idle
// loader and the program's end finds at most the diagram under way.
void drain(const std::shared_ptr<MermaidLoader::State>& state) {
  for (;;) {
    MermaidLoader::State::Job job;
    {
      std::lock_guard guard(state->mutex);
      // The flag is cleared under the same lock that found the queue empty, and load queues and
      // tests it under one lock as well. A new job is therefore either seen by this worker or
      // starts another; none is left behind.
      if (state->stop || state->jobs.empty()) {
        state->draining = false;
        return;
      }
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    // A renderer, parser or rasteriser that throws draws nothing but a note.
    Entry result;
    // Drawing runs without the lock, so load can go on answering "pending" meanwhile.
    try {
      result = state->draw(job.source, job.dark, job.scale, job.max_side);
    } catch (...) {
      result = Entry{std::string(NOT_DRAWN)};
    }
    {
      std::lock_guard guard(state->mutex);
      // An address forgotten during the drawing has no entry any more, and its result is dropped
      // rather than brought back.
      if (auto it = state->entries.find(job.address); it != state->entries.end()) it->second = std::move(result);
    }
    platform::window::wake::request();
  }
}

}  // namespace

// Sources beyond MAX_SOURCES in one list are not taken. If the new ones would overflow the map, it
// is emptied first: with a limit of 100, 95 held and 10 offered of which 4 are known, 6 + 95 is
// 101, so only the 10 offered remain.
void MermaidLoader::register_diagrams(const std::vector<doc_markdown::Diagram>& diagrams) {
  const std::size_t taken = std::min(diagrams.size(), MAX_SOURCES);
  std::lock_guard guard(state_->mutex);
  auto& sources = state_->sources;
  if (!sources.empty()) {
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < taken; ++i) fresh += sources.contains(diagrams[i].uri) ? 0 : 1;
    if (fresh + sources.size() > MAX_SOURCES) sources.clear();
  }
  for (std::size_t i = 0; i < taken; ++i) sources[diagrams[i].uri] = diagrams[i].source;
}

// Queues a drawing the first time an address is asked for and answers from the stored entry after
// that.
pictures::Answer MermaidLoader::load(const std::string& address) {
  const auto dark = theme_of(address);
  if (!dark) return pictures::NotSupported{};
  std::unique_lock guard(state_->mutex);
  if (auto it = state_->entries.find(address); it != state_->entries.end()) {
    const auto& s = it->second.state;
    if (std::holds_alternative<Entry::Pending>(s)) return pictures::Pending{};
    if (const auto* p = std::get_if<std::shared_ptr<const pictures::Pixels>>(&s)) return pictures::Ready{*p};
    return pictures::Failed{std::get<std::string>(s)};
  }
  const auto source = state_->sources.find(address);
  // This failure is not stored, so the address works as soon as its source is registered again.
  if (source == state_->sources.end()) return pictures::Failed{gone()};
  // Finished entries make room, but pending ones stay: their jobs are still queued or running and
  // need an entry to fill.
  if (state_->entries.size() >= EVICT_AT)
    std::erase_if(state_->entries, [](const auto& e) { return !std::holds_alternative<Entry::Pending>(e.second.state); });
  // Marked before the lock is let go, so a second request for the address finds it pending and
  // does not queue it twice. The source is copied for the same gap, in which the map may be
  // emptied.
  state_->entries[address] = Entry{Entry::Pending{}};
  std::string code = source->second;
  guard.unlock();
  // The window's pixels per point, read with no loader lock held.
  const float scale = ImGui::GetCurrentContext() && ImGui::GetIO().DisplayFramebufferScale.x > 0
                          ? ImGui::GetIO().DisplayFramebufferScale.x
                          : 1.0f;
  guard.lock();
  state_->jobs.push_back({address, std::move(code), *dark, scale, pictures::texture_side()});
  // Only the call that turns the flag from false to true starts a worker; the others leave their
  // job to the one already running.
  if (std::exchange(state_->draining, true)) return pictures::Pending{};
  guard.unlock();
  auto started = platform::worker::Worker::start("mermaid", [state = state_] { drain(state); });
  if (started) {
    started->let_go();
    return pictures::Pending{};
  }
  const std::string text = started.error().text();
  guard.lock();
  // Undoes the queueing when no thread could be started. Jobs added meanwhile relied on this
  // worker, so they and all pending entries go too; otherwise they would stay pending for good.
  // The next load tries again.
  state_->draining = false;
  state_->jobs.clear();
  std::erase_if(state_->entries, [](const auto& e) { return std::holds_alternative<Entry::Pending>(e.second.state); });
  return pictures::Failed{text};
}

// Removes only the drawing. The source stays, so a later load draws the diagram anew.
void MermaidLoader::forget(const std::string& address) {
  std::lock_guard guard(state_->mutex);
  state_->entries.erase(address);
}

void MermaidLoader::forget_all() {
  std::lock_guard guard(state_->mutex);
  state_->entries.clear();
}

// Counts four bytes per pixel of the finished pictures: 1000×500 adds 2,000,000. Pending and
// failed entries add nothing.
std::size_t MermaidLoader::byte_size() const {
  std::lock_guard guard(state_->mutex);
  std::size_t total = 0;
  for (const auto& [a, e] : state_->entries)
    if (const auto* p = std::get_if<std::shared_ptr<const pictures::Pixels>>(&e.state))
      total += 4 * std::size_t((*p)->width) * std::size_t((*p)->height);
  return total;
}

bool MermaidLoader::has_pending() const {
  std::lock_guard guard(state_->mutex);
  return std::any_of(state_->entries.begin(), state_->entries.end(),
                     [](const auto& e) { return std::holds_alternative<Entry::Pending>(e.second.state); });
}

std::size_t MermaidLoader::sources() const {
  std::lock_guard guard(state_->mutex);
  return state_->sources.size();
}

std::size_t MermaidLoader::entries() const {
  std::lock_guard guard(state_->mutex);
  return state_->entries.size();
}

}  // namespace tarnwick::mermaid_loader
