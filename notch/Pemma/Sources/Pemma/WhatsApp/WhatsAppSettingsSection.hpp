#pragma once
// WhatsApp's block in Settings ▸ Integrations: the switch, GOWA's install
// (its steps, Update, the failure in red), the link's state with the QR
// code to scan, how new messages arrive, the notification switches, the
// ignored chats, and the advanced group (gateway kind, address, credential,
// auto-start with the executable's path and a chooser, the webhook port,
// Save and Test). The switches take effect at once; the connection fields
// only through Save or Test. Its fields are the view's own state, read
// again from the stored settings each time the block is shown anew.

#include <platform/worker.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::window::png_io {
struct Image;
}

namespace pemma {

class AppState;
class MainQueue;
class WhatsAppController;
class WhatsAppGOWAInstaller;
class WhatsAppSettings;

struct WhatsAppSectionServices {
  WhatsAppSettings* settings = nullptr;
  /// The controller (none before it is made: the block shows the link as off).
  std::function<WhatsAppController*()> controller;
  WhatsAppGOWAInstaller* installer = nullptr;
  MainQueue* queue = nullptr;
  /// Runs a job off the frame (the connection test's wait).
  std::function<void(std::function<void()>)> background;
  /// Makes a texture of a picture, sampled nearest-neighbour; frees one.
  std::function<ImTextureID(const platform::window::png_io::Image&)> upload;
  std::function<void(ImTextureID)> release;
  /// Lets the user pick a file; the answer (none: cancelled) comes on the
  /// main thread, an error text when no chooser could be shown.
  std::function<void(std::function<void(std::optional<std::string> path, std::string error)>)> choose;
};

class WhatsAppSettingsSection {
 public:
  explicit WhatsAppSettingsSection(WhatsAppSectionServices services);
  ~WhatsAppSettingsSection();
  WhatsAppSettingsSection(const WhatsAppSettingsSection&) = delete;
  WhatsAppSettingsSection& operator=(const WhatsAppSettingsSection&) = delete;

  /// The view state from the stored settings and the keychain cache.
  void load();
  /// The block's rows (main thread); `status` is the window's status line.
  void draw(std::string& status, const AppState& state);

  /// Stores the kind, address, credential, path and port, then restarts the link.
  void save();
  /// Stores the executable's path, then restarts the link.
  void savePath();
  /// Adds the typed chat to the ignored ones when it names one.
  void addIgnored();
  /// Runs `save`, then the controller's test in a job; `testResult` follows.
  void test();
  bool showsLinkState() const;
  std::string webhookLine() const;
  std::string installStepLabel() const;
  /// The address field after the kind changed from `before`.
  void gatewayChanged(WAGatewayKind before);

  // The view's state.
  bool showAdvanced = false;
  bool enabled = false;
  WAGatewayKind gateway = WAGatewayKind::gowa;
  std::string url;
  std::string credential;
  std::string port;
  bool respectFocus = true;
  bool markReadOnOpen = true;
  bool autoStart = false;
  std::string gowaPath;
  std::optional<std::string> testResult;
  bool testing = false;
  std::string ignoreEntry;

 private:
  void installBlock();
  void linkState();
  void autoStartRow(std::string& status);
  void ignoredChats();
  void advanced(std::string& status);
  void qrPicture();
  void followInstaller();

  WhatsAppSectionServices services_;
  int lastFrame_ = -10;
  int lastStep_ = -1;  ///< the installer's step kind at the last frame
  std::optional<std::string> qrBytes_;
  ImTextureID qrTexture_{};
  bool qrDecodes_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  /// The install and test steps' threads, joined before the section goes.
  platform::worker::WorkerGroup jobs_;
};

/// The program's chooser of the GOWA executable: the desktop's file picker,
/// looked at from `queue` until the user answers.
decltype(WhatsAppSectionServices::choose) programGOWAChooser(MainQueue& queue);

/// The program's block, in the WhatsApp slot of Settings ▸ Integrations.
void registerWhatsAppSettingsSection(MainQueue& queue);

}  // namespace pemma
