// The chat's model choice: which providers the picker offers, how each
// provider's list is filled, failed or loaded (and loaded again for a local
// server), what the list area shows, and the chips and rows in headless
// frames over the prompt.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/ModelPicker.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"

namespace pemma {
namespace {

using enum ChatProvider;

/// Model lists over a temporary defaults file, with keys, installed command
/// lines and a loader that holds each load until the test ends it.
struct Lists : pemma_test::ScreenState {
  std::map<std::string, std::string> keys;
  std::set<std::string> installed;
  struct Load {
    ChatProvider provider;
    std::string base;
    std::function<void(std::optional<std::vector<ModelRow>>)> done;
  };
  std::vector<Load> loads;
  bool withLoader = true;

  std::unique_ptr<ChatModels> make() {
    ModelServices services;
    services.secret = [this](const std::string& account) -> std::optional<std::string> {
      auto it = keys.find(account);
      return it == keys.end() ? std::nullopt : std::optional(it->second);
    };
    services.installed = [this](SubscriptionCLI cli) { return installed.contains(std::string(info(cli).binaries.front())); };
    if (withLoader)
      services.load = [this](ChatProvider p, const std::string& base, auto done) { loads.push_back({p, base, done}); };
    return std::make_unique<ChatModels>(defaults, services);
  }
};

std::vector<std::string> names(const std::vector<ChatProvider>& providers) {
  std::vector<std::string> out;
  for (ChatProvider p : providers) out.emplace_back(info(p).displayName);
  return out;
}

TEST(ModelPicker, TheStripOffersWhatMayAnswerAndAlwaysTheProviderInUse) {
  struct Case {
    const char* what;
    ChatProvider inUse;
    std::function<void(Lists&)> setup;
    std::vector<std::string> shown;
  };
  const std::vector<std::string> keyed{"Anthropic", "Google", "OpenAI", "DeepSeek", "Qwen", "Moonshot"};
  const Case cases[] = {
      {"defaults", anthropic, [](Lists&) {}, keyed},
      {"ollama in use without a server", ollama, [](Lists&) {},
       {"Anthropic", "Google", "OpenAI", "Ollama", "DeepSeek", "Qwen", "Moonshot"}},
      {"an LM Studio server set up", anthropic, [](Lists& l) { l.defaults.setString("lmstudioServerURL", " http://127.0.0.1:1234 "); },
       {"Anthropic", "Google", "OpenAI", "LM Studio", "DeepSeek", "Qwen", "Moonshot"}},
      {"a blank server address", anthropic, [](Lists& l) { l.defaults.setString("ollamaServerURL", "  "); }, keyed},
      {"Copilot's command line installed", anthropic, [](Lists& l) { l.installed.insert("copilot"); },
       {"Anthropic", "Google", "OpenAI", "DeepSeek", "Qwen", "Moonshot", "GitHub Copilot"}},
      {"Cursor turned off though installed", anthropic,
       [](Lists& l) {
         l.installed.insert("cursor-agent");
         l.defaults.setBool("chat.useSubscription.cursor", false);
       },
       keyed},
      {"Cursor in use", cursor, [](Lists&) {}, {"Anthropic", "Google", "OpenAI", "DeepSeek", "Qwen", "Moonshot", "Cursor"}},
  };
  for (const Case& c : cases) {
    Lists lists;
    c.setup(lists);
    EXPECT_EQ(names(pickerProviders(c.inUse, *lists.make())), c.shown) << c.what;
  }
}

TEST(ModelPicker, SubscriptionAndPickerModelFollowKeysAndSavedChoices) {
  Lists lists;
  auto models = lists.make();
  EXPECT_TRUE(models->usesSubscription(anthropic));  // no key stored
  EXPECT_FALSE(models->usesSubscription(deepseek));  // no command line at all
  EXPECT_FALSE(models->usesSubscription(copilot));   // not installed
  lists.keys["openai-api-key"] = "";
  EXPECT_TRUE(models->usesSubscription(openai));  // an empty key counts as none
  lists.keys["openai-api-key"] = "sk-x";
  EXPECT_FALSE(models->usesSubscription(openai));
  lists.defaults.setBool("chat.useSubscription.openai", true);
  EXPECT_TRUE(models->usesSubscription(openai));
  // The marked id: the model field, but empty for a subscription other than
  // anthropic's, and for providers without a field.
  EXPECT_EQ(models->pickerModel(anthropic), "claude-sonnet-4-6");
  EXPECT_EQ(models->pickerModel(openai), "");
  EXPECT_EQ(models->pickerModel(deepseek), "deepseek-chat");
  EXPECT_EQ(models->pickerModel(cursor), "");
  models->setModel(cursor, "anything");
  EXPECT_FALSE(lists.defaults.stringValue("cursor"));
  // A stored model that says nothing keeps the provider's default; a name is
  // taken as it was stored, spaces and all.
  struct Case {
    ChatProvider provider;
    const char *key, *stored, *model;
  };
  const Case cases[] = {
      {anthropic, "claudeModel", "  \t ", "claude-sonnet-4-6"},
      {anthropic, "claudeModel", " opus ", " opus "},
      {anthropic, "claudeModel", "\n", "\n"},  // a line break is content
      {deepseek, "deepseekChatModel", "", "deepseek-chat"},
      {deepseek, "deepseekChatModel", " ", " "},
      {google, "googleChatModel", "", "gemini-2.0-flash"},
  };
  for (const auto& c : cases) {
    lists.defaults.setString(c.key, c.stored);
    EXPECT_EQ(models->model(c.provider), c.model) << c.key << " '" << c.stored << "'";
  }
}

TEST(ModelPicker, ListsAreFilledFailedOrLoaded) {
  Lists lists;
  lists.installed.insert("gemini");
  lists.defaults.setBool("chat.useSubscription.google", true);
  lists.keys["openai-api-key"] = "sk-test";
  lists.keys["qwen-api-key"] = "sk-qwen";
  auto models = lists.make();

  models->fetchModelsIfNeeded(anthropic);
  EXPECT_EQ(models->fetched[anthropic], (std::vector<ModelRow>{{"claude-sonnet-4-6", "claude-sonnet-4-6"},
                                                               {"sonnet", "Claude Sonnet"},
                                                               {"opus", "Claude Opus"},
                                                               {"haiku", "Claude Haiku"}}));
  models->fetchModelsIfNeeded(google);
  EXPECT_EQ(models->fetched[google], (std::vector<ModelRow>{{"", "Gemini CLI default model"}}));
  models->fetchModelsIfNeeded(ollama);
  EXPECT_EQ(models->errors[ollama], "Connect Ollama in Settings → Chat first.");
  models->fetchModelsIfNeeded(deepseek);
  EXPECT_EQ(models->errors[deepseek], "No API key — add it in Settings.");
  // Copilot answers only through its command line, which names the row.
  models->fetchModelsIfNeeded(copilot);
  EXPECT_FALSE(models->errors.contains(copilot));
  EXPECT_EQ(models->fetched[copilot], (std::vector<ModelRow>{{"", "Copilot CLI default model"}}));
  EXPECT_TRUE(lists.loads.empty());

  // A keyed provider loads in the background; the key reaches only the loader.
  models->fetchModelsIfNeeded(openai);
  ASSERT_EQ(lists.loads.size(), 1u);
  EXPECT_EQ(lists.loads[0].base, "sk-test");
  EXPECT_EQ(modelListShows(*models, openai), ModelListShows::loading);
  models->fetchModelsIfNeeded(openai);  // already loading
  EXPECT_EQ(lists.loads.size(), 1u);
  lists.loads[0].done(std::vector<ModelRow>{{"gpt-5", "GPT-5"}, {"gpt-5-mini", "GPT-5 mini"}});
  EXPECT_EQ(modelListShows(*models, openai), ModelListShows::rows);
  EXPECT_EQ(models->model(openai), "gpt-5-mini");  // the saved one was not in the list

  models->fetchModelsIfNeeded(qwen);
  lists.loads.back().done(std::vector<ModelRow>{});
  EXPECT_EQ(models->errors[qwen], "Failed to load models. Check your API key.");

  // A local server: unreachable, then empty, then a list.
  lists.defaults.setString("ollamaServerURL", " http://127.0.0.1:11434 ");
  reloadModelList(*models, ollama);
  EXPECT_EQ(lists.loads.back().base, "http://127.0.0.1:11434");
  lists.loads.back().done(std::nullopt);
  EXPECT_EQ(models->errors[ollama], "Cannot reach http://127.0.0.1:11434. Is the server running?");
  reloadModelList(*models, ollama);
  lists.loads.back().done(std::vector<ModelRow>{});
  EXPECT_EQ(models->errors[ollama], "No models yet. Download one in Ollama first.");
  reloadModelList(*models, ollama);
  lists.loads.back().done(std::vector<ModelRow>{{"llama3.2", "llama3.2"}});
  EXPECT_EQ(modelListShows(*models, ollama), ModelListShows::rows);
  EXPECT_EQ(models->model(ollama), "llama3.2");

  // Opened again: the local server is asked again, the held remote list not.
  const std::size_t before = lists.loads.size();
  reloadModelList(*models, ollama);
  EXPECT_EQ(lists.loads.size(), before + 1);
  reloadModelList(*models, ollama);  // still loading: not again
  EXPECT_EQ(lists.loads.size(), before + 1);
  reloadModelList(*models, openai);
  EXPECT_EQ(lists.loads.size(), before + 1);

  // Without any loader a load fails at once instead of spinning.
  Lists bare;
  bare.withLoader = false;
  bare.keys["moonshot-api-key"] = "k";
  auto none = bare.make();
  none->fetchModelsIfNeeded(moonshot);
  EXPECT_EQ(none->errors[moonshot], "Failed to load models. Check your API key.");
  EXPECT_FALSE(none->loading.contains(moonshot));
}

TEST(ModelPicker, ThePromptAsksForTheListWhenItShowsAndWhenTheProviderChanges) {
  Lists lists;
  lists.keys["openai-api-key"] = "sk";
  lists.keys["deepseek-api-key"] = "d";
  auto models = lists.make();
  PromptScreen screen;
  followPromptModels(screen, *models, openai);  // comes into view
  ASSERT_EQ(lists.loads.size(), 1u);
  // The stored model the list lacks is replaced before anything is asked.
  lists.loads[0].done(std::vector<ModelRow>{{"gpt-5", "gpt-5"}, {"gpt-5-mini", "gpt-5-mini"}});
  EXPECT_EQ(models->model(openai), "gpt-5-mini");
  screen.inView = true;
  followPromptModels(screen, *models, deepseek);
  ASSERT_EQ(lists.loads.size(), 2u);
  EXPECT_EQ(lists.loads[1].provider, deepseek);
  lists.loads[1].done(std::nullopt);
  followPromptModels(screen, *models, deepseek);
  EXPECT_EQ(lists.loads.size(), 2u) << "asked once while it shows";
  // Left and shown again: the failed list is asked for anew.
  screen.inView = false;
  followPromptModels(screen, *models, deepseek);
  ASSERT_EQ(lists.loads.size(), 3u);
  EXPECT_EQ(lists.loads[2].provider, deepseek);
}

TEST(ModelPicker, TheListAreaShowsTheFirstThatHolds) {
  Lists lists;
  auto models = lists.make();
  EXPECT_EQ(modelListShows(*models, openai), ModelListShows::nothing);
  models->errors[openai] = "x";
  models->fetched[openai] = {{"a", "a"}};
  EXPECT_EQ(modelListShows(*models, openai), ModelListShows::error);
  models->loading.insert(openai);
  EXPECT_EQ(modelListShows(*models, openai), ModelListShows::loading);
}

TEST(ModelPicker, DefaultModelsAfterAFreshList) {
  const std::vector<ModelRow> rows{{"a-1", ""}, {"b-sonnet", ""}, {"c-flash", ""}, {"d-mini", ""}};
  EXPECT_EQ(defaultModelFrom(anthropic, rows), "b-sonnet");
  EXPECT_EQ(defaultModelFrom(google, rows), "c-flash");
  EXPECT_EQ(defaultModelFrom(openai, rows), "d-mini");
  EXPECT_EQ(defaultModelFrom(deepseek, rows), "a-1");
  EXPECT_EQ(defaultModelFrom(google, {{"g-pro", ""}}), "g-pro");
}

// The picker over the prompt in headless frames.
class ModelPickerFrames : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  pemma_test::ScreenFrames frames;
  const ImVec2 a{8, 40}, b{632, 560};
  std::vector<BusObject> emotes;

