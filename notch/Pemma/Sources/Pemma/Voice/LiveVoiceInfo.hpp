#pragma once
// The voice answers' live door to the program and the desktop: data
// questions answered from the central state (Stripe's day and the weather
// fetched at question time), applications opened by name through their
// desktop entries, recipients from the user's vCards, files from the user's
// folders, the mail card of a voice-drafted mail, and web answers from
// Anthropic's web search. Main thread; network waits on workers.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Feeds/FeedTransport.hpp>
#include <OlvaneKit/Voice/LiveSnapshot.hpp>
#include <OlvaneKit/Voice/LocalLookups.hpp>
#include <OlvaneKit/Voice/VoiceActions.hpp>
#include <platform/worker.hpp>

namespace pemma {

class AppState;
class Bus;
class Defaults;
class MainQueue;
class VoiceBrain;
class WeatherSource;

/// The user's folders for a mail folder (all four when none), from the
/// desktop's user-dirs settings; a folder set to the home folder counts as unset.
std::vector<std::filesystem::path> userFolders(std::optional<MailRequest::Folder> folder);
/// The applications the desktop shows, by their shown names.
std::vector<AppLookup::Candidate> installedApplications();
/// Starts a desktop entry with "gio launch", in its own session; false when it could not.
bool launchDesktopEntry(const std::filesystem::path& entry);
/// "$XDG_DATA_HOME/Pemma/Contacts".
std::filesystem::path contactsFolder();

/// A spoken question answered with the web: Anthropic Messages with its web
/// search tool, the earlier turns as context, the text cleaned for speech.
/// Blocks its thread, until the answer or `cancel` (let go at once when
/// raised); none without a key or an answer. `origin` is Anthropic's
/// (`ChatNetwork::origin`, read by the caller).
std::optional<std::string> voiceWebAnswer(const std::string& origin, const std::string& key, const std::string& question,
                                          const std::vector<VoiceWebTurn>& history, bool french,
                                          const std::atomic<bool>* cancel = nullptr);

class LiveVoiceInfo final : public VoiceInfoProviding {
 public:
  struct Services {
    FeedContext feeds;  ///< queue, state, transport, secrets, clock
    Defaults* defaults = nullptr;
    Bus* bus = nullptr;
    VoiceBrain* brain = nullptr;
    std::function<std::optional<VoiceSnapshot::Track>()> nowPlaying;
    /// Starts a desktop entry; false when it could not.
    std::function<bool(const std::filesystem::path&)> launch = launchDesktopEntry;
    std::function<std::vector<AppLookup::Candidate>()> applications = installedApplications;
    std::function<std::vector<std::filesystem::path>(std::optional<MailRequest::Folder>)> folders = userFolders;
    std::function<std::filesystem::path()> contacts = contactsFolder;
    /// Asks the web on a worker; `done` on the main queue.
    std::function<void(std::string, std::vector<VoiceWebTurn>, bool, std::function<void(std::optional<std::string>)>)> web;
  };
  explicit LiveVoiceInfo(Services services);
  ~LiveVoiceInfo() override;

  void answer(VoiceTopic topic, const std::optional<std::string>& locale, std::function<void(std::string)> done) override;
  VoiceActionResult openApp(const std::string& name, const std::optional<std::string>& locale) override;
  void resolveEmail(const std::string& spoken, std::function<void(std::optional<std::string>)> done) override;
  std::optional<std::filesystem::path> findFile(const std::string& name, std::optional<MailRequest::Folder> folder) override;
  void draftBody(const std::string& to, const std::string& about, std::function<void(std::optional<std::string>)> done) override;
  void showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                    const std::optional<std::filesystem::path>& file) override;
  bool webSearchEnabled() const override;
  bool hasWebKey() const override;
  void webAnswer(const std::string& question, const std::vector<VoiceWebTurn>& history, bool french,
                 std::function<void(std::optional<std::string>)> done) override;

  static bool isFrench(const std::optional<std::string>& locale);
  /// The snapshot of a topic with the network parts (main thread).
  void snapshot(VoiceTopic topic, bool french, std::function<void(VoiceSnapshot)> done);

 private:
  Services services_;
  std::unique_ptr<WeatherSource> weather_;
  platform::worker::WorkerGroup lookups_;  ///< the contacts' readings
};

/// The program's services for the live info (feeds over libcurl, the
/// keychain cache, the players, `gio launch`, the brain's mail drafts).
LiveVoiceInfo::Services programVoiceInfoServices(AppState& state, Defaults& defaults, Bus& bus, MainQueue& queue);

}  // namespace pemma
