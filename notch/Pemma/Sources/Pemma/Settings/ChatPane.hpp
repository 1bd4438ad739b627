#pragma once
// The chat pane of Pemma's settings window: how the island chat reaches a
// model. Four groups: the command-line subscriptions (a row per provider
// with its switch), the Anthropic key and model, the other providers' keys,
// and the local model servers (Ollama, LM Studio) with Connect and
// Disconnect. Every action reports on the window's status line.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>

namespace pemma {

class AppState;

/// What the pane needs from outside (the program's keychain, locator,
/// servers and browser unless set).
struct ChatPaneServices {
  /// Stores a key (empty: removes it) off the frame thread; `done` runs on
  /// the main thread with nothing or the status line's failure text.
  std::function<void(const std::string& account, const std::string& value,
                     std::function<void(std::expected<void, std::string>)> done)>
      saveKey;
  /// Lists a local server's models; `done` runs on the main thread with
  /// the rows or, on failure, the reason.
  std::function<void(const std::string& base,
                     std::function<void(std::expected<std::vector<ModelRow>, std::string>)> done)>
      listLocal;
  /// Lists the Anthropic account's models for `key`; `done` runs on the
  /// main thread (an empty list: no answer).
  std::function<void(const std::string& key, std::function<void(std::vector<ModelRow>)> done)> listAnthropic;
  /// Looks for the command lines afresh (the pane's group just showed) and
  /// announces it ("lumkin.cliLocatorChanged").
  std::function<void()> rescanCLIs;
  /// Opens a web page in the browser.
  std::function<void(const std::string& url)> openURL;
};

/// The pane's form, filled each time the section shows.
struct ChatPane {
  std::string apiKey, googleKey, openAIKey, deepseekKey, qwenKey, moonshotKey;
  /// The keychain store had its answer when the keys were read; until then
  /// each frame looks again and fills the key fields still empty.
  bool keysLoaded = false;
  std::vector<ModelRow> fetchedModels;  ///< the account's Anthropic models, once loaded
  std::string modelChoice;              ///< a model id, or CUSTOM_MODEL
  std::string customModel;
  std::string ollamaURL, lmstudioURL;
  bool connectingOllama = false, connectingLMStudio = false;
  std::string statusMessage;
  int cliScan = 0;  ///< grows whenever the subscription rows must be looked up again
  bool shown = false;  ///< the pane was on screen in the last frame
  /// Ends with the pane: a listing answered later finds no pane.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

/// The model picker's entry for an id typed by hand.
inline constexpr std::string_view CUSTOM_MODEL = "__custom";

/// Whether a picker value means "typed by hand": "__custom", or the
/// "__custom__" an earlier form wrote; neither is ever stored as a model.
bool isCustomChoice(std::string_view choice);

/// The Anthropic models offered while the account's list is not loaded.
const std::vector<ModelRow>& fallbackModels();

/// The form as the section shows: the keys from the keychain
/// store's copy (none: empty), the model choice from the stored model
/// (a model of no list: "__custom" with the id), the servers' addresses.
ChatPane makeChatPane(ChatModels& models);

/// The account's model list arrived: it replaces the fallback list, and the
/// picker shows the stored model, or "__custom" with its id when the list
/// lacks it (a custom choice stays as it is). An empty list changes nothing.
void modelRefresh(ChatPane& pane, ChatModels& models, std::vector<ModelRow> rows);

/// Saves `value` exactly as typed as the provider's key (empty: removes
/// it); once the store answered the status line says `savedText` and the
/// provider's model list is loaded afresh, or it gives the store's refusal
/// and the old key stays.
void saveChatKey(ChatPane& pane, const ChatPaneServices& services, ChatModels& models, ChatProvider provider,
                 const std::string& value, const std::string& savedText);

/// A model id typed by hand, without white space at its ends; a blank one
/// changes nothing.
void applyCustomModel(ChatModels& models, const std::string& id);
/// The picker's choice: a model id is stored, "__custom" applies the typed id.
void chooseModel(ChatPane& pane, ChatModels& models, const std::string& choice);

/// Connects Ollama or LM Studio: the typed address (empty: the default) in
/// its normal form must begin with http:// or https://; a listing with at
/// least one model stores it.
void connectLocal(ChatPane& pane, const ChatPaneServices& services, ChatProvider server, AppState& state,
                  ChatModels& models);
/// Forgets the server's address; a chat on that server goes to anthropic.
void disconnectLocal(ChatPane& pane, ChatProvider server, AppState& state, ChatModels& models);

/// The installation page of a command line.
std::string_view installPage(SubscriptionCLI cli);

/// Draws the pane into the current window.
void drawChatPane(ChatPane& pane, const ChatPaneServices& services, AppState& state, ChatModels& models);

/// The program's services: the keychain store and the Secret Service,
/// listings on a worker answered on the main queue, the shared locator,
/// xdg-open.
ChatPaneServices programChatPaneServices();

}  // namespace pemma
