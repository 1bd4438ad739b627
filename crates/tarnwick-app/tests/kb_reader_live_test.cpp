// The real Claude Code reads one document for the knowledge base, offline:
// a loopback server speaks the provider's Messages API (streamed events,
// tool calls) with a dummy token, and answers as a model would: read the
// file, then give the structured reply quoting it. The reader runs in its
// own folder with only the copy, and the API key never reaches the agent.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_app/kb_docs/kb_docs.hpp>
#include <tarnwick_kb/docs.hpp>

#include "git_repo.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace kd = tarnwick::kb_docs;
namespace docs = tarnwick_kb::docs;
using tarnwick_core::model::Agent;

constexpr const char* ID = "0b7c1a52-1d1e-4c5e-9a51-2f4f3c0d0e11";

// The provider's side: every request is logged; a request offering the
// structured reply first gets a Read of document.md in the agent's working
// folder, then (with the file's text) the reply quoting its first line, then
// the end of the turn. Anything else gets a short text.
constexpr const char* SERVER = R"PY(import json, re, sys, os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[1]
log = open(os.path.join(folder, "requests.jsonl"), "a")

def blocks(message):
    c = message.get("content")
    return c if isinstance(c, list) else [{"type": "text", "text": c or ""}]

def tool_results(body):
    out = []
    for m in body.get("messages", []):
        for b in blocks(m):
            if b.get("type") == "tool_result":
                out.append(b)
    return out

def text_of(content):
    if isinstance(content, str):
        return content
    return "".join(b.get("text", "") for b in content if isinstance(b, dict))

def system_text(body):
    s = body.get("system", "")
    return s if isinstance(s, str) else "".join(b.get("text", "") for b in s)

def answer(body):
    tools = [t.get("name") for t in body.get("tools", [])]
    results = tool_results(body)
    if "StructuredOutput" not in tools:
        return [{"type": "text", "text": "ok"}], "end_turn"
    if not results:
        m = re.search(r"[Ww]orking directory: ([^\s\\]+)", system_text(body) + json.dumps(body))
        cwd = m.group(1) if m else "."
        log.write(json.dumps({"read": cwd + "/document.md"}) + "\n")
        log.flush()
        return [{"type": "tool_use", "id": "toolu_read", "name": "Read", "input": {"file_path": cwd + "/document.md"}}], "tool_use"
    if len(results) == 1:
        text = text_of(results[0].get("content", ""))
        first = ""
        for line in text.splitlines():
            part = re.split("\t|\u2192", line, maxsplit=1)
            if len(part) == 2 and part[1].strip():
                first = part[1].strip()
                break
        reply = {"concepts": [{"name": "Build folder", "kind": "place", "summary": "where builds go", "quote": first}], "relations": []}
        return [{"type": "tool_use", "id": "toolu_out", "name": "StructuredOutput", "input": reply}], "tool_use"
    return [{"type": "text", "text": "Done."}], "end_turn"

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a):
        pass
    def do_POST(self):
        n = int(self.headers.get("content-length", "0"))
        body = json.loads(self.rfile.read(n) or b"{}")
        log.write(json.dumps({"path": self.path, "auth": self.headers.get("authorization", ""), "x-api-key": self.headers.get("x-api-key", ""), "tools": [t.get("name") for t in body.get("tools", [])], "stream": body.get("stream", False)}) + "\n")
        log.flush()
        if not self.path.startswith("/v1/messages") or "count_tokens" in self.path:
            data = json.dumps({"input_tokens": 10}).encode()
            self.send_response(200); self.send_header("content-type", "application/json"); self.send_header("content-length", str(len(data))); self.end_headers(); self.wfile.write(data); return
        content, stop = answer(body)
        message = {"id": "msg_1", "type": "message", "role": "assistant", "model": body.get("model", "m"), "content": [], "stop_reason": None, "stop_sequence": None, "usage": {"input_tokens": 10, "output_tokens": 1}}
        if not body.get("stream"):
            message["content"] = content; message["stop_reason"] = stop
            data = json.dumps(message).encode()
            self.send_response(200); self.send_header("content-type", "application/json"); self.send_header("content-length", str(len(data))); self.end_headers(); self.wfile.write(data); return
        events = [("message_start", {"type": "message_start", "message": message})]
        for i, b in enumerate(content):
            if b["type"] == "text":
                events.append(("content_block_start", {"type": "content_block_start", "index": i, "content_block": {"type": "text", "text": ""}}))
                events.append(("content_block_delta", {"type": "content_block_delta", "index": i, "delta": {"type": "text_delta", "text": b["text"]}}))
            else:
                events.append(("content_block_start", {"type": "content_block_start", "index": i, "content_block": {"type": "tool_use", "id": b["id"], "name": b["name"], "input": {}}}))
                events.append(("content_block_delta", {"type": "content_block_delta", "index": i, "delta": {"type": "input_json_delta", "partial_json": json.dumps(b["input"])}}))
            events.append(("content_block_stop", {"type": "content_block_stop", "index": i}))
        events.append(("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None}, "usage": {"output_tokens": 5}}))
        events.append(("message_stop", {"type": "message_stop"}))
        data = "".join("event: %s\ndata: %s\n\n" % (e, json.dumps(d)) for e, d in events).encode()
        self.send_response(200); self.send_header("content-type", "text/event-stream"); self.send_header("content-length", str(len(data))); self.end_headers(); self.wfile.write(data)
    def do_GET(self):
        data = b"{}"
        self.send_response(200); self.send_header("content-type", "application/json"); self.send_header("content-length", str(len(data))); self.end_headers(); self.wfile.write(data)
    do_HEAD = do_GET

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
server.serve_forever()
)PY";

std::string read(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p, std::ios::binary).rdbuf();
  return ss.str();
}

class LiveReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(CLI)) GTEST_FAIL() << CLI << " is missing: run ./scripts/deps";
    std::ofstream(home_.path() / "server.py") << SERVER;
    platform::process::Command serve;
    serve.argv = {"python3", (home_.path() / "server.py").string(), home_.path().string()};
    auto pid = platform::process::spawn_detached(serve);
    ASSERT_TRUE(pid) << pid.error().text();
    server_ = *pid;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(home_.path() / "port") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(home_.path() / "port")) << "the loopback server did not start";
    const fs::path bin = home_.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "claude") << "#!/bin/sh\nexec node " << CLI.string() << " \"$@\"\n";
    fs::permissions(bin / "claude", fs::perms::owner_all);
    fs::create_directories(home_.path() / "agent-home");
    env_.set({{"PATH", bin.string() + ":/usr/bin:/bin"},
              {"HOME", (home_.path() / "agent-home").string()},
              {"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + read(home_.path() / "port")},
              {"ANTHROPIC_AUTH_TOKEN", "dummy-token"},
              {"ANTHROPIC_API_KEY", "sk-ant-dummy-key"},
              {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}});
    env_.unset("CLAUDE_CODE_OAUTH_TOKEN");
  }
  void TearDown() override {
    if (server_ > 1) {
      platform::process::kill_group(server_);
      ::waitpid(server_, nullptr, 0);
    }
  }
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(home_.path() / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  const fs::path CLI = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/@anthropic-ai/claude-code/cli.js";
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  pid_t server_ = -1;
};

TEST_F(LiveReader, RealClaudeCodeReadsOneDocumentOffline) {
  const fs::path project = home_.path() / "project", kb = home_.path() / "state" / "kb" / ID;
  tw_test::repo(project);
  fs::create_directories(project / "docs");
  const std::string text = "All builds go to target\nunder the project.\n";
  std::ofstream(project / "docs" / "guide.md") << text;
  std::ofstream(project / ".env") << "SECRET=do-not-read\n";
  fs::create_directories(kb);
  const docs::DocInput doc{"docs/guide.md", platform::sha256::hex(text), docs::DocKind::Text};
  auto inv = kd::invocation(Agent::ClaudeCode, doc.kind, kd::place(kb, project, Agent::ClaudeCode, doc.path).file,
                            kb / "reply-schema.json", std::nullopt);
  ASSERT_TRUE(inv);
  auto outcome = kd::run_one(kb, project, Agent::ClaudeCode, doc, *inv, {}, [] { return false; });
  ASSERT_TRUE(std::holds_alternative<kd::Judged>(outcome));
  const auto& state = std::get<kd::Judged>(outcome).state;
  const auto* failed = std::get_if<docs::Failed>(&state);
  ASSERT_EQ(failed, nullptr) << failed->reason;
  const auto& done = std::get<docs::Done>(state);
  ASSERT_EQ(done.concepts.size(), 1u);
  EXPECT_EQ(done.concepts[0].name, "Build folder");
  EXPECT_EQ(done.concepts[0].quote, "All builds go to target");
  EXPECT_TRUE(done.concepts[0].verified) << "the quote is in the document";

  auto seen = requests();
  ASSERT_FALSE(seen.empty());
  bool read_copy = false;
  for (const auto& r : seen) {
    if (r.contains("read")) {
      read_copy = r["read"] == (kb / "claude-run" / "document.md").string();
      continue;
    }
    EXPECT_EQ(r["auth"], "Bearer dummy-token");
    EXPECT_EQ(r["x-api-key"], "") << "the API key never reaches Claude Code";
    EXPECT_EQ(r["tools"], nlohmann::json::array({"Read", "StructuredOutput"})) << "Read is its only tool";
  }
  EXPECT_TRUE(read_copy) << "it works in the folder of the copy, not the project: " << nlohmann::json(seen).dump();
  EXPECT_FALSE(fs::exists(kb / "claude-run" / "document.md")) << "the copy is gone after the reading";
}

}  // namespace
