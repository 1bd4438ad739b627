#pragma once
// Pemma's own settings window, for when no desktop program can be asked to
// show its settings: a sidebar with "General" (the vitals' and weekly
// recap's groups), "Active pills" (the pills the island shows), "Agents"
// (the agents pane), "Chat" (the chat pane), "Integrations", "Shortcuts"
// and "Dictation" (the dictation's own settings), the section's title and pane on the right and the status
// line under it. A window of its own beside the island, sharing the
// island's GL objects and font atlas, with an ImGui context of its own.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentsPane.hpp"
#include "../Island/FrameInput.hpp"
#include "ChatPane.hpp"
#include "SettingsSidebar.hpp"
#include "GeneralPane.hpp"
#include "IntegrationsPane.hpp"
#include "SettingsSearchField.hpp"
#include "ShortcutsPane.hpp"
#include "../Voice/VoiceSettingsBlock.hpp"
#include "../Windows/WindowFrame.hpp"

struct GLFWwindow;
struct ImFontAtlas;
struct ImGuiContext;
struct ImGuiIO;

namespace pemma {

class AppState;
class HotKeyCenter;
class Defaults;
class RecapStore;

/// What the window shows; lives as long as the window does.
struct SettingsView {
  /// The stored id of the section shown ("settingsSection").
  std::string selectedSection = "general";
  /// The program's version under its name in the sidebar (empty: none).
  std::string version;
  /// The search field under the sidebar's rows.
  SearchField search;
  /// The general pane, its screens and sounds read again at each showing.
  GeneralPane general;
  GeneralServices generalServices;
  /// The agents pane, read again from the agents' files at each showing.
  AgentsPane agents;
  bool agentsLoaded = false;
  AgentPaths paths;
  /// The agent pills' relay checks, read each time the active pills show.
  std::map<std::string, bool> relays;
  bool pillsLoaded = false;
  /// The chat pane, its form filled again at each showing; the
  /// island chat's model choice (none: the section shows nothing).
  ChatPane chat;
  bool chatLoaded = false;
  ChatPaneServices chatServices = programChatPaneServices();
  std::shared_ptr<ChatModels> chatModels;
  /// The integrations pane, its fields read again from the keychain store
  /// at each showing; what its Save and controls reach.
  IntegrationsPane integrations;
  IntegrationServices integrationServices;
  /// The shortcuts pane, filled anew each time it shows; the program's hot
  /// keys (none: changes are only stored).
  ShortcutsPane shortcuts;
  HotKeyCenter* hotKeys = nullptr;
  /// The dictation section's "Voice" group.
  VoiceSettingsBlock voice;
  /// The window's key presses since the last frame (the recorder's).
  std::vector<SettingsKey> keyPresses;
  /// Its key presses and releases since the last frame, modifiers included.
  std::vector<SettingsKeyEdge> keyEdges;
};

/// Draws the whole window's content into the current ImGui window (the
/// sidebar, the section's title and pane, the status line); choosing a
/// section stores it and empties the status line. The agents' files are
/// first read when that section shows.
void drawSettingsView(SettingsView& view, Defaults& defaults, RecapStore& recap, AppState& state);

class SettingsHost {
 public:
  SettingsHost(GLFWwindow* share, ImFontAtlas* atlas, Defaults& defaults, AppState& state,
               std::shared_ptr<RecapStore> recap, AgentPaths paths);
  ~SettingsHost();
  SettingsHost(const SettingsHost&) = delete;
  SettingsHost& operator=(const SettingsHost&) = delete;

  /// Opens the window (or raises it) on the stored section, or on
  /// `section` (stored as the one shown; an unknown id shows General). A
  /// box's anchor ("integrations.mail") opens its section on that box.
  void show(std::optional<std::string> section = std::nullopt);
  bool visible() const;
  /// A monitor came or went: the general pane's screen picker reads the
  /// screens again (at once, so an open menu lists the new one).
  void screensChanged();
  /// Draws a frame while the window shows; true while it does. The island's
  /// GL and ImGui contexts are current again afterwards.
  bool drawIfNeeded();
  /// Shown, with input queued for frames still to come (a press, a key that
  /// acts, and what came after them): those frames are due at once.
  bool inputWaiting() const { return visible() && input_.waiting(); }
  GLFWwindow* glfw() const { return window_; }
  /// The window's own ImGui context (its draw data is the last frame's).
  ImGuiContext* context() const { return context_; }
  SettingsView view;

 private:
  GLFWwindow* share_;
  ImFontAtlas* atlas_;
  Defaults& defaults_;
  AppState& state_;
  std::shared_ptr<RecapStore> recap_;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  float sizedScale_ = 1;  ///< the desktop's scale the window's size was last set for
  double scroll_ = 0;
  bool toldSetAside_ = false;
  FrameInput input_;  ///< left-button changes, keys and characters not yet shown to a frame
  std::vector<SettingsKey> keys_;
  std::vector<SettingsKeyEdge> edges_;
  ShownTexts shownTexts_{"settings"};
};

/// What the program's settings window is built over.
struct SettingsParts {
  /// The island's window, whose GL objects the window shares (none: its own).
  GLFWwindow* island = nullptr;
  /// The island's fonts.
  ImFontAtlas* atlas = nullptr;
  Defaults& defaults;
  AppState& state;
  std::shared_ptr<RecapStore> recap;
  /// The agents' files under the user's home, and the relay script their hooks run.
  AgentPaths paths;
  /// The program's hot keys, which the shortcut recorders set (none: changes are only stored).
  HotKeyCenter* hotKeys = nullptr;
};

/// The settings window as the program has it (not yet shown).
std::unique_ptr<SettingsHost> programSettings(SettingsParts parts);

}  // namespace pemma
