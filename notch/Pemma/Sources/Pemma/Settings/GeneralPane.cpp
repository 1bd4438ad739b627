/*
 * Draws the general pane as a column of groups, each reading its values afresh from `AppState`,
 * `Defaults` or the pane and storing a change in the frame it is made. Screens, the custom sound
 * count and the language are cached in `GeneralPane` by a refresh, which the first draw runs
 * itself if nobody has. Key presses go to the hot key recorder before any group is drawn.
 * Recording releases the program's key grabs, so each way out of it has to bring them back.
 */
#include "GeneralPane.hpp"

#include <algorithm>

#include <imgui.h>

#include <utility>

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shell/Shortcuts.hpp>

#include "../Demo/DemoEngine.hpp"
#include "../Shell/HotKeyCenter.hpp"
#include "SettingsGroup.hpp"
#include "SettingsSearch.hpp"
#include "SettingsWindow.hpp"

namespace pemma {

namespace {

constexpr float PICKER_WIDTH = 360;

// The text goes through "%s" so that a percent sign in it is not read as a format.
void note(const char* text) { ImGui::TextDisabled("%s", text); }

// A titled group box with its anchor, then the gap to the next group.
template <typename Body>
auto titledBox(const GeneralGroup& group, Body body) {
  // Measured before the box is drawn, while the cursor is still at the pane's left edge; the
  // anchor then covers the full width.
  const float width = ImGui::GetContentRegionAvail().x;
  if (!group.title.empty()) ImGui::TextUnformatted(group.title.data(), group.title.data() + group.title.size());
  // The body's result is kept in a variable, which cannot be void, so bodies with nothing to
  // report return 0.
  auto out = groupBox(body);
  settingsAnchor(group.anchor.data(), SETTINGS_GROUP_RADIUS, width);
  settingsGroupGap();
  return out;
}

// The indexes used below are positions in `generalGroups()`, so reordering that list means
// changing them too. Positions 4 and 7 do not appear here, because the vitals and recap boxes are
// drawn by functions of their own.
const GeneralGroup& group(std::size_t index) { return generalGroups()[index]; }

void demoGroup(const GeneralServices& services) {
  titledBox(group(0), [&] {
    note("Demo mode plays made-up agent sessions through the island: approvals, questions and finished work, "
         "so you can see every card without an agent running.");
    const bool active = services.demo != nullptr && services.demo->isActive();
    // Without a demo engine the button is disabled and cannot be clicked, which is what keeps the
    // pointer use inside it from meeting null.
    ImGui::BeginDisabled(services.demo == nullptr);
    if (ImGui::Button(active ? "Stop demo" : "Start demo")) {
      // The flag is read again: a second quick click stops what the first started.
      if (services.demo->isActive()) services.demo->stop();
      else services.demo->start();
    }
    ImGui::EndDisabled();
    return 0;
  });
}

void soundGroup(GeneralPane& pane, const GeneralServices& services, AppState& state) {
  titledBox(group(1), [&] {
    bool on = state.soundEnabled();
    if (ImGui::Checkbox("Enable sounds", &on)) state.setSoundEnabled(on);
    ImGui::TextUnformatted("Volume");
    ImGui::SameLine(64);
    // `on` already holds a click made in this frame, so the slider greys out or wakes up at once.
    ImGui::BeginDisabled(!on);
    float volume = float(state.soundVolume());
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 52);
    // The empty format hides the slider's own number; the percentage is written beside it instead.
    if (ImGui::SliderFloat("##volume", &volume, 0, float(VOLUME_MAX), "")) state.setSoundVolume(double(volume));
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Read from the state again rather than from `volume`, so the figure is the one stored after a
    // drag in this frame.
    ImGui::Text("%d %%", volumePercent(state.soundVolume()));
    ImGui::BeginDisabled(!on);
    if (ImGui::Button("Open sounds folder") && services.revealSoundsFolder) services.revealSoundsFolder();
    ImGui::SameLine();
    // The reload gives back the new count of custom sounds, which replaces the one cached by the
    // refresh.
    if (ImGui::Button("Reload sounds") && services.reloadSounds) pane.customSounds = services.reloadSounds();
    if (pane.customSounds >= 1) {
      ImGui::SameLine();
      note(fmt::format("{} custom", pane.customSounds).c_str());
    }
    ImGui::EndDisabled();
    note("Drop a file named like one of tarnwick's sounds (finish.wav, approval.mp3, greet.m4a\u2026) in the sounds "
         "folder to replace it, then Reload.");
    return 0;
  });
}

// A number field committed when it loses focus or Return is pressed.
bool numberField(const char* id, float width, double& value) {
  ImGui::SetNextItemWidth(width);
  // ImGui keeps the half-typed text while the field is active, so the caller can pass a fresh copy
  // of the stored value each frame without losing input. Typing 1 and then 5 is reported once, as
  // 15, not first as 1.
  ImGui::InputDouble(id, &value, 0, 0, "%g");
  return ImGui::IsItemDeactivatedAfterEdit();
}

void behaviourGroup(AppState& state) {
  titledBox(group(2), [&] {
    bool hover = state.openOnHover();
    if (ImGui::Checkbox("Open on hover", &hover)) state.setOpenOnHover(hover);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Hovering the island opens it; it folds again shortly after the pointer leaves. Click inside "
                        "to keep it open.");
    bool all = state.alertsFromAllPills();
    if (ImGui::Checkbox("Alerts from every pill", &all)) state.setAlertsFromAllPills(all);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Finished work and questions of every pill raise the island, not only those of the pill in "
                        "front.");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Close after");
    ImGui::SameLine();
    double close = state.autoCloseInterval();
    if (numberField("##close", 64, close)) state.setAutoCloseInterval(close);
    ImGui::SameLine();
    ImGui::TextUnformatted("s inactive");
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Hide after");
    ImGui::SameLine();
    double minutes = absenceMinutes(state);
    if (numberField("##hide", 48, minutes)) setAbsenceMinutes(state, minutes);
    ImGui::SameLine();
    ImGui::TextUnformatted("min without movement");
    return 0;
  });
}

