/*
 * Turns back-end calls into queued jobs and folds their answers into the lists the island shows. A
 * request goes through run to the worker's queue, the job runs off the main thread, and its
 * callback comes back on the main queue, so controller state needs no lock and only the job queue
 * is guarded by one. A timer drives refresh, which fills the card and then hands the same list to
 * the sorting chain. Search builds its own pool of messages page by page and filters it again as
 * pages arrive. Flags such as fetching_ and poolFetching_ keep a second request of the same kind
 * from starting while one is under way.
 */
#include "MailController.hpp"

#include <algorithm>
#include <ctime>

#include <platform/files.hpp>
#include <platform/paths.hpp>
#include <platform/text.hpp>
#include <platform/url.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

// The thread starts in the constructor's body, once every member it uses exists. If it cannot
// start, thread_ stays empty and submit answers each job with an error instead of queueing it.
MailWorker::MailWorker(std::unique_ptr<MailBackend> backend, MainQueue& queue)
    : backend_(std::move(backend)), queue_(queue) {
  auto started = platform::worker::Worker::start("pemma-mail", [this] { run(); });
  if (started) thread_.emplace(std::move(*started));
  else appendAppLog("lk.log", "[Mail] the mail worker could not start: " + started.error().text());
}

// Jobs still queued are dropped and their callbacks are not called. A job already running is not
// interrupted, so destruction waits for it to end.
MailWorker::~MailWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // The join must come before the other members go, because the running job still uses backend_
  // and queue_. It is done outside the lock, since run needs that lock to see stopping_.
  thread_.reset();  // joins
}

void MailWorker::submit(Job job, std::function<void(MailResult)> done) {
  if (!thread_) {
    // The failure is posted rather than called here, so a caller sees its callback run later from
    // the main queue just as with a real answer.
    queue_.post([done = std::move(done)] {
      if (done) done(MailResult::failed("The mail worker is not running"));
    });
    return;
  }
  {
    std::lock_guard guard(lock_);
    jobs_.emplace_back(std::move(job), std::move(done));
  }
  wake_.notify_one();
}

