#pragma once
// The general pane of Pemma's settings window: its ten groups top to
// bottom, each with its search anchor — demo mode, sound, behaviour,
// display, machine vitals, the island hot key, the updater's block, the
// weekly recap, the language with its restart, and the phone-link box.
// Every control acts at once; there is nothing to save.

#include <functional>
#include <string>
#include <vector>

#include <OlvaneKit/Settings/GeneralSettings.hpp>

#include "ShortcutsPane.hpp"

namespace pemma {

class AppState;
class Defaults;
class DemoEngine;
class HotKeyCenter;
class RecapStore;

/// What the pane reaches outside itself (each may be empty: the control
/// then does nothing, or the group is left out).
struct GeneralServices {
  DemoEngine* demo = nullptr;
  HotKeyCenter* hotKeys = nullptr;
  /// The screens connected now, in the system's order.
  std::function<std::vector<ConnectedScreen>()> screens;
  /// The sounds: the folder revealed, the sounds loaded again (the count of
  /// custom ones given back), a sample played.
  std::function<void()> revealSoundsFolder;
  std::function<int()> reloadSounds;
  std::function<int()> customSoundCount;
  /// Ends the program and starts it again (the language applies then).
  std::function<void()> restart;
  /// The updater's and the phone link's own blocks, drawn as they are.
  std::function<void()> updatesBlock;
  std::function<void()> phoneLinkBlock;
};

/// The pane's own state: the screens' list (read when the pane shows) and
/// the custom sounds' count, the hot key recorder.
struct GeneralPane {
  bool loaded = false;
  std::vector<ConnectedScreen> screens;
  int customSounds = 0;
  bool recordingHotKey = false;
  std::string language;  ///< the language menu's choice
};

/// Reads the screens and the count again (each showing of the pane).
void refreshGeneralPane(GeneralPane& pane, const GeneralServices& services, const Defaults& defaults);

/// A key pressed while the island hot key records: one with a modifier
/// ends the recording; only what changed is stored and the hot key is
/// registered again once. True when it was used.
bool recordGeneralHotKey(GeneralPane& pane, AppState& state, HotKeyCenter* hotKeys, const SettingsKey& press);

/// Ends a recording of the island hot key without a key (the pane goes
/// away): the grabs are taken again.
void stopGeneralHotKeyRecording(GeneralPane& pane, HotKeyCenter* hotKeys);

/// Draws the pane into the current window; `presses` are the window's key
/// presses since the last frame. True in the frame the recap's history was
/// cleared.
bool drawGeneralPane(GeneralPane& pane, const GeneralServices& services, AppState& state, Defaults& defaults,
                     RecapStore& recap, const std::vector<SettingsKey>& presses = {});

}  // namespace pemma
