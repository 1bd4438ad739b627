// The turn judge with the real Claude Code command line (from npm, run by
// node) against a loopback server that speaks the Messages API's streaming
// form through the CLI's base-URL setting, with a dummy key.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/paths.hpp>
#include <tarnwick_core/supervision/turn_status.hpp>
#include <tarnwick_core/supervision/turn_status_run.hpp>

namespace {

namespace fs = std::filesystem;
namespace ts = tarnwick_core::turn_status;
namespace tr = tarnwick_core::turn_status_run;
using json = nlohmann::json;
using tarnwick_core::model::Agent;

constexpr const char* KEY = "sk-ant-dummy-judge-0815";

// One request as the server read it.
struct Request {
  std::string head;  ///< request line and headers
  std::string body;
};

// A loopback HTTP server for POST /v1/messages: while the conversation has
// no tool result it answers with a call of the StructuredOutput tool holding
// `verdict`, then with a short text that ends the turn; a `refusal` makes
// every answer a 400 error with that message. Every reply closes its connection.
class MessagesServer {
 public:
  explicit MessagesServer(json verdict, std::optional<std::string> refusal = std::nullopt)
      : verdict_(std::move(verdict)), refusal_(std::move(refusal)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~MessagesServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      answer(c);
      ::close(c);
    }
  }
  static bool read_some(int c, std::string& into) {
    char buf[8192];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  void answer(int c) {
    std::string data;
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_some(c, data)) return;
    }
    Request r{data.substr(0, end), data.substr(end + 4)};
    std::string lower = r.head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t length = 0;
    if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 17));
    while (r.body.size() < length) {
      if (!read_some(c, r.body)) return;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
    }
    if (!r.head.starts_with("POST /v1/messages")) {
      send(c, "404 Not Found", "application/json", R"({"type":"error","error":{"type":"not_found_error","message":"no"}})");
      return;
    }
    if (refusal_) {
      json error = {{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", *refusal_}}}};
      send(c, "400 Bad Request", "application/json", error.dump());
      return;
    }
    json request = json::parse(r.body, nullptr, false);
    bool answered = false;
    bool offered = false;
    if (request.is_object()) {
      for (const json& m : request.value("messages", json::array())) {
        if (!m.contains("content") || !m["content"].is_array()) continue;
        for (const json& part : m["content"]) answered = answered || part.value("type", "") == "tool_result";
      }
      for (const json& t : request.value("tools", json::array())) offered = offered || t.value("name", "") == "StructuredOutput";
    }
    json block, delta;
    std::string stop;
    if (offered && !answered) {
      block = {{"type", "tool_use"}, {"id", "toolu_01"}, {"name", "StructuredOutput"}, {"input", json::object()}};
      delta = {{"type", "input_json_delta"}, {"partial_json", verdict_.dump()}};
      stop = "tool_use";
    } else {
      block = {{"type", "text"}, {"text", ""}};
      delta = {{"type", "text_delta"}, {"text", "ok"}};
      stop = "end_turn";
    }
    const std::string model = request.is_object() ? request.value("model", "claude-haiku") : "claude-haiku";
    const std::vector<std::pair<std::string, json>> events = {
        {"message_start",
         {{"type", "message_start"},
          {"message",
           {{"id", "msg_01"}, {"type", "message"}, {"role", "assistant"}, {"model", model}, {"content", json::array()},
            {"stop_reason", nullptr}, {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}}}},
        {"content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", block}}},
        {"content_block_delta", {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}}},
        {"content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}},
        {"message_delta",
         {{"type", "message_delta"}, {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}}, {"usage", {{"output_tokens", 1}}}}},
        {"message_stop", {{"type", "message_stop"}}},
    };
    std::string stream;
    for (const auto& [name, payload] : events) stream += "event: " + name + "\ndata: " + payload.dump() + "\n\n";
    send(c, "200 OK", "text/event-stream", stream);
  }
  static void send(int c, const std::string& status, const std::string& type, const std::string& body) {
    std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < out.size();) {
      ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  json verdict_;
  std::optional<std::string> refusal_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// The environment of one run: `claude` on PATH runs the npm CLI with node,
// HOME is empty, the base URL points at the server, the key is a dummy.
class RealJudge : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-real-judge-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    const fs::path cli =
        fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/@anthropic-ai/claude-code/cli.js";
    ASSERT_TRUE(fs::exists(cli)) << cli << " is missing: run ./scripts/agent_clis";
    std::ofstream(dir_ / "bin" / "claude") << "#!/bin/sh\nexec node '" << cli.string() << "' \"$@\"\n";
    fs::permissions(dir_ / "bin" / "claude", fs::perms::owner_all);
    for (const char* name : {"PATH", "HOME", "ANTHROPIC_BASE_URL", "ANTHROPIC_API_KEY", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
                             "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_AUTH_TOKEN"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("PATH", ((dir_ / "bin").string() + ":" + saved_[0].second.value_or("/usr/bin:/bin")).c_str(), 1);
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("ANTHROPIC_API_KEY", KEY, 1);
    setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    unsetenv("CLAUDE_CODE_OAUTH_TOKEN");
    unsetenv("ANTHROPIC_AUTH_TOKEN");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RealJudge, ClaudeCodeAnswersWithTheVerdictItsModelGave) {
  MessagesServer server(json{{"verdict", "needs_you"}, {"summary", "Asks which branch to use."}, {"missing", {"branch name"}}});
  setenv("ANTHROPIC_BASE_URL", server.url().c_str(), 1);
  auto status = tr::run(Agent::ClaudeCode, "EXTRACT OF THE SESSION", std::chrono::minutes(3));
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, (ts::TurnStatus{ts::Verdict::NeedsYou, "Asks which branch to use.", {"branch name"}}));
  const std::vector<Request> requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The model saw the extract, the judge's instruction as its system prompt,
  // and no tool but the structured answer; the key went only in the header.
  const Request* asked = nullptr;
  json first;
  for (const Request& r : requests) {
    first = json::parse(r.body, nullptr, false);
    if (r.head.starts_with("POST /v1/messages") && first.is_object() && first.contains("messages")) {
      asked = &r;
      break;
    }
  }
  ASSERT_TRUE(asked) << requests.front().head;
  EXPECT_NE(first["messages"].dump().find("EXTRACT OF THE SESSION"), std::string::npos);
  EXPECT_NE(first["system"].dump().find("Evaluate the state of a work session."), std::string::npos) << first["system"].dump();
  std::vector<std::string> tools;
  for (const json& t : first.value("tools", json::array())) tools.push_back(t.value("name", ""));
  EXPECT_EQ(tools, std::vector<std::string>{"StructuredOutput"});
  EXPECT_NE(asked->head.find(KEY), std::string::npos);
  for (const Request& r : requests) EXPECT_EQ(r.body.find(KEY), std::string::npos);
}

TEST_F(RealJudge, AnErrorOfTheModelServiceIsTheJudgesFailure) {
  MessagesServer server(json::object(), "prompt is too long");
  setenv("ANTHROPIC_BASE_URL", server.url().c_str(), 1);
  auto status = tr::run(Agent::ClaudeCode, "EXTRACT", std::chrono::minutes(3));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().text().find("rompt is too long"), std::string::npos) << status.error().text();
  EXPECT_EQ(status.error().text().find(KEY), std::string::npos);
  EXPECT_FALSE(server.requests().empty());
}

}  // namespace
