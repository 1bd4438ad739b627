// The chat as a user sees it, on the real renderer under a private X
// server: an answer streaming into the prompt screen from a local Messages
// server and from a fake command line, the model picker's spinner, list
// and error for a local server and keyed services, and the plan cards.
// Saved in build/screenshots/ (pemma-chat-*.png).

#include <Pemma/Chat/ChatService.hpp>
#include <Pemma/Demo/DemoEngine.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/ModelPicker.hpp>
#include <Pemma/Screens/PlanCards.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/window/png_io.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "ChatServer.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
using pemma_test::ChatServer;
using pemma_test::completionChunk;
using pemma_test::HttpExchange;
using pemma_test::Reply;

constexpr int WIDTH = 1300;
constexpr int HEIGHT = 760;
constexpr float ISLAND_W = 640;

std::filesystem::path shot(const char* name) {
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / name;
}

template <typename F>
void tallIsland(ImDrawList* dl, ImVec2 at, float h, F screen) {
  dl->AddRectFilled(at, {at.x + ISLAND_W, at.y + h}, IM_COL32(0, 0, 0, 255), 26);
  screen(ImVec2{at.x + 8, at.y + 40}, ImVec2{at.x + ISLAND_W - 8, at.y + h - 8});
  dl->AddCircleFilled({at.x + 52, at.y + h - 40}, 22, hexColor("#E07950"));
}

class ChatShot : public tw_test::GlWindow {
 protected:
  ChatShot() : GlWindow(WIDTH, HEIGHT) {}
  template <typename F>
  void screensFrame(F body) {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##chat", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      body(ImGui::GetWindowDrawList());
      ImGui::End();
    });
  }
  // Frames while the queue runs, until `until` holds.
  template <typename F>
  bool pumpFrames(const std::function<bool()>& until, F body) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!until()) {
      if (std::chrono::steady_clock::now() > end) return false;
      queue.runReady();
      screensFrame(body);
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  tw_test::PrivateX x{"1400x800x24"};
  std::atomic<bool> release{false};  // outlives the server's routes
  ChatServer server;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  Bus bus;
};

