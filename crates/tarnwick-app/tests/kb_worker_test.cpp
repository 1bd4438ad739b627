// The "tarnwick-kb" thread: its queue, builds of real git projects into a
// temporary state folder, the history index from Claude Code and Codex
// transcripts, view data, failures and the memory helpers.

#include <tarnwick_app/kb_worker/worker.hpp>
#include <tarnwick_app/kb_docs/kb_docs.hpp>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <tarnwick_core/conversations/session_search.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_kb/memory.hpp>
#include <tarnwick_kb/store.hpp>

#include "git_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace kw = tarnwick::kb_worker;

// The ids differ only in their first digit, which is all that order() prints of them.
constexpr const char* A = "0b7c1a52-1d1e-4c5e-9a51-2f4f3c0d0e11";
constexpr const char* B = "1b7c1a52-1d1e-4c5e-9a51-2f4f3c0d0e11";
constexpr const char* C = "2b7c1a52-1d1e-4c5e-9a51-2f4f3c0d0e11";

// The history is left empty and the git flag set; only the id and path matter to the queue tests.
kw::KbRequest build(const char* id, fs::path path = {}) { return kw::Build{id, "n", std::move(path), {}, true}; }
kw::KbRequest view(const char* id) { return kw::View{id}; }

// Turns the queue into short marks, front first: "V:2" is a view of project C and "B:0" a build of
// project A.
std::vector<std::string> order(const kw::BuildQueue& q) {
  std::vector<std::string> out;
  for (const auto& r : q.items()) out.push_back((std::holds_alternative<kw::View>(r) ? "V:" : "B:") + kw::project_of(r).substr(0, 1));
  return out;
}

TEST(KbQueue, BurstsCollapseAndViewsGoFirst) {
  kw::BuildQueue q;
  q.push(build(B));
  q.push(build(A, "/first"));
  q.push(build(C));
  q.push(build(A, "/second"));
  EXPECT_EQ(order(q), (std::vector<std::string>{"B:1", "B:0", "B:2"}));
  EXPECT_EQ(std::get<kw::Build>(q.items()[1]).path, "/second") << "the newest content, at the first one's place";
  // A repeated view behaves differently from a repeated build: the second one for A replaces the
  // first but goes behind C. All views still stand ahead of the builds.
  q.push(view(A));
  q.push(view(C));
  q.push(view(A));
  EXPECT_EQ(order(q), (std::vector<std::string>{"V:2", "V:0", "B:1", "B:0", "B:2"}));
  EXPECT_EQ(kw::project_of(*q.pop()), C);
}

TEST(KbQueue, RequestOfAProjectAndItsSessions) {
  tarnwick_core::model::Project p;
  p.id = A;
  p.name = "P";
  p.path = "/p";
  tarnwick_core::model::Session local, codex, remote, codex_no_id, beside;
  local.cwd = "/p";
  local.worktree = tarnwick_core::model::Worktree{};
  local.worktree->path = "/wt";
  codex.agent = tarnwick_core::model::Agent::Codex;
  codex.cwd = "/c";
  codex.agent_session_id = "cid";
  // Without a conversation id the session still gives its folder /d, but adds nothing to
  // codex_sessions.
  codex_no_id.agent = tarnwick_core::model::Agent::Codex;
  codex_no_id.cwd = "/d";
  remote.cwd = "/r";
  remote.agent_session_id = "rid";
  // A remote session gives neither its folder /r nor its id rid, as the expected lists below show.
  remote.remote = tarnwick_core::model::Remote{};
  // A folder (or worktree) that another session already gave comes once.
  beside.cwd = "/c";
  beside.worktree = tarnwick_core::model::Worktree{"/wt", "b"};
  auto r = kw::request_of(p, {&local, &remote, &codex, &beside, &codex_no_id, &local});
  const auto& b = std::get<kw::Build>(r);
  EXPECT_FALSE(b.git);
  // The project's folder comes first, then each session's folder and worktree in the order given.
  // /p, /wt and /c are each offered more than once and keep their first place.
  EXPECT_EQ(b.history.roots, (std::vector<std::string>{"/p", "/wt", "/c", "/d"}));
  EXPECT_EQ(b.history.codex_sessions, std::vector<std::string>{"cid"});
}

