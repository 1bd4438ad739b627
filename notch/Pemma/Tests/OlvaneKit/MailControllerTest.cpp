// The inbox controller over a scripted back-end on its real worker thread:
// list reads and what the card keeps, refusals and failures, actions that
// journal and update the lists only when the server confirms, the automatic
// sorting of new mail (once per message), previews, and the search's pages.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/MailController.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

using namespace pemma;

namespace {

constexpr std::int64_t NOW = 1741336860;

// Age is in seconds before NOW, so a smaller age means newer mail. All messages share one account
// and mailbox, which gives ids such as Home/INBOX/7.
MailMessage msg(std::int64_t n, std::int64_t age, bool read = false, std::string sender = "a@b.org",
                std::string subject = "s") {
  MailMessage m;
  m.messageId = n;
  m.account = "Home";
  m.mailbox = "INBOX";
  m.sender = std::move(sender);
  m.subject = std::move(subject);
  m.date = NOW - age;
  m.isRead = read;
  return m;
}

// Answers from the test, calls recorded; used from the mail worker.
struct Script {
  // Guards the calls and the validity, which the worker and the test's thread both touch.
  std::mutex lock;
  std::vector<std::string> calls;
  std::function<MailResult(int, int)> list = [](int, int) { return MailResult::ok("0"); };
  std::function<MailResult(const MailMessage&, const MailChange&)> apply = [](const MailMessage& m, const MailChange&) {
    // The text returned by a successful action ends up as the journal entry's rfcId.
    return MailResult::ok("rfc-" + std::to_string(m.messageId));
  };
  // No attachments before the separator. The literal is split because the "b" of "body" would
  // otherwise belong to the hex escape.
  std::function<MailResult(const MailMessage&)> details = [](const MailMessage&) { return MailResult::ok("\x1e" "body"); };
  std::function<MailResult(const MailMessage&)> source = [](const MailMessage& m) {
    return MailResult::ok("Subject: " + m.subject + "\r\n\r\nbody\r\n");
  };
  std::string validity = "1";

  // Hands out a copy made under the lock, so a test can walk through it while the worker goes on
  // recording.
  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return calls;
  }
  void note(std::string c) {
    std::lock_guard g(lock);
    calls.push_back(std::move(c));
  }
};

// Notes each scripted call before asking the script for its answer, so a call that fails is still
// on record. The script is shared with the test, which can change the answers after the controller
// has taken over the back-end.
class ScriptedBackend : public MailBackend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  MailResult accounts() override { return MailResult::ok("Home\x1f" "ann@x.org"); }
  MailResult list(int per, int skip) override {
    s_->note("list " + std::to_string(per) + " " + std::to_string(skip));
    return s_->list(per, skip);
  }
  MailResult details(const MailMessage& m, std::size_t limit) override {
    s_->note("details " + std::to_string(m.messageId) + " " + std::to_string(limit));
    return s_->details(m);
  }
  MailResult apply(const MailMessage& m, const MailChange& c) override {
    // Indexed by the number of the change's kind, so the order here has to follow the order of
    // that enum.
    static const char* names[] = {"flag", "unflag", "markRead", "junk", "move"};
    s_->note(std::string("apply ") + names[static_cast<int>(c.kind)] + " " + std::to_string(m.messageId) +
             (c.mailbox.empty() ? "" : " " + c.mailbox));
    return s_->apply(m, c);
  }
  MailResult source(const MailMessage& m) override {
    s_->note("source " + std::to_string(m.messageId));
    return s_->source(m);
  }
  MailResult replyDraft(const MailMessage&, const std::string&) override { return MailResult::ok(""); }
  MailResult send(const std::string&, mime::Outgoing) override { return MailResult::ok(""); }
  MailResult test(const MailAccount&, const std::string&) override { return MailResult::ok(""); }
  std::map<std::string, std::string> inboxValidity() const override {
    std::lock_guard g(s_->lock);
    return {{"Home", s_->validity}};
  }

 private:
  std::shared_ptr<Script> s_;
};