TEST_F(ChatShot, AnswersStreamIntoThePromptFromAServerAndACommandLine) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    r.event("message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"c","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":1,"output_tokens":1}}})");
    for (const char* p : {"## Three steps\\n\\n", "1. **Build** with `cmake`\\n", "2. Run the tests"})
      r.event("content_block_delta",
              std::string(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")") + p + "\"}}");
    while (!release && !server.stopping()) std::this_thread::sleep_for(10ms);
    r.event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\n3. Ship it"}})");
    r.event("message_stop", R"({"type":"message_stop"})");
    r.endChunked();
  });
  ::setenv("PEMMA_ANTHROPIC_URL", server.origin().c_str(), 1);
  defaults.setBool("chat.useSubscription.anthropic", false);
  // A fake Claude Code that prints its progress, then its result object.
  const auto fake = home.path() / "claude";
  std::ofstream(fake) << "#!/bin/sh\ncat >/dev/null\necho 'Thinking'\nsleep 0.3\n"
                         "echo '{\"type\":\"result\",\"is_error\":false,\"result\":\"The **relay** answered through Claude Code.\"}'\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  // Each island with its own settings, so that each chip names its own way
  // of answering (the model, or the model and the command line).
  Defaults cliDefaults{home.path() / "cli-defaults.json", queue};
  cliDefaults.setBool("chat.useSubscription.anthropic", true);
  AppState api{defaults};
  AppState cli{cliDefaults};
  auto models = std::make_shared<ChatModels>(defaults, ModelServices{});
  auto cliModels = std::make_shared<ChatModels>(cliDefaults, ModelServices{});
  LiveClaudeService apiChat(queue, models, [](const std::string&) { return std::optional<std::string>("sk-ant-shot"); });
  LiveClaudeService cliChat(queue, cliModels, [](const std::string&) { return std::optional<std::string>(); });
  cliChat.ask = [&](SubscriptionCLI c, CLIRequest r, CLICancel cancel) { return CLIRelay::ask(c, std::move(r), fake, home.path() / "relay", cancel); };
  PromptScreen apiScreen, cliScreen;
  apiScreen.text = "How do I ship this?";
  cliScreen.text = "And through my subscription?";
  apiScreen.inView = cliScreen.inView = true;
  apiScreen.models = models.get();
  cliScreen.models = cliModels.get();
  sendPrompt(apiScreen, api, apiChat, nullptr);
  sendPrompt(cliScreen, cli, cliChat, nullptr);
  auto draw = [&](ImDrawList* dl) {
    // Each screen under its own id, as if each were the only one.
    ImGui::PushID("api");
    tallIsland(dl, {10, 10}, 340, [&](ImVec2 a, ImVec2 b) { drawPrompt(dl, a, b, apiScreen, api, apiChat, nullptr); });
    ImGui::PopID();
    ImGui::PushID("cli");
    tallIsland(dl, {660, 10}, 340, [&](ImVec2 a, ImVec2 b) { drawPrompt(dl, a, b, cliScreen, cli, cliChat, nullptr); });
    ImGui::PopID();
  };
  const bool streamed = pumpFrames([&] { return api.chatHistory.size() == 2 && api.chatHistory[1].content.find("Run the tests") != std::string::npos; }, draw);
  ASSERT_TRUE(streamed) << api.chatHistory.size() << " " << api.noteMessage << " " << (api.chatHistory.empty() ? "" : api.chatHistory.back().content);
  screensFrame(draw);
  ASSERT_TRUE(platform::window::png_io::write_file(shot("pemma-chat-streaming.png"), picture()).has_value());
  release = true;
  ASSERT_TRUE(pumpFrames([&] { return api.chatHistory[1].content.ends_with("Ship it") && cli.chatHistory.size() == 2; }, draw));
  for (int i = 0; i < 3; ++i) screensFrame(draw);
  ASSERT_TRUE(platform::window::png_io::write_file(shot("pemma-chat-answered.png"), picture()).has_value());
  EXPECT_EQ(api.chatHistory[1].content, "## Three steps\n\n1. **Build** with `cmake`\n2. Run the tests\n3. Ship it");
  EXPECT_EQ(cli.chatHistory[1].content, "The **relay** answered through Claude Code.");
  EXPECT_EQ(chatChipLabel(api, models.get()), "claude-sonnet-4-6");
  EXPECT_EQ(chatChipLabel(cli, cliModels.get()), "claude-sonnet-4-6 \xC2\xB7 Claude Code");
  ::unsetenv("PEMMA_ANTHROPIC_URL");
}

TEST_F(ChatShot, DemoModeTypesItsAnswerIntoThePrompt) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  AppState state{defaults};
  DemoEngine demo(state, queue, bus);
  demo.realApprovalWaiting = [] { return false; };
  demo.realQuestionWaiting = [] { return false; };
  demo.start();  // the island stays hidden, so the show itself waits
  auto models = std::make_shared<ChatModels>(defaults, ModelServices{});
  LiveClaudeService chat(queue, models, [](const std::string&) { return std::optional<std::string>(); });
  chat.demoActive = [&] { return demo.isActive(); };
  chat.demoStream = [&](AppState&, std::function<void()> done) {
    demo.streamChatResponse("", demo.generation(), std::move(done));
  };
  PromptScreen screen;
  screen.inView = true;
  screen.text = "What can you do?";
  sendPrompt(screen, state, chat, nullptr);
  auto draw = [&](ImDrawList* dl) {
    tallIsland(dl, {10, 10}, 340, [&](ImVec2 a, ImVec2 b) { drawPrompt(dl, a, b, screen, state, chat, nullptr); });
  };
  auto words = [&] {
    if (state.chatHistory.size() < 2) return 0l;
    const std::string& t = state.chatHistory[1].content;
    return long(std::count(t.begin(), t.end(), ' '));
  };
  ASSERT_TRUE(pumpFrames([&] { return words() >= 30; }, draw));
  EXPECT_EQ(state.stateOverride, BotState::thinking);
  ASSERT_TRUE(platform::window::png_io::write_file(shot("pemma-chat-demo.png"), picture()).has_value());
  ASSERT_TRUE(pumpFrames([&] { return !state.stateOverride.has_value(); }, draw));
  EXPECT_EQ(state.chatHistory[1].content, DEMO_ANSWER);
  demo.stop();
}