// Gives each test its own temporary folder with a small git project and a separate state folder,
// so no map or index carries over from one test to the next.
class KbWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kb-worker-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    state_ = base_ / "state";
    project_ = base_ / "project";
    fs::create_directories(state_);
    tw_test::repo(project_);
    write("lib.py", "def helper():\n    return 1\n");
    write("main.py", "from lib import helper\nhelper()\n");
    // The two files are staged but not committed, and the build is expected to count both.
    tw_test::git(project_, {"add", "-A"});
  }
  void TearDown() override { fs::remove_all(base_); }
  // The path is relative to the project. Missing parent folders are created first, because opening
  // the stream would not create them.
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((project_ / rel).parent_path());
    std::ofstream(project_ / rel, std::ios::binary) << text;
  }
  // Where the builds from request() put their output; both use the id A, so they must change
  // together.
  fs::path kb() const { return state_ / "kb" / A; }
  kw::Build request() const { return kw::Build{A, "Demo", project_, {}, true}; }
  fs::path base_, state_, project_;
};

TEST_F(KbWorker, BuildsAndServesTheView) {
  // handle() runs here on the test's own thread, so its reply can be checked without waiting.
  // Passing no history sources is what leaves the index out.
  auto reply = kw::handle(request(), state_, std::nullopt);
  // The text after << is evaluated only when the check fails, so std::get<kw::Failed> does not
  // throw on a good reply.
  ASSERT_TRUE(std::holds_alternative<kw::Built>(reply)) << std::get<kw::Failed>(reply).text;
  const auto& built = std::get<kw::Built>(reply);
  EXPECT_EQ(built.files, 2u);
  EXPECT_GE(built.symbols, 1u);
  EXPECT_FALSE(fs::exists(kb() / "session_search.sqlite3")) << "no history sources, no index";
  auto data = kw::view_data(A, state_);
  ASSERT_TRUE(data) << data.error();
  // Positions and nodes are matched by index, so the two lists must have the same length.
  EXPECT_EQ((*data)->positions.size(), (*data)->graph.nodes.size());
  EXPECT_FALSE((*data)->graph.nodes.empty());
  EXPECT_EQ((*data)->overview.files, 2u);
  EXPECT_EQ(kw::view_data(B, state_).error(), "This project has no map yet.");
}

TEST_F(KbWorker, FailuresAndRebuilds) {
  fs::create_directories(kb());
  // The unnamed stream closes at the end of the statement, so the text is on disk before handle()
  // reads it.
  std::ofstream(kb() / "map.json") << "{\"schema\": 1}";
  auto rebuilt = kw::handle(request(), state_, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<kw::Built>(rebuilt)) << "another schema is rebuilt";
  // This overwrites the map just rebuilt. Unlike an older schema, broken JSON is reported and not
  // silently replaced by a new build.
  std::ofstream(kb() / "map.json") << "{\"schema\": 2, oops";
  auto damaged = kw::handle(request(), state_, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<kw::Failed>(damaged));
  EXPECT_EQ(std::get<kw::Failed>(damaged).text.rfind("map JSON is invalid: ", 0), 0u) << std::get<kw::Failed>(damaged).text;
  kw::Build gone = request();
  // The other id keeps the damaged map of A out of the way, so that the vanished folder is what
  // makes this build fail.
  gone.project_id = B;
  gone.path = base_ / "vanished";
  auto missing = kw::handle(gone, state_, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<kw::Failed>(missing));
  EXPECT_FALSE(std::get<kw::Failed>(missing).text.empty());
  // The path is still valid here, so only the id can be at fault. It has to be checked, as it
  // becomes a folder name below the state folder.
  kw::Build bad = request();
  bad.project_id = "not-a-uuid";
  EXPECT_EQ(std::get<kw::Failed>(kw::handle(bad, state_, std::nullopt)).text, "the project id is not a UUID");
}