class MailControllerTest : public ::testing::Test {
 protected:
  // The store has to exist before the controller that is built on it, so its callback looks up the
  // controller only when it is called. The desktop services just write down what was asked of
  // them, and ids come out as ID-1, ID-2 and so on.
  MailControllerTest()
      : defaults(home.path() / "defaults.json", queue),
        store(home.path() / "Mail", defaults, {{}, [this] { controller->updatePolling(); }, [] { return NOW; }}) {
    controller = std::make_unique<MailController>(
        std::make_unique<ScriptedBackend>(script), queue, store,
        MailController::Services{[this] { return running; }, [this] { return now; },
                                 [this] { return "ID-" + std::to_string(++ids); },
                                 [this] { desktop.push_back("mail program"); },
                                 [this](const std::string& path) { desktop.push_back("open " + path); },
                                 [this](const std::string& uri) { desktop.push_back("compose " + uri); }});
  }
  // Ends the controller while the whole fixture is still there. Its services use running, now, ids
  // and desktop, which are declared after it and would otherwise be destroyed first.
  ~MailControllerTest() override { controller.reset(); }

  // Runs the main queue until `done` holds (a generous limit for a loaded machine).
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      // Worker answers reach the controller through this queue, so it is run before each check;
      // merely waiting would never make the condition true.
      queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Runs until the worker has answered everything asked so far.
  void settle() {
    bool flushed = false;
    controller->run([](MailBackend&) { return MailResult::ok(""); }, [&](MailResult) { flushed = true; });
    ASSERT_TRUE(until([&] { return flushed; }));
  }

  tw_test::TempHome home;
  MainQueue queue{[this] { return clock; }};
  // Drives the queue's timers and stands still unless a test moves it; the controller's time of
  // day is the separate value now.
  double clock = 0;
  Defaults defaults;
  MailTriageStore store;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<MailController> controller;
  bool running = true;
  double now = NOW;
  int ids = 0;
  std::vector<std::string> desktop;  ///< what was asked of the desktop, in order
};

}  // namespace

TEST_F(MailControllerTest, ListReadsFillTheCardNewestFirst) {
  std::vector<MailMessage> inbox;
  // Message 69 is the newest at 100 seconds and 0 the oldest at 7000, so the newest are at the end
  // of the vector.
  for (int i = 0; i < 70; ++i) inbox.push_back(msg(i, 100 * (70 - i)));
  // The list is the script's own copy: the worker may read it once more
  // after this body ends, until the fixture stops it.
  script->list = [inbox = std::move(inbox)](int per, int) {
    // Takes the last entries, as many as asked for: with 12 that is 58 to 69, which the card then
    // shows with 69 in front.
    std::vector<MailMessage> last(inbox.end() - std::min<int>(per, 70), inbox.end());
    return MailResult::ok(listText(7, last));
  };
  controller->setCardOn(true);
  ASSERT_TRUE(until([&] { return controller->loaded; }));
  // The count comes from the server's answer and covers the whole inbox, not just the 12 messages
  // read.
  EXPECT_EQ(controller->unreadCount, 7);
  ASSERT_EQ(controller->messages.size(), 12u);
  EXPECT_EQ(controller->messages.front().messageId, 69);
  EXPECT_EQ(controller->messages.back().messageId, 58);
  // Each call adds 12 to what is shown, until 60.
  for (int expected : {24, 36, 48, 60}) {
    controller->loadMore();
    ASSERT_TRUE(until([&] { return controller->messages.size() == static_cast<std::size_t>(expected); }));
  }
  const auto reads = script->seen().size();
  controller->loadMore();
  // Gives a read that loadMore might have started time to be recorded; without it the unchanged
  // count below would prove nothing.
  settle();
  EXPECT_EQ(controller->shownCount, 60);
  EXPECT_EQ(script->seen().size(), reads) << "nothing past 60";
  EXPECT_EQ(script->seen().front(), "list 12 0");

  // The poll comes round every 60 s.
  clock += 61;
  ASSERT_TRUE(until([&] { return script->seen().size() > reads; }));
  // Switched off while sorting is off: the card's state is emptied.
  controller->setCardOn(false);
  EXPECT_TRUE(controller->messages.empty());
  EXPECT_FALSE(controller->unreadCount);
  EXPECT_EQ(controller->shownCount, 12);
}

