// One reading of one document by one reader agent.

#include <tarnwick_app/kb_docs/kb_docs.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/files.hpp>
#include <platform/files_beneath.hpp>
#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <platform/utf8.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_kb/reply.hpp>

namespace tarnwick::kb_docs {

namespace docs = tarnwick_kb::docs;
using Clock = std::chrono::steady_clock;

namespace {

// Carries out one reading: the document's current bytes are checked against the listed hash,
// copied under a neutral name into the reader's folder, and the agent is run there as a child
// process. run_one drives the other functions in order: place, read_bytes, prepare_copy, the
// spawn, two collect threads and finally judge. A loop polls for the agent's exit, a cancel or the
// deadline, and the last two end the whole process group. The outcome is a judged state, a cancel,
// or a Stop for a failure to get the agent running. The copy is deleted on the ways out that
// follow its preparation.
std::string os_text(int e) { return std::strerror(e); }

// The document as it is now: a project file read beneath the project folder
// (no link on the way, no named pipe waited on), or the notes in the map's
// folder; never more than the listing's limit.
auto read_bytes(const fs::path& root, const fs::path& relative) -> std::optional<std::string> {
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  platform::files::UniqueFd owned(dir);
  auto bytes = platform::files::read_regular_beneath(dir, relative, FILE_LIMIT);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Reads a pipe to its end on a thread of its own and hands the text over.
std::future<std::string> collect(int fd) {
  // Shared between the thread and this function, because the failure branch below must still
  // fulfil it when no thread started.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  auto reader = platform::worker::Worker::start("tarnwick-kb-pipe", [fd, promise] {
    std::string bytes;
    (void)platform::files::read_to_end(fd, bytes);
    ::close(fd);
    // Lossy decoding means the JSON parsing and the 300-character cut in judge work on valid
    // UTF-8, whatever bytes the agent printed.
    promise->set_value(platform::utf8::lossy(bytes));
  });
  if (reader) {
    reader->let_go();
  } else {
    // Nothing reads the pipe: closed, so the child never blocks on it.
    ::close(fd);
    // An empty text makes the future ready at once, so run_one does not sit out its drain limit
    // for it.
    promise->set_value(std::string());
  }
  return future;
}

// Ends the agent's whole process group, then reaps the agent.
void kill(pid_t pid, bool& reaped) {
  (void)platform::process::kill_group(pid);
  // Once reaped, the pid no longer names the agent, so only the group is signalled.
  if (reaped) return;
  (void)::kill(pid, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait; without the retry the agent would stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped = true;
}

// The text after the last dot of the file name: "a/b.tar.gz" gives "gz", and "notes." gives an
// empty extension, which is not the same as none.
auto extension(std::string_view path) -> std::optional<std::string> {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".env" has none, while ".env.md" gives
  // "md".
  if (dot == std::string_view::npos || (dot == 0 && name.find('.', 1) == std::string_view::npos)) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!platform::utf8::valid(ext)) return std::nullopt;
  return ext;
}

}  // namespace

// Pure path arithmetic without touching the disk, so the worker can call it to build a command
// line and run_one can call it again and get the same file name. For "docs/plan.pdf" and the agent
// id "claude" the copy is "claude-run/document.pdf" under kb_dir; the document's own name does not
// appear.
auto place(const fs::path& kb_dir, const fs::path& project, Agent agent, std::string_view path) -> Place {
  Place p;
  const bool notes = path == docs::NOTES_PATH;
  p.source_root = notes ? kb_dir : project;
  p.source = notes ? fs::path("notes.md") : fs::path(std::string(path));
  p.dir = kb_dir / (std::string(agent_id(agent)) + "-run");
  auto ext = notes ? std::optional<std::string>("md") : extension(path);
  p.file = ext ? "document." + *ext : "document";
  return p;
}