TEST_F(ChatShot, ThePickerShowsEachProvidersListSpinnerAndError) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  server.route("GET", "/v1/models", [](const HttpExchange& ex, Reply& r) {
    if (ex.headers.at("authorization") == "Bearer wembix") {
      r.send(200, R"({"object":"list","data":[{"id":"llama3.2:latest"},{"id":"qwen3:8b"},{"id":"nomic-embed-text"},{"id":"mistral:7b"}]})");
      return;
    }
    r.send(401, R"({"error":{"message":"Incorrect API key provided"}})");
  });
  // Qwen's list keeps the picker spinning until the test has its picture.
  server.route("GET", "/compatible-mode/v1/models", [&](const HttpExchange&, Reply& r) {
    while (!release && !server.stopping()) std::this_thread::sleep_for(10ms);
    r.send(200, R"({"object":"list","data":[{"id":"qwen-max"}]})");
  });
  ::setenv("PEMMA_OPENAI_URL", server.origin().c_str(), 1);
  ::setenv("PEMMA_QWEN_URL", server.origin().c_str(), 1);
  defaults.setString("ollamaServerURL", server.origin());
  ModelServices services = programModelServices(queue);
  services.secret = [](const std::string& account) -> std::optional<std::string> {
    if (account == "openai-api-key" || account == "qwen-api-key") return "k";
    return std::nullopt;
  };
  services.installed = [](SubscriptionCLI) { return false; };
  ChatModels models(defaults, services);
  AppState ollama{defaults}, openai{defaults}, qwen{defaults};
  ollama.setChatProvider(ChatProvider::ollama);
  openai.setChatProvider(ChatProvider::openai);
  qwen.setChatProvider(ChatProvider::qwen);
  bool open1 = true, open2 = true, open3 = true;
  std::optional<ChatProvider> seen1, seen2, seen3;
  auto draw = [&](ImDrawList*) {
    ImGui::PushID(1);
    drawModelPicker({320, 20}, ollama, bus, models, open1, seen1);
    ImGui::PopID();
    ImGui::PushID(2);
    drawModelPicker({740, 20}, openai, bus, models, open2, seen2);
    ImGui::PopID();
    ImGui::PushID(3);
    drawModelPicker({1160, 20}, qwen, bus, models, open3, seen3);
    ImGui::PopID();
  };
  ASSERT_TRUE(pumpFrames([&] { return models.fetched.contains(ChatProvider::ollama) && models.errors.contains(ChatProvider::openai); }, draw));
  for (int i = 0; i < 3; ++i) screensFrame(draw);
  ASSERT_TRUE(platform::window::png_io::write_file(shot("pemma-chat-picker.png"), picture()).has_value());
  EXPECT_EQ(models.fetched[ChatProvider::ollama].size(), 3u);
  EXPECT_EQ(models.errors[ChatProvider::openai], "Failed to load models. Check your API key.");
  EXPECT_TRUE(models.loading.contains(ChatProvider::qwen));
  // The load ends before the queue it reports to does.
  release = true;
  EXPECT_TRUE(pumpFrames([&] { return !models.loading.contains(ChatProvider::qwen); }, draw));
  EXPECT_EQ(models.fetched[ChatProvider::qwen], (std::vector<ModelRow>{{"qwen-max", "qwen-max"}}));
  ::unsetenv("PEMMA_OPENAI_URL");
  ::unsetenv("PEMMA_QWEN_URL");
}

