// How much an island screen's frame costs, each beside the frame it should
// stay near: the diff card of a 4,000-line diff against one of 40 lines
// (rows outside the card are skipped), the chat prompt with 200 messages
// (about 200 KB of markdown) while the last one streams against a bare frame
// of the same visible text wrapped, the model picker's list of 2,000
// models against one of 20, and the router with every screen's state alive
// against the visible screen drawn on its own.

#include <Pemma/Screens/ApprovalScreen.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/ModelPicker.hpp>
#include <Pemma/Screens/PromptScreen.hpp>
#include <Pemma/Screens/SessionScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "../Tests/Pemma/ScreenFrames.hpp"
#include "../Tests/Pemma/ScreenState.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;

DiffCard diffOf(int lines) {
  DiffCard card;
  card.id = "d";
  card.path = "/w/src/engine.cpp";
  for (int i = 0; i < lines; ++i) {
    DiffLine line;
    line.kind = i % 3 == 0 ? DiffLine::Kind::added : i % 3 == 1 ? DiffLine::Kind::removed : DiffLine::Kind::context;
    line.text = "    const auto value = compute(input[" + std::to_string(i) + "], options);  // step";
    (line.kind == DiffLine::Kind::added ? card.added : card.removed) += line.kind == DiffLine::Kind::context ? 0 : 1;
    card.lines.push_back(std::move(line));
  }
  return card;
}

void BM_DiffCardFrame(benchmark::State& st) {
  pemma_test::ScreenFrames frames;
  const DiffCard card = diffOf(int(st.range(0)));
  for (auto _ : st) frames.frame([&] { return drawDiffCard(ImGui::GetWindowDrawList(), {8, 40}, {632, 292}, card); });
  st.SetLabel(std::to_string(card.lines.size()) + " lines");
}
BENCHMARK(BM_DiffCardFrame)->Arg(40)->Arg(4000);

/// About 1 KB of markdown: a heading, a list, code and a link.
std::string answer(int i) {
  std::string text = "## Step " + std::to_string(i) + "\n\nThe build **passed**; see [the log](https://example.org/" +
                     std::to_string(i) + ").\n\n";
  for (int k = 0; k < 6; ++k) text += "- item " + std::to_string(k) + " with `code` and *emphasis* in a longer line\n";
  text += "\n```sh\ncmake --build build -- -j2\n```\n\n";
  while (text.size() < 1000) text += "More words follow here to fill the paragraph of the answer. ";
  return text;
}

// The frame draws the chat only; no turn is sent.
class IdleChat final : public ClaudeService {
 public:
  void chat(const std::string&, const std::optional<PromptContext>&, AppState&, std::function<void()> done) override {
    if (done) done();
  }
};

void BM_PromptFrame(benchmark::State& st) {
  pemma_test::ScreenFrames frames;
  tw_test::TempHome home;
  MainQueue queue([] { return 0.0; });
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  for (int i = 0; i < 200; ++i) state.chatHistory.push_back(chatMessage(i % 2 ? ChatRole::assistant : ChatRole::user, answer(i)));
  state.stateOverride = BotState::working;
  PromptScreen screen;
  IdleChat chat;
  const bool bare = st.range(0) == 0;
  // The bare frame: the last answer's text as plain wrapped text.
  const std::string visible = answer(199);
  int tick = 0;
  for (auto _ : st) {
    if (!bare) state.chatHistory.back().content = answer(199).substr(0, 500 + std::size_t(tick++ % 400));  // streaming
    frames.frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      if (bare) {
        dl->AddText(ImGui::GetFont(), 12.5f, {100, 60}, IM_COL32(255, 255, 255, 255), visible.c_str(),
                    visible.c_str() + visible.size(), 500);
        return true;
      }
      return drawPrompt(dl, {8, 40}, {632, 292}, screen, state, chat, nullptr).has_value();
    });
  }
  st.SetLabel(bare ? "bare wrapped text" : "200 messages, the last streaming");
}
BENCHMARK(BM_PromptFrame)->Arg(0)->Arg(1);

void BM_ModelPickerFrame(benchmark::State& st) {
  pemma_test::ScreenFrames frames;
  tw_test::TempHome home;
  MainQueue queue([] { return 0.0; });
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState state(defaults);
  Bus bus;
  state.setChatProvider(ChatProvider::openai);
  ChatModels models(defaults, {});
  for (int i = 0; i < st.range(0); ++i) models.fetched[ChatProvider::openai].push_back({"model-" + std::to_string(i), "Model " + std::to_string(i)});
  bool open = true;
  std::optional<ChatProvider> seen = ChatProvider::openai;
  for (auto _ : st)
    frames.frame([&] {
      drawModelPicker({620, 60}, state, bus, models, open, seen);
      return open;
    });
  st.SetLabel(std::to_string(st.range(0)) + " models");
}
BENCHMARK(BM_ModelPickerFrame)->Arg(20)->Arg(2000);

/// The router: every screen's state is alive (a focused session with its
/// steps, an approval, 200 chat messages, a search result, a dropped file,
/// a note) while the approval is on show. Against it, the approval screen
/// drawn by itself. Both put the same vertices out: a hidden screen draws
/// nothing.
void BM_RouterFrame(benchmark::State& st) {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState context;
  AppState& state = context.state;
  IslandScreens& screens = context.screens;
  screens.clock = [] { return 0.0; };
  AgentTask task;
  task.id = "agent_claude";
  task.name = "Claude";
  task.color = "#2EC4A0";
  task.source = AgentSource::claudeCode;
  task.steps = {"Reading", "Editing", "Testing"};
  state.tasks.push_back(task);
  state.setFocus(task.id);
  ApprovalInfo approval;
  approval.tool = "Bash";
  approval.command = "rm -rf build";
  approval.pillId = task.id;
  approval.id = "REQ-1";
  approval.queueCount = 2;
  state.pendingApproval = approval;
  for (int i = 0; i < 200; ++i) state.chatHistory.push_back(chatMessage(i % 2 ? ChatRole::assistant : ChatRole::user, answer(i)));
  state.stateOverride = BotState::working;
  SearchResult result;
  result.title = "Results";
  for (int i = 0; i < 3; ++i) result.items.push_back({"row " + std::to_string(i), "detail", std::nullopt});
  state.searchResult = result;
  state.droppedFile = DroppedFile{"/tmp/report.pdf", "report.pdf"};
  state.noteMessage = "A note";
  state.view = IslandView::approval;
  const bool router = st.range(0) == 1;
  int vertices = 0;
  for (auto _ : st)
    frames.frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int before = dl->VtxBuffer.Size;
      if (router) drawIslandScreen(screens, state, context.bus, dl, {8, 40}, {632, 292});
      else drawApproval(dl, {8, 40}, {632, 292}, state.focusTask(), state.pendingApproval);
      vertices = dl->VtxBuffer.Size - before;
      return true;
    });
  st.counters["vertices"] = vertices;
  st.SetLabel(router ? "router, every screen's state alive" : "the approval screen alone");
}
BENCHMARK(BM_RouterFrame)->Arg(0)->Arg(1);

}  // namespace
