// The mail agent's plan runs over a recording back-end on the real mail
// worker, with the main queue's clock moved by the test: the five-second
// countdown and its cancels (only the newest countdown runs), the fixed
// order of the steps and where a cancel stops them, the pause between
// sends, the sent record, "Test to me"; and preparation with real files
// and real PDFs: notes, problems, the files a plan may send and the
// folders it may save into, and merges by key and by order.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <platform/process.hpp>

#include <gtest/gtest.h>

#include "pdf_fixture.hpp"
#include "temp_home.hpp"

using namespace pemma;
namespace fs = std::filesystem;
using Kind = MailPlanPhase::Kind;

namespace {

// This is 08:41:00 UTC on 7 March 2025. The store, the controller and the agent get it as a fixed
// present time; the waits of a run go by the separate queue clock, which starts at 0.
constexpr std::int64_t NOW = 1741336860;

// A higher number gives an older message, as the date is NOW - n: message 1 is one second old and
// message 9 nine seconds.
MailMessage msg(std::int64_t n, std::string sender = "Bob <bob@x.org>") {
  MailMessage m;
  m.messageId = n;
  m.account = "Home";
  m.mailbox = "INBOX";
  m.sender = std::move(sender);
  m.subject = "Subject " + std::to_string(n);
  m.date = NOW - n;
  return m;
}

// What the back-end was asked, with the queue's clock at the time; its
// answers set by the test. Used from the mail worker.
struct Record {
  // Guards what the worker writes while the test thread looks on. The tests read sendTimes and
  // sent directly, without the lock, so they first wait for the run or the job to end.
  std::mutex lock;
  std::vector<std::string> calls;
  std::vector<double> sendTimes;
  std::vector<mime::Outgoing> sent;
  // Atomic because the test thread moves the clock while the worker reads it in send.
  std::atomic<double>* clock = nullptr;
  std::set<std::string> failingSubjects;
  bool replyFails = false;
  /// The attachments each message has: name and bytes.
  std::map<std::int64_t, std::vector<std::pair<std::string, std::string>>> attachments;

  // Takes the lock itself, and std::mutex is not recursive, so a caller must not hold it already.
  // That is why saveAttachments notes its call before it takes its own guard.
  void note(std::string c) {
    std::lock_guard g(lock);
    calls.push_back(std::move(c));
  }
  // Returns a copy, so a test can compare the calls while the worker may still be adding to them.
  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return calls;
  }
};

class RecordingBackend : public MailBackend {
 public:
  // The controller owns the back-end, so the record is shared: the fixture keeps its own pointer
  // to set answers and read calls.
  explicit RecordingBackend(std::shared_ptr<Record> r) : r_(std::move(r)) {}
  MailResult accounts() override { return MailResult::ok("Home\x1f" "ann@x.org"); }
  MailResult list(int, int) override { return MailResult::ok("0"); }
  // Answers with one attachment name per line, then \x1e, then the message text:
  // "scan.pdf\nnotes.txt\n\x1etext" for a message with two files. The call is not noted, so
  // looking up names does not appear in the calls a test compares.
  MailResult details(const MailMessage& m, std::size_t) override {
    std::string names;
    std::lock_guard g(r_->lock);
    for (const auto& [name, bytes] : r_->attachments[m.messageId]) names += name + "\n";
    return MailResult::ok(names + "\x1e" "text");
  }
  MailResult apply(const MailMessage& m, const MailChange& c) override {
    // Indexed by the numeric value of the change's kind, so the order of these names must follow
    // the order of that enum.
    static const char* names[] = {"flag", "unflag", "markRead", "junk", "move"};
    r_->note(std::string("apply ") + names[static_cast<int>(c.kind)] + " " + std::to_string(m.messageId));
    return MailResult::ok("rfc-" + std::to_string(m.messageId));
  }
  MailResult saveAttachments(const MailMessage& m, const std::string& folder,
                             const std::optional<std::string>& only) override {
    r_->note("save " + std::to_string(m.messageId) + (only ? " " + *only : std::string()));
    std::string out;
    std::lock_guard g(r_->lock);
    // With `only` set, just the attachment of exactly that name is written; otherwise the
    // message's whole set is. The stream does not create folders, so a file turns up only if the
    // caller has made the folder first.
    for (const auto& [name, bytes] : r_->attachments[m.messageId]) {
      if (only && *only != name) continue;
      std::ofstream(fs::path(folder) / name, std::ios::binary) << bytes;
      out += name + "\n";
    }
    return MailResult::ok(out);
  }
  MailResult replyDraft(const MailMessage& m, const std::string& body) override {
    r_->note("reply " + std::to_string(m.messageId) + " " + body);
    return r_->replyFails ? MailResult::failed("no drafts") : MailResult::ok("draft");
  }
  MailResult send(const std::string&, mime::Outgoing mail) override {
    std::lock_guard g(r_->lock);
    // Pushed directly and not through note, because the lock is already held. Call, time and mail
    // are recorded before the outcome is chosen, so a refused mail still shows up in all three
    // lists.
    r_->calls.push_back("send " + mail.subject);
    r_->sendTimes.push_back(r_->clock ? r_->clock->load() : 0);
    r_->sent.push_back(mail);
    if (r_->failingSubjects.contains(mail.subject)) return MailResult::failed("550 refused");
    return MailResult::ok("id");
  }
  MailResult test(const MailAccount&, const std::string&) override { return MailResult::ok(""); }

