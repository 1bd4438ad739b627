// Reading documents with reader agents: fake `claude`, `codex`,
// `cursor-agent`, `opencode`, `grok` and `agy` on a test PATH print each
// agent's output shape; the listing, the plan, the command lines, judging,
// the limits and kills, and the "tarnwick-kb-docs" thread over a real project.

#include <tarnwick_app/kb_docs/kb_docs.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <platform/sha256.hpp>
#include <tarnwick_kb/docs.hpp>

#include "fifo_guard.hpp"
#include "git_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace kd = tarnwick::kb_docs;
namespace docs = tarnwick_kb::docs;
using tarnwick_core::model::Agent;

constexpr const char* ID = "0b7c1a52-1d1e-4c5e-9a51-2f4f3c0d0e11";

// One script per agent; FAKE_MODE picks what it does, FAKE_LOG gets its
// folder, arguments and environment.
constexpr const char* SCRIPT = R"SH(#!/bin/sh
pwd > "$FAKE_LOG/pwd"; env > "$FAKE_LOG/env"; ls > "$FAKE_LOG/ls"
REPLY='{"concepts":[{"name":"Cache","kind":"place","summary":"where builds go","quote":"builds go to target"}],"relations":[]}'
case "$FAKE_MODE" in
  hang) echo $$ > "$FAKE_LOG/pid"; sleep 600 ;;
  holder) (sleep 600) & exit 0 ;;
  noisy) head -c 1000 /dev/zero | tr '\0' e >&2; echo 'not json'; exit 1 ;;
esac
case "$(basename "$0")" in
  claude) printf '[{"type":"system"},{"type":"result","structured_output":%s}]' "$REPLY" ;;
  codex) for a in "$@"; do if [ "$prev" = "-o" ]; then printf '%s' "$REPLY" > "$a"; fi; prev="$a"; done ;;
  cursor-agent) printf '{"result":%s}' "$(printf '%s' "$REPLY" | sed 's/"/\\"/g; s/^/"/; s/$/"/')" ;;
  grok) printf '{"structuredOutput":%s}' "$REPLY" ;;
  agy) printf '{"structured_output":%s}' "$REPLY" ;;
  opencode) printf '{"type":"step"}\n{"type":"text","part":{"text":"{\\"concepts\\":[{\\"name\\":\\"Cache\\",\\"kind\\":\\"place\\","}}\n{"type":"text","part":{"text":"\\"summary\\":\\"s\\",\\"quote\\":\\"builds go to target\\"}],\\"relations\\":[]}"}}\n' ;;
esac
)SH";

