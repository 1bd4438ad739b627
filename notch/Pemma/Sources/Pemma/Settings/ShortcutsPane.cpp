/*
 * Draws the shortcut rows and carries each edit from the pane to the stored defaults, then to the
 * key grabs. The pane's maps are a working copy that `reloadShortcuts` fills; the rows read them,
 * while the duplicate check reads the stored values, so an edit must be stored before duplicates
 * are counted. Recording is a small state machine: `startRecording` lets the grabs go, and
 * `recordKey` or `stopRecording` takes them back. System conflicts are a snapshot, read again
 * after the grabs change. A null `HotKeyCenter` leaves storing and drawing at work.
 */
#include "ShortcutsPane.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>
#include <imgui.h>

#include <algorithm>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>

#include "../Shell/HotKeyCenter.hpp"
#include "SettingsGroup.hpp"
#include "SettingsSearch.hpp"

namespace pemma {

namespace {

// The drawing code takes these by index to pair each with its own description, so the order
// matters. `globalShortcutActions` leaves out the same two; a change here needs one there, or a
// row shows twice or not at all.
constexpr ShortcutAction SCREENSHOT_ACTIONS[] = {ShortcutAction::quickScreenshot, ShortcutAction::captureScreen};

// An action that is not shown gets no row, no fill of missing stored values and no part in the
// duplicate check, so it cannot cause a "Used twice" tag on a row the user sees. A reset still
// covers it.
bool shown(ShortcutAction a) { return a != ShortcutAction::talkToOlvane; }

// The island toggle's values held by the central state follow the stored ones.
void followIslandToggle(ShortcutsPane& pane, ShortcutAction action) {
  // Without a central state, or for another action, there is nothing to mirror. Below, each setter
  // is called only when its value differs, so an unchanged value causes no write.
  if (pane.state == nullptr || action != ShortcutAction::toggleIsland) return;
  const auto combo = pane.combos.find(action);
  if (combo != pane.combos.end()) {
    if (combo->second.nsFlags != pane.state->hotkeyFlags()) pane.state->setHotkeyFlags(combo->second.nsFlags);
    if (combo->second.keyCode != pane.state->hotkeyCode()) pane.state->setHotkeyCode(combo->second.keyCode);
  }
  const auto on = pane.enabled.find(action);
  if (on != pane.enabled.end() && on->second != pane.state->hotkeyEnabled()) pane.state->setHotkeyEnabled(on->second);
}

// `reregister` is given the action alone, not the combination, so the new one is stored first. The
// central state follows last, from the pane's maps.
void applyChange(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, ShortcutAction action) {
  if (auto it = pane.combos.find(action); it != pane.combos.end()) saveShortcut(defaults, it->second, action);
  if (hotKeys != nullptr) hotKeys->reregister(action);
  followIslandToggle(pane, action);
}

// Takes a copy, so it must run after the grabs have been changed or the tags show the earlier
// outcome. With no hot key centre the set is emptied.
void readConflicts(ShortcutsPane& pane, HotKeyCenter* hotKeys) {
  pane.systemConflicts = hotKeys != nullptr ? hotKeys->conflicts() : std::set<ShortcutAction>{};
}

/// A tag in `color` on the same colour at 10 %, in a capsule.
void conflictTag(const char* text, ImU32 color) {
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 end{at.x + size.x + 12, at.y + size.y + 4};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The text's own alpha is masked out and replaced by 26 of 255, about 10 %. The radius is half
  // the height, which rounds the ends fully: text 13 high gives a box 17 high and a radius of 8.5.
  dl->AddRectFilled(at, end, (color & ~IM_COL32_A_MASK) | (IM_COL32(0, 0, 0, 26) & IM_COL32_A_MASK), (end.y - at.y) / 2);
  dl->AddText({at.x + 6, at.y + 2}, color, text);
  ImGui::Dummy({end.x - at.x, end.y - at.y});
}

// Draws one row: switch, name with an optional second line, combination button and at most one
// tag. An action missing from the pane's maps falls back to its built-in defaults. The action's
// number is the ImGui ID, because every row's checkbox has the same label.
void shortcutRow(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, ShortcutAction action,
                 const char* detail) {
  ImGui::PushID(int(action));
  const auto it = pane.enabled.find(action);
  const bool available = shortcutAvailable(action);
  // A key nobody grabs is never shown as on.
  bool on = available && (it != pane.enabled.end() ? it->second : info(action).enabledByDefault);
  const auto combo = pane.combos.find(action);
  const KeyCombo combination = combo != pane.combos.end() ? combo->second : info(action).defaultCombo;
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, on ? 1.0f : 0.5f);
  ImGui::Dummy({0, 1});
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  ImGui::BeginDisabled(!available);
  // The checkbox has already flipped `on` when it returns true, so the combination button below is
  // enabled or disabled in this same frame; the row's opacity, pushed earlier, follows in the
  // next.
  if (ImGui::Checkbox("##on", &on)) toggleShortcut(pane, defaults, hotKeys, action, on);
  ImGui::EndDisabled();
  ImGui::SameLine(0, 10);
  ImGui::BeginGroup();
  ImGui::TextUnformatted(shortcutName(action).data(), shortcutName(action).data() + shortcutName(action).size());
  if (detail != nullptr) ImGui::TextDisabled("%s", detail);
  ImGui::EndGroup();
  // The combination and its tag at the trailing end.
  const std::string keys = shortcutText(combination);
  const bool systemTag = !available || pane.systemConflicts.contains(action);
  // The first match wins: unavailable, then refused by the system, then used twice. A row that is
  // both refused and a duplicate therefore shows only "Taken by another program", in amber; red is
  // left to duplicates.
  const char* tag = !available                              ? "Not available in this version"
                    : pane.systemConflicts.contains(action) ? "Taken by another program"
                    : pane.internalDups.contains(action)    ? "Used twice"
                                                            : nullptr;
  // Measured for the text the button is about to show, since the recording prompt and the
  // combination differ in width. The tag's width counts 12 of padding inside the capsule and 8 of
  // space before it.
  const float keysW = ImGui::CalcTextSize(pane.recording == action ? "Press keys\u2026" : keys.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
  const float tagW = tag != nullptr ? ImGui::CalcTextSize(tag).x + 12 + 8 : 0;
  // The name column is at least 160 wide; the combination keeps to the trailing edge.
  const float nameEnd = std::max(ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x, left + 18 + 10 + 160);
  // With a content edge at 500, a button 90 wide and no tag, the button starts at 404. At an edge
  // of 250 that would be 154, inside a name column ending at 196, so it starts at 206 instead.
  ImGui::SameLine(std::max(nameEnd + 10, ImGui::GetContentRegionMax().x - keysW - tagW - 6));
  // Back to the row's first line: a name with a detail under it makes a taller group, and the
  // button belongs beside the name.
  ImGui::SetCursorPosY(top);
  ImGui::BeginDisabled(!on);
  // Read once before the button, because a click sets `pane.recording`. Testing the field again
  // afterwards would pop two colours that were never pushed.
  const bool recording = pane.recording == action;
  if (recording) {  // drawn pressed until a combination comes, hovered or not
    ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  }
  if (ImGui::Button(recording ? "Press keys\u2026" : keys.c_str())) startRecording(pane, hotKeys, action);
  if (recording) ImGui::PopStyleColor(2);
  ImGui::EndDisabled();
  if (tag != nullptr) {
    ImGui::SameLine(0, 8);
    ImGui::SetCursorPosY(top + 2);
    conflictTag(tag, systemTag ? IM_COL32(0xF5, 0x9E, 0x0B, 255) : IM_COL32(0xEF, 0x44, 0x44, 255));
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

// The cursor is in screen coordinates but the content edge is relative to the window, hence the
// window position added to `right`. Draw list calls do not move the cursor; the dummy makes room
// for the line.
void indentedDivider(float indent) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = ImGui::GetWindowPos().x + ImGui::GetContentRegionMax().x;
  ImGui::GetWindowDrawList()->AddLine({at.x + indent, at.y}, {right, at.y}, ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy({0, 1});
}

}  // namespace

// Works by exclusion and keeps the order of `SHORTCUT_ACTIONS`, so an action added to that table
// gets a row here by itself. It also needs a case in `shortcutName`, or its row has a blank name.
std::vector<ShortcutAction> globalShortcutActions() {
  std::vector<ShortcutAction> out;
  for (const ShortcutActionInfo& row : SHORTCUT_ACTIONS)
    if (row.action != ShortcutAction::talkToOlvane && row.action != ShortcutAction::captureScreen &&
        row.action != ShortcutAction::quickScreenshot)
      out.push_back(row.action);
  return out;
}

// The views point at string literals, so they stay valid for the program's whole run.
std::string_view shortcutName(ShortcutAction action) {
  switch (action) {
    case ShortcutAction::toggleIsland: return "Open or close the island";
    case ShortcutAction::openChat: return "Open the chat";
    case ShortcutAction::goToAlert: return "Go to the alert";
    case ShortcutAction::jumpToTerminal: return "Jump to the terminal";
    case ShortcutAction::attachFrontWindow: return "Attach the front window";
    case ShortcutAction::nextPill: return "Next pill";
    case ShortcutAction::prevPill: return "Previous pill";
    case ShortcutAction::muteToggle: return "Sounds on or off";
    case ShortcutAction::desktopToggle: return "Mascot on the desktop";
    case ShortcutAction::wardrobeToggle: return "Wardrobe";
    case ShortcutAction::talkToOlvane: return "Talk to Pemma";
    case ShortcutAction::captureScreen: return "Capture a zone";
    case ShortcutAction::quickScreenshot: return "Screenshot";
    case ShortcutAction::newSession: return "New session";
  }
  return "";
}

std::string shortcutText(const KeyCombo& combo) {
  std::string out;
  if (combo.nsFlags & NS_CONTROL) out += "Ctrl+";
  if (combo.nsFlags & NS_OPTION) out += "Alt+";
  if (combo.nsFlags & NS_SHIFT) out += "Shift+";
  if (combo.nsFlags & NS_COMMAND) out += "Super+";
  // A key code with no key symbol is still shown, by number: code 200 with Control held would read
  // "Ctrl+Key 200".
  const std::optional<unsigned long> sym = keysymForMacKeyCode(combo.keyCode);
  if (!sym) return out + "Key " + std::to_string(combo.keyCode);
  if (*sym == XK_space) return out + "Space";
  if (*sym == XK_Return) return out + "Return";
  // In this range X key symbols equal ASCII, so the symbol can be used as a character. Letters are
  // raised to capitals as on the key caps: 0x6B, "k", becomes 0x4B, "K". Space is outside the
  // range and was handled above.
  if (*sym > 0x20 && *sym < 0x7F) {
    const char c = char(*sym);
    return out + char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  const char* name = XKeysymToString(KeySym(*sym));
  return out + (name != nullptr ? name : "Key " + std::to_string(combo.keyCode));
}

void reloadShortcuts(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys) {
  // Comes first so that grabs let go for a recording are back before `isRegistered` is asked
  // below; otherwise the switched-on rows would look as if they were not held.
  stopRecording(pane, hotKeys);
  pane.enabled.clear();
  pane.combos.clear();
  for (const ShortcutActionInfo& row : SHORTCUT_ACTIONS) {
    pane.enabled[row.action] = isEnabled(defaults, row.action);
    pane.combos[row.action] = hotKey(defaults, row.action);
  }
  // The fill stores what is not stored yet; the grabs already held stay as
  // they are: only a refused row, or one switched on and not held, is asked again.
  for (const ShortcutActionInfo& row : SHORTCUT_ACTIONS) {
    if (!shown(row.action)) continue;
    // The combination is stored when either half of it is missing, and before the grab is asked
    // for again.
    if (!defaults.integerValue(keyCodeKey(row.action)) || !defaults.integerValue(flagsKey(row.action)))
      saveShortcut(defaults, pane.combos[row.action], row.action);
    if (hotKeys == nullptr || !shortcutAvailable(row.action)) continue;
    if (hotKeys->conflicts().contains(row.action) || (pane.enabled[row.action] && !hotKeys->isRegistered(row.action)))
      hotKeys->reregister(row.action);
  }
  readConflicts(pane, hotKeys);
  updateInternalDups(pane, defaults);
  pane.loaded = true;
}

void toggleShortcut(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, ShortcutAction action, bool on) {
  pane.enabled[action] = on;
  defaults.setBool(enabledKey(action), on);
  if (hotKeys != nullptr) hotKeys->reregister(action);
  followIslandToggle(pane, action);
  readConflicts(pane, hotKeys);
}

bool shortcutAvailable(ShortcutAction action) { return hotKeyActionBuilt(action); }

// Both stored values of a row are written before its grab is renewed. The closing reload ends a
// running recording, brings the pane's maps in line with what was stored and asks once more for
// any row still refused.
void resetShortcuts(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys) {
  for (const ShortcutActionInfo& row : SHORTCUT_ACTIONS) {
    saveShortcut(defaults, row.defaultCombo, row.action);
    defaults.setBool(enabledKey(row.action), row.enabledByDefault);
    if (hotKeys != nullptr) hotKeys->reregister(row.action);
  }
  reloadShortcuts(pane, defaults, hotKeys);
}

// Reads the stored values, not the pane's maps, so callers must store a change first. Switched-off
// actions are left out: two rows may share a combination as long as only one is on.
void updateInternalDups(ShortcutsPane& pane, const Defaults& defaults) {
  std::map<ShortcutAction, KeyCombo> on;
  for (const ShortcutActionInfo& row : SHORTCUT_ACTIONS)
    if (shown(row.action) && isEnabled(defaults, row.action)) on[row.action] = hotKey(defaults, row.action);
  pane.internalDups = duplicates(on);
}

void startRecording(ShortcutsPane& pane, HotKeyCenter* hotKeys, ShortcutAction action) {
  // A second start must not replace the action already waiting for its keys, nor let go of the
  // grabs twice.
  if (pane.recording) return;
  pane.recording = action;
  if (hotKeys != nullptr) hotKeys->unregisterAll();
}

void stopRecording(ShortcutsPane& pane, HotKeyCenter* hotKeys) {
  // Does nothing when no recording runs, so `reloadShortcuts` can call it each time without taking
  // all the grabs again.
  if (!pane.recording) return;
  pane.recording.reset();
  if (hotKeys != nullptr) hotKeys->registerAll();
}

bool recordKey(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, const SettingsKey& press) {
  if (!pane.recording) return false;
  // Only these four modifier bits are kept, so any other bit in the press neither counts as a
  // modifier nor ends up in the stored combination.
  const std::uint64_t flags = press.nsFlags & (NS_SHIFT | NS_CONTROL | NS_OPTION | NS_COMMAND);
  if (flags == 0) return false;
  const std::optional<std::uint16_t> code = macKeyCodeForKeysym(press.keysym);
  if (!code) return false;  // a key the stored settings cannot name
  const ShortcutAction action = *pane.recording;
  // The action is copied out before the reset, which empties the optional. From here on a further
  // press in the same batch is no longer taken as a combination.
  pane.recording.reset();
  pane.combos[action] = KeyCombo{*code, flags};
  // All the grabs let go by `startRecording` come back first; `applyChange` then stores the new
  // combination and renews this action's grab alone.
  if (hotKeys != nullptr) hotKeys->registerAll();
  applyChange(pane, defaults, hotKeys, action);
  readConflicts(pane, hotKeys);
  updateInternalDups(pane, defaults);
  return true;
}

void drawShortcutsPane(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys,
                       const std::vector<SettingsKey>& presses) {
  if (!pane.loaded) reloadShortcuts(pane, defaults, hotKeys);
  // Presses are handled before anything is drawn, so a finished recording shows its new
  // combination and tags in this frame.
  for (const SettingsKey& press : presses) recordKey(pane, defaults, hotKeys, press);
  const float width = ImGui::GetContentRegionAvail().x;
  const float gap = 18 - 2 * ImGui::GetStyle().ItemSpacing.y;

  ImGui::TextUnformatted("Screenshots");
  groupBox([&] {
    shortcutRow(pane, defaults, hotKeys, SCREENSHOT_ACTIONS[0], "The whole screen, saved at once");
    indentedDivider(24);
    shortcutRow(pane, defaults, hotKeys, SCREENSHOT_ACTIONS[1], "A zone you draw, saved at once");
    return 0;
  });
  settingsAnchor("shortcuts.screenshots", SETTINGS_GROUP_RADIUS, width, ImGui::GetTextLineHeightWithSpacing());
  ImGui::Dummy({0, gap});

  ImGui::TextUnformatted("Global shortcuts");
  groupBox([&] {
    const std::vector<ShortcutAction> actions = globalShortcutActions();
    for (std::size_t i = 0; i < actions.size(); ++i) {
      shortcutRow(pane, defaults, hotKeys, actions[i], nullptr);
      if (i + 1 < actions.size()) indentedDivider(24);
    }
    // Together with the item spacing that follows it, each of these two dummies takes up a fixed
    // height: 8 above the divider and 6 below, whatever the style's spacing within that limit.
    ImGui::Dummy({0, 8 - ImGui::GetStyle().ItemSpacing.y});
    indentedDivider(0);
    ImGui::Dummy({0, 6 - ImGui::GetStyle().ItemSpacing.y});
    const char* reset = "Reset to defaults";
    const float buttonW = ImGui::CalcTextSize(reset).x + 2 * ImGui::GetStyle().FramePadding.x;
    // Sets the button 6 short of the trailing edge, in line with the rows' combinations.
    // `SmallButton` drops only the vertical frame padding, so the horizontal padding still counts
    // in its width.
    ImGui::SetCursorPosX(ImGui::GetContentRegionMax().x - buttonW - 6);
    if (ImGui::SmallButton(reset)) resetShortcuts(pane, defaults, hotKeys);
    return 0;
  });
  settingsAnchor("shortcuts.global", SETTINGS_GROUP_RADIUS, width, ImGui::GetTextLineHeightWithSpacing());
  ImGui::Dummy({0, gap});

  ImGui::TextUnformatted("In the island");
  groupBox([&] {
    const auto& keys = islandShortcuts();
    // The descriptions line up after the widest key.
    float column = 120;
    // The column is at least 120 wide: a widest key of 90 leaves it there, one of 130 moves it to
    // 146. It is measured over all keys before the first is drawn, since every row needs the same
    // value.
    for (const IslandShortcut& k : keys)
      column = std::max(column, ImGui::CalcTextSize(k.key.data(), k.key.data() + k.key.size()).x + 16);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ImGui::Dummy({0, 1});
      const float x = ImGui::GetCursorPosX();
      ImGui::TextUnformatted(keys[i].key.data(), keys[i].key.data() + keys[i].key.size());
      ImGui::SameLine(x + column);
      // The length is passed along because the text is given as pointer and size, which does not
      // promise a closing null.
      ImGui::TextDisabled("%.*s", int(keys[i].description.size()), keys[i].description.data());
      if (i + 1 < keys.size()) indentedDivider(column + 10);
    }
    return 0;
  });
  settingsAnchor("shortcuts.island", SETTINGS_GROUP_RADIUS, width, ImGui::GetTextLineHeightWithSpacing());
}

}  // namespace pemma