 private:
  std::shared_ptr<Record> r_;
};

// A plan that does not decode fails the test and yields an empty plan, so the caller can carry on
// without reading a missing value.
MailPlan plan(const std::string& json) {
  auto p = MailPlanParser::decode(json);
  EXPECT_TRUE(p) << (p ? "" : p.error());
  return p ? *p : MailPlan{};
}

class MailPlanRuns : public ::testing::Test {
 protected:
  MailPlanRuns()
      : defaults(dir.path() / "defaults.json", queue),
        store(dir.path() / "Mail", defaults, {{}, {}, [] { return NOW; }}) {
    fs::create_directories(home());
    record->clock = &clock;
    // Journal and agent IDs come from the same counter with different prefixes, J and S, so no two
    // of them are equal within a test.
    controller = std::make_unique<MailController>(
        std::make_unique<RecordingBackend>(record), queue, store,
        MailController::Services{[] { return true; }, [] { return double(NOW); }, [this] { return "J" + std::to_string(++ids); },
                                 {}, {}, {}});
    // The last service tells the fixture about changes in the runs; notePhase turns those calls
    // into the list of phases that the tests compare.
    agent = std::make_unique<MailPlanAgent>(*controller, queue, dir.path() / "work",
                                            MailPlanAgent::Services{[this] { return home(); }, [] { return NOW; },
                                                                    [this] { return "S" + std::to_string(++ids); },
                                                                    [this] { notePhase(); }});
    // The agent looks message numbers up in this shared context. Only 1 to 9 exist, so the 42, 77
    // and 99 used in the plans below are numbers it cannot resolve.
    auto& c = MailAgent::context();
    c.accounts = {{"Home", "ann@x.org"}};
    c.numbered.clear();
    for (int n = 1; n <= 9; ++n) c.numbered[n] = msg(n);
  }
  ~MailPlanRuns() override {
    // The agent was built over the controller, so it goes first. The context outlives the fixture
    // and is emptied so that the next test does not start with these messages.
    agent.reset();
    controller.reset();
    MailAgent::context() = {};
  }

  // Home is a folder inside the temporary directory, which leaves room beside it for files that
  // exist but lie outside home, and for the agent's work folder.
  fs::path home() const { return dir.path() / "home"; }

  void notePhase() {
    if (const MailPlanRun* r = agent->run(watched)) {
      // A repeated notification with the same phase is recorded once, but onPhase hears of it each
      // time. onPhase may call back into the agent, as the test that cancels in mid-run does.
      if (phases.empty() || phases.back() != r->phase) phases.push_back(r->phase);
      if (onPhase) onPhase(r->phase);
    }
  }