class KbDocs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kb-docs-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    project_ = base_ / "project";
    state_ = base_ / "state";
    kb_ = state_ / "kb" / ID;
    log_ = base_ / "log";
    fs::create_directories(log_);
    fs::create_directories(base_ / "bin");
    for (const char* name : {"claude", "codex", "cursor-agent", "opencode", "grok", "agy"}) {
      std::ofstream(base_ / "bin" / name) << SCRIPT;
      fs::permissions(base_ / "bin" / name, fs::perms::owner_all);
    }
    for (const char* name : {"PATH", "FAKE_MODE", "FAKE_LOG", "ANTHROPIC_API_KEY"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("PATH", ((base_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("FAKE_LOG", log_.c_str(), 1);
    setenv("ANTHROPIC_API_KEY", "sk-ant-dummy-key", 1);
    unsetenv("FAKE_MODE");
    tw_test::repo(project_);
    write("docs/guide.md", "All builds go to target\nunder the project.\n");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    fs::remove_all(base_);
  }
  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((project_ / rel).parent_path());
    std::ofstream(project_ / rel, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::stringstream ss;
    ss << std::ifstream(p).rdbuf();
    return ss.str();
  }
  docs::DocInput input(const std::string& path) {
    return {path, platform::sha256::hex(read(project_ / path)), *docs::doc_kind(path)};
  }
  kd::DocOutcome read_with(Agent agent, const docs::DocInput& doc, kd::Settings settings = {},
                           std::function<bool()> cancelled = [] { return false; }) {
    fs::create_directories(kb_);
    auto inv = kd::invocation(agent, doc.kind, kd::place(kb_, project_, agent, doc.path).file, kb_ / "reply-schema.json",
                              std::string("m/model"));
    EXPECT_TRUE(inv);
    return kd::run_one(kb_, project_, agent, doc, *inv, settings, cancelled);
  }
  static std::string reason(const kd::DocOutcome& o) {
    const auto* j = std::get_if<kd::Judged>(&o);
    if (!j) return "(not judged)";
    const auto* f = std::get_if<docs::Failed>(&j->state);
    return f ? f->reason : "(done)";
  }
  fs::path base_, project_, state_, kb_, log_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(KbDocsAgent, CommandLinesAndPlans) {
  using K = docs::DocKind;
  const fs::path schema = "/k/reply-schema.json";
  EXPECT_TRUE(kd::invocation(Agent::Codex, K::Pdf, "document.pdf", schema, std::nullopt));
  EXPECT_FALSE(kd::invocation(Agent::Codex, K::Image, "document.png", schema, std::nullopt));
  EXPECT_FALSE(kd::invocation(Agent::Cursor, K::Image, "document.png", schema, std::nullopt));
  EXPECT_FALSE(kd::invocation(Agent::OpenCode, K::Pdf, "document.pdf", schema, "m"));
  EXPECT_FALSE(kd::invocation(Agent::OpenCode, K::Image, "document.png", schema, ""));
  auto open = kd::invocation(Agent::OpenCode, K::Image, "document.png", schema, "prov/model");
  ASSERT_TRUE(open);
  EXPECT_EQ(*(std::find(open->args.begin(), open->args.end(), "--model") + 1), "prov/model");
  auto codex = kd::invocation(Agent::Codex, K::Text, "document.md", schema, std::nullopt);
  EXPECT_EQ(*(std::find(codex->args.begin(), codex->args.end(), "-o") + 1), "/k/codex-reply.json");
  EXPECT_EQ(*(std::find(codex->args.begin(), codex->args.end(), "--output-schema") + 1), "/k/reply-schema.json");
  EXPECT_EQ(codex->reply, fs::path("/k/codex-reply.json"));
  auto claude = kd::invocation(Agent::ClaudeCode, K::Text, "document.md", schema, std::nullopt);
  EXPECT_EQ(claude->env_remove, std::vector<std::string>{"ANTHROPIC_API_KEY"});
  EXPECT_NE(claude->args[1].find("`document.md`"), std::string::npos);
  auto agy = kd::invocation(Agent::Antigravity, K::Text, "document.md", schema, std::nullopt);
  EXPECT_EQ(agy->args.back().size(), 42u);

  nlohmann::json v = nlohmann::json::parse(R"({"result":{"a":1},"n":3})");
  EXPECT_EQ(kd::field_text(v, "result"), std::string(R"({"a":1})"));
  EXPECT_EQ(kd::field_text(v, "n").error(), "the field n is not a string, object or list");
  EXPECT_EQ(kd::field_text(nlohmann::json::array(), "result").error(), "the agent output has no field result");

  std::vector<docs::DocInput> three{{"a.md", "1", K::Text}, {"b.pdf", "2", K::Pdf}, {"c.png", "3", K::Image}};
  EXPECT_EQ(kd::index_plan(three, {}, Agent::Codex), (kd::IndexPlan{2, 1, 1, 0, 0, Agent::Codex}));
  EXPECT_EQ(kd::index_plan(three, {}, Agent::Custom), (kd::IndexPlan{0, 0, 3, 0, 0, Agent::Custom}));
  std::vector<docs::DocInput> many;
  for (int i = 0; i < 205; ++i) many.push_back({"d" + std::to_string(i) + ".md", "h", K::Text});
  EXPECT_EQ(kd::index_plan(many, {}, Agent::ClaudeCode), (kd::IndexPlan{200, 0, 0, 0, 5, Agent::ClaudeCode}));
  docs::Docs read_by_grok;
  read_by_grok.records.push_back({"a.md", "1", K::Text, "grok", docs::Done{}});
  EXPECT_EQ(kd::index_plan({three[0]}, read_by_grok, Agent::Grok).unchanged, 1u);
  EXPECT_EQ(kd::index_plan({three[0]}, read_by_grok, Agent::ClaudeCode).send, 1u);
}

TEST_F(KbDocs, ListsNotesFirstThenDocumentsInByteOrder) {
  write("b.md", "b");
  write("a.md", "a");
  write("src/main.rs", "fn main() {}");
  write("big.pdf", std::string(kd::FILE_LIMIT + 1, 'x'));
  write("exact.pdf", std::string(kd::FILE_LIMIT, 'x'));
  ASSERT_EQ(::symlink("a.md", (project_ / "link.md").c_str()), 0);
  ASSERT_TRUE(tw_test::make_fifo(project_ / "pipe.md"));
  fs::create_directories(kb_);
  std::ofstream(kb_ / "notes.md") << "remember the cache";
  auto listed = kd::list_documents(state_, {ID, project_, false});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> paths;
  for (const auto& i : listed->first) paths.push_back(i.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"tarnwick://notes", "a.md", "b.md", "docs/guide.md", "exact.pdf"}));
  EXPECT_EQ(listed->second, (kd::Skipped{{"big.pdf", "over the limit of 5 MB per file (5242881 bytes)"}, {"link.md", "not a regular file"},
                                         {"pipe.md", "not a regular file"}}));
  std::ofstream(kb_ / "notes.md") << "  \n";
  EXPECT_EQ(kd::list_documents(state_, {ID, project_, false})->first.front().path, "a.md") << "blank notes are no document";
}

// Every agent's output shape gives the same verified concept; each reads a
// copy in a folder of its own, and Claude never sees the API key.
TEST_F(KbDocs, EveryReaderInItsOwnFolder) {
  auto doc = input("docs/guide.md");
  for (Agent agent : {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::OpenCode, Agent::Grok, Agent::Antigravity}) {
    auto outcome = read_with(agent, doc);
    ASSERT_TRUE(std::holds_alternative<kd::Judged>(outcome)) << kd::agent_id(agent);
    const auto& state = std::get<kd::Judged>(outcome).state;
    ASSERT_TRUE(std::holds_alternative<docs::Done>(state)) << kd::agent_id(agent) << ": " << reason(outcome);
    EXPECT_TRUE(std::get<docs::Done>(state).concepts.at(0).verified);
    fs::path dir = kb_ / (std::string(kd::agent_id(agent)) + "-run");
    EXPECT_EQ(read(log_ / "pwd"), dir.string() + "\n");
    std::string listing = read(log_ / "ls");
    EXPECT_NE(listing.find("document.md"), std::string::npos);
    EXPECT_EQ(listing.find("guide"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "document.md")) << "the copy is gone after the reading";
    if (agent == Agent::ClaudeCode) {
      EXPECT_EQ(read(log_ / "env").find("ANTHROPIC_API_KEY"), std::string::npos);
    }
    if (agent == Agent::OpenCode) {
      EXPECT_EQ(read(dir / "opencode.json"), R"({"permission":{"*":"deny","read":"allow"}})");
    }
  }
}

TEST_F(KbDocs, FailuresLimitsAndKills) {
  auto doc = input("docs/guide.md");
  // Changed after the listing: refused before any agent starts.
  write("docs/guide.md", "changed");
  fs::remove(log_ / "pwd");
  EXPECT_EQ(reason(read_with(Agent::ClaudeCode, doc)), "the document changed after the confirmation");
  EXPECT_FALSE(fs::exists(log_ / "pwd"));
  write("docs/guide.md", "All builds go to target\nunder the project.\n");
  doc = input("docs/guide.md");

  // Swapped after the listing for a named pipe nobody writes to, and the
  // folder on its way for a link out of the project to the same bytes:
  // neither is read, and no agent starts.
  fs::rename(project_ / "docs", base_ / "docs-outside");
  ASSERT_EQ(::symlink((base_ / "docs-outside").c_str(), (project_ / "docs").c_str()), 0);
  EXPECT_EQ(reason(read_with(Agent::ClaudeCode, doc)), "the document changed after the confirmation");
  fs::remove(project_ / "docs");
  fs::create_directories(project_ / "docs");
  ASSERT_TRUE(tw_test::make_fifo(project_ / "docs/guide.md"));
  std::string piped;
  EXPECT_TRUE(tw_test::finishes(project_ / "docs/guide.md", [&] { piped = reason(read_with(Agent::ClaudeCode, doc)); }))
      << "the named pipe blocked the reader";
  EXPECT_EQ(piped, "the document changed after the confirmation");
  EXPECT_FALSE(fs::exists(log_ / "pwd"));
  fs::remove(project_ / "docs/guide.md");
  fs::rename(base_ / "docs-outside/guide.md", project_ / "docs/guide.md");

  // Each limit is short only where the fake never ends its part, so a slow
  // machine cannot reach the other limit first.
  using ms = std::chrono::milliseconds;
  const kd::Settings hang{ms(1000), ms(60000), ms(20)}, hold{ms(60000), ms(1000), ms(20)}, roomy{ms(60000), ms(60000), ms(20)};
  setenv("FAKE_MODE", "hang", 1);
  EXPECT_EQ(reason(read_with(Agent::Grok, doc, hang)), "timeout: the agent did not end in 1s");
  setenv("FAKE_MODE", "holder", 1);
  EXPECT_EQ(reason(read_with(Agent::Grok, doc, hold)), "timeout: the output did not close 1s after the agent ended");
  setenv("FAKE_MODE", "noisy", 1);
  std::string noisy = reason(read_with(Agent::Grok, doc, roomy));
  EXPECT_EQ(noisy.rfind("the agent output is not JSON: ", 0), 0u) << noisy;
  EXPECT_EQ(noisy.substr(noisy.find("; stderr: ") + 10), std::string(300, 'e'));

  // Cancel while the agent runs: its group is gone at once.
  setenv("FAKE_MODE", "hang", 1);
  int looks = 0;
  auto cancelled = read_with(Agent::Grok, doc, {}, [&] { return ++looks > 3; });
  EXPECT_TRUE(std::holds_alternative<kd::Cancelled>(cancelled));
  unsetenv("FAKE_MODE");

  setenv("PATH", "/usr/bin:/bin", 1);
  auto missing = read_with(Agent::Grok, doc);
  ASSERT_TRUE(std::holds_alternative<kd::Stop>(missing));
  EXPECT_EQ(std::get<kd::Stop>(missing).message.rfind("could not start grok: ", 0), 0u) << std::get<kd::Stop>(missing).message;

  EXPECT_EQ(std::get<docs::Failed>(kd::judge(Agent::ClaudeCode, {}, R"({"x":1})", "", std::string("t"))).reason,
            "the agent output has no field structured_output; stderr is empty");
  kd::Invocation codex{"codex", {}, {}, base_ / "nowhere.json"};
  EXPECT_EQ(std::get<docs::Failed>(kd::judge(Agent::Codex, codex, "", " ", std::string("t"))).reason,
            "codex wrote no reply file (the file of -o); stderr is empty");
}

// Dropping the handle while a reader runs: the handle waits for the thread,
// which kills the agent's group, so no reader outlives the program.
TEST_F(KbDocs, DroppingTheHandleEndsARunningReader) {
  auto spawned = kd::DocsWorker::spawn(state_, kd::invocation);
  ASSERT_TRUE(spawned);
  std::optional<kd::DocsWorker> worker(std::move(*spawned));
  setenv("FAKE_MODE", "hang", 1);
  ASSERT_TRUE(worker->send(kd::Index{ID, project_, {input("docs/guide.md")}, {}, std::nullopt, Agent::Grok}));
  pid_t agent = 0;
  for (int i = 0; i < 6000 && agent <= 0; ++i) {
    std::ifstream pid(log_ / "pid");
    if (!(pid >> agent)) agent = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(agent, 0);
  ASSERT_EQ(::kill(agent, 0), 0);
  worker.reset();
  EXPECT_NE(::kill(agent, 0), 0) << "the reader agent still runs";
  unsetenv("FAKE_MODE");
}

TEST_F(KbDocs, TheThreadListsAndRuns) {
  auto worker = kd::DocsWorker::spawn(state_, kd::invocation);
  ASSERT_TRUE(worker);
  auto next = [&]() -> std::optional<kd::DocsReply> {
    for (int i = 0; i < 6000; ++i) {
      if (auto r = worker->try_recv()) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  };
  ASSERT_TRUE(worker->send(kd::List{ID, project_, true}));
  auto listed = next();
  ASSERT_TRUE(listed && std::holds_alternative<kd::Listed>(*listed));
  auto inputs = std::get<kd::Listed>(*listed).inputs;
  ASSERT_EQ(inputs.size(), 1u);
  ASSERT_TRUE(worker->send(kd::Index{ID, project_, inputs, {{"x.md", "not a regular file"}}, std::nullopt, Agent::ClaudeCode}));
  auto progress = next();
  ASSERT_TRUE(progress && std::holds_alternative<kd::Progress>(*progress));
  EXPECT_EQ(std::get<kd::Progress>(*progress).total, 1u);
  auto finished = next();
  ASSERT_TRUE(finished && std::holds_alternative<kd::Finished>(*finished));
  EXPECT_EQ(std::get<kd::Finished>(*finished).indexed, 1u);
  EXPECT_EQ(std::get<kd::Finished>(*finished).failed, (kd::Skipped{{"x.md", "not a regular file"}}));
  EXPECT_EQ(read(kb_ / "reply-schema.json").size(), 941u);
  auto stored = docs::load_docs(kb_);
  ASSERT_TRUE(stored && *stored);
  ASSERT_EQ((*stored)->records.size(), 1u);
  EXPECT_EQ((*stored)->records[0].agent, "claude");
  // Nothing pending now: the next run finishes at once.
  ASSERT_TRUE(worker->send(kd::Index{ID, project_, inputs, {}, std::nullopt, Agent::ClaudeCode}));
  auto again = next();
  ASSERT_TRUE(again && std::holds_alternative<kd::Finished>(*again));
  EXPECT_EQ(std::get<kd::Finished>(*again).indexed, 0u);
}

}  // namespace