void MailWorker::run() {
  while (true) {
    std::pair<Job, std::function<void(MailResult)>> next;
    {
      std::unique_lock guard(lock_);
      // The predicate covers wake-ups without cause and a notification sent before the wait began.
      // stopping_ is tested first afterwards, so a stop wins over waiting jobs.
      wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      next = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs with the lock released. A slow server call therefore does not hold up submit on
    // the main thread.
    MailResult result = next.first(*backend_);
    queue_.post([done = std::move(next.second), result = std::move(result)] {
      if (done) done(result);
    });
  }
}

namespace {

// Compares calendar days in local time, not a span of 24 hours: 23:59 and 00:01 two minutes later
// are different days. Year and day of the year together identify the day.
bool sameDay(double a, double b) {
  const std::time_t x = static_cast<std::time_t>(a), y = static_cast<std::time_t>(b);
  std::tm tx{}, ty{};
  localtime_r(&x, &tx);
  localtime_r(&y, &ty);
  return tx.tm_year == ty.tm_year && tx.tm_yday == ty.tm_yday;
}

}  // namespace

MailController::MailController(std::unique_ptr<MailBackend> backend, MainQueue& queue, MailTriageStore& store,
                               Services services)
    : queue_(queue), store_(store), services_(std::move(services)),
      worker_(std::make_unique<MailWorker>(std::move(backend), queue)) {
  // now is the one service given a default, because it is called without a check. The others may
  // be empty and are tested where they are used.
  if (!services_.now) services_.now = [] { return static_cast<double>(std::time(nullptr)); };
  isMailRunning = services_.mailRunning && services_.mailRunning();
}

// Returns a reference to the pointer so that the program can set it as well as read it. The
// pointer owns nothing.
MailController*& MailController::program() {
  static MailController* controller = nullptr;
  return controller;
}

MailController::~MailController() {
  *alive_ = false;
  if (timer_) timer_->cancel();
  worker_.reset();
}

// The callback holds only a weak reference to alive_ and checks it before touching this, since an
// answer may be delivered after the controller is destroyed. In that case done is not called
// either.
void MailController::run(MailWorker::Job job, std::function<void(MailResult)> done) {
  std::weak_ptr<bool> alive = alive_;
  worker_->submit(std::move(job), [this, alive, done = std::move(done)](MailResult result) {
    auto a = alive.lock();
    if (!a || !*a) return;
    // Runs before done, so the callback already sees the current automationDenied.
    handle(result);
    if (done) done(std::move(result));
  });
}

// A plain error leaves automationDenied as it was: a failed connection tells nothing about whether
// the sign-in is accepted.
void MailController::handle(const MailResult& result) {
  if (result.outcome == MailOutcome::denied) automationDenied = true;
  else if (result.outcome == MailOutcome::success) automationDenied = false;
}

// Automatic sorting needs the polling even while the card is off.
bool MailController::wanted() const { return cardOn_ || store_.settings().autoSort; }

void MailController::setCardOn(bool on) {
  if (on == cardOn_) return;
  cardOn_ = on;
  updatePolling();
}

void MailController::accountsChanged() {
  isMailRunning = services_.mailRunning && services_.mailRunning();
  updatePolling();
}

void MailController::emptyCard() {
  messages.clear();
  unreadCount.reset();
  previews.clear();
  loaded = false;
  results.reset();
  searchPool_.reset();
  query.clear();
  filter = MailFilter::all;
  shownCount = PAGE;
}

// Called after anything that wanted or isMailRunning depends on has changed. An existing timer is
// kept, so repeated calls do not stack up polls, but each call asks for a fresh read at once.
void MailController::updatePolling() {
  if (wanted() && isMailRunning) {
    if (!timer_) schedulePoll();
    refresh();
    return;
  }
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  // With the card on but no mail running, the last list stays visible. Only a card that is off has
  // its lists and search emptied.
  if (cardOn_) return;
  emptyCard();
}

void MailController::schedulePoll() {
  // A repeating step: each firing schedules the next (a step that held
  // itself would never be freed).
  std::weak_ptr<bool> alive = alive_;
  // The next delay starts when this step fires, not when the server answers. If a read takes
  // longer than the interval, the next refresh returns at the fetching_ test.
  timer_ = queue_.after(POLL_SECONDS, [this, alive] {
    auto a = alive.lock();
    if (!a || !*a) return;
    refresh();
    schedulePoll();
  });
}

void MailController::refresh() {
  if (!wanted() || !(services_.mailRunning && services_.mailRunning()) || fetching_) return;
  isMailRunning = true;
  fetching_ = true;
  lastFetch = services_.now();
  // Sorting looks at no fewer than 30 messages per inbox even when the card shows 12. Once the
  // card shows 36, 36 are read.
  const int perInbox = std::max(shownCount, store_.settings().autoSort ? AUTO_SORT_MINIMUM : 0);
  // Filled on the worker and read on the main queue after the job has ended, so the two threads do
  // not use it at the same time. It is read in the same job as the list, so no other job can come
  // between them.
  auto validity = std::make_shared<std::map<std::string, std::string>>();
  run([perInbox, validity](MailBackend& b) {
        auto r = b.list(perInbox, 0);
        *validity = b.inboxValidity();
        return r;
      },
      [this, validity](MailResult result) {
        // Cleared before the outcome is looked at, so a failed read does not block later polls.
        fetching_ = false;
        if (result.outcome != MailOutcome::success) {
          lastError = result.text;
          return;
        }
        lastError.clear();
        // An inbox whose numbers were reset: what was seen and previewed
        // under them is about other messages now.
        for (const auto& [account, value] : *validity) {
          // Preview keys are message ids, so an account named Work loses the entries starting with
          // "Work/INBOX/" and the other accounts keep theirs.
          if (!store_.noteValidity(account, "INBOX", value)) continue;
          const std::string prefix = account + "/INBOX/";
          std::erase_if(previews, [&prefix](const auto& p) { return p.first.starts_with(prefix); });
        }
        auto list = parseList(result.text);
        if (cardOn_) {
          unreadCount = list.unread;
          // A copy is sorted and cut for the card, because triage must get the whole list. With
          // two inboxes read at 30 each, the card may show 12 while all 60 are considered for
          // sorting.
          auto sorted = list.messages;
          std::stable_sort(sorted.begin(), sorted.end(),
                           [](const MailMessage& a, const MailMessage& b) { return a.date > b.date; });
          if (static_cast<int>(sorted.size()) > shownCount) sorted.resize(static_cast<std::size_t>(shownCount));
          if (sorted != messages) messages = std::move(sorted);
          loaded = true;
        }
        // The next read waits for the sorting of this one: `fetching_` is
        // already clear, but the worker runs the sorting's calls first.
        triage(std::move(list.messages), [] {});
      });
}

// Grows the list by 12 up to 60: 12, 24, 36, 48, 60. Search results have their own cap, so nothing
// grows while they are shown. If a read is already running, the larger count takes effect with the
// next one.
void MailController::loadMore() {
  if (results || shownCount >= LIST_CAP) return;
  shownCount = std::min(shownCount + PAGE, LIST_CAP);
  refresh();
}

// Applies change to the copies of one message in the card, the results and the search pool, so the
// three agree. change returns false to drop the message from the list.
void MailController::updateLocal(const std::string& id, const std::function<bool(MailMessage&)>& change) {
  auto apply = [&](std::vector<MailMessage>& list) {
    std::vector<MailMessage> out;
    for (auto m : list) {
      if (m.id() == id && !change(m)) continue;
      out.push_back(std::move(m));
    }
    list = std::move(out);
  };
  apply(messages);
  if (results) apply(*results);
  if (searchPool_) apply(*searchPool_);
}

// The local lists change only after the server confirms. A failure leaves them and the journal
// untouched and reports false.
void MailController::perform(const MailRuleAction& action, const MailMessage& message, const MailReason& reason,
                             std::function<void(bool)> done) {
  const MailChange change = mailChange(action);
  run([message, change](MailBackend& b) { return b.apply(message, change); },
      [this, action, message, reason, done](MailResult result) {
        if (result.outcome != MailOutcome::success) {
          if (done) done(false);
          return;
        }
        // result.text is the Message-ID returned by apply, which lets the journal name the message
        // after its number or mailbox has changed.
        store_.record(MailJournalEntry{services_.newId ? services_.newId() : std::string(),
                                       static_cast<std::int64_t>(services_.now()), message.account, message.mailbox,
                                       message.sender, message.subject, result.text, action, reason, false});
        updateLocal(message.id(), [&](MailMessage& m) {
          switch (action.kind) {
            case MailRuleAction::Kind::important: m.isFlagged = true; return true;
            case MailRuleAction::Kind::markRead: m.isRead = true; return true;
            // Junked and moved messages have left the inbox, so they are dropped from the lists.
            default: return false;
          }
        });
        if ((action.kind == MailRuleAction::Kind::junk || action.kind == MailRuleAction::Kind::markRead) &&
            !message.isRead && unreadCount)
          unreadCount = std::max<std::int64_t>(0, *unreadCount - 1);
        if (done) done(true);
      });
}

// The lists show the new flag at once, without waiting for the server, and nothing is journalled.
// The direction comes from the message passed in, not from the row in the list.
void MailController::toggleFlag(const MailMessage& message) {
  if (!isMailRunning) return;
  const bool flagged = !message.isFlagged;
  updateLocal(message.id(), [&](MailMessage& m) {
    m.isFlagged = flagged;
    return true;
  });
  const MailChange change{flagged ? MailChange::Kind::flag : MailChange::Kind::unflag, {}};
  run([message, change](MailBackend& b) { return b.apply(message, change); }, {});
}

void MailController::markAsRead(const MailMessage& message) {
  if (!isMailRunning) return;
  auto it = std::find_if(messages.begin(), messages.end(), [&](const MailMessage& m) { return m.id() == message.id(); });
  if (it != messages.end()) {
    // Only a row still unread lowers the count, so marking the same message twice does not
    // subtract twice.
    if (!it->isRead && unreadCount) unreadCount = std::max<std::int64_t>(0, *unreadCount - 1);
    it->isRead = true;
  }
  run([message](MailBackend& b) { return b.apply(message, {MailChange::Kind::markRead, {}}); }, {});
}

void MailController::moveToJunk(const MailMessage& message) {
  if (!isMailRunning) return;
  perform({MailRuleAction::Kind::junk, {}}, message, {MailReason::Kind::manual, {}});
}

void MailController::ignoreSender(const MailMessage& message) {
  // The ban is stored first and does not depend on mail running, while the move to junk does.
  store_.addBanned(message.senderAddress());
  moveToJunk(message);
}

std::string MailController::cleanPreview(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Carriage returns become line feeds before the folding below, so that it sees just one kind
    // of line end.
    if (text[i] == '\r') out += '\n';
    else if (text.compare(i, 3, "\xEF\xBF\xBC") == 0) i += 2;
    else out += text[i];
  }
  std::string folded;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 3, "\n\n\n") == 0) {
      folded += "\n\n";
      i += 3;
    } else {
      folded += out[i++];
    }
  }
  // Text made only of blanks ends with a equal to b and gives an empty string.
  const auto isBlank = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
  std::size_t a = 0, b = folded.size();
  while (a < b && isBlank(folded[a])) ++a;
  while (b > a && isBlank(folded[b - 1])) --b;
  return folded.substr(a, b - a);
}