  // Runs the main queue until `done` holds; with `moveClock` the clock
  // moves 0.1 s a turn so that waits end (generous limits for a loaded machine).
  bool until(const std::function<bool()>& done, bool moveClock = true) {
    // The limit is real time while the waits are queue time: at 0.1 s a turn and 1 ms of sleep, a
    // pause of 1.2 s passes in about 12 turns. The sleep gives the worker time to answer, and
    // runReady comes before the check so that an answer already posted counts.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      if (done()) return true;
      if (moveClock) clock = clock + 0.1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  const MailPlanRun& prepared(const std::string& json, const std::string& id = "M1") {
    // Set before show, so that the preparing phase is recorded too. The clock stands still while
    // waiting, so a test begins its countdown at a known time.
    watched = id;
    agent->show(plan(json), id);
    EXPECT_TRUE(until([&] { return agent->run(id)->phase.kind == Kind::ready; }, false));
    return *agent->run(id);
  }
  MailPlanPhase phase(const std::string& id = "M1") { return agent->run(id)->phase; }
  // One second of the countdown: the clock moves, the due step runs.
  void second() {
    // The step equals the countdown's own interval. A larger step would skip the counts that the
    // tests look at one by one.
    clock = clock + 1.0;
    queue.runReady();
  }

  // Members are built in this order and destroyed in reverse: the queue reads the clock, and
  // defaults and store are built from the directory and the queue, so moving one above what it
  // needs breaks the setup.
  tw_test::TempHome dir;
  std::atomic<double> clock{0};
  MainQueue queue{[this] { return clock.load(); }};
  Defaults defaults;
  MailTriageStore store;
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::unique_ptr<MailController> controller;
  std::unique_ptr<MailPlanAgent> agent;
  int ids = 0;
  std::string watched = "M1";
  std::vector<MailPlanPhase> phases;
  std::function<void(const MailPlanPhase&)> onPhase;
};

const std::string TWO_MAILS =
    R"({"actions":[{"type":"send","to":"a@x.org","subject":"One"},{"type":"send","to":"b@x.org","subject":"Two"}]})";

}  // namespace

TEST_F(MailPlanRuns, TheCountdownShowsFiveToOneAndThenRuns) {
  prepared(TWO_MAILS);
  agent->start("M1");
  // start only puts the countdown on the queue; the first count appears at the next runReady.
  EXPECT_EQ(phase().kind, Kind::ready) << "the phase changes when the countdown first runs";
  queue.runReady();
  // The count is checked before the clock moves, so the fifth second takes the run from 1 into its
  // steps.
  for (std::int64_t n = 5; n >= 1; --n) {
    EXPECT_EQ(phase(), MailPlanPhase::countdown(n));
    EXPECT_TRUE(record->seen().empty()) << "nothing is sent during the countdown";
    second();
  }
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  EXPECT_EQ(phase(), MailPlanPhase::done(2, 0));
  // The running phase carries the finished steps and the total, and is published once before the
  // first step and again after each one: 0, 1 and 2 of 2.
  const std::vector<MailPlanPhase> want = {
      MailPlanPhase::of(Kind::preparing), MailPlanPhase::of(Kind::ready), MailPlanPhase::countdown(5),
      MailPlanPhase::countdown(4),        MailPlanPhase::countdown(3),    MailPlanPhase::countdown(2),
      MailPlanPhase::countdown(1),        MailPlanPhase::running(0, 2),   MailPlanPhase::running(1, 2),
      MailPlanPhase::running(2, 2),       MailPlanPhase::done(2, 0)};
  EXPECT_EQ(phases, want);
  EXPECT_EQ(store.sent().size(), 2u);

  // A done run stays done; showing it again prepares nothing.
  agent->start("M1");
  agent->show(plan(TWO_MAILS), "M1");
  queue.runReady();
  EXPECT_EQ(phase(), MailPlanPhase::done(2, 0));
}

TEST_F(MailPlanRuns, StartAndShowOnlyActWhereTheyShould) {
  watched = "M1";
  // Showing a plan twice under one ID keeps the first run, which the count of runs below confirms.
  agent->show(plan(TWO_MAILS), "M1");
  agent->show(plan(TWO_MAILS), "M1");
  agent->start("M1");  // still preparing
  ASSERT_TRUE(until([&] { return phase().kind == Kind::ready; }, false));
  // The early start is dropped and not kept for later: even with the queue run after preparation
  // ends, no countdown appears.
  queue.runReady();
  EXPECT_EQ(phase().kind, Kind::ready) << "a start while preparing changes nothing";
  EXPECT_EQ(agent->runs().size(), 1u);

  agent->start("M1");
  queue.runReady();
  second();
  EXPECT_EQ(phase(), MailPlanPhase::countdown(4));
  // A restart would show 5 again, and a second countdown alongside the first could skip a number.
  // Going from 4 to 3 rules out both.
  agent->start("M1");  // counting down
  second();
  EXPECT_EQ(phase(), MailPlanPhase::countdown(3)) << "a second start does not restart the countdown";
  // Unknown IDs are ignored and create no run.
  agent->start("nobody");
  agent->cancel("nobody");
  EXPECT_EQ(agent->run("nobody"), nullptr);
}

