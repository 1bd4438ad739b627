#pragma once
// The program's updater as the tray and the delegate see it: whether a newer
// release is known (the tray icon's hint), the latest release found, the
// running version, and the update card. Until the self-updater lands nothing
// sets a release, so the hint stays off and the tray's update entry hidden.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Updater/MacUpdate.hpp>

namespace pemma {

class Bus;

/// One release the updater found.
using MacUpdateRelease = MacUpdate::Release;

class MacUpdater {
 public:
  /// The program's updater (main thread).
  static MacUpdater& shared();
  /// The running version.
  static std::string currentVersion();

  bool hintActive() const { return hintActive_; }
  const std::optional<MacUpdateRelease>& latest() const { return latest_; }

  /// What a release check found; the observers hear every change.
  void setFound(bool hintActive, std::optional<MacUpdateRelease> latest);
  /// Registers `fn`, called after every change.
  void onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }

  /// Opens the update card for `release`, else for the latest release;
  /// nothing when neither is known.
  void show(std::optional<MacUpdateRelease> release, Bus& bus);
  /// The release the update card shows (set by `show`).
  const std::optional<MacUpdateRelease>& available() const { return available_; }

 private:
  bool hintActive_ = false;
  std::optional<MacUpdateRelease> latest_;
  std::optional<MacUpdateRelease> available_;
  std::vector<std::function<void()>> observers_;
};

/// The tray's update entry title for `latest` against the running
/// `current`: "Update to <version>…" when it is newer, else none (hidden).
std::optional<std::string> updateMenuTitle(const std::optional<MacUpdateRelease>& latest, std::string_view current);

}  // namespace pemma