void MailController::openMail() {
  if (services_.openMail) services_.openMail();
}

void MailController::openInMail(const MailMessage& message) {
  if (!isMailRunning) return openMail();
  // Reading the message and writing the file both happen in the job, so neither blocks the main
  // thread. The path travels back as the result's text, and a failure at any step returns early
  // with its reason.
  run(
      [message](MailBackend& b) {
        MailResult whole = b.source(message);
        if (whole.outcome != MailOutcome::success) return whole;
        auto temp = platform::paths::private_temp();
        if (!temp) return MailResult::failed(temp.error());
        const auto folder = *temp / "olvane-mail-open";
        if (auto made = platform::paths::ensure_private_dir(folder); !made) return MailResult::failed(made.error());
        // The number alone could name another account's message: the
        // account and mailbox pick the file too.
        const auto tag = std::hash<std::string>{}(message.account + "/" + message.mailbox) % 1000000;
        // The name depends only on the message, so opening it again replaces the earlier file
        // instead of adding another.
        const auto path = folder / ("message-" + std::to_string(message.messageId) + "-" + std::to_string(tag) + ".eml");
        if (auto written = platform::files::replace_file(path, whole.text, 0600); !written)
          return MailResult::failed(path.string() + ": " + written.error().message());
        return MailResult::ok(path.string());
      },
      [this](MailResult result) {
        if (result.outcome != MailOutcome::success) {
          appendAppLog("lk.log", "[Mail] the message could not be opened: " + result.text);
          return;
        }
        if (services_.openFile) services_.openFile(result.text);
      });
}