TEST_F(MailPlanRuns, CancelStopsTheCountdownAndRunCountsAgainFromFive) {
  prepared(TWO_MAILS);
  // Cancel on a ready run changes nothing visible; a later start runs.
  agent->cancel("M1");
  EXPECT_EQ(phase().kind, Kind::ready);

  agent->start("M1");
  queue.runReady();
  second();
  second();
  ASSERT_EQ(phase(), MailPlanPhase::countdown(3));
  // The phase is read without running the queue, so cancel has to change it directly.
  agent->cancel("M1");
  EXPECT_EQ(phase().kind, Kind::cancelled) << "at once";
  // Eight seconds are more than the three left on the count, so a countdown still alive would have
  // reached the sends.
  for (int i = 0; i < 8; ++i) second();
  EXPECT_EQ(phase().kind, Kind::cancelled);
  EXPECT_TRUE(record->seen().empty());

  agent->start("M1");
  queue.runReady();
  EXPECT_EQ(phase(), MailPlanPhase::countdown(5));
  for (int i = 0; i < 5; ++i) second();
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  EXPECT_EQ(phase(), MailPlanPhase::done(2, 0));
}

TEST_F(MailPlanRuns, ACancelBeforeTheCountdownBeginsShowsNoCount) {
  prepared(TWO_MAILS);
  agent->start("M1");
  // The countdown is still waiting on the queue when the cancel comes. When its turn arrives it
  // must notice that and not publish a 5.
  agent->cancel("M1");
  queue.runReady();
  EXPECT_EQ(phase().kind, Kind::cancelled);
  for (const auto& p : phases) EXPECT_NE(p.kind, Kind::countdown);
}

TEST_F(MailPlanRuns, CancelAndRunWithinASecondSendEachMailOnce) {
  prepared(TWO_MAILS);
  agent->start("M1");
  queue.runReady();
  // The first countdown has its next tick due at 1.0 and the new one at 1.5. When the old tick
  // fires the run is counting down again, so looking at the phase would not tell the two apart:
  // the old tick has to know that it was replaced. If both went on, each mail would be sent twice.
  clock = clock + 0.5;
  agent->cancel("M1");
  agent->start("M1");  // the earlier countdown's second has not ended yet
  queue.runReady();
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  // Thirty more seconds bring up a leftover tick, and the short real sleep after it lets the
  // worker take a send that such a tick had queued.
  for (int i = 0; i < 30; ++i) second();  // anything still waiting gets its turn
  ASSERT_TRUE(until([&] { return record->seen().size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  queue.runReady();
  EXPECT_EQ(record->seen(), (std::vector<std::string>{"send One", "send Two"}));
  EXPECT_EQ(store.sent().size(), 2u);
}

TEST_F(MailPlanRuns, StepsRunInTheirGroupsAndACancelStopsSortsSavesAndSends) {
  fs::create_directories(home() / "Saved");
  record->attachments[7] = {{"a.pdf", "%PDF"}};
  prepared(R"({"actions":[
    {"type":"send","to":"a@x.org","subject":"Mail"},
    {"type":"save","message":7,"folder":"~/Saved"},
    {"type":"reply","message":2,"body":"Thanks"},
    {"type":"flag","messages":[1,2,3]},
    {"type":"junk","messages":[4,5,6]}]})");
  // One step per message and change: 3 flags, 3 junks, 1 reply, 1 save and 1 send make 9. The plan
  // lists the send first and the sorts last, yet the calls below begin with the flags.
  EXPECT_EQ(agent->run("M1")->stepCount(), 9);
  // The cancel comes from inside the notification, right after the second flag, so the point where
  // it lands does not depend on timing.
  onPhase = [&](const MailPlanPhase& p) {
    if (p == MailPlanPhase::running(2, 9)) agent->cancel("M1");
  };
  agent->start("M1");
  queue.runReady();
  for (int i = 0; i < 5; ++i) second();
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  EXPECT_EQ(record->seen(), (std::vector<std::string>{"apply flag 1", "apply flag 2", "reply 2 Thanks"}))
      << "the reply still runs; the rest of the sorts, the save and the send do not";
  // A cancel during the steps ends in done with the steps that ran, two flags and a reply, and not
  // in the cancelled phase of a countdown.
  EXPECT_EQ(phase(), MailPlanPhase::done(3, 0));
  EXPECT_TRUE(fs::is_empty(home() / "Saved"));
  // The two flags are in the journal, with the manual reason.
  ASSERT_EQ(store.journal().size(), 2u);
  EXPECT_EQ(store.journal()[0].reason, (MailReason{MailReason::Kind::manual, {}}));
}

TEST_F(MailPlanRuns, FailedStepsAreCountedAndTheRestGoesOn) {
  fs::create_directories(home() / "Saved");
  record->attachments[7] = {{"a.pdf", "%PDF"}};
  // The reply and the mail "Two" fail; the save, "One" and "Three" succeed, which gives done(3,
  // 2). The notes.txt that "One" asks for does not exist, and the mail goes out all the same.
  record->replyFails = true;
  record->failingSubjects = {"Two"};
  prepared(R"({"actions":[
    {"type":"reply","message":2,"body":"Thanks"},
    {"type":"save","message":7,"folder":"~/Saved/New/Deeper"},
    {"type":"send","to":"a@x.org","subject":"One","files":["~/Saved/../notes.txt"]},
    {"type":"send","to":"b@x.org","subject":"Two"},
    {"type":"send","to":"c@x.org","subject":"Three"}]})");
  agent->start("M1");
  queue.runReady();
  for (int i = 0; i < 5; ++i) second();
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  EXPECT_EQ(phase(), MailPlanPhase::done(3, 2));
  EXPECT_TRUE(fs::exists(home() / "Saved/New/Deeper/a.pdf")) << "the folder and its parents are made";
  // 1.2 s between sends, whatever the outcome.
  ASSERT_EQ(record->sendTimes.size(), 3u);
  // The clock is a sum of 0.1 steps, so the small allowance absorbs floating-point rounding.
  EXPECT_GE(record->sendTimes[1] - record->sendTimes[0], 1.2 - 1e-9);
  EXPECT_GE(record->sendTimes[2] - record->sendTimes[1], 1.2 - 1e-9);
  // The failed send is not recorded.
  ASSERT_EQ(store.sent().size(), 2u);
  // The sent record lists the newest first.
  EXPECT_EQ(store.sent()[0].subject, "Three");
  EXPECT_EQ(store.sent()[1].subject, "One");
}