TEST_F(ChatShot, ThePickerShowsTheSubscriptionsAndTheOtherServersLists) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  server.route("GET", "/v1/models", [](const HttpExchange& ex, Reply& r) {
    if (ex.headers.at("authorization") == "Bearer dk") {
      r.send(200, R"({"object":"list","data":[{"id":"deepseek-chat","object":"model"},{"id":"deepseek-reasoner","object":"model"}]})");
      return;
    }
    r.send(401, R"({"error":{"message":"Authentication Fails"}})");
  });
  server.route("GET", "/lms/v1/models", [](const HttpExchange&, Reply& r) {
    r.send(200, R"({"object":"list","data":[{"id":"qwen2.5-7b-instruct"},{"id":"text-embedding-nomic-embed-text-v1.5"},{"id":"gemma-3-12b"}]})");
  });
  ::setenv("PEMMA_DEEPSEEK_URL", server.origin().c_str(), 1);
  defaults.setString("lmstudioServerURL", server.origin() + "/lms/v1/");
  defaults.setString("claudeModel", "opus");
  ModelServices services = programModelServices(queue);
  services.secret = [](const std::string& account) -> std::optional<std::string> {
    if (account == "deepseek-api-key") return "dk";
    return std::nullopt;
  };
  services.installed = [](SubscriptionCLI cli) { return cli == SubscriptionCLI::gemini || cli == SubscriptionCLI::claude; };
  ChatModels models(defaults, services);
  AppState anthropic{defaults}, google{defaults}, deepseek{defaults}, lmstudio{defaults};
  anthropic.setChatProvider(ChatProvider::anthropic);
  google.setChatProvider(ChatProvider::google);
  deepseek.setChatProvider(ChatProvider::deepseek);
  lmstudio.setChatProvider(ChatProvider::lmstudio);
  bool open[4] = {true, true, true, true};
  std::optional<ChatProvider> seen[4];
  AppState* states[4] = {&anthropic, &google, &deepseek, &lmstudio};
  auto draw = [&](ImDrawList*) {
    for (int i = 0; i < 4; ++i) {
      ImGui::PushID(i);
      drawModelPicker({float(320 + 320 * i), 20}, *states[i], bus, models, open[i], seen[i]);
      ImGui::PopID();
    }
  };
  ASSERT_TRUE(pumpFrames([&] { return models.fetched.contains(ChatProvider::deepseek) && models.fetched.contains(ChatProvider::lmstudio); }, draw));
  for (int i = 0; i < 3; ++i) screensFrame(draw);
  ASSERT_TRUE(platform::window::png_io::write_file(shot("pemma-chat-picker-lists.png"), picture()).has_value());
  EXPECT_EQ(models.fetched[ChatProvider::anthropic].front().id, "sonnet");
  EXPECT_EQ(models.fetched[ChatProvider::google], (std::vector<ModelRow>{{"", "Gemini CLI default model"}}));
  EXPECT_EQ(models.fetched[ChatProvider::deepseek].size(), 2u);
  EXPECT_EQ(models.fetched[ChatProvider::lmstudio],
            (std::vector<ModelRow>{{"qwen2.5-7b-instruct", "qwen2.5-7b-instruct"}, {"gemma-3-12b", "gemma-3-12b"}}));
  EXPECT_EQ(models.model(ChatProvider::lmstudio), "qwen2.5-7b-instruct");
  ::unsetenv("PEMMA_DEEPSEEK_URL");
}

TEST_F(ChatShot, ThePlanCards) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const Instant now = std::chrono::system_clock::now();
  ClaudePlanCardInput claude;
  claude.usage = PlanUsage{PlanWindow{42.5, now + secondsOf(3 * 3600 + 7 * 60)}, PlanWindow{81, now + secondsOf(3 * 86400)},
                           now - secondsOf(300)};
  claude.codexRow = true;
  CodexPlanUsage codex;
  codex.fiveHour = PlanWindow{12, now + secondsOf(4000)};
  codex.sevenDay = PlanWindow{64, now + secondsOf(5 * 86400)};
  codex.resetCredits = 3;
  codex.resetCreditExpiresAt = now + secondsOf(20 * 86400);
  codex.planType = "pro";
  codex.updatedAt = now - secondsOf(60);
  claude.codexUsage = codex;
  ClaudePlanCardInput waiting;
  PlanCardClock c1, c2, c3, c4;
  screensFrame([&](ImDrawList* dl) {
    tallIsland(dl, {10, 10}, 150, [&](ImVec2 a, ImVec2 b) { drawClaudePlanCard(dl, a, b, claude, c1, now); });
    tallIsland(dl, {660, 10}, 150, [&](ImVec2 a, ImVec2 b) { drawClaudePlanCard(dl, a, b, waiting, c2, now); });
    tallIsland(dl, {10, 180}, 150, [&](ImVec2 a, ImVec2 b) { drawCodexPlanCard(dl, a, b, codex, c3, now); });
    tallIsland(dl, {660, 180}, 150, [&](ImVec2 a, ImVec2 b) { drawCodexPlanCard(dl, a, b, std::nullopt, c4, now); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shot("pemma-chat-plan-cards.png"), picture()).has_value());
}

}  // namespace
}  // namespace pemma