TEST_F(MailControllerTest, RefusalsAndFailuresKeepTheLastList) {
  script->list = [](int, int) { return MailResult::ok(listText(1, {msg(1, 10)})); };
  controller->setCardOn(true);
  ASSERT_TRUE(until([&] { return controller->loaded; }));
  // A refusal is reported through automationDenied and any other failure through lastError; in
  // both cases the list read before stays on the card.
  script->list = [](int, int) { return MailResult::refused("The mail server refused the sign-in"); };
  controller->refresh();
  ASSERT_TRUE(until([&] { return controller->automationDenied; }));
  EXPECT_EQ(controller->messages.size(), 1u);
  script->list = [](int, int) { return MailResult::failed("Couldn't connect to server"); };
  controller->refresh();
  ASSERT_TRUE(until([&] { return controller->lastError == "Couldn't connect to server"; }));
  EXPECT_EQ(controller->messages.size(), 1u);
  // One good read replaces the list and clears both kinds of trouble.
  script->list = [](int, int) { return MailResult::ok(listText(0, {msg(1, 10), msg(2, 5)})); };
  controller->refresh();
  ASSERT_TRUE(until([&] { return controller->messages.size() == 2; }));
  EXPECT_FALSE(controller->automationDenied);
  EXPECT_TRUE(controller->lastError.empty());
  // Without an account nothing is read.
  running = false;
  const auto calls = script->seen().size();
  controller->refresh();
  settle();
  EXPECT_EQ(script->seen().size(), calls);
}

TEST_F(MailControllerTest, ActionsJournalAndUpdateOnlyWhenConfirmed) {
  // The server's unread count is set to 1 although two of the rows are unread, so that the actions
  // below can reach zero while an unread message is still listed.
  script->list = [](int, int) { return MailResult::ok(listText(1, {msg(1, 30), msg(2, 20), msg(3, 10, true)})); };
  controller->setCardOn(true);
  ASSERT_TRUE(until([&] { return controller->loaded; }));
  // The list is newest first, so message 3 is at 0 and message 1 at 2. Copies are kept because the
  // actions change and shorten the list.
  auto one = controller->messages[2], two = controller->messages[1], three = controller->messages[0];
  std::optional<bool> answered;
  controller->perform({MailRuleAction::Kind::important, {}}, two, {MailReason::Kind::manual, {}}, [&](bool ok) { answered = ok; });
  ASSERT_TRUE(until([&] { return answered.has_value(); }));
  EXPECT_TRUE(*answered);
  EXPECT_TRUE(controller->messages[1].isFlagged);
  ASSERT_EQ(store.journal().size(), 1u);
  // The id is the text the back-end answered with, so the entry could only be written after the
  // server's reply.
  EXPECT_EQ(store.journal()[0].rfcId, "rfc-2");
  EXPECT_EQ(store.journal()[0].fromMailbox, "INBOX");

  answered.reset();
  controller->perform({MailRuleAction::Kind::markRead, {}}, one, {MailReason::Kind::manual, {}}, [&](bool ok) { answered = ok; });
  ASSERT_TRUE(until([&] { return answered.has_value(); }));
  EXPECT_EQ(controller->unreadCount, 0);
  answered.reset();
  controller->perform({MailRuleAction::Kind::junk, {}}, two, {MailReason::Kind::manual, {}}, [&](bool ok) { answered = ok; });
  ASSERT_TRUE(until([&] { return answered.has_value(); }));
  // Message 2 is still unread when it goes to junk; taking one off a count of 0 must leave 0.
  EXPECT_EQ(controller->unreadCount, 0) << "never below zero";
  EXPECT_EQ(controller->messages.size(), 2u);

  // From here on every action fails. The move leaves two messages in the list and the three
  // journal entries of the earlier actions.
  script->apply = [](const MailMessage&, const MailChange&) { return MailResult::failed("The mail server refused: UID MOVE"); };
  answered.reset();
  controller->perform({MailRuleAction::Kind::move, "Bills"}, three, {MailReason::Kind::manual, {}}, [&](bool ok) { answered = ok; });
  ASSERT_TRUE(until([&] { return answered.has_value(); }));
  EXPECT_FALSE(*answered);
  EXPECT_EQ(controller->messages.size(), 2u);
  EXPECT_EQ(store.journal().size(), 3u);

  // Quick actions change the list at once; ignoring a sender bans it.
  controller->toggleFlag(three);
  EXPECT_TRUE(controller->messages[0].isFlagged);
  // The back-end still fails, yet the sender is banned, and the calls below show that both actions
  // were sent to the server.
  controller->ignoreSender(three);
  settle();
  EXPECT_EQ(store.settings().banned, std::vector<std::string>{"a@b.org"});
  const auto calls = script->seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "apply flag 3"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "apply junk 3"), calls.end());
}