TEST_F(MailPlanRuns, MailsWithAProblemAreShownButNeitherSentNorCounted) {
  const auto& run = prepared(R"({"actions":[
    {"type":"send","to":"a@x.org","subject":"Good"},
    {"type":"send","to":"not an address","subject":"Bad"},
    {"type":"send","to":"b@x.org","cc":"c@","subject":"Bad cc"}]})");
  ASSERT_EQ(run.mails.size(), 3u);
  EXPECT_FALSE(run.mails[0].problem);
  // A bad cc is enough to hold a mail back, even when its main address is valid.
  EXPECT_EQ(run.mails[1].problem, "Invalid address");
  EXPECT_EQ(run.mails[2].problem, "Invalid address");
  EXPECT_EQ(run.stepCount(), 1);
  agent->start("M1");
  queue.runReady();
  for (int i = 0; i < 5; ++i) second();
  // Read after the countdown, so the difference holds just the time of the steps. The two mails
  // after "Good" are not sent, but they still follow it in the list, so its pause is waited out.
  const double began = clock;
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  EXPECT_EQ(phase(), MailPlanPhase::done(1, 0));
  EXPECT_GE(clock - began, 1.2 - 1e-9) << "the pause follows a send that is not the last of the list";
  EXPECT_EQ(record->seen(), std::vector<std::string>{"send Good"});
}

TEST_F(MailPlanRuns, ANothingToDoRunEndsDoneAtOnce) {
  prepared(R"({"actions":[{"type":"flag","messages":[99]}]})");
  EXPECT_EQ(agent->run("M1")->notes, std::vector<std::string>{"Message [99] is not in the list"});
  agent->start("M1");
  queue.runReady();
  // A run with nothing to do still counts down, then passes through running(0, 0) on its way to
  // done.
  for (int i = 0; i < 5; ++i) second();
  ASSERT_TRUE(until([&] { return phase().kind == Kind::done; }));
  EXPECT_EQ(phases[phases.size() - 2], MailPlanPhase::running(0, 0));
  EXPECT_EQ(phase(), MailPlanPhase::done(0, 0));
}

