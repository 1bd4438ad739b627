/*
 * Decides which model each chat provider uses, whether it goes through a subscription command line
 * or an API key, and which models the picker offers. Choices live in Defaults, while installed
 * tools, secrets and list loading come through the injected services. fetchModelsIfNeeded either
 * fills a provider's rows at once or starts a load that ends in loaded(), which records rows or an
 * error and may replace the stored model. The functions at the end turn the body of a provider's
 * model list into rows for the picker.
 */
#include "ClaudeServiceModels.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/Defaults.hpp"
#include "LocalChat.hpp"

#include <platform/text.hpp>

namespace pemma {

namespace {

struct ModelField {
  ChatProvider provider;
  std::string_view key;
  std::string_view fallback;
};

// The fallback answers while nothing usable is stored under the key. Cursor and Copilot have no
// row, as their command line picks the model.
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

// A null result means the provider has no stored model: model() then returns an empty string and
// setModel() does nothing.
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
    case ChatProvider::anthropic: return {SubscriptionCLI::claude};
    // The order is the preference: installedCLI takes the first one installed, so Antigravity wins
    // when both are present.
    case ChatProvider::google: return {SubscriptionCLI::antigravity, SubscriptionCLI::gemini};
    case ChatProvider::openai: return {SubscriptionCLI::codex};
    case ChatProvider::cursor: return {SubscriptionCLI::cursor};
    case ChatProvider::copilot: return {SubscriptionCLI::copilot};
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

std::vector<ModelRow> claudeCodeModels(const std::string& claudeModel) {
  std::vector<ModelRow> rows{{"sonnet", "Claude Sonnet"}, {"opus", "Claude Opus"}, {"haiku", "Claude Haiku"}};
  // Keeps the current choice selectable: "claude-sonnet-4-6" is none of the three short names, so
  // it is put first and the list has four rows.
  if (!holds(rows, claudeModel)) rows.insert(rows.begin(), {claudeModel, claudeModel});
  return rows;
}

// Prefers the first id holding the provider's usual family name, else the first row. For OpenAI,
// the rows "gpt-4o", "gpt-4o-mini" give "gpt-4o-mini". The result therefore depends on the order
// of the rows; no rows give an empty id.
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
  // An empty stored model (for Claude, one of only spaces and tabs) is no
  // choice: the provider's own default answers. A name is taken as stored.
  auto stored = defaults_.stringValue(f->key);
  if (!stored) return std::string(f->fallback);
  std::string_view taken = *stored;
  if (provider == ChatProvider::anthropic) {
    auto first = taken.find_first_not_of(" \t");
    taken = first == std::string_view::npos ? std::string_view() : taken.substr(first);
  }
  return taken.empty() ? std::string(f->fallback) : *stored;
}

void ChatModels::setModel(ChatProvider provider, const std::string& id) {
  if (const ModelField* f = fieldOf(provider)) defaults_.setString(f->key, id);
}

// The address is stored as given and normalised on each read. A provider other than these two has
// no server address and gets an empty string.
std::string ChatModels::serverURL(ChatProvider provider) const {
  if (provider == ChatProvider::ollama) return LocalChat::normaliseURL(defaults_.stringValue("ollamaServerURL").value_or(""));
  if (provider == ChatProvider::lmstudio) return LocalChat::normaliseURL(defaults_.stringValue("lmstudioServerURL").value_or(""));
  return {};
}

void ChatModels::setServerURL(ChatProvider provider, const std::string& url) {
  if (provider == ChatProvider::ollama) defaults_.setString("ollamaServerURL", url);
  if (provider == ChatProvider::lmstudio) defaults_.setString("lmstudioServerURL", url);
}

std::optional<SubscriptionCLI> ChatModels::installedCLI(ChatProvider provider) const {
  if (!services_.installed) return std::nullopt;
  for (SubscriptionCLI cli : subscriptionCLIs(provider))
    if (services_.installed(cli)) return cli;
  return std::nullopt;
}

std::optional<SubscriptionCLI> ChatModels::subscriptionTool(ChatProvider provider) const {
  if (auto cli = installedCLI(provider)) return cli;
  // With nothing installed, the preferred tool is still returned so that callers have a name to
  // show; a result here does not mean the tool can run. Use installedCLI for that.
  const auto clis = subscriptionCLIs(provider);
  if (clis.empty()) return std::nullopt;
  return clis.front();
}

const std::vector<ChatProvider>& subscriptionProviders() {
  static const std::vector<ChatProvider> providers{ChatProvider::anthropic, ChatProvider::google, ChatProvider::openai,
                                                   ChatProvider::cursor, ChatProvider::copilot};
  return providers;
}

std::string_view subscriptionName(ChatProvider provider) {
  switch (provider) {
    case ChatProvider::anthropic: return "Claude";
    case ChatProvider::google: return "Google Gemini";
    case ChatProvider::openai: return "ChatGPT";
    default: return info(provider).displayName;
  }
}

void ChatModels::setUsesSubscription(bool value, ChatProvider provider, AppState& state) {
  defaults_.setBool("chat.useSubscription." + std::string(info(provider).rawValue), value);
  state.signalChange();
  // These providers work only through their subscription, so switching it off while one is
  // selected moves the chat to Claude.
  if (subscriptionOnly(provider) && !value && state.chatProvider() == provider) state.setChatProvider(ChatProvider::anthropic);
  // The rows depend on the route, so the old list and error are dropped and the next
  // fetchModelsIfNeeded builds them for the new one.
  fetched.erase(provider);
  errors.erase(provider);
}

// An explicit choice wins. Without one, a subscription-only provider counts as on when its tool is
// installed, and the others when no API key is stored, whether or not a tool is found.
bool ChatModels::usesSubscription(ChatProvider provider) const {
  const auto clis = subscriptionCLIs(provider);
  if (clis.empty()) return false;
  if (auto saved = defaults_.boolValue("chat.useSubscription." + std::string(info(provider).rawValue))) return *saved;
  if (subscriptionOnly(provider)) return installedCLI(provider).has_value();
  const auto key = services_.secret ? services_.secret(std::string(info(provider).keychainKey)) : std::nullopt;
  return !key || key->empty();
}

std::string ChatModels::pickerModel(ChatProvider provider) const {
  // The empty id matches the single "default model" row that fetchModelsIfNeeded makes for these
  // providers. Claude is exempt because its command line has named models to pick from.
  if (provider != ChatProvider::anthropic && usesSubscription(provider)) return {};
  return model(provider);
}

void ChatModels::fetchModelsIfNeeded(ChatProvider provider) {
  // One load per provider at a time, and a list once fetched is kept. An earlier error does not
  // block, so calling again retries.
  if (loading.contains(provider) || fetched.contains(provider)) return;
  const ChatProviderInfo& row = info(provider);
  std::string base;
  // Cursor and Copilot have no list of their own: their command line,
  // found or not, answers with its default model.
  if (usesSubscription(provider) || subscriptionOnly(provider)) {
    errors.erase(provider);
    if (provider == ChatProvider::anthropic) {
      fetched[provider] = claudeCodeModels(model(provider));
      return;
    }
    const auto tool = subscriptionTool(provider);
    const std::string name(tool ? info(*tool).displayName : row.displayName);
    fetched[provider] = {{"", name + " default model"}};
    return;
  }
  if (row.isLocal) {
    base = serverURL(provider);
    if (base.empty()) {
      errors[provider] = std::string("Connect ") + std::string(row.displayName) + " in Settings → Chat first.";
      return;
    }
  } else {
    // A provider without a key name is not looked up at all and ends in the same error as a
    // missing or empty key.
    const auto key = row.keychainKey.empty() || !services_.secret ? std::nullopt
                                                                  : services_.secret(std::string(row.keychainKey));
    if (!key || key->empty()) {
      errors[provider] = "No API key — add it in Settings.";
      return;
    }
    // From here `base` is the server address for a local provider and the API key for any other.
    base = *key;
  }
  if (!services_.load) {
    // Nothing can load a list here: the load fails at once.
    loaded(provider, row.isLocal ? base : std::string(), std::nullopt);
    return;
  }
  // Marked before the call, because a loader may answer at once: loaded() must find the mark to
  // remove, and an error it sets must not be erased afterwards.
  loading.insert(provider);
  errors.erase(provider);
  // Only a local address is passed on to loaded(), which may put it in an error text; for the
  // other providers it is empty, so the key stays out.
  services_.load(provider, base, [this, provider, url = row.isLocal ? base : std::string()](auto rows) {
    loaded(provider, url, std::move(rows));
  });
}

void ChatModels::loaded(ChatProvider provider, const std::string& base, std::optional<std::vector<ModelRow>> rows) {
  loading.erase(provider);
  const ChatProviderInfo& row = info(provider);
  // For a local server, no value means it could not be reached, while an empty list means it
  // answered without models. Other providers get one message for both cases.
  if (row.isLocal && !rows) {
    errors[provider] = "Cannot reach " + base + ". Is the server running?";
    return;
  }
  if (!rows || rows->empty()) {
    errors[provider] = row.isLocal ? "No models yet. Download one in " + std::string(row.displayName) + " first."
                                   : "Failed to load models. Check your API key.";
    return;
  }
  // Replaces a stored model that the provider does not list, so the picker's selection is always
  // one of its rows. This must come before the rows are moved away.
  if (!holds(*rows, model(provider))) setModel(provider, defaultModelFrom(provider, *rows));
  fetched[provider] = std::move(*rows);
}

namespace {

// The "data" entries of a model list that have a string "id".
std::vector<nlohmann::json> listed(std::string_view body) {
  // With exceptions off, a malformed body becomes a discarded value, which is not an object, so it
  // yields an empty list just like a body without "data".
  const auto json = nlohmann::json::parse(body, nullptr, false);
  std::vector<nlohmann::json> out;
  if (!json.is_object()) return out;
  const auto data = json.find("data");
  if (data == json.end() || !data->is_array()) return out;
  for (const auto& entry : *data)
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) out.push_back(entry);
  return out;
}

template <std::size_t N>
bool mentions(const std::string& id, const std::array<std::string_view, N>& parts) {
  // Only the id is lower-cased, so the parts must be given in lower case. They match anywhere in
  // the id.
  const std::string lower = platform::text::ascii_lower(id);
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace

std::vector<ModelRow> anthropicModels(std::string_view body) {
  std::vector<ModelRow> rows;
  for (const auto& entry : listed(body)) {
    const auto name = entry.find("display_name");
    // An entry without a readable name is left out rather than shown by its id.
    if (name == entry.end() || !name->is_string()) continue;
    rows.push_back({entry["id"].get<std::string>(), name->get<std::string>()});
  }
  return rows;
}

std::vector<ModelRow> googleModels(std::string_view body) {
  constexpr std::array<std::string_view, 7> NOT_CHAT{"embed", "imagen", "veo", "aqa", "tts", "audio", "live"};
  std::vector<ModelRow> rows;
  for (const auto& entry : listed(body)) {
    std::string id = entry["id"].get<std::string>();
    // The prefix is 7 characters long: "models/gemini-2.0-flash" becomes "gemini-2.0-flash", the
    // form the stored model and its fallback use.
    if (id.starts_with("models/")) id.erase(0, 7);
    if (mentions(id, NOT_CHAT)) continue;
    rows.push_back({id, id});
  }
  return rows;
}

// Drops ids that name other uses, then sorts the newest first. Matching by part means
// "gpt-4o-audio-preview" goes because of "audio", and "moderat" covers every longer form of that
// word.
std::vector<ModelRow> openAIModels(std::string_view body) {
  constexpr std::array<std::string_view, 15> NOT_CHAT{"embed",    "tts",          "whisper",    "dall-e", "audio",
                                                      "realtime", "moderat",      "codex",      "computer-use",
                                                      "transcribe", "image",      "sora",       "babbage", "davinci",
                                                      "instruct"};
  std::vector<std::pair<double, ModelRow>> kept;
  for (const auto& entry : listed(body)) {
    const std::string id = entry["id"].get<std::string>();
    if (mentions(id, NOT_CHAT)) continue;
    const auto created = entry.find("created");
    // A missing or non-numeric date counts as 0, which puts the entry behind those with a real
    // date.
    kept.push_back({created != entry.end() && created->is_number() ? created->get<double>() : 0.0, {id, id}});
  }
  // Entries with equal dates keep the server's order. The order also matters to defaultModelFrom,
  // which then finds the newest "mini" model first.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ModelRow> rows;
  for (auto& [when, row] : kept) rows.push_back(std::move(row));
  return rows;
}

// Keeps every listed id, unfiltered and in the server's order; the id also serves as the name.
std::vector<ModelRow> compatibleModels(std::string_view body) {
  std::vector<ModelRow> rows;
  for (const auto& entry : listed(body)) {
    const std::string id = entry["id"].get<std::string>();
    rows.push_back({id, id});
  }
  return rows;
}

}  // namespace pemma
