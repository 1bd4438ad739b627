// The "tarnwick-kb-docs" thread: listings and reading runs, one at a time.

#include <tarnwick_app/kb_docs/kb_docs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/files_beneath.hpp>
#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <platform/utf8.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/kb_worker/build.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_kb/reply.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick::kb_docs {

namespace docs = tarnwick_kb::docs;

// Runs document listings and reading runs on one background thread, driven through a request
// channel and answered through a reply channel. DocsWorker is the caller's handle, and Loop is the
// thread's side, which serves one request at a time. During a run the loop keeps looking at the
// channel: a Cancel ends the run, other requests move to a queue served afterwards. This struct is
// shared by both sides, so it outlives whichever goes first. Closing the handle marks it, sends a
// Cancel, drops the channel and waits a limited time for the thread to end.
struct DocsLink {
  // Atomic because closed() reads it without taking the lock.
  std::atomic<bool> closing{false};  ///< the handle is gone or going
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;  ///< the thread has left its loop
  // Guarded by `lock`: the thread stores it from run_one's callback, and close() reads it from the
  // handle's side.
  int agent = 0;       ///< the reader agent that runs now, 0 for none
};

namespace {

/// How long the handle's going waits for the thread to end.
constexpr std::chrono::seconds END_WAIT{2};

auto saved_docs(const fs::path& kb_dir) -> std::expected<docs::Docs, std::string> {
  auto loaded = docs::load_docs(kb_dir);
  if (!loaded) return std::unexpected(loaded.error().text());
  // When nothing is loaded the caller gets an empty Docs, so a first run needs no special case.
  return *loaded ? std::move(**loaded) : docs::Docs{};
}

struct Loop {
  fs::path state_dir;
  InvocationFn builder;
  Settings settings;
  platform::channel::SharedChannel<DocsRequest> requests;
  platform::channel::SharedChannel<DocsReply> replies;
  std::shared_ptr<DocsLink> link;
  // Requests taken off the channel during a run; served before the channel is read again, which
  // keeps their order.
  std::deque<DocsRequest> queue;

  // A Failed reply also goes to the log, or to stderr if the log cannot be written.
  void send(DocsReply reply) {
    if (const auto* f = std::get_if<Failed>(&reply)) {
      auto logged = tarnwick_core::applog::log(tarnwick_core::applog::Level::Error,
                                               fmt::format("Documents of {}: {}", f->project, f->message));
      if (!logged) std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
    }
    // Sent before the wake, so the window finds the reply when it looks.
    replies->send(std::move(reply));
    platform::window::wake::request();
  }

  // The loop itself holds one reference to the channel; a count below 2 means no handle is left.
  bool closed() const { return link->closing.load() || requests.use_count() < 2; }

  // Looks at the channel without waiting: a Cancel (or the view gone) cancels,
  // anything else waits its turn after the run.
  bool cancelled() {
    // Stops at the first Cancel, leaving later requests in the channel. Since run_one calls this
    // at each poll, it must not block.
    while (auto r = requests->try_recv()) {
      if (std::holds_alternative<Cancel>(*r)) return true;
      queue.push_back(std::move(*r));
    }
    return closed();
  }