// The history index of a build: Claude Code transcripts of the project's
// folder under a temporary home, and a Codex rollout by its conversation id.
TEST_F(KbWorker, HistoryIndexFromTranscripts) {
  fs::path claude = base_ / "home" / ".claude" / "projects";
  fs::path codex = base_ / "home" / ".codex" / "sessions";
  const std::string sid = "11111111-2222-4333-8444-555555555555";
  // The location comes from the same helper library the app uses, so the test does not repeat the
  // rule that maps a project folder to a transcript folder.
  fs::path transcript = tarnwick_core::metrics::claude::transcript_path_in(claude, project_, sid);
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript) << R"({"type":"user","message":{"role":"user","content":"rename the helper function"}})" "\n";
  const std::string cid = "99999999-2222-4333-8444-555555555555";
  fs::create_directories(codex / "2026" / "12" / "01");
  std::ofstream(codex / "2026" / "12" / "01" / ("rollout-2026-12-01T10-00-00-" + cid + ".jsonl"))
      << R"({"timestamp":"2026-12-01T10:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"zebra stripes in codex","kind":"plain"}})" "\n";
  kw::Build b = request();
  // The second id has no rollout file, and the build must still succeed. The history roots stay
  // empty, so the Claude transcript is found through the project's own path.
  b.history.codex_sessions = {cid, "00000000-0000-4000-8000-000000000000"};
  auto reply = kw::handle(b, state_, kw::HistorySources{claude, codex});
  ASSERT_TRUE(std::holds_alternative<kw::Built>(reply));
  auto index = tarnwick_core::session_search::SessionIndex::open_read_only(kb());
  ASSERT_TRUE(index) << index.error().text();
  // "helper" also occurs in the sources, but the single hit is the Claude session, since the index
  // holds transcripts only. "zebra stripes" occurs only in the Codex rollout.
  auto hits = index->search("helper", 10);
  ASSERT_TRUE(hits && hits->size() == 1u);
  EXPECT_EQ((*hits)[0].session_id, sid);
  auto codex_hits = index->search("zebra stripes", 10);
  ASSERT_TRUE(codex_hits);
  ASSERT_EQ(codex_hits->size(), 1u);
  EXPECT_EQ((*codex_hits)[0].agent, tarnwick_core::model::Agent::Codex);
}