std::string MailController::replyAddress(const MailMessage& message) {
  std::string subject = message.subject;
  // Only the first three characters count, in any case: "RE: Lunch" stays as it is, "Lunch"
  // becomes "Re: Lunch", and an empty subject becomes "Re: ".
  const std::string head = platform::text::ascii_lower(subject.substr(0, 3));
  if (head != "re:") subject = "Re: " + subject;
  // The address keeps "@" as it is; every other byte that could end the
  // field or start a header is encoded.
  return "mailto:" + platform::url::percent_encode(message.senderAddress(), "@+") +
         "?subject=" + platform::url::percent_encode(subject);
}

void MailController::reply(const MailMessage& message) {
  if (!isMailRunning || message.senderAddress().empty()) return;
  if (services_.compose) services_.compose(replyAddress(message));
}

// A preview already stored is not read again. A failed one is, because its mark is removed before
// the new attempt.
void MailController::loadPreview(const MailMessage& message) {
  const std::string id = message.id();
  if (previews.contains(id) || !isMailRunning) return;
  previewFailed.erase(id);
  run([message](MailBackend& b) { return b.details(message, PREVIEW_LIMIT); },
      [this, id](MailResult result) {
        if (result.outcome != MailOutcome::success) {
          previewFailed.insert(id);
          return;
        }
        // The attachment names come before the separator and the text after it. Without a
        // separator the whole answer is taken as text.
        const auto rs = result.text.find('\x1e');
        previews[id] = cleanPreview(rs == std::string::npos ? result.text : result.text.substr(rs + 1));
      });
}