TEST_F(MailControllerTest, NewMailIsSortedOnce) {
  MailTriageSettings s;
  s.autoSort = true;
  // Message 1 is 5000 seconds old and so lies before this start; it is neither sorted nor counted
  // as checked.
  s.autoSortSince = NOW - 1000;
  s.vip = {"boss.example"};
  s.banned = {"casino"};
  // The script is whole before the settings start the first read: the
  // mail worker reads it.
  script->details = [](const MailMessage& m) {
    // Only message 4 has the banned word in its body and nowhere else, so it can be caught just by
    // reading its details.
    return MailResult::ok(m.messageId == 4 ? "\x1e" "win at the casino" : "\x1e" "hello");
  };
  script->list = [](int, int) {
    return MailResult::ok(listText(3, {msg(1, 5000, false, "old@x.org", "before the start"),
                                       msg(2, 50, false, "Boss <ceo@boss.example>", "casino night"),
                                       msg(3, 40, false, "ads@x.org", "Casino deals"), msg(4, 30, false, "p@x.org", "hi"),
                                       msg(5, 20, false, "friend@x.org", "lunch")}));
  };
  store.setSettings(s);
  // The card is off: sorting alone keeps the reads going, at least 30 a time.
  controller->updatePolling();
  // Messages 2, 3 and 4 each make an entry. Message 5 matches nothing and makes none, but it is
  // counted, which gives 4 checked.
  ASSERT_TRUE(until([&] { return store.journal().size() == 3; }));
  settle();
  EXPECT_TRUE(controller->messages.empty()) << "the card is off";
  EXPECT_EQ(script->seen().front(), "list 30 0");
  EXPECT_EQ(store.checkedToday(), 4);
  const auto& j = store.journal();
  // The subject of this message holds the banned word too, so a VIP sender wins over a ban.
  EXPECT_EQ(j[2].reason, (MailReason{MailReason::Kind::vip, "boss.example"}));
  EXPECT_EQ(j[2].action.kind, MailRuleAction::Kind::important);
  EXPECT_EQ(j[1].reason, (MailReason{MailReason::Kind::banned, "casino"}));
  EXPECT_EQ(j[0].subject, "hi") << "banned in the body";
  controller->refresh();
  // The first wait covers the list read, the second any work that the list's answer may have
  // started.
  settle();
  settle();
  EXPECT_EQ(store.journal().size(), 3u) << "a message is decided once";
  EXPECT_EQ(store.checkedToday(), 4);
}

TEST_F(MailControllerTest, PreviewsAreCleanedAndRetried) {
  struct Case {
    std::string raw, shown;
  } cases[] = {{"a\rb", "a\nb"}, {"a\n\n\n\nb", "a\n\n\nb"}, {"x\xEF\xBF\xBCy", "xy"}, {"\n\n  text \n\n", "text"}};
  // Carriage returns become line breaks, more than three breaks in a row are cut to three, the
  // object replacement character U+FFFC is dropped, and blanks at both ends go.
  for (const auto& c : cases) EXPECT_EQ(MailController::cleanPreview(c.raw), c.shown);
  auto m = msg(9, 10);
  script->details = [](const MailMessage&) { return MailResult::failed("The message is no longer in the mailbox"); };
  controller->loadPreview(m);
  ASSERT_TRUE(until([&] { return controller->previewFailed.contains(m.id()); }));
  // Four carriage returns come out as three line breaks, so they are converted before long runs
  // are cut.
  script->details = [](const MailMessage&) { return MailResult::ok("a.pdf\x1e" "Hi\r\r\r\rthere"); };
  controller->loadPreview(m);
  // The failure mark is gone as soon as the new attempt starts, not when its answer comes.
  EXPECT_FALSE(controller->previewFailed.contains(m.id()));
  ASSERT_TRUE(until([&] { return controller->previews.contains(m.id()); }));
  EXPECT_EQ(controller->previews[m.id()], "Hi\n\n\nthere");
  const auto calls = script->seen().size();
  controller->loadPreview(m);
  settle();
  EXPECT_EQ(script->seen().size(), calls) << "a loaded preview is not read again";
}

