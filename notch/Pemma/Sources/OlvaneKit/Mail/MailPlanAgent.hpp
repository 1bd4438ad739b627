#pragma once
// The mail agent's runs of chat plans, one per chat message that carries a
// plan: prepared on the mail worker as soon as the card shows (numbers
// mapped to messages, attachments and merge pages written into a private
// work folder, files and addresses checked), started by the user, counted
// down five seconds during which a cancel stops everything, then carried
// out step by step: sorts, reply drafts, attachment saves, sends (1.2 s
// apart). "Test to me" sends the first sendable mail to the user alone.
// State lives on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MailMessage.hpp"
#include "MailPlan.hpp"
#include "MailPlanRun.hpp"

namespace pemma {

class MailBackend;
class MailController;
class MainQueue;

namespace MailPlanPreparation {

/// What preparation needs besides the plan.
struct Context {
  std::map<int, MailMessage> numbered;  ///< the chat's numbering of the latest listed messages
  std::filesystem::path workDir;        ///< "olvane-mail-plans" in the private temporary folder
  std::filesystem::path home;           ///< the user's home folder
};

inline constexpr std::uintmax_t ATTACHMENTS_LIMIT = 25u * 1024 * 1024;

/// "~" and "~/…" in the home folder.
std::filesystem::path expanded(const std::string& path, const std::filesystem::path& home);
/// A file a plan may send: a regular file under the home folder, in no
/// folder whose name starts with ".", itself not a dot file.
bool attachable(const std::filesystem::path& path, const std::filesystem::path& home);
/// A folder a plan may save into: under the home folder (not the home
/// itself), in no folder whose name starts with ".".
bool savableFolder(const std::filesystem::path& path, const std::filesystem::path& home);

/// The run of a plan, phase `ready` (blocking: runs on the mail worker);
/// `refused` tells whether a server refused the sign-in.
MailPlanRun prepare(MailBackend& backend, const MailPlan& plan, const Context& context, bool* refused = nullptr);

}  // namespace MailPlanPreparation

class MailPlanAgent {
 public:
  static constexpr double COUNTDOWN_SECOND = 1.0, SEND_PAUSE = 1.2;
  static constexpr std::int64_t COUNTDOWN = 5;

  struct Services {
    std::function<std::filesystem::path()> home;   ///< the user's home folder
    std::function<std::int64_t()> now;             ///< seconds since the epoch
    std::function<std::string()> newId;            ///< a new upper-case UUID
    std::function<void()> changed;                 ///< a run changed: redraw
  };

  /// Empties `workDir` (what an earlier launch left).
  MailPlanAgent(MailController& mail, MainQueue& queue, std::filesystem::path workDir, Services services);
  ~MailPlanAgent();
  MailPlanAgent(const MailPlanAgent&) = delete;
  MailPlanAgent& operator=(const MailPlanAgent&) = delete;

  /// The program's agent, once made (main thread; may be null).
  static MailPlanAgent*& program();

  const std::map<std::string, MailPlanRun>& runs() const { return runs_; }
  const MailPlanRun* run(const std::string& id) const;
  /// The first listed account address: where test sends go.
  std::optional<std::string> myAddress() const;

  /// The card for chat message `id` shows: a new run is prepared once.
  void show(const MailPlan& plan, const std::string& id);
  /// Run: from ready or cancelled, a fresh five-second countdown.
  void start(const std::string& id);
  /// Cancel: the countdown stops at once; a running plan at its next sort,
  /// save or send.
  void cancel(const std::string& id);
  /// Test to me: the first sendable mail to `myAddress`, "[Test] " first.
  void sendTest(const std::string& id);

  const std::filesystem::path& workDir() const { return workDir_; }

 private:
  struct Execution;
  void setPhase(const std::string& id, MailPlanPhase phase);
  void tick(const std::string& id, std::uint64_t generation, std::int64_t left, std::shared_ptr<MailPlanRun> copy);
  void execute(const std::string& id, const MailPlanRun& copy);
  void next(std::shared_ptr<Execution> e);
  void count(const std::shared_ptr<Execution>& e, bool ok);

  MailController& mail_;
  MainQueue& queue_;
  std::filesystem::path workDir_;
  Services services_;
  std::map<std::string, MailPlanRun> runs_;
  std::set<std::string> cancelled_;
  std::map<std::string, std::uint64_t> generation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