  void SetUp() override {
    state.view = IslandView::prompt;
    state.mode = IslandMode::expanded;
    bus.observe(lumkin::triggerEmote, [this](const BusObject& o) { emotes.push_back(o); });
    SoundEngine::shared().clear();
  }
  auto drawer() {
    return [this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), a, b); };
  }
  /// The picker's top edge.
  float top() { return screens.prompt.chipTop - 6 - modelPickerHeight(state.chatProvider(), *screens.models); }
  /// The middle of chip `index` on the strip's first line, found by width.
  ImVec2 chip(std::size_t index) {
    const auto chips = pickerProviders(state.chatProvider(), *screens.models);
    float x = screens.prompt.chipRight - MODEL_PICKER_WIDTH + 14;
    for (std::size_t i = 0; i < index; ++i) x += 10 + 7 + 5 + textWidth(info(chips[i]).displayName, 12) + 10 + 6;
    return {x + 12, top() + 14 + 13};
  }
  /// The middle of model row `index`.
  ImVec2 row(int index) {
    const float list = screens.prompt.chipTop - 6 - 14 - MODEL_LIST_HEIGHT;
    return {screens.prompt.chipRight - MODEL_PICKER_WIDTH + 40, list + 13 + 28 * float(index)};
  }
};

TEST_F(ModelPickerFrames, TheChipOpensItAChipSwitchesARowStoresAndCloses) {
  frames.frame(drawer());
  frames.click(screens.prompt.chipRight - 12, screens.prompt.chipTop + 8, drawer());
  ASSERT_TRUE(screens.prompt.showModelPicker);
  // Open, the island grows to hold the picker above the chip: its top
  // stays below the island's header.
  const auto height = screenIslandHeight(screens, state);
  ASSERT_TRUE(height);
  EXPECT_GT(*height, 300);
  EXPECT_GE(top() - (b.y + 8 - float(*height)), 40);
  // Anthropic answers through Claude Code here: its three models and the
  // saved one first, which is marked.
  EXPECT_EQ(screens.models->fetched[anthropic].size(), 4u);

  // The chip in use changes nothing.
  frames.click(chip(0).x, chip(0).y, drawer());
  EXPECT_TRUE(SoundEngine::shared().plays().empty());
  EXPECT_TRUE(emotes.empty());
  // Google's chip: switched, "pop", the mascot's surprise, still open.
  frames.click(chip(1).x, chip(1).y, drawer());
  EXPECT_EQ(state.chatProvider(), google);
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"pop"});
  ASSERT_EQ(emotes.size(), 1u);
  EXPECT_EQ(std::get<BotEmote>(emotes[0]), BotEmote::surprised);
  EXPECT_TRUE(screens.prompt.showModelPicker);
  // Google has no key: its subscription's default row, which only closes.
  ASSERT_EQ(screens.models->fetched[google].size(), 1u);
  EXPECT_EQ(screens.models->fetched[google][0].id, "");
  frames.click(row(0).x, row(0).y, drawer());
  EXPECT_FALSE(screens.prompt.showModelPicker);
  EXPECT_FALSE(defaults.stringValue("googleChatModel"));
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"pop"});

  // Back to anthropic; "opus" (the third row) is stored with "blip".
  state.setChatProvider(anthropic);
  screens.prompt.showModelPicker = true;
  frames.frame(drawer());
  frames.click(row(2).x, row(2).y, drawer());
  EXPECT_EQ(defaults.stringValue("claudeModel"), "opus");
  EXPECT_FALSE(screens.prompt.showModelPicker);
  EXPECT_EQ(SoundEngine::shared().plays().back(), "blip");
  EXPECT_FALSE(screenIslandHeight(screens, state));
}

TEST_F(ModelPickerFrames, APressOutsideClosesItAndThePromptUnderItTakesNoInput) {
  screens.prompt.showModelPicker = true;
  frames.frame(drawer());
  ASSERT_TRUE(screens.prompt.showModelPicker);
  frames.click(a.x + 20, b.y - 20, drawer());  // the input bar, outside the picker
  EXPECT_FALSE(screens.prompt.showModelPicker);
  EXPECT_TRUE(state.chatHistory.empty());
}

}  // namespace
}  // namespace pemma