// Picks the messages the sorting has not yet looked at and that are dated no earlier than
// autoSortSince, so older mail is left alone. done is called on every early return too.
void MailController::triage(std::vector<MailMessage> list, std::function<void()> done) {
  const auto settings = store_.settings();
  if (!settings.autoSort || !settings.autoSortSince) return done();
  auto candidates = std::make_shared<std::vector<MailMessage>>();
  for (auto& m : list)
    if (m.date >= *settings.autoSortSince && !store_.isSeen(m.id())) candidates->push_back(std::move(m));
  // Oldest first, the reverse of the card's order, so actions and their journal entries follow the
  // order of the dates.
  std::stable_sort(candidates->begin(), candidates->end(),
                   [](const MailMessage& a, const MailMessage& b) { return a.date < b.date; });
  if (candidates->empty()) return done();
  std::vector<std::string> keys;
  for (const auto& m : *candidates) keys.push_back(m.id());
  // Marked before the first server call, so a poll answered while this chain is still running does
  // not pick the same messages again. It also means each message is considered once, whether or
  // not its action succeeds.
  store_.markSeen(keys);
  store_.countChecked(static_cast<std::int64_t>(keys.size()));
  triageNext(candidates, 0, MailTriage::needsText(settings), std::move(done));
}

// Handles one candidate and calls itself for the next from the callback, so the actions run one
// after another. The shared pointer keeps the list alive between the steps.
void MailController::triageNext(std::shared_ptr<std::vector<MailMessage>> candidates, std::size_t at, bool needsText,
                                std::function<void()> done) {
  if (at >= candidates->size()) return done();
  const MailMessage m = (*candidates)[at];
  auto decideWith = [this, candidates, at, needsText, done, m](std::optional<std::string> text) {
    MailFacts facts{m.sender, m.subject, m.account, std::move(text)};
    // The settings are read again for each message, so a rule changed during the chain applies to
    // the messages still to come. needsText stays as it was at the start.
    auto decision = MailTriage::decide(facts, store_.settings());
    if (!decision) return triageNext(candidates, at + 1, needsText, done);
    // The outcome is ignored on purpose of the chain: one failed action does not stop the rest.
    perform(decision->action, m, decision->reason,
            [this, candidates, at, needsText, done](bool) { triageNext(candidates, at + 1, needsText, done); });
  };
  if (!needsText) return decideWith(std::nullopt);
  run([m](MailBackend& b) { return b.details(m, TRIAGE_TEXT_LIMIT); },
      [decideWith](MailResult result) {
        // A failed read gives an empty text and the message is still decided on its sender,
        // subject and account. This differs from nullopt, which is passed when no text was asked
        // for.
        std::string text;
        if (result.outcome == MailOutcome::success) {
          const auto rs = result.text.find('\x1e');
          text = rs == std::string::npos ? result.text : result.text.substr(rs + 1);
        }
        decideWith(std::move(text));
      });
}

std::vector<MailMessage> MailController::filtered(const std::vector<MailMessage>& list, const MailQuery& query,
                                                  MailFilter filter, double now) {
  auto fold = [](const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) out.push_back(MailTriage::fold(t));
    return out;
  };
  // The terms are folded once here, and sender and subject the same way below, so both sides of
  // each comparison have the same form.
  const auto words = fold(query.words), from = fold(query.from), subject = fold(query.subject);
  std::vector<MailMessage> out;
  for (const auto& m : list) {
    if (filter == MailFilter::unread && m.isRead) continue;
    if (filter == MailFilter::flagged && !m.isFlagged) continue;
    if (filter == MailFilter::today && !sameDay(static_cast<double>(m.date), now)) continue;
    const std::string s = MailTriage::fold(m.sender), j = MailTriage::fold(m.subject);
    bool ok = true;
    // All terms must match, but each plain word may be found in either field: "anna invoice"
    // matches a mail from Anna with the subject "Invoice". from and subject terms look only in
    // their own field.
    for (const auto& w : words) ok = ok && (s.find(w) != std::string::npos || j.find(w) != std::string::npos);
    for (const auto& w : from) ok = ok && s.find(w) != std::string::npos;
    for (const auto& w : subject) ok = ok && j.find(w) != std::string::npos;
    if (ok) out.push_back(m);
  }
  // Sorted before the cut, so the 60 kept are the newest matches.
  std::stable_sort(out.begin(), out.end(), [](const MailMessage& a, const MailMessage& b) { return a.date > b.date; });
  if (out.size() > static_cast<std::size_t>(RESULTS_CAP)) out.resize(RESULTS_CAP);
  return out;
}

