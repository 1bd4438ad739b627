#pragma once
// The one owner of the phone link inside Pemma: it turns the link on and
// off, gathers the identity and the pairing token (off the main thread, the
// Secret Service blocks), builds the hub with its host and the listener,
// watches the island's pills, approval, waiting questions and plan usage
// (debounced by 150 ms) and hands the hub what phones may see. It says
// whether the link runs, on which port, why it failed, and why renewing the
// pairing code failed; builds the pairing link and renews the token.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <OlvaneKit/AndroidLink/AndroidLinkHub.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <OlvaneKit/Agents/CodexPlanGauge.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <platform/worker.hpp>

#include "AndroidLinkServer.hpp"

namespace pemma {

class AppState;
class Defaults;
class DelayedStep;
class DemoEngine;
class HookServer;
class MainQueue;
struct AgentTask;

/// The user's three switches of what a phone may be granted.
inline constexpr const char* ANDROID_LINK_ENABLED = "androidLinkEnabled";
inline constexpr const char* ANDROID_LINK_DETAILS = "androidLinkDetails";
inline constexpr const char* ANDROID_LINK_ANSWERS = "androidLinkAnswers";
inline constexpr const char* ANDROID_LINK_USAGE = "androidLinkUsage";
inline constexpr const char* ANDROID_LINK_LOG = "AndroidLink.log";

/// The features from the defaults, as of their last change (absent: false):
/// a copy for the server's thread, refreshed on the main thread. Call it on
/// the main thread.
/// `refresh`, when given, is set to a call that refreshes the copy at once.
AndroidLinkFeatures androidLinkDefaultsFeatures(Defaults& defaults, std::function<void()>* refresh = nullptr);

namespace AndroidLinkNetwork {
/// The IPv4 address the route to the local network leaves from; nothing
/// without one (or "0.0.0.0").
std::optional<std::string> lanAddress();
}  // namespace AndroidLinkNetwork

/// What the service needs of the program.
struct AndroidLinkParts {
  AppState* state = nullptr;
  MainQueue* queue = nullptr;
  Defaults* defaults = nullptr;
  std::function<bool()> demoActive;
  /// The hook server's waiting questions, in queue order.
  std::function<std::vector<QueuedQuestion>()> waitingQuestions;
  /// The island's own way to answer: HookServer::sendApprovalDecision and
  /// sendQuestionAnswers.
  std::function<void(const std::string& word, const std::string& id)> sendDecision;
  std::function<void(const nlohmann::json& answers, const std::string& id)> sendAnswers;
  AndroidLinkSecretStore store;
  std::function<std::optional<std::string>()> lanAddress = AndroidLinkNetwork::lanAddress;
  std::function<std::string()> computerName;
  /// One line of the link's log ("AndroidLink.log").
  std::function<void(const std::string&)> log;
  AndroidLinkServerOptions serverOptions;
  AndroidLinkAnnounce announce;
};

/// The program's parts: the Secret Service, the hook server's queue and
/// answers, the demo, "AndroidLink.log" and the Avahi announcement.
AndroidLinkParts programAndroidLinkParts(AppState& state, MainQueue& queue, Defaults& defaults, DemoEngine& demo,
                                         HookServer& hooks);

class AndroidLinkService {
 public:
  explicit AndroidLinkService(AndroidLinkParts parts);
  ~AndroidLinkService();
  AndroidLinkService(const AndroidLinkService&) = delete;
  AndroidLinkService& operator=(const AndroidLinkService&) = delete;

  /// The program's service (set by main), or null.
  static AndroidLinkService* shared();
  static void setShared(AndroidLinkService* service);

  bool running() const { return running_; }
  int port() const { return port_; }
  const std::optional<std::string>& error() const { return error_; }
  /// "Could not renew the pairing code: <reason>" after a failed renewal,
  /// until the next one or a stop.
  const std::optional<std::string>& pairError() const { return pairError_; }
  /// Whether a renewal of the pairing code is on its way.
  bool renewing() const { return renewing_; }
  /// Whether the link is on (starting or running).
  bool on() const { return starting_ || server_ != nullptr; }
  AndroidLinkHub* hub() const { return hub_.get(); }
  /// After a feature switch changed (main thread): the server grants by it
  /// from the next hello on, and the phones connected are asked to say hello
  /// again.
  void featuresChanged();
  AndroidLinkServer* server() const { return server_.get(); }
  const std::optional<AndroidLinkIdentity>& identity() const { return identity_; }

  void start();
  void stop();
  /// None unless running, with an identity and a LAN address.
  std::optional<std::string> pairingLink() const;
  void pairAgain();
  /// The hook server's question queue changed.
  void questionsChanged();
  /// Called after each change of the published fields.
  void onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }

  // The mapping from the island's state to the hub's records.
  static std::vector<AndroidSessionIn> sessions(const std::vector<AgentTask>& tasks);
  static std::optional<AndroidQuestionIn> question(const std::vector<QueuedQuestion>& waiting);
  static std::optional<AndroidUsageIn> usage(const std::optional<PlanUsage>& claude,
                                             const std::optional<CodexPlanUsage>& codex);
  /// Milliseconds since 1970 of an instant (0 before 1970).
  static std::uint64_t millis(Instant at);

  /// Hands the hub the complete current picture (also after the debounce).
  void publish();

 private:
  struct Snapshot;
  void fail(const std::string& reason);
  void serverState(const AndroidLinkServer::State& state);
  void noteChange();
  void changed();
  Snapshot snapshot() const;

  AndroidLinkParts parts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false;
  int port_ = 0;
  std::optional<std::string> error_, pairError_;
  bool starting_ = false;
  int generation_ = 0;
  bool renewing_ = false;
  std::shared_ptr<AndroidLinkHub> hub_;
  std::function<void()> refreshFeatures_;  ///< the server's copy of the switches, refreshed now
  std::unique_ptr<AndroidLinkServer> server_;
  std::optional<AndroidLinkIdentity> identity_;
  bool watching_ = false;
  std::unique_ptr<Snapshot> last_;
  std::shared_ptr<DelayedStep> debounce_;
  std::vector<std::function<void()>> observers_;
  platform::worker::WorkerGroup keys_;  ///< the secure storage's readings and writes, joined first
};

}  // namespace pemma
