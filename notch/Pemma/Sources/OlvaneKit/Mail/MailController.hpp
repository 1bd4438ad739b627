#pragma once
// The one object through which the island talks to the user's mail: the
// newest inbox messages of every account, the unread count, previews and
// search, the message actions, and the automatic sorting of new mail. Every
// call to the mail servers runs on one serial worker ("pemma-mail"), one at
// a time in the order asked; answers come back on the main queue, where all
// of this state lives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <platform/worker.hpp>

#include "MailBackend.hpp"
#include "MailMessage.hpp"
#include "MailTriage.hpp"
#include "MailTriageStore.hpp"

namespace pemma {

class MainQueue;
class DelayedStep;

/// One serial worker for a back-end: jobs run in order on the thread
/// "pemma-mail"; each answer is posted to the main queue.
class MailWorker {
 public:
  using Job = std::function<MailResult(MailBackend&)>;
  MailWorker(std::unique_ptr<MailBackend> backend, MainQueue& queue);
  ~MailWorker();
  MailWorker(const MailWorker&) = delete;
  MailWorker& operator=(const MailWorker&) = delete;

  void submit(Job job, std::function<void(MailResult)> done);

 private:
  void run();
  std::unique_ptr<MailBackend> backend_;
  MainQueue& queue_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::pair<Job, std::function<void(MailResult)>>> jobs_;
  bool stopping_ = false;
  std::optional<platform::worker::Worker> thread_;
};

class MailController {
 public:
  static constexpr int PAGE = 12, LIST_CAP = 60, AUTO_SORT_MINIMUM = 30;
  static constexpr double POLL_SECONDS = 60;
  static constexpr std::size_t PREVIEW_LIMIT = 4000, TRIAGE_TEXT_LIMIT = 4000;
  static constexpr int SEARCH_PAGE = 50, SEARCH_LAST_SKIP = 250, RESULTS_CAP = 60;
  static constexpr double POOL_FRESH_SECONDS = 60;

  struct Services {
    std::function<bool()> mailRunning;  ///< an enabled account is set up
    std::function<double()> now;        ///< seconds since the epoch
    std::function<std::string()> newId; ///< a new upper-case UUID
    /// Launches the user's mail program.
    std::function<void()> openMail;
    /// Opens a file with the program the desktop gives its type (xdg-open).
    std::function<void(const std::string& path)> openFile;
    /// Opens a mailto: address in the user's mail program (xdg-email).
    std::function<void(const std::string& uri)> compose;
  };

  MailController(std::unique_ptr<MailBackend> backend, MainQueue& queue, MailTriageStore& store, Services services);
  ~MailController();

  /// The program's controller, once it has made one (main thread).
  static MailController*& program();

  // Published state.
  std::vector<MailMessage> messages;
  std::optional<std::int64_t> unreadCount;
  bool loaded = false;
  bool isMailRunning = false;
  bool automationDenied = false;
  std::string lastError;  ///< why the last read failed; empty after one that worked
  std::map<std::string, std::string> previews;
  std::set<std::string> previewFailed;
  int shownCount = PAGE;
  std::string query;
  MailFilter filter = MailFilter::all;
  std::optional<std::vector<MailMessage>> results;
  bool searching = false;
  double lastFetch = -1e18;

  /// The mail card is switched on (or off); polling follows.
  void setCardOn(bool on);
  bool cardOn() const { return cardOn_; }
  /// The accounts changed: whether mail runs is asked again.
  void accountsChanged();
  void updatePolling();
  /// Schedules the next poll, which schedules the one after it.
  void schedulePoll();
  void refresh();
  void loadMore();

  /// Applies a sorting action: journals it and updates the lists when the
  /// server confirms; `done` gets whether it did.
  void perform(const MailRuleAction& action, const MailMessage& message, const MailReason& reason,
               std::function<void(bool)> done = {});
  void toggleFlag(const MailMessage& message);
  void markAsRead(const MailMessage& message);
  void moveToJunk(const MailMessage& message);
  void ignoreSender(const MailMessage& message);
  void loadPreview(const MailMessage& message);
  /// Opens the message in the user's mail program: its bytes, read on the
  /// worker into a private .eml file (0600), opened with the desktop's
  /// program for them. Without a running account only the mail program
  /// starts.
  void openInMail(const MailMessage& message);
  /// Starts the user's mail program.
  void openMail();
  /// The sorting rules and journal the controller keeps.
  MailTriageStore& store() { return store_; }
  /// A reply to the sender in the user's mail program ("Re: " before the
  /// subject unless it has one).
  void reply(const MailMessage& message);
  void runSearch();
  void clearSearch();

  /// Runs any back-end call on the mail worker (the mail agent's sends, its
  /// details, reply drafts).
  void run(MailWorker::Job job, std::function<void(MailResult)> done);

  /// The mailto: address of a reply to `message`.
  static std::string replyAddress(const MailMessage& message);
  /// The preview text as the detail shows it: CR as LF, no U+FFFC, runs of
  /// three line feeds as two, blank ends trimmed.
  static std::string cleanPreview(std::string text);
  /// Messages passing the filter and every term, newest first, at most 60.
  static std::vector<MailMessage> filtered(const std::vector<MailMessage>& list, const MailQuery& query,
                                           MailFilter filter, double now);

 private:
  bool wanted() const;
  void emptyCard();
  void handle(const MailResult& result);
  void triage(std::vector<MailMessage> list, std::function<void()> done);
  void triageNext(std::shared_ptr<std::vector<MailMessage>> candidates, std::size_t at, bool needsText,
                  std::function<void()> done);
  void updateLocal(const std::string& id, const std::function<bool(MailMessage&)>& change);
  void poolPage(std::shared_ptr<std::map<std::string, MailMessage>> pool, int skip);
  void finishPool(std::shared_ptr<std::map<std::string, MailMessage>> pool);
  bool searchActive(const MailQuery& q) const;

  MainQueue& queue_;
  MailTriageStore& store_;
  Services services_;
  std::unique_ptr<MailWorker> worker_;
  std::shared_ptr<DelayedStep> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool cardOn_ = false;
  bool fetching_ = false;
  std::optional<std::vector<MailMessage>> searchPool_;
  double searchPoolDate_ = -1e18;
  bool poolFetching_ = false;
};

}  // namespace pemma