bool MailController::searchActive(const MailQuery& q) const {
  return !q.from.empty() || !q.subject.empty() || !q.words.empty() || filter != MailFilter::all;
}

// Answers at once from what is in memory, then reads more if that is not fresh. A pool younger
// than 60 seconds is enough alone. Otherwise an older pool, or failing that the card's messages,
// gives provisional results while new pages are fetched.
void MailController::runSearch() {
  const MailQuery q = MailQuery::parse(query);
  if (!searchActive(q)) {
    results.reset();
    searching = false;
    return;
  }
  const double now = services_.now();
  if (searchPool_ && now - searchPoolDate_ < POOL_FRESH_SECONDS) {
    results = filtered(*searchPool_, q, filter, now);
    searching = false;
    return;
  }
  results = filtered(searchPool_ ? *searchPool_ : messages, q, filter, now);
  // The fetch under way parses query again at each page, so it picks up the new terms. Setting
  // searching is enough to keep it going.
  if (poolFetching_) {
    searching = true;
    return;
  }
  if (!isMailRunning) {
    searching = false;
    return;
  }
  searching = true;
  poolFetching_ = true;
  poolPage(std::make_shared<std::map<std::string, MailMessage>>(), 0);
}

// Reads pages at skips 0, 50 and so on to 250, so up to six pages and the 300 newest messages of
// each inbox. Each page is a separate job, which lets other mail calls run in between.
void MailController::poolPage(std::shared_ptr<std::map<std::string, MailMessage>> pool, int skip) {
  run([skip](MailBackend& b) { return b.list(SEARCH_PAGE, skip); },
      [this, pool, skip](MailResult result) {
        // A failed page ends the fetch but keeps the pages already collected.
        if (result.outcome != MailOutcome::success || result.text.empty()) return finishPool(pool);
        auto page = parseList(result.text);
        // Keyed by id because pages can overlap: mail arriving between two reads pushes messages
        // seen on one page onto the next.
        for (auto& m : page.messages) (*pool)[m.id()] = m;
        const MailQuery q = MailQuery::parse(query);
        // The search may have been cleared while the page was being read, in which case no further
        // pages are asked for.
        if (!searching || !searchActive(q)) return finishPool(pool);
        std::vector<MailMessage> all;
        for (auto& [_, m] : *pool) all.push_back(m);
        results = filtered(all, q, filter, services_.now());
        if (!page.messages.empty() && skip < SEARCH_LAST_SKIP) return poolPage(pool, skip + SEARCH_PAGE);
        finishPool(pool);
      });
}

void MailController::finishPool(std::shared_ptr<std::map<std::string, MailMessage>> pool) {
  poolFetching_ = false;
  // An empty pool leaves the former pool and its date in place, so the next search does not take
  // the old one for fresh.
  if (!pool->empty()) {
    std::vector<MailMessage> all;
    for (auto& [_, m] : *pool) all.push_back(m);
    searchPool_ = std::move(all);
    searchPoolDate_ = services_.now();
  }
  const MailQuery q = MailQuery::parse(query);
  // Results are set only if a search is still waiting for them, so one cleared in the meantime
  // does not come back.
  if (searching && searchActive(q)) {
    searching = false;
    results = filtered(searchPool_ ? *searchPool_ : messages, q, filter, services_.now());
  }
}

// The pool is kept for the next search. A fetch still running sees searching as false at its next
// page and ends there.
void MailController::clearSearch() {
  query.clear();
  filter = MailFilter::all;
  results.reset();
  searching = false;
}

}  // namespace pemma
