/*
 * Runs the settings window: a GLFW window with its own ImGui context, made the first time it is
 * shown and only hidden when closed. GLFW callbacks collect input between frames; drawIfNeeded
 * feeds it to ImGui, copies the recorders' keys into the view and has drawSettingsView lay out
 * sidebar, section and status line. Panes keep what they read until their loaded flag is cleared,
 * which happens when a section is chosen and when the window is shown. The chosen section is
 * stored in the defaults and read back on the next showing.
 */
#include "SettingsHost.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdlib>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Settings/StoredSettings.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>

#include "ActivePillsPane.hpp"
#include "../Flow/DictationSettingsBlock.hpp"
#include "../Updater/MacUpdater.hpp"
#include "SettingsGroup.hpp"
#include "SettingsSearch.hpp"
#include "SettingsWindow.hpp"
#include "ShortcutsPane.hpp"
#include "../Screens/IslandControls.hpp"
#include "IntegrationsPane.hpp"
#include "SettingsSearchField.hpp"
#include "../Windows/WindowFrame.hpp"
#include "../Windows/WindowStyle.hpp"

// Xlib's names last (the key symbols of the recorder's presses).
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/XKBlib.h>
#include <platform/x11_names.hpp>

namespace pemma {

namespace {

constexpr int WINDOW_WIDTH = 760;
constexpr int WINDOW_HEIGHT = 560;
constexpr float PANE_INSET = 20;  ///< left and right of the title and the status line

// The status line of the section shown: the chat's and the integrations'
// are their own, the other sections share the agents'.
std::string& statusLine(SettingsView& view) {
  // Goes by the content drawn, which sectionContent may map to another section than the one
  // stored.
  switch (sectionContent(view.selectedSection)) {
    case SettingsSection::chat: return view.chat.statusMessage;
    case SettingsSection::integrations: return view.integrations.statusMessage;
    default: return view.agents.statusMessage;
  }
}

}  // namespace

// Draws one frame of the window. The sidebar runs first, so a click there already decides the
// section drawn in this frame. The status message is looked up before the section, to reserve its
// room, and again after it.
void drawSettingsView(SettingsView& view, Defaults& defaults, RecapStore& recap, AppState& state) {
  std::string& status = statusLine(view);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(255, 255, 255, 8));
  ImGui::BeginChild("##sidebar", {SIDEBAR_WIDTH, 0}, false);
  bool chosen = drawSettingsSidebar(view.selectedSection, view.version);
  // The search field under the rows: a result goes to its section and reveals its box.
  ImGui::SetCursorPos({12, SIDEBAR_ROWS_TOP + SIDEBAR_ROW_HEIGHT * float(std::size(SIDEBAR_ROWS)) + 14});
  if (auto hit = drawSettingsSearchField(view.search, fullSettingsIndex(), SIDEBAR_WIDTH - 24)) {
    // A hit in the section already open does not count as a change, so its pane keeps what was
    // typed and only the box is revealed.
    chosen = chosen || hit->section != view.selectedSection;
    view.selectedSection = hit->section;
    if (!hit->anchor.empty()) SettingsSearch::shared().reveal(hit->anchor);
  }
  // Leaving a section ends the shortcut recordings, which would otherwise go on with their pane
  // out of sight, and marks the panes to be read again when next drawn. Keys typed but not saved
  // are dropped.
  if (chosen) {
    writeSetting(defaults, setting::selectedSection, view.selectedSection);
    stopRecording(view.shortcuts, view.hotKeys);
    stopGeneralHotKeyRecording(view.general, view.hotKeys);
    stopDictationShortcutRecording();
    view.general.loaded = false;
    view.pillsLoaded = false;
    view.shortcuts.loaded = false;
    view.agents.statusMessage.clear();
    view.chat.statusMessage.clear();
    view.integrations.statusMessage.clear();
    view.integrations.loaded = false;
    view.agentsLoaded = false;
    view.chatLoaded = false;
    view.voice.keyRead = false;
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  const SettingsSection section = sectionContent(view.selectedSection);
  if (section != SettingsSection::chat) view.chat.shown = false;
  // The divider between the sidebar and the content column.
  const ImVec2 corner = ImGui::GetWindowPos();
  ImGui::GetWindowDrawList()->AddLine({corner.x + SIDEBAR_WIDTH, corner.y},
                                      {corner.x + SIDEBAR_WIDTH, corner.y + ImGui::GetWindowHeight()},
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::SameLine(0, 1);
  ImGui::BeginGroup();
  // The title: the stored section's, 20 points in and down, 12 above the pane.
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string_view title = sectionTitle(view.selectedSection);
    drawText(ImGui::GetWindowDrawList(), {at.x + PANE_INSET, at.y + 20}, 17, hexColor("#F5F6F8"), title,
             Weight::semibold);
    // Text drawn through the draw list takes no room, so this reserves it: 20 above, 17 of text
    // and 12 below, 49 in all.
    ImGui::Dummy({0, 20 + 17 + 12});
  }
  const bool withStatus = !status.empty();
  // The line of text, two gaps of 8 and 1 for the divider: a line height of 14 gives 31. Passed on
  // as a negative child height it is what stays free at the bottom, while 0 lets the section fill
  // the column.
  const float statusHeight = withStatus ? ImGui::GetTextLineHeight() + 8 + 8 + 1 : 0;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + PANE_INSET);
  ImGui::BeginChild("##section", {ImGui::GetContentRegionAvail().x - PANE_INSET, -statusHeight});
  settingsSearchScroll();
  switch (section) {
    case SettingsSection::general:
      drawGeneralPane(view.general, view.generalServices, state, defaults, recap, view.keyPresses);
      break;
    case SettingsSection::activepills: {
      if (!view.pillsLoaded) {
        const RelayInstalled check = relayInstalledIn(view.paths);
        view.relays.clear();
        for (const PillDefinition& pill : PillCatalog::available()) view.relays[std::string(pill.id)] = check(pill.id);
        view.pillsLoaded = true;
      }
      const float pillsWidth = ImGui::GetContentRegionAvail().x;
      groupBox([&] {
        drawActivePillsPane(state, defaults, [&view](std::string_view id) {
          const auto it = view.relays.find(std::string(id));
          // A pill with no entry counts as installed.
          return it == view.relays.end() || it->second;
        });
        return 0;
      });
      settingsAnchor("pills.main", SETTINGS_GROUP_RADIUS, pillsWidth);
      break;
    }
    case SettingsSection::chat:
      if (!view.chatModels) break;
      if (!view.chatLoaded) {
        view.chat = makeChatPane(*view.chatModels);
        view.chatLoaded = true;
      }
      drawChatPane(view.chat, view.chatServices, state, *view.chatModels);
      break;
    case SettingsSection::agents:
      if (!view.agentsLoaded) {
        // The agents' files as they are now; the status line said before stays.
        std::string status = std::move(view.agents.statusMessage);
        view.agents = makeAgentsPane(view.paths);
        view.agents.statusMessage = std::move(status);
        view.agentsLoaded = true;
      }
      drawAgentsPane(view.agents, state, defaults);
      break;
    case SettingsSection::integrations:
      drawIntegrationsPane(view.integrations, view.integrationServices, defaults, state);
      break;
    case SettingsSection::shortcuts: drawShortcutsPane(view.shortcuts, defaults, view.hotKeys, view.keyPresses); break;
    case SettingsSection::dictation: {
      const float width = ImGui::GetContentRegionAvail().x;
      groupBox([&] {
        drawDictationSettings(defaults, view.keyEdges);
        return 0;
      });
      settingsAnchor("dictation.main", SETTINGS_GROUP_RADIUS, width);
      settingsGroupGap();
      ImGui::TextUnformatted(VoiceSettingsLabels::TITLE);
      groupBox([&] {
        drawVoiceSettings(view.voice, defaults, view.integrationServices.save.saveKey);
        return 0;
      });
      settingsAnchor("dictation.voice", SETTINGS_GROUP_RADIUS, width);
      break;
    }
  }
  // Emptied whichever section was drawn, so keys pressed elsewhere do not reach a recorder opened
  // later.
  view.keyPresses.clear();
  view.keyEdges.clear();
  ImGui::Dummy({0, 16});
  ImGui::EndChild();
  // The status line, under a divider, while there is a message.
  const std::string& now = statusLine(view);
  if (!now.empty()) {
    ImGui::Separator();
    ImGui::Dummy({0, 8 - ImGui::GetStyle().ItemSpacing.y});
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + PANE_INSET);
    // rfind from position 0 matches only at the start: messages that open with the cross mark are
    // drawn red, the others dimmed.
    if (now.rfind("\u274C", 0) == 0) ImGui::TextColored({1.0f, 0.35f, 0.3f, 1}, "%s", now.c_str());
    else ImGui::TextDisabled("%s", now.c_str());
  }
  ImGui::EndGroup();
}

