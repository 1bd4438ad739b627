#pragma once
// The chat's model choice: each provider's chosen model (saved in the
// defaults under the field's own name), whether a provider answers through
// its subscription command line, and the model lists the picker shows,
// loaded once per provider (local servers again at every opening). Main
// thread only; a background load reports back through `done` on the main
// thread.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CLIRelay.hpp"
#include "../Island/IslandModel.hpp"

namespace pemma {

class AppState;
class Defaults;

/// One row of a model list: the id stored in the provider's model field
/// (empty: the provider's own default, nothing stored) and the text shown.
struct ModelRow {
  std::string id;
  std::string label;
  bool operator==(const ModelRow&) const = default;
};

/// The subscription command lines of a provider, in order of preference.
std::vector<SubscriptionCLI> subscriptionCLIs(ChatProvider provider);

/// True for cursor and copilot, which answer only through their command line.
bool subscriptionOnly(ChatProvider provider);

/// The providers that can answer through a subscription, in the settings'
/// order: anthropic, google, openai, cursor, copilot.
const std::vector<ChatProvider>& subscriptionProviders();
/// The subscription's name ("Claude", "Google Gemini", "ChatGPT", …).
std::string_view subscriptionName(ChatProvider provider);

/// The defaults key of a provider's model field ("claudeModel", ...); none
/// for cursor and copilot.
std::optional<std::string_view> modelFieldKey(ChatProvider provider);

/// What the model lists need from outside.
struct ModelServices {
  /// A stored secret (an API key by the provider's key account).
  std::function<std::optional<std::string>(const std::string& account)> secret;
  /// Whether a command line is installed (the locator finds it).
  std::function<bool(SubscriptionCLI cli)> installed;
  /// Loads a provider's list from `base` (a local server's address, or the
  /// API key of a remote one); `done` gets the rows or, on failure, none.
  /// Unset: every load fails at once.
  std::function<void(ChatProvider provider, const std::string& base,
                     std::function<void(std::optional<std::vector<ModelRow>>)> done)>
      load;
};

class ChatModels {
 public:
  ChatModels(Defaults& defaults, ModelServices services);

  std::map<ChatProvider, std::vector<ModelRow>> fetched;
  std::set<ChatProvider> loading;
  std::map<ChatProvider, std::string> errors;

  /// The provider's model field (its default when none is saved); empty
  /// for cursor and copilot.
  std::string model(ChatProvider provider) const;
  /// Saves the model field; nothing for cursor and copilot.
  void setModel(ChatProvider provider, const std::string& id);
  /// A local server's address ("ollamaServerURL", "lmstudioServerURL"), in
  /// its normal form (LocalChat::normaliseURL).
  std::string serverURL(ChatProvider provider) const;
  /// Stores a local server's address (empty: not connected).
  void setServerURL(ChatProvider provider, const std::string& url);

  /// False without a command line; else the saved choice
  /// ("chat.useSubscription.<raw>"); else, for cursor and copilot, whether
  /// one of theirs is installed; else whether no API key is stored.
  bool usesSubscription(ChatProvider provider) const;
  /// Saves the choice and announces it; a subscription-only provider
  /// switched off while in use gives the chat back to anthropic. The
  /// provider's list and its last error are dropped.
  void setUsesSubscription(bool value, ChatProvider provider, AppState& state);
  /// The id the picker marks: empty for a subscription provider other than
  /// anthropic, else the model field.
  std::string pickerModel(ChatProvider provider) const;

  /// Fills, fails or starts loading the provider's list unless it is
  /// loading or held.
  void fetchModelsIfNeeded(ChatProvider provider);

  /// The first of the provider's command lines that is installed, or none.
  std::optional<SubscriptionCLI> installedCLI(ChatProvider provider) const;
  /// The command line a subscription turn uses: the installed one, else the
  /// provider's first (which then reports itself not installed).
  std::optional<SubscriptionCLI> subscriptionTool(ChatProvider provider) const;

 private:
  void loaded(ChatProvider provider, const std::string& base, std::optional<std::vector<ModelRow>> rows);

  Defaults& defaults_;
  ModelServices services_;
};

/// The built-in subscription list of anthropic, with a saved model that is
/// none of its ids put first.
std::vector<ModelRow> claudeCodeModels(const std::string& claudeModel);

/// The model stored after a fresh list when the saved one is not in it.
std::string defaultModelFrom(ChatProvider provider, const std::vector<ModelRow>& rows);

/// The model lists of the keyed services' answers (every failure: none).
/// Anthropic: ("id", "display_name") of "data" in order.
std::vector<ModelRow> anthropicModels(std::string_view body);
/// Google's OpenAI-compatible list: ids without "models/", no embedding,
/// imagen, veo, aqa, tts, audio or live models.
std::vector<ModelRow> googleModels(std::string_view body);
/// OpenAI's: chat models only, newest "created" first.
std::vector<ModelRow> openAIModels(std::string_view body);
/// An OpenAI-compatible service's: every string id in order.
std::vector<ModelRow> compatibleModels(std::string_view body);

}  // namespace pemma
