#pragma once
// The plain value types of the island and its pills: the island's size and
// screen, the mascot's states and emotes, one pill with its session rows, the
// approval card, the chat back-ends and the layout of each screen. Each
// enumeration with a string form has one name table that reads and writes it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shared/BotState.hpp>

namespace pemma {

/// The island's size; ordered: hidden < compact < expanded.
enum class IslandMode { hidden, compact, expanded };

/// The screens of the open island, in their declared order.
enum class IslandView {
  overview, empty, approval, question, error, finished, confused, upload, uploading, choose, mail, prompt,
  searching, result, note, greeting, wardrobe, recap, listening, voiceResult, capture, update, whatsNew, launch,
};

/// A one-off expression of a pill's mascot.
enum class BotEmote { love, surprised, proud, wink, yawn, happy, annoyed, listening };

/// The mascot's outfits; auto lets the season choose.
enum class Outfit {
  automatic, none, partyHat, beanie, crown, sunglasses, roundGlasses, bow, scarf, witchHat, pumpkin, santaHat, bunnyEars
};

enum class BotVoiceSubState { none, listening, thinking, speaking };
enum class AgentSource { claudeCode, n8n, agent };
enum class PillBadge { approval, finished, error };
enum class AgentLayoutMode { none, grid, pills, column };

inline constexpr std::array<std::string_view, 3> ISLAND_MODE_NAMES{"hidden", "compact", "expanded"};
inline constexpr std::array<std::string_view, 24> ISLAND_VIEW_NAMES{
    "overview", "empty", "approval", "question", "error", "finished", "confused", "upload",
    "uploading", "choose", "mail", "prompt", "searching", "result", "note", "greeting",
    "wardrobe", "recap", "listening", "voiceResult", "capture", "update", "whatsNew", "launch"};
inline constexpr std::array<std::string_view, 8> BOT_EMOTE_NAMES{
    "love", "surprised", "proud", "wink", "yawn", "happy", "annoyed", "listening"};
inline constexpr std::array<std::string_view, 13> OUTFIT_NAMES{
    "auto", "none", "partyHat", "beanie", "crown", "sunglasses", "roundGlasses",
    "bow", "scarf", "witchHat", "pumpkin", "santaHat", "bunnyEars"};

/// The string form of a case of any enumeration above with a name table.
template <typename E, std::size_t N>
constexpr std::string_view rawValue(E value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

/// The case whose string form equals `text` exactly (case-sensitive).
template <typename E, std::size_t N>
constexpr std::optional<E> fromRawValue(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

inline std::string_view rawValue(IslandMode m) { return rawValue(m, ISLAND_MODE_NAMES); }
inline std::string_view rawValue(IslandView v) { return rawValue(v, ISLAND_VIEW_NAMES); }
inline std::string_view rawValue(BotEmote e) { return rawValue(e, BOT_EMOTE_NAMES); }
inline std::string_view rawValue(Outfit o) { return rawValue(o, OUTFIT_NAMES); }

/// One session row under a pill.
struct SessionLine {
  std::string id;
  std::string title;
  BotState state = BotState::idle;
  std::string lastStep;
  bool isShown = false;
  bool operator==(const SessionLine&) const = default;
};

/// One pill of the island: an agent session, an AI provider or an integration.
struct AgentTask {
  std::string id;
  std::string name;
  std::string color;  ///< "#" and six hexadecimal digits
  BotState state = BotState::idle;
  int stepIndex = 0;
  std::vector<std::string> steps;
  AgentSource source = AgentSource::agent;
  bool isIntegration = false;
  std::optional<BotEmote> emote;
  std::optional<int> miniEye;  ///< the mascot's eye shape, an index of its 13 shapes
  std::optional<PillBadge> pillBadge;
  std::optional<std::string> sessionCwd;
  std::optional<std::string> sessionBundleId;
  std::optional<std::string> finalLine;
  std::optional<std::string> hostApp;
  std::vector<SessionLine> sessionLines;
  bool operator==(const AgentTask&) const = default;
};

/// The approval card of one agent permission request.
struct ApprovalInfo {
  std::string sessionId;
  std::string tool;
  std::string command;
  std::string inputKey;
  std::string pillId;
  std::string id;  ///< UUID of the queued request
  int queueCount = 0;
  std::string projectName;
};

/// The chat back-ends, in their declared order.
enum class ChatProvider { anthropic, google, openai, ollama, lmstudio, deepseek, qwen, moonshot, cursor, copilot };

/// One row of the provider table.
struct ChatProviderInfo {
  ChatProvider provider;
  std::string_view rawValue;
  std::string_view displayName;
  std::string_view keychainKey;  ///< empty: the provider takes no API key
  std::string_view accentHex;
  std::string_view pillId;
  bool isLocal;
};

inline constexpr std::array<ChatProviderInfo, 10> CHAT_PROVIDERS{{
    {ChatProvider::anthropic, "anthropic", "Anthropic", "anthropic-api-key", "#E07950", "ai_anthropic", false},
    {ChatProvider::google, "google", "Google", "google-api-key", "#4285F4", "ai_google", false},
    {ChatProvider::openai, "openai", "OpenAI", "openai-api-key", "#10A37F", "ai_openai", false},
    {ChatProvider::ollama, "ollama", "Ollama", "", "#FACC15", "ai_ollama", true},
    {ChatProvider::lmstudio, "lmstudio", "LM Studio", "", "#A3E635", "ai_lmstudio", true},
    {ChatProvider::deepseek, "deepseek", "DeepSeek", "deepseek-api-key", "#5B8FF9", "ai_deepseek", false},
    {ChatProvider::qwen, "qwen", "Qwen", "qwen-api-key", "#FF6A00", "ai_qwen", false},
    {ChatProvider::moonshot, "moonshot", "Moonshot", "moonshot-api-key", "#7C5CFC", "ai_moonshot", false},
    {ChatProvider::cursor, "cursor", "Cursor", "", "#A1A1AA", "ai_cursor", false},
    {ChatProvider::copilot, "copilot", "GitHub Copilot", "", "#8B5CF6", "ai_copilot", false},
}};

/// The table row of a provider.
inline const ChatProviderInfo& info(ChatProvider p) { return CHAT_PROVIDERS[static_cast<std::size_t>(p)]; }
/// The provider whose raw value is `text` exactly, else none.
std::optional<ChatProvider> chatProviderFromRaw(std::string_view text);
/// The provider whose pill id ("ai_" and its raw value) is `pillId` exactly, else none.
std::optional<ChatProvider> chatProviderFromPillId(std::string_view pillId);

/// The layout of one island screen.
struct ViewLayout {
  double height = 160;              ///< points
  double botX = 68;                 ///< the mascot's centre, points from the island's left
  std::optional<double> botY;       ///< none: the default position
  double botDiameter = 58;
  AgentLayoutMode agentMode = AgentLayoutMode::none;
};

/// The layout of `view` (every screen has one).
const ViewLayout& viewLayout(IslandView view);

/// The colour of a project: a known name (or a name containing one), else one
/// of four fallback colours chosen by a stable hash of the name as given.
std::string colorForProject(std::string_view name);

}  // namespace pemma