SettingsHost::SettingsHost(GLFWwindow* share, ImFontAtlas* atlas, Defaults& defaults, AppState& state,
                           std::shared_ptr<RecapStore> recap, AgentPaths paths)
    : share_(share), atlas_(atlas), defaults_(defaults), state_(state), recap_(std::move(recap)) {
  view.paths = std::move(paths);
  view.version = MacUpdater::currentVersion();
  view.shortcuts.state = &state_;
}

std::unique_ptr<SettingsHost> programSettings(SettingsParts parts) {
  auto host = std::make_unique<SettingsHost>(parts.island, parts.atlas, parts.defaults, parts.state,
                                             std::move(parts.recap), std::move(parts.paths));
  host->view.hotKeys = parts.hotKeys;
  return host;
}

SettingsHost::~SettingsHost() {
  if (context_ != nullptr) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(context_);
    // Puts back the context that was current, unless it was the one just destroyed, whose pointer
    // is now dead.
    if (previous != context_) ImGui::SetCurrentContext(previous);
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
}

// Opens the window, or brings back the hidden one. The section may be a plain name or a box's
// anchor: "integrations.mail" is revealed whole, then cut at the dot, and "integrations" is
// stored. If no window can be made, this logs it and returns, and the next call tries again.
void SettingsHost::show(std::optional<std::string> section) {
  if (window_ == nullptr) {
    GLFWwindow* previous = glfwGetCurrentContext();
    // The island's context version, so the two contexts can share.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Laid out in points, as the island is: twice the pixels at 192 dpi.
    window_ = glfwCreateWindow(platform::window::content_scale::to_pixels(WINDOW_WIDTH),
                               platform::window::content_scale::to_pixels(WINDOW_HEIGHT), "Pemma Settings", nullptr,
                               share_);
    sizedScale_ = platform::window::fonts::scale();
    if (window_ == nullptr) {
      appendAppLog("lk.log", "Pemma: the settings window could not be opened");
      return;
    }
    // The callbacks below are plain functions without captures and find the host through this
    // pointer, so the host must stay at its address.
    glfwSetWindowUserPointer(window_, this);
    glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double dy) {
      static_cast<SettingsHost*>(glfwGetWindowUserPointer(w))->scroll_ += dy;
    });
    // A press and its release may come between two frames: each is shown
    // to a frame of its own, so no click is lost.
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int) {
      if (button == GLFW_MOUSE_BUTTON_LEFT)
        static_cast<SettingsHost*>(glfwGetWindowUserPointer(w))->input_.button(action == GLFW_PRESS);
    });
    // Key presses with the modifiers held, as the shortcut recorder takes them.
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
      auto* host = static_cast<SettingsHost*>(glfwGetWindowUserPointer(w));
      if (action == GLFW_REPEAT) return;  // a held key repeats through ImGui's own timing
      // In order with the clicks and characters around it.
      host->input_.key(key, action == GLFW_PRESS, mods);
      Display* display = glfwGetX11Display();
      // The recorders work with X key symbols, so without an X11 display the key reaches ImGui
      // only.
      if (display == nullptr) return;
      // Group 0 and level 0 give the key's unshifted symbol, with Shift kept in the flags:
      // Ctrl+Shift+K is recorded as k with NS_SHIFT and NS_CONTROL.
      const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(scancode), 0, 0);
      // Edges record presses and releases by key code; keys_ below takes presses only, with their
      // modifiers.
      host->edges_.push_back({unsigned(scancode), sym, action == GLFW_PRESS});
      if (action != GLFW_PRESS) return;
      SettingsKey press{sym, 0};
      if (mods & GLFW_MOD_SHIFT) press.nsFlags |= NS_SHIFT;
      if (mods & GLFW_MOD_CONTROL) press.nsFlags |= NS_CONTROL;
      if (mods & GLFW_MOD_ALT) press.nsFlags |= NS_OPTION;
      if (mods & GLFW_MOD_SUPER) press.nsFlags |= NS_COMMAND;
      host->keys_.push_back(press);
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
      static_cast<SettingsHost*>(glfwGetWindowUserPointer(w))->input_.typed(c);
    });
    // The window gets an ImGui context of its own over the font atlas handed in, which has to
    // outlive it. ImGui calls act on the current context, so the previous one is put back after
    // the setup.
    ImGuiContext* island = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext(atlas_);
    ImGui::SetCurrentContext(context_);
    // Keeps ImGui from writing its own layout file.
    ImGui::GetIO().IniFilename = nullptr;
    FrameInput::mapKeys(ImGui::GetIO());
    usePemmaStyle();
    platform::window::gl_render::init();
    ImGui::SetCurrentContext(island);
    glfwMakeContextCurrent(previous);
  }
  // Each showing reads again whether Claude Code's status line reports plan usage.
  state_.planRelayInstalled = planRelayInstalled(view.paths.home);
  // A box's anchor ("integrations.mail") opens its section and brings the box into view.
  if (section) {
    if (const auto dot = section->find('.'); dot != std::string::npos) {
      SettingsSearch::shared().reveal(*section);
      section->resize(dot);
    }
    writeSetting(defaults_, setting::selectedSection, *section);
  }
  // Read back from the defaults, so a call without a section opens the last one stored.
  view.selectedSection = storedSection(defaults_);
  view.pillsLoaded = false;
  view.general.loaded = false;
  view.shortcuts.loaded = false;
  view.agents.statusMessage.clear();
  view.chat.statusMessage.clear();
  view.integrations.statusMessage.clear();
  view.integrations.loaded = false;
  view.agentsLoaded = false;
  view.chatLoaded = false;
  view.chat.shown = false;
  view.voice.keyRead = false;
  // A settings file that did not parse was kept aside: said once, at the first showing.
  if (defaults_.setAside() && !toldSetAside_) {
    toldSetAside_ = true;
    view.agents.statusMessage = "\u274C The settings file could not be read; it was kept as " +
                                defaults_.setAside()->filename().string() + " and the defaults apply.";
  }
  // Closing only hides the window and leaves this flag set; without the reset drawIfNeeded would
  // hide the window again at once.
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  glfwShowWindow(window_);
  glfwFocusWindow(window_);
}

