/*
 * Decides which model a chat provider uses and fills the list the user picks from. A fixed table
 * ties providers to their setting key and fallback model, and `usesSubscription` decides between a
 * command-line program and a key or server. `fetchModelsIfNeeded` either fills `fetched` at once
 * or starts a load whose answer comes back through `loaded`. Both share `loading`, `fetched` and
 * `errors`: a provider that is loading or fetched is not asked again, while one with only an error
 * can be retried.
 */
#include "ClaudeServiceModels.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Defaults.hpp"

#include <platform/text.hpp>

namespace pemma {

namespace {

struct ModelField {
  ChatProvider provider;
  std::string_view key;
  std::string_view fallback;
};

// A provider without a row, such as cursor or copilot, has no model setting: `model` gives an
// empty string and `setModel` does nothing.
constexpr ModelField MODEL_FIELDS[] = {
    {ChatProvider::anthropic, "claudeModel", "claude-sonnet-4-6"},
    {ChatProvider::google, "googleChatModel", "gemini-2.0-flash"},
    {ChatProvider::openai, "openAIChatModel", "gpt-4o"},
    {ChatProvider::ollama, "ollamaChatModel", "llama3.2"},
    {ChatProvider::lmstudio, "lmstudioChatModel", "local-model"},
    {ChatProvider::deepseek, "deepseekChatModel", "deepseek-chat"},
    {ChatProvider::qwen, "qwenChatModel", "qwen-max"},
    {ChatProvider::moonshot, "moonshotChatModel", "moonshot-v1-32k"},
};

const ModelField* fieldOf(ChatProvider provider) {
  for (const ModelField& f : MODEL_FIELDS)
    if (f.provider == provider) return &f;
  return nullptr;
}

bool holds(const std::vector<ModelRow>& rows, std::string_view id) {
  return std::any_of(rows.begin(), rows.end(), [&](const ModelRow& r) { return r.id == id; });
}

}  // namespace

std::vector<SubscriptionCLI> subscriptionCLIs(ChatProvider provider) {
  switch (provider) {
    case ChatProvider::anthropic: return {{"Claude Code", "claude"}};
    case ChatProvider::google: return {{"Antigravity CLI", "antigravity"}, {"Gemini CLI", "gemini"}};
    case ChatProvider::openai: return {{"Codex CLI", "codex"}};
    case ChatProvider::cursor: return {{"Cursor CLI", "cursor-agent"}};
    case ChatProvider::copilot: return {{"Copilot CLI", "copilot"}};
    default: return {};
  }
}

bool subscriptionOnly(ChatProvider provider) {
  return provider == ChatProvider::cursor || provider == ChatProvider::copilot;
}

std::optional<std::string_view> modelFieldKey(ChatProvider provider) {
  if (const ModelField* f = fieldOf(provider)) return f->key;
  return std::nullopt;
}

// Walks PATH from left to right. A name with a slash is refused, since it would be a path and not
// a program name, and an empty entry is skipped, so it doesn't stand for the current folder.
bool programOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string_view::npos) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const std::string file = std::string(folder) + "/" + std::string(program);
      if (::access(file.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::vector<ModelRow> claudeCodeModels(const std::string& claudeModel) {
  std::vector<ModelRow> rows{{"sonnet", "Claude Sonnet"}, {"opus", "Claude Opus"}, {"haiku", "Claude Haiku"}};
  // The model in use stays in the list even when it is not one of the three: with
  // "claude-sonnet-4-6" the list has four rows, that one first.
  if (!holds(rows, claudeModel)) rows.insert(rows.begin(), {claudeModel, claudeModel});
  return rows;
}

// Takes the first row whose id holds the provider's preferred word, so for openai the rows
// "gpt-4o" and "gpt-4o-mini" give "gpt-4o-mini". Without a match, or for other providers, the
// first row wins.
std::string defaultModelFrom(ChatProvider provider, const std::vector<ModelRow>& rows) {
  if (rows.empty()) return {};
  std::string_view part;
  if (provider == ChatProvider::anthropic) part = "sonnet";
  else if (provider == ChatProvider::google) part = "flash";
  else if (provider == ChatProvider::openai) part = "mini";
  if (!part.empty())
    for (const ModelRow& r : rows)
      if (r.id.find(part) != std::string::npos) return r.id;
  return rows.front().id;
}

ChatModels::ChatModels(Defaults& defaults, ModelServices services) : defaults_(defaults), services_(std::move(services)) {}

std::string ChatModels::model(ChatProvider provider) const {
  const ModelField* f = fieldOf(provider);
  if (f == nullptr) return {};
  return defaults_.stringValue(f->key).value_or(std::string(f->fallback));
}

void ChatModels::setModel(ChatProvider provider, const std::string& id) {
  if (const ModelField* f = fieldOf(provider)) defaults_.setString(f->key, id);
}

std::string ChatModels::serverURL(ChatProvider provider) const {
  if (provider == ChatProvider::ollama) return std::string(platform::text::trim(defaults_.stringValue("ollamaServerURL").value_or("")));
  if (provider == ChatProvider::lmstudio) return std::string(platform::text::trim(defaults_.stringValue("lmstudioServerURL").value_or("")));
  return {};
}

// A saved choice wins for a provider that has a program at all. Without one, a subscription-only
// provider counts when one of its programs is installed, and the others use the subscription when
// no key is stored.
bool ChatModels::usesSubscription(ChatProvider provider) const {
  const auto clis = subscriptionCLIs(provider);
  if (clis.empty()) return false;
  if (auto saved = defaults_.boolValue("chat.useSubscription." + std::string(info(provider).rawValue))) return *saved;
  if (subscriptionOnly(provider))
    return services_.installed &&
           std::any_of(clis.begin(), clis.end(), [&](const SubscriptionCLI& c) { return services_.installed(c.program); });
  const auto key = services_.secret ? services_.secret(std::string(info(provider).keychainKey)) : std::nullopt;
  return !key || key->empty();
}

std::string ChatModels::pickerModel(ChatProvider provider) const {
  // Matches the single row with an empty id that `fetchModelsIfNeeded` makes for these providers;
  // anthropic gets named rows there instead.
  if (provider != ChatProvider::anthropic && usesSubscription(provider)) return {};
  return model(provider);
}

void ChatModels::fetchModelsIfNeeded(ChatProvider provider) {
  if (loading.contains(provider) || fetched.contains(provider)) return;
  const ChatProviderInfo& row = info(provider);
  std::string base;
  if (usesSubscription(provider)) {
    errors.erase(provider);
    if (provider == ChatProvider::anthropic) {
      fetched[provider] = claudeCodeModels(model(provider));
      return;
    }
    const auto clis = subscriptionCLIs(provider);
    std::string name(row.displayName);
    if (!clis.empty()) {
      name = std::string(clis.front().name);
      // Names the first installed program; with none installed the first in the list stays, so the
      // row still has a name.
      for (const SubscriptionCLI& c : clis)
        if (services_.installed && services_.installed(c.program)) {
          name = std::string(c.name);
          break;
        }
    }
    fetched[provider] = {{"", name + " default model"}};
    return;
  }
  // From here `base` is the server address for a local provider and the key for the others; `load`
  // gets either in the same argument.
  if (row.isLocal) {
    base = serverURL(provider);
    if (base.empty()) {
      errors[provider] = std::string("Connect ") + std::string(row.displayName) + " in Settings → Chat first.";
      return;
    }
  } else {
    const auto key = row.keychainKey.empty() || !services_.secret ? std::nullopt
                                                                  : services_.secret(std::string(row.keychainKey));
    if (!key || key->empty()) {
      errors[provider] = "No API key — add it in Settings.";
      return;
    }
    base = *key;
  }
  if (!services_.load) {
    errors[provider] = "Model lists are not available yet.";
    return;
  }
  // Set before the call, so that a `load` that answers at once finds its mark to remove and its
  // error isn't erased afterwards.
  loading.insert(provider);
  errors.erase(provider);
  // Only a local provider's address goes along, for the error text; a key is not captured in the
  // callback.
  services_.load(provider, base, [this, provider, url = row.isLocal ? base : std::string()](auto rows) {
    loaded(provider, url, std::move(rows));
  });
}

void ChatModels::loaded(ChatProvider provider, const std::string& base, std::optional<std::vector<ModelRow>> rows) {
  loading.erase(provider);
  const ChatProviderInfo& row = info(provider);
  if (row.isLocal && !rows) {
    errors[provider] = "Cannot reach " + base + ". Is the server running?";
    return;
  }
  if (!rows || rows->empty()) {
    errors[provider] = row.isLocal ? "No models yet. Download one in " + std::string(row.displayName) + " first."
                                   : "Failed to load models. Check your API key.";
    return;
  }
  // A saved model that the service doesn't list is replaced in the settings too. This must come
  // before the move, which takes the contents of `rows`.
  if (!holds(*rows, model(provider))) setModel(provider, defaultModelFrom(provider, *rows));
  fetched[provider] = std::move(*rows);
}

}  // namespace pemma