TEST_F(MailPlanRuns, TestToMeSendsTheFirstSendableMailToTheUserAlone) {
  std::ofstream(home() / "report.pdf") << "%PDF-1.4";
  prepared(R"({"actions":[
    {"type":"send","to":"bad","subject":"Broken"},
    {"type":"send","to":"a@x.org","cc":["c@x.org","d@x.org"],"subject":"Report","body":"Here.","files":["~/report.pdf"]}]})");
  // Sent without a start, so the run stays ready and can still be run for real. "Broken" is passed
  // over; "Report" keeps its body and file, but loses its cc and gets the user's own address.
  agent->sendTest("M1");
  ASSERT_TRUE(until([&] { return agent->run("M1")->testSentTo.has_value(); }, false));
  EXPECT_EQ(agent->run("M1")->testSentTo, "ann@x.org");
  ASSERT_EQ(record->sent.size(), 1u);
  EXPECT_EQ(record->sent[0].to, std::vector<std::string>{"ann@x.org"});
  EXPECT_TRUE(record->sent[0].cc.empty());
  EXPECT_EQ(record->sent[0].subject, "[Test] Report");
  EXPECT_EQ(record->sent[0].body, "Here.");
  EXPECT_EQ(record->sent[0].attachments, std::vector<std::string>{(home() / "report.pdf").string()});
  EXPECT_EQ(phase().kind, Kind::ready);
  EXPECT_TRUE(store.sent().empty()) << "a test is not recorded as sent";

  // No address of the user's own, or nothing sendable: nothing is sent.
  MailAgent::context().accounts = {{"Home", ""}};
  EXPECT_FALSE(agent->myAddress());
  agent->sendTest("M1");
  MailAgent::context().accounts = {{"Home", ""}, {"Work", "w@x.org"}};
  // The first account has no address, so the next one that has is used.
  EXPECT_EQ(agent->myAddress(), "w@x.org");
  prepared(R"({"actions":[{"type":"send","to":"bad","subject":"Broken"}]})", "M2");
  agent->sendTest("M2");
  bool flushed = false;
  // An empty job is queued behind the two test requests. Waiting for its answer gives a send
  // queued by them the chance to show, so the count of 1 below means something.
  controller->run([](MailBackend&) { return MailResult::ok(""); }, [&](MailResult) { flushed = true; });
  ASSERT_TRUE(until([&] { return flushed; }, false));
  EXPECT_EQ(record->sent.size(), 1u);
}