void displayGroup(GeneralPane& pane, AppState& state) {
  titledBox(group(3), [&] {
    const std::vector<ScreenRow> rows = screenRows(state.islandDisplay(), pane.screens);
    // Stays empty when no row matches the stored choice, and the closed picker then shows no text.
    std::string shown;
    for (const ScreenRow& row : rows)
      if (!row.divider && row.choice == state.islandDisplay()) shown = row.label;
    ImGui::TextUnformatted("Show tarnwick on");
    ImGui::SetNextItemWidth(PICKER_WIDTH);
    if (ImGui::BeginCombo("##screen", shown.c_str())) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].divider) {
          ImGui::Separator();
          continue;
        }
        // The row index makes the ids distinct, so two screens with the same label remain separate
        // entries.
        ImGui::PushID(int(i));
        if (ImGui::Selectable(rows[i].label.c_str(), rows[i].choice == state.islandDisplay()))
          state.setIslandDisplay(rows[i].choice);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    note("On a screen without a notch, tarnwick sits in a small bar at the top. Follow the mouse moves it to your "
         "cursor's screen while it is closed.");
    struct Place {
      const char* label;
      IslandPlacement placement;
    };
    static constexpr Place PLACES[] = {{"At the top, in the middle", IslandPlacement::notch},
                                       {"Top left", IslandPlacement::topLeft},
                                       {"Top right", IslandPlacement::topRight},
                                       {"Bottom left", IslandPlacement::bottomLeft},
                                       {"Bottom right", IslandPlacement::bottomRight}};
    const char* current = PLACES[0].label;
    for (const Place& p : PLACES)
      if (p.placement == state.islandPlacement()) current = p.label;
    ImGui::TextUnformatted("Island position");
    ImGui::SetNextItemWidth(PICKER_WIDTH);
    if (ImGui::BeginCombo("##position", current)) {
      for (std::size_t i = 0; i < std::size(PLACES); ++i) {
        // Sets the top-middle place apart from the four corners.
        if (i == 1) ImGui::Separator();
        if (ImGui::Selectable(PLACES[i].label, PLACES[i].placement == state.islandPlacement()))
          state.setIslandPlacement(PLACES[i].placement);
      }
      ImGui::EndCombo();
    }
    note("In a corner the island rests as a small pill; it opens towards the middle of the screen.");
    return 0;
  });
}

void hotKeyGroup(GeneralPane& pane, const GeneralServices& services, AppState& state) {
  titledBox(group(5), [&] {
    bool on = state.hotkeyEnabled();
    if (ImGui::Checkbox("Show island with shortcut", &on)) {
      state.setHotkeyEnabled(on);
      pane.recordingHotKey = false;
      if (services.hotKeys != nullptr) services.hotKeys->reregister(ShortcutAction::toggleIsland);
    }
    if (on) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Shortcut");
      ImGui::SameLine(78);
      const std::string label = pane.recordingHotKey
                                    ? std::string("Press keys\u2026")
                                    : shortcutText(KeyCombo{state.hotkeyCode(), state.hotkeyFlags()});
      // Only the part from "###" on counts for ImGui's id, so the button stays the same item while
      // its label changes between the prompt and the shortcut.
      if (ImGui::Button(fmt::format("{}###hotkey-recorder", label).c_str()) && !pane.recordingHotKey) {
        pane.recordingHotKey = true;
        // The grab lets go meanwhile, so the combination in use reaches the window.
        if (services.hotKeys != nullptr) services.hotKeys->unregisterAll();
      }
      ImGui::SameLine();
      note("presses this \u2192 island opens");
    }
    return 0;
  });
}