auto prepare_copy(const Place& p, Agent agent, std::string_view bytes) -> std::expected<void, std::string> {
  auto fail = [&](const std::string& why) { return std::unexpected(fmt::format("could not prepare {}: {}", p.dir.string(), why)); };
  std::error_code ec;
  fs::create_directories(p.dir, ec);
  if (ec) return fail(ec.message());
  // A failed open of the folder also sets ec, which skips the loop and is reported after it.
  for (auto it = fs::directory_iterator(p.dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = platform::utf8::lossy(it->path().filename().string());
    // Matches on the prefix because the previous copy may have had another extension. Links and
    // folders are left alone; if one sits at the copy's name, the exclusive open below fails
    // instead of writing through it.
    if (name.starts_with("document") && it->symlink_status().type() == fs::file_type::regular) fs::remove(it->path(), ec);
    // Checked inside the loop because a successful increment clears ec and would hide a failed
    // removal.
    if (ec) return fail(ec.message());
  }
  if (ec) return fail(ec.message());
  // Written anew for each reading, so a file altered since the last one does not stay in force.
  if (agent == Agent::OpenCode)
    if (auto w = platform::files::replace_file(p.dir / "opencode.json", R"({"permission":{"*":"deny","read":"allow"}})", 0644); !w)
      return fail(w.error().message());
  int fd = ::open((p.dir / p.file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_text(errno));
  platform::files::UniqueFd owned(fd);
  if (auto w = platform::files::write_all(fd, bytes); !w) return fail(w.error().message());
  return {};
}

// Works in two stages: the lambda extracts the reply text from wherever this agent puts it, then
// parse_reply and verify turn it into a state. An error at any stage becomes a Failed state that
// carries the error and the start of stderr. `text` is empty for documents that are not of the
// Text kind.
auto judge(Agent agent, const Invocation& inv, const std::string& out, const std::string& err,
           const std::optional<std::string>& text) -> docs::DocState {
  auto reply = [&]() -> std::expected<std::string, std::string> {
    using nlohmann::json;
    // Turns the library's exception into an error value, so malformed output fails this document
    // and does not unwind the thread.
    auto parse = [](const std::string& t) -> std::expected<json, std::string> {
      try {
        return json::parse(t);
      } catch (const json::exception& e) {
        return std::unexpected(fmt::format("the agent output is not JSON: {}", e.what()));
      }
    };
    switch (agent) {
      case Agent::ClaudeCode: {
        auto v = parse(out);
        if (!v) return std::unexpected(v.error());
        if (v->is_array()) {
          const json* last = nullptr;
          // No break: with several result events the last one wins. Elements that are not objects
          // are passed over first, since value() throws on them.
          for (const auto& e : *v)
            if (e.is_object() && e.value("type", "") == "result") last = &e;
          if (!last) return std::unexpected(std::string("the claude output has no event of type result"));
          return field_text(*last, "structured_output");
        }
        return field_text(*v, "structured_output");
      }
      case Agent::Codex: {
        std::optional<std::string> file;
        // The file stays unset both when the command line names no reply file and when the agent
        // did not create it; the two share one error below. Any other open error is reported with
        // its cause.
        if (inv.reply) {
          int fd = ::open(inv.reply->c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0 && errno != ENOENT) return std::unexpected(fmt::format("could not read {}: {}", inv.reply->string(), os_text(errno)));
          if (fd >= 0) {
            platform::files::UniqueFd owned(fd);
            std::string bytes;
            if (!platform::files::read_to_end(fd, bytes)) return std::unexpected(fmt::format("could not read {}", inv.reply->string()));
            file = platform::utf8::lossy(bytes);
          }
        }
        if (!file) return std::unexpected(std::string("codex wrote no reply file (the file of -o)"));
        return *file;
      }
      case Agent::Cursor:
      case Agent::Grok:
      case Agent::Antigravity: {
        auto v = parse(out);
        if (!v) return std::unexpected(v.error());
        return field_text(*v, agent == Agent::Cursor ? "result" : agent == Agent::Grok ? "structuredOutput" : "structured_output");
      }
      case Agent::OpenCode: {
        std::string joined;
        bool any = false;
        std::string_view rest = out;
        // The output is one JSON event per line. A last line without a newline is still handled,
        // because substr with npos takes the whole rest.
        while (!rest.empty()) {
          auto nl = rest.find('\n');
          std::string line(rest.substr(0, nl));
          rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
          auto v = parse(line);
          if (!v) return std::unexpected(v.error());
          // Other event types are skipped, but a text event without a string at part.text fails
          // the reading, as the joined reply would have a hole.
          if (!v->is_object() || v->value("type", "") != "text") continue;
          const json* t = v->contains("part") && (*v)["part"].is_object() && (*v)["part"].contains("text") ? &(*v)["part"]["text"] : nullptr;
          if (!t || !t->is_string()) return std::unexpected(std::string("an opencode text event has no part.text"));
          // Joined without a separator, so a reply split in mid-JSON, such as {"a": and 1},
          // becomes whole again.
          joined += t->get<std::string>();
          // Kept apart from joined being empty: a text event with an empty string counts as a
          // reply and goes on to parse_reply.
          any = true;
        }
        if (!any) return std::unexpected(std::string("the opencode output has no event of type text"));
        return joined;
      }
      default:
        return std::unexpected(fmt::format("{} does not read documents", tarnwick_core::model::AGENT_NAMES[std::size_t(agent)]));
    }
  }();
  // A placeholder that one of the three branches below replaces.
  std::expected<docs::DocState, std::string> state = std::unexpected(std::string());
  if (!reply) state = std::unexpected(reply.error());
  else if (auto parsed = docs::parse_reply(*reply); !parsed) state = std::unexpected(parsed.error().text());
  else state = docs::verify(std::move(*parsed), text);
  if (state) return *state;
  std::string trimmed(err);
  // For blank input the search returns npos, so this erases everything; on the next line npos + 1
  // wraps to 0 and erasing an empty string from 0 is valid.
  trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
  trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
  // The first 300 characters, not bytes.
  std::size_t chars = 0, cut = 0;
  // Steps over whole UTF-8 sequences so that the cut does not split a character; 300 two-byte
  // characters keep 600 bytes. The min below guards against a step beyond the end.
  while (cut < trimmed.size() && chars < 300) {
    cut += platform::utf8::sequence_length(trimmed, cut);
    ++chars;
  }
  trimmed.resize(std::min(cut, trimmed.size()));
  if (trimmed.empty()) return docs::Failed{state.error() + "; stderr is empty"};
  return docs::Failed{state.error() + "; stderr: " + trimmed};
}

// A Judged result, even a Failed one, concerns this document and lets the worker go on to the
// next; a Stop ends the worker's whole run. Blocks the calling thread until the agent is reaped,
// calling `cancelled` between polls.
auto run_one(const fs::path& kb_dir, const fs::path& project, Agent agent, const docs::DocInput& doc,
             const Invocation& inv, const Settings& settings, const std::function<bool()>& cancelled,
             const AgentFn& running) -> DocOutcome {
  auto failed = [](std::string reason) { return DocOutcome{Judged{docs::Failed{std::move(reason)}}}; };
  const Place p = place(kb_dir, project, agent, doc.path);
  auto bytes = read_bytes(p.source_root, p.source);
  // The bytes hashed here are the same ones copied for the agent, so a later edit of the source
  // cannot slip in between check and reading.
  if (!bytes || platform::sha256::hex(*bytes) != doc.hash) return failed("the document changed after the confirmation");
  std::optional<std::string> text;
  if (doc.kind == docs::DocKind::Text) {
    if (!platform::utf8::valid(*bytes)) return failed("could not read the text: invalid UTF-8");
    text = *bytes;
  }
  // A reply left by an earlier reading would otherwise be taken for this one's if the agent wrote
  // nothing.
  if (inv.reply && ::unlink(inv.reply->c_str()) != 0 && errno != ENOENT)
    return failed(fmt::format("could not delete the old reply: {}", os_text(errno)));
  if (auto prepared = prepare_copy(p, agent, *bytes); !prepared) return failed(prepared.error());
  // A failure is logged and does not change the outcome; prepare_copy clears leftovers before the
  // next reading.
  auto remove_copy = [&] {
    if (::unlink((p.dir / p.file).c_str()) != 0 && errno != ENOENT)
      app_log::line(tarnwick_core::applog::Level::Error,
                    fmt::format("could not delete {}: {}", (p.dir / p.file).string(), os_text(errno)));
  };
  platform::process::Command c;
  c.argv = {inv.program};
  c.argv.insert(c.argv.end(), inv.args.begin(), inv.args.end());
  // The agent starts in the folder of the copy, so the bare file name on its command line resolves
  // there.
  c.cwd = p.dir;
  if (auto path = tarnwick_core::host::effective_path()) c.env_set.push_back({"PATH", *path});
  c.env_unset = inv.env_remove;
  // With a group of its own, helpers started by the agent can be ended with it, and the signal
  // does not reach this program.
  c.own_group = true;
  auto child = platform::process::spawn_piped(c, false, true, true);
  if (!child) {
    remove_copy();
    // A program that cannot start would fail for the following documents too, hence Stop and not a
    // failed document.
    return Stop{fmt::format("could not start {}: {}", inv.program, child.error().detail.empty() ? child.error().text() : child.error().detail)};
  }
  bool reaped = false;
  if (running) running(child->pid);
  // Told once the agent is reaped, on every way out.
  struct Gone {
    const AgentFn& running;
    ~Gone() {
      if (running) running(0);
    }
  } gone{running};
  if (child->out < 0 || child->err < 0) {
    kill(child->pid, reaped);
    remove_copy();
    return Stop{fmt::format("{} started without its output pipes", inv.program)};
  }
  // Both pipes are drained while the agent runs. An agent that filled an unread pipe would block
  // on its write and run into the deadline.
  auto out = collect(child->out);
  auto err = collect(child->err);
  const auto deadline = Clock::now() + settings.agent_limit;
  std::optional<DocOutcome> early;
  for (;;) {
    int status = 0;
    // Comes before the cancel and deadline checks, so an agent that has already ended is judged
    // even if a cancel arrives in the same round. The result is 0 while the agent still runs.
    pid_t got = ::waitpid(child->pid, &status, WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::string why = os_text(errno);
      kill(child->pid, reaped);
      early = failed(fmt::format("could not wait for the agent: {}", why));
      break;
    }
    if (got == child->pid) {
      reaped = true;
      break;
    }
    if (cancelled()) {
      kill(child->pid, reaped);
      early = Cancelled{};
      break;
    }
    if (Clock::now() >= deadline) {
      kill(child->pid, reaped);
      early = failed(fmt::format("timeout: the agent did not end in {}s",
                                 std::chrono::duration_cast<std::chrono::seconds>(settings.agent_limit).count()));
      break;
    }
    std::this_thread::sleep_for(settings.poll);
  }
  // The output is discarded here; the waits are bounded, and a collector that is still reading
  // keeps its promise alive by itself.
  if (early) {
    // The group is gone, so the pipes close and the collectors end.
    out.wait_for(settings.drain_limit);
    err.wait_for(settings.drain_limit);
    remove_copy();
    return *early;
  }
  // One deadline for both pipes: if stdout takes 3 of the default 5 seconds, stderr has 2 left.
  const auto drain = Clock::now() + settings.drain_limit;
  bool both = out.wait_until(drain) == std::future_status::ready && err.wait_until(drain) == std::future_status::ready;
  if (!both) {
    // Something the agent left behind holds a pipe open.
    (void)platform::process::kill_group(child->pid);
    out.wait_for(settings.drain_limit);
    err.wait_for(settings.drain_limit);
    remove_copy();
    return failed(fmt::format("timeout: the output did not close {}s after the agent ended",
                              std::chrono::duration_cast<std::chrono::seconds>(settings.drain_limit).count()));
  }
  remove_copy();
  return Judged{judge(agent, inv, out.get(), err.get(), text)};
}

}  // namespace tarnwick::kb_docs