TEST_F(MailControllerTest, SearchReadsPagesAndReusesThePool) {
  script->list = [](int per, int skip) {
    std::vector<MailMessage> page;
    // The first message of each page is read and the other two are not, which the unread filter
    // below relies on. Reads of any other size get an empty list, so the card's own read adds
    // nothing to the search.
    for (int i = 0; i < 3; ++i)
      page.push_back(msg(skip + i, skip * 10 + i, i == 0, "Zoë <zoe@x.org>", "Report " + std::to_string(skip + i)));
    return MailResult::ok(listText(0, per == MailController::SEARCH_PAGE ? page : std::vector<MailMessage>{}));
  };
  controller->setCardOn(true);
  ASSERT_TRUE(until([&] { return controller->loaded; }));
  // Both the field name's value and the free word are matched without regard to case or accents:
  // ZOE finds Zoë.
  controller->query = "from:ZOE report";
  controller->runSearch();
  EXPECT_TRUE(controller->searching);
  ASSERT_TRUE(until([&] { return !controller->searching; }));
  ASSERT_TRUE(controller->results);
  EXPECT_EQ(controller->results->size(), 18u) << "six pages of three";
  std::vector<std::string> pages;
  for (const auto& c : script->seen())
    if (c.starts_with("list 50")) pages.push_back(c);
  // Pages of 50 start at 0, 50 and so on up to 250, which makes six reads and 18 messages.
  EXPECT_EQ(pages.back(), "list 50 250");
  EXPECT_EQ(pages.size(), 6u);
  controller->filter = MailFilter::unread;
  controller->runSearch();
  // A changed filter is applied to the messages already fetched, within the call. Each of the six
  // pages loses its one read message: 18 less 6 is 12.
  EXPECT_FALSE(controller->searching) << "the pool is fresh: no read";
  EXPECT_EQ(controller->results->size(), 12u);
  controller->clearSearch();
  // Clearing leaves nothing to look for, so a new run has no results at all rather than an empty
  // list.
  controller->runSearch();
  EXPECT_FALSE(controller->results);

  std::vector<MailMessage> many;
  for (int i = 0; i < 70; ++i) many.push_back(msg(i, i, false, "x@y.org", "café"));
  // All 70 subjects match, but the result stops at 60, newest first, so message 0 with age 0
  // leads.
  auto found = MailController::filtered(many, MailQuery::parse("subject:CAFE"), MailFilter::all, NOW);
  ASSERT_EQ(found.size(), 60u);
  EXPECT_EQ(found.front().messageId, 0);
}

// In IMAP a changed validity value means that the numbers of a mailbox no longer stand for the
// same messages. What was decided or previewed under the old value must then be dropped, or a new
// message 7 would be passed over as already sorted.
TEST_F(MailControllerTest, ANewInboxValidityForgetsWhatWasSeenThere) {
  MailTriageSettings s;
  s.autoSort = true;
  s.autoSortSince = NOW - 1000;
  s.banned = {"casino"};
  script->list = [](int, int) { return MailResult::ok(listText(1, {msg(7, 10, false, "x@y.org", "casino")})); };
  store.setSettings(s);
  controller->setCardOn(true);
  ASSERT_TRUE(until([&] { return store.journal().size() == 1; }));
  controller->loadPreview(msg(7, 10, false, "x@y.org", "casino"));  // junked, still read once
  ASSERT_TRUE(until([&] { return controller->previews.contains("Home/INBOX/7"); }));
  controller->refresh();
  settle();
  settle();
  EXPECT_EQ(store.journal().size(), 1u) << "same numbers: decided once";
  {
    // The inner block lets go of the lock before the refresh; the worker needs it to note its
    // calls and to read the validity.
    std::lock_guard g(script->lock);
    script->validity = "2";
  }
  controller->refresh();
  // The list still has the same message 7, so a second entry can only come from its being decided
  // anew.
  ASSERT_TRUE(until([&] { return store.journal().size() == 2; }));
  EXPECT_FALSE(controller->previews.contains("Home/INBOX/7")) << "the old preview is of another message";
  // The value is also kept in the defaults, per account and mailbox.
  EXPECT_EQ(defaults.value("mailInboxValidity")->dump(), R"({"Home/INBOX":"2"})");
}