void languageGroup(GeneralPane& pane, const GeneralServices& services, Defaults& defaults) {
  titledBox(group(8), [&] {
    const char* shown = "";
    for (const LanguageRow& row : languageRows())
      if (row.code == pane.language) shown = row.text.data();
    ImGui::SetNextItemWidth(PICKER_WIDTH);
    if (ImGui::BeginCombo("##language", shown)) {
      for (const LanguageRow& row : languageRows()) {
        // A language Pemma has no texts in shows, but cannot be chosen.
        ImGui::BeginDisabled(!languageHasTexts(row.code));
        // Choosing the current language again stores nothing.
        if (ImGui::Selectable(row.text.data(), row.code == pane.language) && row.code != pane.language) {
          pane.language = std::string(row.code);
          storeLanguage(defaults, row.code);
        }
        ImGui::EndDisabled();
      }
      ImGui::EndCombo();
    }
    note("Pemma's texts are in English and Spanish so far; the other languages can be chosen once theirs are written.");
    if (ImGui::Button("Restart tarnwick") && services.restart) services.restart();
    ImGui::SameLine();
    note("Applies on next launch");
    return 0;
  });
}

// A block of another subsystem, placed with its anchor and nothing added.
void ownBlock(std::size_t index, const std::function<void()>& draw) {
  // An empty block leaves out its anchor and gap as well, so no hole appears in the column.
  if (!draw) return;
  const float width = ImGui::GetContentRegionAvail().x;
  // Grouping makes everything the block draws count as one item, which the anchor after it can
  // then refer to.
  ImGui::BeginGroup();
  draw();
  ImGui::EndGroup();
  settingsAnchor(group(index).anchor.data(), SETTINGS_GROUP_RADIUS, width);
  settingsGroupGap();
}

}  // namespace

void refreshGeneralPane(GeneralPane& pane, const GeneralServices& services, const Defaults& defaults) {
  pane.screens = services.screens ? services.screens() : std::vector<ConnectedScreen>{};
  pane.customSounds = services.customSoundCount ? services.customSoundCount() : 0;
  pane.language = storedLanguage(defaults);
  pane.loaded = true;
}

// Tries one key press as the new island shortcut. A press without a modifier, or one whose keysym
// has no Mac key code, returns false and leaves the recording running, so the user can simply try
// again. An accepted press ends it even when the combination equals the stored one.
bool recordGeneralHotKey(GeneralPane& pane, AppState& state, HotKeyCenter* hotKeys, const SettingsKey& press) {
  if (!pane.recordingHotKey) return false;
  // Keeps just the four modifiers a shortcut can have; other flag bits neither count as a modifier
  // nor get stored.
  const std::uint64_t flags = press.nsFlags & (NS_SHIFT | NS_CONTROL | NS_OPTION | NS_COMMAND);
  if (flags == 0) return false;
  const std::optional<std::uint16_t> code = macKeyCodeForKeysym(press.keysym);
  if (!code) return false;
  pane.recordingHotKey = false;
  const bool changed = recordIslandHotKey(state, flags, *code);
  if (hotKeys != nullptr) {
    // All grabs return first, whether or not the combination changed, since they were released
    // when recording began. The island's own is then renewed only for a new combination.
    hotKeys->registerAll();  // the grabs let go while recording come back
    if (changed) hotKeys->reregister(ShortcutAction::toggleIsland);
  }
  return true;
}

void stopGeneralHotKeyRecording(GeneralPane& pane, HotKeyCenter* hotKeys) {
  // The exchange clears the flag and tells whether it was set, so calling this when nothing
  // records, or twice in a row, does not touch the grabs.
  if (std::exchange(pane.recordingHotKey, false) && hotKeys != nullptr) hotKeys->registerAll();
}

bool drawGeneralPane(GeneralPane& pane, const GeneralServices& services, AppState& state, Defaults& defaults,
                     RecapStore& recap, const std::vector<SettingsKey>& presses) {
  if (!pane.loaded) refreshGeneralPane(pane, services, defaults);
  // Handled before the groups are drawn, so a new shortcut already shows in this frame. A press
  // arriving in the same frame as the click that starts the recording is not taken, because the
  // flag is set later, in the hot key group.
  for (const SettingsKey& press : presses) recordGeneralHotKey(pane, state, services.hotKeys, press);
  demoGroup(services);
  soundGroup(pane, services, state);
  behaviourGroup(state);
  displayGroup(pane, state);
  vitalsSettingsBox();
  hotKeyGroup(pane, services, state);
  ownBlock(6, services.updatesBlock);
  // Kept until the end, because the groups below still have to be drawn before the caller is told.
  const bool cleared = recapSettingsBox(defaults, recap);
  settingsGroupGap();
  languageGroup(pane, services, defaults);
  // The phone link is the pane's last item: room under it, so the search
  // can bring it to the top of the pane as it does every other group.
  const float lastTop = ImGui::GetCursorPosY();
  ownBlock(9, services.phoneLinkBlock);
  const float lastHeight = ImGui::GetCursorPosY() - lastTop;
  // With a window 600 high and a last block of 120, the spacer is 440. A block taller than the
  // window less 40 would give a negative height, which is raised to 0.
  ImGui::Dummy({0, std::max(0.0f, ImGui::GetWindowHeight() - lastHeight - 40)});
  return cleared;
}

}  // namespace pemma