TEST_F(MailPlanRuns, PreparationNotesWhatItCannotResolve) {
  fs::create_directories(home() / ".ssh");
  fs::create_directories(home() / "Docs");
  std::ofstream(home() / ".ssh/id_ed25519") << "secret";
  std::ofstream(home() / ".netrc") << "secret";
  std::ofstream(home() / "Docs/a.txt") << "a";
  // The link has an ordinary name in a visible folder but points into a hidden one. Its refusal
  // below shows that the target is judged and not just the path as written.
  fs::create_symlink(home() / ".ssh/id_ed25519", home() / "Docs/link.txt");
  std::ofstream(dir.path() / "outside.txt") << "outside";
  {
    // The inner block closes the stream before the file is resized to 26 MB, just over the limit
    // named in the notes.
    std::ofstream big(home() / "Docs/big.bin");
  }
  fs::resize_file(home() / "Docs/big.bin", 26u * 1024 * 1024);
  record->attachments[5] = {{"scan.pdf", "%PDF"}, {"notes.txt", "n"}};
  const std::string outside = (dir.path() / "outside.txt").string();
  const auto& run = prepared(R"({"actions":[
    {"type":"flag","messages":[3,99,4]},
    {"type":"reply","message":42,"body":"x"},
    {"type":"send","to":"a@x.org","subject":"Files","attachments_from":5,
     "files":["~/Docs/a.txt","~/nothing.txt","~/.ssh/id_ed25519","~/.netrc","~/Docs","~/Docs/link.txt",")" + outside + R"("]},
    {"type":"send","to":"a@x.org","subject":"Files"},
    {"type":"send","to":"a@x.org","subject":"Big","files":["~/Docs/big.bin"]},
    {"type":"save","message":5,"folder":"~/.config/evil"},
    {"type":"save","message":5,"folder":"/tmp/elsewhere"},
    {"type":"save","message":5,"folder":"~"},
    {"type":"save","message":77,"folder":"~/Saved"},
    {"type":"save","message":5,"folder":"~/Saved"}]})");
  ASSERT_EQ(run.sorts.size(), 1u);
  ASSERT_EQ(run.sorts[0].messages.size(), 2u);
  EXPECT_EQ(run.sorts[0].messages[1].messageId, 4);
  EXPECT_TRUE(run.replies.empty());
  // The notes follow the order of the actions, and within one mail the order of its files. A file
  // or message that cannot be used costs a note, and the rest of its action goes on.
  const std::vector<std::string> notes = {
      "Message [99] is not in the list",
      "Message [42] is not in the list",
      "File not found: ~/nothing.txt",
      "Not attached: ~/.ssh/id_ed25519 (only files in your home folder, outside hidden folders, up to 25 MB)",
      "Not attached: ~/.netrc (only files in your home folder, outside hidden folders, up to 25 MB)",
      "Not attached: ~/Docs (only files in your home folder, outside hidden folders, up to 25 MB)",
      "Not attached: ~/Docs/link.txt (only files in your home folder, outside hidden folders, up to 25 MB)",
      "Not attached: " + outside + " (only files in your home folder, outside hidden folders, up to 25 MB)",
      "Attachments are not saved to ~/.config/evil: only a folder in your home folder, outside hidden folders",
      "Attachments are not saved to /tmp/elsewhere: only a folder in your home folder, outside hidden folders",
      "Attachments are not saved to ~: only a folder in your home folder, outside hidden folders",
      "Message [77] is not in the list",
  };
  EXPECT_EQ(run.notes, notes);
  ASSERT_EQ(run.mails.size(), 3u);
  ASSERT_EQ(run.mails[0].attachments.size(), 3u);
  // Index 0 and 1 are the two attachments of message 5, fetched into the work folder; index 2 is
  // a.txt, attached from its own place without a copy.
  EXPECT_EQ(fs::path(run.mails[0].attachments[0]).filename(), "scan.pdf") << "the message's attachments first";
  EXPECT_TRUE(fs::path(run.mails[0].attachments[0]).string().starts_with((dir.path() / "work").string()));
  EXPECT_EQ(run.mails[0].attachments[2], (home() / "Docs/a.txt").string());
  EXPECT_FALSE(run.mails[0].problem);
  // These two mails have the same address and subject, so the ID cannot be derived from those
  // alone.
  EXPECT_NE(run.mails[0].id, run.mails[1].id);
  // Too much in size is a problem of the mail and not a note, so the mail is listed but held back.
  EXPECT_EQ(run.mails[2].problem, "Attachments over 25 MB");
  // Of the five saves one is left. Its folder does not exist yet, which is no obstacle at this
  // stage.
  ASSERT_EQ(run.saves.size(), 1u);
  EXPECT_EQ(run.saves[0].folder, "~/Saved");
}

TEST_F(MailPlanRuns, MergesGiveEachRecipientTheirOwnPage) {
  std::ofstream(home() / "Invoices.pdf", std::ios::binary)
      << tw_test::pdf({std::string("Invoice Madrid"), std::string("Invoice Lyon"), std::string("Invoice Madrid 2")});
  // Ana has no key, and her city leads to page 1. Luis asks for the same "Madrid" and gets page 3,
  // as page 1 is already taken. No page fits Paris or Nowhere.
  const auto& run = prepared(R"({"actions":[{"type":"merge","file":"~/Invoices.pdf","from_message":5,
    "subject":"Invoice {city} for {name}","body":"Dear {Name}, to {email}",
    "recipients":[{"email":"m1@x.org","name":"Ana","city":"Madrid"},{"email":"m2@x.org","name":"Luis","key":"Madrid"},
                  {"email":"l@x.org","name":"Léa","key":"Lyon"},{"email":"p@x.org","key":"Paris"},
                  {"email":"bad","key":"Nowhere"}]}]})");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(run.notes.empty()) << run.notes.front();
  ASSERT_EQ(run.mails.size(), 5u);
  const struct {
    const char* to;
    const char* page;  // the text its attachment holds, or none
    const char* problem;
  } want[] = {{"m1@x.org", "Invoice Madrid", nullptr},
              {"m2@x.org", "Invoice Madrid 2", nullptr},
              {"l@x.org", "Invoice Lyon", nullptr},
              {"p@x.org", nullptr, "No page"},
              {"bad", nullptr, "Invalid address"}};
  std::set<fs::path> folders;
  for (std::size_t i = 0; i < 5; ++i) {
    const PreparedMail& m = run.mails[i];
    EXPECT_EQ(m.to, std::vector<std::string>{want[i].to});
    EXPECT_EQ(m.problem, want[i].problem ? std::optional<std::string>(want[i].problem) : std::nullopt) << i;
    if (!want[i].page) {
      EXPECT_TRUE(m.attachments.empty());
      continue;
    }
    ASSERT_EQ(m.attachments.size(), 1u);
    folders.insert(fs::path(m.attachments[0]).parent_path());
    platform::process::Command c;
    c.argv = {"pdftotext", m.attachments[0], "-"};
    c.timeout = std::chrono::seconds(60);
    auto text = platform::process::run(c);
    ASSERT_TRUE(text);
    // pdftotext ends a page with a form feed, so the text is cut at the first newline or form feed
    // to compare a single line.
    EXPECT_EQ(text->out.substr(0, text->out.find_first_of("\n\f")), want[i].page) << m.attachments[0];
  }
  EXPECT_EQ(folders.size(), 3u) << "one folder per recipient: two Madrid copies never share a name";
  EXPECT_EQ(fs::path(run.mails[0].attachments[0]).filename(), "Invoices - Madrid.pdf");
  EXPECT_EQ(run.mails[0].subject, "Invoice Madrid for Ana");
  // Placeholders are case-sensitive: {Name} stays as written, while {email} is filled in.
  EXPECT_EQ(run.mails[0].body, "Dear {Name}, to m1@x.org");
  EXPECT_TRUE(record->seen().empty()) << "a file is used before the message";
  EXPECT_EQ(run.stepCount(), 3);
}