// A subject that already starts with "Re:" in any case gets no second one, and an empty subject
// still gets it. In the address "@" and "+" stay as they are while "?", "=" and "&" are encoded;
// in the subject "@" and line breaks are encoded as well, so neither part can start a new field.
TEST(MailReply, TheAddressAndSubjectEachStayOneField) {
  struct Case {
    const char* sender;
    const char* subject;
    const char* uri;
  };
  const Case cases[] = {
      {"Ann <ann@x.org>", "Hello", "mailto:ann@x.org?subject=Re%3A%20Hello"},
      {"ann@x.org", "Re: Hello", "mailto:ann@x.org?subject=Re%3A%20Hello"},
      {"ann@x.org", "RE: loud", "mailto:ann@x.org?subject=RE%3A%20loud"},
      {"ann+tag@x.org", "", "mailto:ann+tag@x.org?subject=Re%3A%20"},
      // What could end the address or add a header is encoded.
      {"<a?cc=b@y.org&bcc=c@z.org>", "x&body=y", "mailto:a%3Fcc%3Db@y.org%26bcc%3Dc@z.org?subject=Re%3A%20x%26body%3Dy"},
      {"ann@x.org", "Café\r\nBcc: c@z.org", "mailto:ann@x.org?subject=Re%3A%20Caf%C3%A9%0D%0ABcc%3A%20c%40z.org"},
  };
  for (const auto& c : cases) {
    MailMessage m = msg(1, 0, false, c.sender, c.subject);
    EXPECT_EQ(MailController::replyAddress(m), c.uri) << c.sender << " " << c.subject;
  }
}

TEST_F(MailControllerTest, OpeningAMessageWritesItPrivatelyAndHandsItToTheDesktop) {
  controller->accountsChanged();
  // Opening depends on the controller knowing that an account is there, and it learns this through
  // the worker, so the test waits for it.
  ASSERT_TRUE(until([&] { return controller->isMailRunning; }));
  const MailMessage m = msg(7, 60, false, "Ann <ann@x.org>", "Plans");
  controller->openInMail(m);
  ASSERT_TRUE(until([&] { return !desktop.empty(); }));
  ASSERT_EQ(desktop.size(), 1u);
  ASSERT_TRUE(desktop[0].starts_with("open ")) << desktop[0];
  // Drops the five characters of "open ", leaving the path that was handed over.
  const std::filesystem::path path = desktop[0].substr(5);
  EXPECT_EQ(path.extension(), ".eml");
  // Binary mode keeps the line ends as they were written, so the CRLFs of the source can be
  // compared.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Subject: Plans\r\n\r\nbody\r\n");
  // Only the owner may read and write the file; the line after next asks the same of its folder,
  // which only the owner may enter.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  std::filesystem::remove(path);

  // A message the server no longer has opens nothing; replying asks the
  // mail program for a reply window.
  script->source = [](const MailMessage&) { return MailResult::failed("The message is no longer in the mailbox"); };
  desktop.clear();
  controller->openInMail(m);
  // Gives the failed read time to come back. If it opened anything, there would be an entry before
  // the compose one.
  settle();
  controller->reply(m);
  EXPECT_EQ(desktop, std::vector<std::string>{"compose mailto:ann@x.org?subject=Re%3A%20Plans"});
}

// Two calls leave a single entry, the start of the mail program: no reply window is asked for, and
// no message source is read from the server.
TEST_F(MailControllerTest, WithoutARunningAccountOpeningOnlyStartsTheMailProgram) {
  running = false;
  controller->accountsChanged();
  settle();
  ASSERT_FALSE(controller->isMailRunning);
  controller->openInMail(msg(7, 60));
  controller->reply(msg(7, 60));
  settle();
  EXPECT_EQ(desktop, std::vector<std::string>{"mail program"});
  for (const auto& call : script->seen()) EXPECT_FALSE(call.starts_with("source")) << call;
}