  // Builds the command lines first, then reads the documents one by one and saves after each. A
  // failure of the run itself sends Failed and no Finished; a cancel still sends Finished with the
  // counts reached so far.
  void run(const Index& job) {
    auto k = tarnwick_kb::store::map_dir(state_dir, job.project);
    if (!k) return send(Failed{job.project, k.error().text()});
    auto d = saved_docs(*k);
    if (!d) return send(Failed{job.project, d.error()});
    const fs::path schema = *k / "reply-schema.json";
    const std::string id(agent_id(job.agent));
    std::vector<std::pair<docs::DocInput, Invocation>> runs;
    for (const docs::DocInput& doc : docs::pending(job.inputs, *d, id)) {
      // Documents past RUN_LIMIT get no record here: with 250 readable ones, 200 run and 50 are
      // left for a later request.
      if (!reads(job.agent, doc.kind) || runs.size() >= RUN_LIMIT) continue;
      // Uses the same place() as run_one, so the file named on the command line is the one the
      // copy will have.
      auto inv = builder(job.agent, doc.kind, place(*k, job.root, job.agent, doc.path).file, schema, job.model);
      if (inv) runs.push_back({doc, std::move(*inv)});
    }
    // The files the listing could not take open the list of failures.
    Finished done{job.project, job.skipped, 0, 0};
    if (!runs.empty()) {
      std::error_code ec;
      // The schema must be on disk before the first agent starts, since the command lines were
      // built with its path; with nothing to run it is not written.
      fs::create_directories(*k, ec);
      auto written = ec ? std::expected<void, std::error_code>(std::unexpected(ec))
                        : platform::files::replace_file(schema, docs::REPLY_SCHEMA, 0644);
      if (!written) return send(Failed{job.project, fmt::format("could not write {}: {}", schema.string(), written.error().message())});
    }
    std::uint32_t i = 0;
    for (const auto& [doc, inv] : runs) {
      // Catches a Cancel that arrived after the previous agent ended, before another one is
      // started.
      if (cancelled()) break;
      DocOutcome outcome = run_one(*k, job.root, job.agent, doc, inv, settings, [this] { return cancelled(); }, [this](int pid) {
        // close() reads the pid under this lock. The callback passes 0 at the end of a reading, so
        // a finished agent is not signalled later.
        std::lock_guard guard(link->lock);
        link->agent = pid;
      });
      // Results of the documents before this one are already saved and remain.
      if (const auto* stop = std::get_if<Stop>(&outcome)) return send(Failed{job.project, stop->message});
      if (std::holds_alternative<Cancelled>(outcome)) break;
      docs::DocState state = std::get<Judged>(outcome).state;
      // The reason is copied here, before the state is moved into its record below.
      if (const auto* f = std::get_if<docs::Failed>(&state)) done.failed.push_back({doc.path, f->reason});
      else {
        ++done.indexed;
        done.dropped += std::get<docs::Done>(state).dropped;
      }
      // A name of its own: a lambda cannot capture a structured binding (clang 14).
      const auto& path = doc.path;
      // A failed reading does not displace an earlier success of the same agent on the same path;
      // that record stays with its old hash, and the failure shows only in the Finished reply.
      const bool keep_old = std::holds_alternative<docs::Failed>(state) &&
                            std::any_of(d->records.begin(), d->records.end(), [&](const docs::DocRecord& r) {
                              return r.path == path && r.agent == id && std::holds_alternative<docs::Done>(r.state);
                            });
      if (!keep_old) {
        // Keeps one record per path and agent; what other agents made of the document stays.
        std::erase_if(d->records, [&](const docs::DocRecord& r) { return r.path == path && r.agent == id; });
        d->records.push_back({doc.path, doc.hash, doc.kind, id, std::move(state)});
      }
      // Saved after each document, so an interruption costs at most the reading under way.
      if (auto saved = docs::save_docs(*k, *d); !saved)
        return send(Failed{job.project, fmt::format("could not save docs.json: {}", saved.error().text())});
      send(Progress{job.project, doc.path, ++i, std::uint32_t(runs.size())});
    }
    send(std::move(done));
  }

  void serve() {
    for (;;) {
      std::optional<DocsRequest> next;
      // The queue goes first because its requests were taken from the channel earlier than what is
      // still in it.
      if (!queue.empty()) {
        next = std::move(queue.front());
        queue.pop_front();
      }
      while (!next) {
        if (closed()) {
          // After closing, what remains in the channel is taken without waiting, and the thread
          // ends once it is empty. An Index served now stops at its first cancelled() check.
          next = requests->try_recv();
          if (!next) return;
        } else {
          // Sleeps until asked: the handle's going sends a Cancel after marking it.
          next = requests->recv_for(std::chrono::hours(1));
        }
      }
      // A Cancel that arrives with no run under way matches neither branch and is dropped.
      if (const auto* l = std::get_if<List>(&*next)) {
        auto listed = list_documents(state_dir, *l);
        if (!listed) {
          send(Failed{l->project, listed.error()});
          continue;
        }
        auto k = tarnwick_kb::store::map_dir(state_dir, l->project);
        auto d = saved_docs(*k);
        if (!d) send(Failed{l->project, d.error()});
        else send(Listed{l->project, std::move(listed->first), std::move(*d), std::move(listed->second)});
      } else if (const auto* job = std::get_if<Index>(&*next)) {
        run(*job);
      }
    }
  }
};

}  // namespace