TEST_F(MailPlanRuns, MergeSourcesAndTheirFaults) {
  // The text file comes first and the PDF has an upper-case extension, so the source has to be
  // found by its type, whatever the case, and not by its position.
  record->attachments[5] = {{"notes.txt", "n"},
                            {"Scan.PDF", tw_test::pdf({std::string("Page one"), std::string("Page two"),
                                                       std::string("Page three")})}};
  record->attachments[6] = {{"notes.txt", "n"}};
  std::ofstream(home() / "plain.txt") << "not a pdf";
  const auto& run = prepared(R"({"actions":[
    {"type":"merge","from_message":5,"match":"ORDER","recipients":[{"email":"a@x.org"},{"email":"b@x.org"}]},
    {"type":"merge","message":6,"recipients":[{"email":"c@x.org"}]},
    {"type":"merge","file":"~/missing.pdf","from_message":5,"recipients":[{"email":"d@x.org"}]},
    {"type":"merge","file":"~/plain.txt","split_pages":false,"recipients":[{"email":"e@x.org"},{"email":"f@x.org"}]},
    {"type":"merge","recipients":[{"email":"g@x.org"}]}]})");
  EXPECT_EQ(run.notes, (std::vector<std::string>{"No PDF was found to split", "File not found: ~/missing.pdf",
                                                 "No PDF was found to split"}));
  // The recipients of the five merges land in one list in plan order: 0 and 1 from the first, 2
  // and 3 from the next two, 4 and 5 from the text file, 6 from the last.
  ASSERT_EQ(run.mails.size(), 7u);
  ASSERT_EQ(run.mails[0].attachments.size(), 1u);
  EXPECT_EQ(fs::path(run.mails[0].attachments[0]).filename(), "Scan - p1.pdf");
  EXPECT_EQ(fs::path(run.mails[1].attachments[0]).filename(), "Scan - p2.pdf");
  // An attachment lies in its recipient's own folder, one level below the split pages. The third
  // page is split as well, although there are only two recipients.
  const fs::path pages = fs::path(run.mails[0].attachments[0]).parent_path().parent_path();
  for (const char* p : {"p1.pdf", "p2.pdf", "p3.pdf"}) EXPECT_TRUE(fs::exists(pages / p)) << p;
  EXPECT_EQ(run.mails[2].problem, "No page");
  // The missing file is not replaced by message 5, although the merge names both: the mail gets no
  // page.
  EXPECT_EQ(run.mails[3].problem, "No page");
  EXPECT_EQ(run.mails[4].attachments, std::vector<std::string>{(home() / "plain.txt").string()})
      << "the whole file still goes along";
  // Unsplit, both mails point to the same original path, with no copy per recipient.
  EXPECT_EQ(run.mails[5].attachments, run.mails[4].attachments);
  EXPECT_EQ(run.mails[6].problem, "No page");
  // Message 5's PDF was asked for by name; message 6 had none to ask for.
  EXPECT_EQ(record->seen(), std::vector<std::string>{"save 5 Scan.PDF"});
}