TEST_F(KbWorker, TheThreadAnswersAndEndsWithItsOwner) {
  auto worker = kw::KbWorker::spawn(state_, std::nullopt);
  ASSERT_TRUE(worker);
  worker->open_view(A);
  worker->queue(request());
  // queue() sets this status itself, before any reply has been drained, so the interface can show
  // the build at once.
  EXPECT_EQ(worker->statuses.at(A), kw::KbStatus(kw::Building{}));
  bool ready = false, got_view = false;
  // Waits at most 6000 * 10 ms, one minute. The first view may be answered before the build with
  // "no map yet", so the loop goes on until the view holds data and not just an answer.
  for (int i = 0; i < 6000 && !(ready && got_view && worker->view && worker->view->has_value()); ++i) {
    // Replies take effect only inside drain(), which the owner must call. The |= keeps a true
    // result from an earlier pass.
    got_view |= worker->drain();
    ready = std::holds_alternative<kw::Ready>(worker->statuses.at(A));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  ASSERT_TRUE(worker->view && worker->view->has_value()) << "a build of the open view's project asks for fresh data";
  // A reply for a view that was switched away is dropped.
  worker->open_view(B);
  // A has a map by now, so its reply would appear as data. The error expected below can therefore
  // only be the answer for B.
  worker->ask_view(A);
  for (int i = 0; i < 3000 && !worker->view; ++i) {
    worker->drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(worker->view);
  EXPECT_FALSE(worker->view->has_value());
  EXPECT_EQ(worker->view->error(), "This project has no map yet.");
  // The owner stops it: the thread has ended when the call returns (it is
  // joined), and a request after it says so.
  std::weak_ptr<platform::channel::Channel<std::optional<kw::KbRequest>>> thread_end = worker->requests;
  worker->stop();
  EXPECT_TRUE(thread_end.expired());
  worker->queue(request());
  EXPECT_EQ(worker->statuses.at(A), kw::KbStatus(kw::BuildFailed{"The knowledge base thread ended. Restart Tarnwick."}));
}

// The threads of this process with this name (as the system keeps it) and
// how often each gave up the processor of its own accord.
std::map<std::string, long> switches_of(std::string_view name) {
  std::map<std::string, long> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    std::getline(comm, n);
    // A thread that ended after the listing leaves an empty name and is skipped here too.
    if (n != name) continue;
    std::ifstream status(task.path() / "status");
    bool sleeping = false;
    for (std::string line; std::getline(status, line);) {
      // The State line comes before the counters in this file, so the flag is already set when the
      // counter is read.
      if (line.starts_with("State:")) sleeping = line.find("S (sleeping)") != std::string::npos;
      // A thread that is not asleep counts as not settled yet.
      if (line.starts_with("voluntary_ctxt_switches:")) out[task.path().filename()] = sleeping ? std::stol(line.substr(24)) : -1;
    }
  }
  return out;
}

// While nothing is asked, both knowledge-base threads sleep: over a second
// and a half neither wakes once (a look every 500 ms would wake three times).
TEST_F(KbWorker, IdleThreadsSleepUntilAsked) {
  // Taken before the workers start, so that threads of the same name that already exist are not
  // mistaken for the new ones.
  const auto kb_before = switches_of("tarnwick-kb"), docs_before = switches_of("tarnwick-kb-doc");
  auto worker = kw::KbWorker::spawn(state_, std::nullopt);
  auto docs = tarnwick::kb_docs::DocsWorker::spawn(state_, tarnwick::kb_docs::invocation);
  ASSERT_TRUE(worker && docs);
  // The new thread of each name, once it has started and gone to sleep.
  auto fresh = [](std::string_view name, const std::map<std::string, long>& before) -> std::optional<std::string> {
    for (int i = 0; i < 3000; ++i) {
      for (const auto& [tid, n] : switches_of(name))
        if (!before.count(tid) && n > 0) return tid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  };
  const auto kb_tid = fresh("tarnwick-kb", kb_before), docs_tid = fresh("tarnwick-kb-doc", docs_before);
  ASSERT_TRUE(kb_tid && docs_tid);
  // Read again once both threads have been found, as the first one may have run on while the
  // second was awaited. at() throws if a thread has gone.
  const long kb_start = switches_of("tarnwick-kb").at(*kb_tid), docs_start = switches_of("tarnwick-kb-doc").at(*docs_tid);
  ASSERT_GT(kb_start, 0);
  ASSERT_GT(docs_start, 0);
  // Each wake that ends in waiting again adds one voluntary switch, so equal counts before and
  // after mean that the thread slept throughout.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(switches_of("tarnwick-kb").at(*kb_tid), kb_start);
  EXPECT_EQ(switches_of("tarnwick-kb-doc").at(*docs_tid), docs_start);
  // Asked, each answers at once.
  worker->queue(request());
  ASSERT_TRUE(docs->send(tarnwick::kb_docs::List{A, project_, true}));
  bool built = false, listed = false;
  for (int i = 0; i < 6000 && !(built && listed); ++i) {
    worker->drain();
    // A failed build counts as an answer as well; this test is about the thread waking up, not
    // about the outcome.
    built = !std::holds_alternative<kw::Building>(worker->statuses.at(A));
    // try_recv() takes the reply out of the channel, so the flag must keep its value or a later
    // pass would lose it.
    listed = listed || docs->try_recv().has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(built && listed);
}

TEST_F(KbWorker, MemoryHelpers) {
  namespace m = tarnwick_kb::memory;
  // The fact goes into the global folder, and find_pending() must find it there from the state
  // folder and the fact's id alone.
  ASSERT_TRUE(m::append(m::global_dir(state_), m::Pending{{"g1", 1, std::nullopt, A, "likes tabs"}}));
  auto found = kw::find_pending(state_, "g1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "likes tabs");
  EXPECT_EQ(kw::find_pending(state_, "g2").error(), "the fact g2 does not wait for approval");
  // For a global fact the project id is not looked at, so "ignored" passes although it is no UUID.
  // With the flag false, as in the last check, the id is tested and "nope" is refused.
  ASSERT_TRUE(kw::delete_memory(state_, "ignored", true, "g1", 5));
  EXPECT_TRUE(kw::pending_memory(state_)->empty());
  EXPECT_EQ(kw::delete_memory(state_, "nope", false, "x", 5).error(), "the project id is not a UUID");
}

}  // namespace