auto list_documents(const fs::path& state_dir, const List& request)
    -> std::expected<std::pair<std::vector<docs::DocInput>, Skipped>, std::string> {
  auto k = tarnwick_kb::store::map_dir(state_dir, request.project);
  if (!k) return std::unexpected(k.error().text());
  auto files = kb_worker::file_index(request.root, request.git);
  if (!files) return std::unexpected(files.error());
  auto notes = docs::load_notes(*k);
  if (!notes) return std::unexpected(notes.error().text());
  std::vector<docs::DocInput> inputs;
  Skipped skipped;
  // Notes of nothing but white space are left out of the list.
  if (notes->find_first_not_of(" \t\r\n\f\v") != std::string::npos)
    inputs.push_back({std::string(docs::NOTES_PATH), platform::sha256::hex(*notes), docs::DocKind::Text});
  std::vector<std::pair<std::string, docs::DocKind>> kept;
  for (const auto& p : files->paths) {
    std::string text = p.string();
    if (!platform::utf8::valid(text)) {
      // A path that is not UTF-8 is reported only if its lossy form has a document kind; other
      // such files are passed over in silence.
      if (docs::doc_kind(platform::utf8::lossy(text))) skipped.push_back({platform::utf8::lossy(text), "the path is not UTF-8"});
      continue;
    }
    if (auto kind = docs::doc_kind(text)) kept.push_back({std::move(text), *kind});
  }
  // Plain byte comparison, independent of locale: "B.md" comes before "a.md".
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each document is read beneath the project folder: no link on the way, no
  // named pipe waited on, never past the limit.
  const int root = ::open(request.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::unexpected(fmt::format("could not open {}: {}", request.root.string(), std::strerror(errno)));
  platform::files::UniqueFd owned_root(root);
  for (const auto& [path, kind] : kept) {
    // The whole file is read just for its hash, which run_one later compares with the bytes it
    // finds. A file that cannot be read is listed as skipped and the listing goes on.
    auto bytes = platform::files::read_regular_beneath(root, path, FILE_LIMIT);
    if (!bytes) {
      using Kind = platform::files::ReadError::Kind;
      const auto& e = bytes.error();
      skipped.push_back({path, e.kind == Kind::NotRegular || e.kind == Kind::Link ? std::string("not a regular file")
                               : e.kind == Kind::TooLarge ? fmt::format("over the limit of 5 MB per file ({} bytes)", e.size)
                                                          : fmt::format("could not read: {}", e.error.message())});
      continue;
    }
    inputs.push_back({path, platform::sha256::hex(*bytes), kind});
  }
  return std::pair{std::move(inputs), std::move(skipped)};
}

auto DocsWorker::spawn(fs::path state_dir, InvocationFn builder, Settings settings)
    -> std::expected<DocsWorker, platform::worker::SpawnError> {
  DocsWorker w;
  w.requests = platform::channel::make_channel<DocsRequest>();
  w.replies = platform::channel::make_channel<DocsReply>();
  w.link_ = std::make_shared<DocsLink>();
  auto started = platform::worker::Worker::start(
      "tarnwick-kb-docs",
      [loop = Loop{std::move(state_dir), std::move(builder), settings, w.requests, w.replies, w.link_, {}}]() mutable {
        loop.serve();
        // Set under the lock, so the change cannot fall between close() testing the flag and going
        // to sleep.
        std::lock_guard guard(loop.link->lock);
        loop.link->ended = true;
        loop.link->changed.notify_all();
      });
  if (!started) return std::unexpected(started.error());
  started->let_go();
  return w;
}

DocsWorker& DocsWorker::operator=(DocsWorker&& other) noexcept {
  if (this == &other) return *this;
  // Ends the thread of the handle being overwritten, which may take up to END_WAIT. The moved-from
  // handle is left without channels, so its own close() returns at once.
  close();
  requests = std::move(other.requests);
  replies = std::move(other.replies);
  link_ = std::move(other.link_);
  return *this;
}

// A run under way stops at the thread's next look (its agent's group is
// killed there); the thread is given 2 s to end, then an agent that still
// runs is killed from here.
void DocsWorker::close() {
  // True for a default-constructed, moved-from or already closed handle, which makes repeated
  // calls harmless.
  if (!requests || !link_) return;
  // Set before the Cancel is sent: the thread woken by it then finds closed() true and does not go
  // back to sleep.
  link_->closing = true;
  requests->send(Cancel{});
  requests.reset();
  std::unique_lock guard(link_->lock);
  // The wait releases the lock, so the thread can still update the pid and mark its end; it
  // returns early as soon as the thread has ended.
  if (link_->changed.wait_for(guard, END_WAIT, [&] { return link_->ended; })) return;
  // The lock is held again here, so the pid cannot change during the call. The check for 0 skips
  // the case of no running agent.
  if (link_->agent > 0) (void)platform::process::kill_group(link_->agent);
}

auto DocsWorker::send(DocsRequest request) -> std::expected<void, std::string> {
  // The thread's loop holds the second reference, so a count of 1 means the thread is gone and
  // nobody would read the request.
  if (!requests || requests.use_count() < 2) return std::unexpected(std::string("the documents thread ended; restart tarnwick"));
  requests->send(std::move(request));
  return {};
}

// close() leaves `replies` in place, so replies already sent can still be fetched afterwards.
auto DocsWorker::try_recv() -> std::optional<DocsReply> { return replies ? replies->try_recv() : std::nullopt; }

}  // namespace tarnwick::kb_docs
