// The chat's speed against a local Anthropic Messages server, each beside
// `curl -N` on the same server: the time from sending a question to the
// first streamed text in the chat history (curl: to the first event), and
// the CPU a long answer of 2,000 deltas (about 60 KB) costs (this process's
// CPU, the server's included on both sides, plus curl's own).

#include <Pemma/Chat/ChatService.hpp>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "../Tests/Pemma/ChatServer.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;
using pemma_test::ChatServer;
using pemma_test::HttpExchange;
using pemma_test::Reply;

double processCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::vector<std::string> longAnswer() {
  std::vector<std::string> pieces;
  for (int i = 0; i < 2000; ++i) pieces.push_back("word" + std::to_string(i % 10) + " with text ");
  return pieces;
}

struct Rig {
  ChatServer server;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  std::shared_ptr<ChatModels> models = std::make_shared<ChatModels>(defaults, ModelServices{});
  LiveClaudeService chat{queue, models, [](const std::string&) { return std::optional<std::string>("sk-bench"); }};
  explicit Rig(bool longOne) {
    ::setenv("PEMMA_ANTHROPIC_URL", server.origin().c_str(), 1);
    defaults.setBool("chat.useSubscription.anthropic", false);
    const auto pieces = longOne ? longAnswer() : std::vector<std::string>{"First", " text"};
    server.route("POST", "/v1/messages", [this, longOne, pieces](const HttpExchange&, Reply& r) {
      r.beginChunked();
      if (longOne) {
        pemma_test::anthropicStream(r, pieces);
        return;
      }
      r.event("message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"c","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":1,"output_tokens":1}}})");
      r.event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"First"}})");
      r.waitForClose(std::chrono::seconds(30));
    });
  }
  ~Rig() { ::unsetenv("PEMMA_ANTHROPIC_URL"); }
  // `spin`: look at the queue without pause (latency); otherwise every
  // 0.5 ms, as a sleeping frame loop would, so waiting costs no CPU.
  void turn(const std::function<bool()>& until, bool spin) {
    state.chatHistory.clear();
    state.chatHistory.push_back(chatMessage(ChatRole::user, "question"));
    state.stateOverride = BotState::thinking;
    chat.chat("question", std::nullopt, state, {});
    while (!until()) {
      queue.runReady();
      if (spin) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
};

// curl -N reading the same stream; returns its own CPU seconds.
double curl(const std::string& url, bool toFirstEvent) {
  const std::string out = toFirstEvent ? "-o-" : "-o/dev/null";
  int pipefd[2];
  if (::pipe(pipefd) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::execlp("curl", "curl", "-sN", out.c_str(), "-X", "POST", "-H", "x-api-key: sk-bench", "-H",
             "anthropic-version: 2023-06-01", "-H", "content-type: application/json", "-d", "{}", url.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buffer[4096];
  std::string seen;
  while (true) {
    const ssize_t n = ::read(pipefd[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, std::size_t(n));
    if (toFirstEvent && seen.find("content_block_delta") != std::string::npos) break;
  }
  ::close(pipefd[0]);
  if (toFirstEvent) ::kill(pid, SIGTERM);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void BM_FirstText_Pemma(benchmark::State& st) {
  Rig rig(false);
  for (auto _ : st) {
    rig.turn([&] { return rig.state.chatHistory.size() == 2 && !rig.state.chatHistory.back().content.empty(); }, true);
    rig.chat.cancel();
  }
  rig.chat.waitForTurns();
}
BENCHMARK(BM_FirstText_Pemma)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FirstText_CurlAnchor(benchmark::State& st) {
  Rig rig(false);
  const std::string url = rig.server.origin() + "/v1/messages";
  for (auto _ : st) curl(url, true);
}
BENCHMARK(BM_FirstText_CurlAnchor)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LongAnswerCpu_Pemma(benchmark::State& st) {
  Rig rig(true);
  for (auto _ : st) {
    const double before = processCpu();
    rig.turn([&] { return !rig.state.stateOverride.has_value(); }, false);
    st.SetIterationTime(processCpu() - before);
  }
  rig.chat.waitForTurns();
}
BENCHMARK(BM_LongAnswerCpu_Pemma)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LongAnswerCpu_CurlAnchor(benchmark::State& st) {
  Rig rig(true);
  const std::string url = rig.server.origin() + "/v1/messages";
  for (auto _ : st) {
    const double before = processCpu();
    const double child = curl(url, false);
    st.SetIterationTime(processCpu() - before + child);
  }
}
BENCHMARK(BM_LongAnswerCpu_CurlAnchor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