void SettingsHost::screensChanged() {
  if (view.general.loaded && view.generalServices.screens) view.general.screens = view.generalServices.screens();
}

bool SettingsHost::visible() const { return window_ != nullptr && glfwGetWindowAttrib(window_, GLFW_VISIBLE); }

// Draws one frame and says whether it did; a window not yet made or hidden gives false.
bool SettingsHost::drawIfNeeded() {
  if (!visible()) return false;
  // A close request hides the window and keeps it for the next showing. Recordings end first, as
  // when the section changes.
  if (glfwWindowShouldClose(window_)) {
    stopRecording(view.shortcuts, view.hotKeys);
    stopGeneralHotKeyRecording(view.general, view.hotKeys);
    stopDictationShortcutRecording();
    glfwHideWindow(window_);
    return false;
  }
  followScale(window_, sizedScale_);
  // Named so that it lives until the function returns; as a temporary it would be gone before the
  // drawing starts.
  const WindowFrame frame(window_, context_, 1.0f / 10);
  ImGuiIO& io = ImGui::GetIO();
  // Input goes in before NewFrame, which is where ImGui takes it up.
  input_.feed(io);
  io.MouseWheel = float(scroll_);
  scroll_ = 0;
  view.keyPresses.insert(view.keyPresses.end(), keys_.begin(), keys_.end());
  keys_.clear();
  view.keyEdges.insert(view.keyEdges.end(), edges_.begin(), edges_.end());
  edges_.clear();
  platform::window::gl_render::new_frame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                          ImGuiWindowFlags_NoSavedSettings);
  drawSettingsView(view, defaults_, *recap_, state_);
  ImGui::End();
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  glClearColor(0.11f, 0.11f, 0.12f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  platform::window::gl_render::render(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
  shownTexts_.save();
  return true;
}

}  // namespace pemma
