// The Mail pill's card through the card host in headless frames, over the
// real inbox controller and a scripted server: when it shows, the inbox
// face's badge, rows and empty lines, the reading face's preview states,
// the island's reading height, and each control clicked through the window's
// input reaching the controller.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Mail/MailCardView.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include <OlvaneKit/Mail/MailLayout.hpp>
#include <OlvaneKit/Mail/MailController.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "BareText.hpp"
#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

constexpr std::int64_t NOW = 1741336860;
const ImVec2 A{0, 0};
// Every frame of the rig draws into this box, also while the reading face asks for a height of
// 280, so the click positions below hold for both faces.
const ImVec2 B{624, 200};
// The first row's middle (the rows start under the header and chips), the
// search button, the reading face's back button and its action row.
constexpr float ROW0_Y = 48.5f + 10, ROW_STEP = 23;
constexpr float SEARCH_X = 624 - 36 - 9, SEARCH_Y = 18;
constexpr float BACK_X = 118, BACK_Y = 14;
// Measured up from the card's foot at 200, which puts the middle of the action row at y 182.
constexpr float ACTIONS_Y = 200 - 28 + 10;
// The action buttons are 28 apart: flag at x 546, junk at 574, the "…" menu at 602, and reply or
// "mark as read" at 518.
constexpr float JUNK_X = 612 - 22 - 4 - 12, FLAG_X = JUNK_X - 28;

// What the server was asked, from the mail worker.
struct Calls {
  // Guards both the list and the preview, since the worker writes or reads them while the test's
  // thread looks on.
  std::mutex lock;
  std::vector<std::string> list;
  std::string preview = "\x1e" "See you at noon.";
  void note(std::string c) {
    std::lock_guard g(lock);
    list.push_back(std::move(c));
  }
  // Returns a copy, so the caller can walk it without the lock while the worker adds more.
  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return list;
  }
  // Matches by prefix: "list" counts the reads of any page, while "apply junk 3" counts that one
  // change to that one message.
  int count(std::string_view prefix) {
    int n = 0;
    for (const auto& c : seen()) n += c.starts_with(prefix);
    return n;
  }
};

MailMessage message(std::int64_t n, const char* sender, const char* subject, bool read, std::int64_t age) {
  MailMessage m;
  m.messageId = n;
  m.account = "Home";
  m.mailbox = "INBOX";
  m.sender = sender;
  m.subject = subject;
  m.date = NOW - age;
  m.isRead = read;
  return m;
}

// The backend is moved into the controller and out of the test's reach, so what it was asked goes
// into a Calls object that both hold.
class ScriptedMail : public MailBackend {
 public:
  explicit ScriptedMail(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  // The literal is split because a hex escape takes in all hex digits after it: the "a" of "ann"
  // would otherwise become part of \x1f.
  MailResult accounts() override { return MailResult::ok("Home\x1f" "ann@x.org"); }
  MailResult list(int per, int skip) override {
    calls_->note("list " + std::to_string(per) + " " + std::to_string(skip));
    // There is just one page; a read that skips anything gets an empty one.
    if (skip > 0) return MailResult::ok("0");
    return MailResult::ok(listText(1, {message(3, "María <maria@x.org>", "Café today", false, 120),
                                       message(2, "bills@shop.example", "Invoice", true, 7200)}));
  }
  MailResult details(const MailMessage& m, std::size_t) override {
    calls_->note("details " + std::to_string(m.messageId));
    // Taken after note() has returned: note() locks the same mutex, which is not recursive, so
    // holding it across that call would hang the worker.
    std::lock_guard g(calls_->lock);
    return MailResult::ok(calls_->preview);
  }
  MailResult apply(const MailMessage& m, const MailChange& c) override {
    // Indexed by the change's kind, so the names must stand in the order of that enum's values; a
    // new kind needs its name here too.
    static const char* names[] = {"flag", "unflag", "markRead", "junk", "move"};
    calls_->note(std::string("apply ") + names[static_cast<int>(c.kind)] + " " + std::to_string(m.messageId));
    return MailResult::ok("id-" + std::to_string(m.messageId));
  }
  MailResult replyDraft(const MailMessage&, const std::string&) override { return MailResult::ok(""); }
  MailResult send(const std::string&, mime::Outgoing) override { return MailResult::ok(""); }
  MailResult test(const MailAccount&, const std::string&) override { return MailResult::ok(""); }

 private:
  std::shared_ptr<Calls> calls_;
};

struct MailCardRig : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  MailTriageStore store{s.home.path() / "Mail", s.defaults, {{}, {}, [] { return NOW; }}};
  std::vector<std::string> desktop;
  // Declared after the calls, the queue's owner, the store and the desktop list, because its
  // initialiser uses them; being destroyed first, it does not outlive what its callbacks write to.
  MailController mail{std::make_unique<ScriptedMail>(calls), s.queue, store,
                      MailController::Services{[] { return true; }, [] { return double(NOW); }, [] { return "ID"; },
                                               [this] { desktop.push_back("mail program"); },
                                               [this](const std::string& p) { desktop.push_back("open " + p); },
                                               [this](const std::string& u) { desktop.push_back("compose " + u); }}};
  CardRegistry cards;
  IntegrationCard card;
  AgentTask task{.id = "integration_mail", .name = "Mail", .color = "#2F8CFF"};
  AgentTask other{.id = "integration_github", .name = "GitHub", .color = "#F0F6FC"};
  int resizes = 0;

  MailCardRig() {
    // The card finds its controller through this static pointer. The destructor clears it, because
    // the controller goes away with the rig.
    MailController::program() = &mail;
    MailLayout::detailHeight.reset();
    card.services.now = [] { return instantFromUnix(NOW); };
    addMailCards(cards);
    task.isIntegration = other.isIntegration = true;
    // Counts how often the island is told to change its height; the reading tests compare this
    // count.
    s.bus.observe(lumkin::islandResize, [this](const BusObject&) { ++resizes; });
    mail.accountsChanged();
    // The card switched on reads the inbox once; coming into view just
    // after reads nothing more.
    mail.setCardOn(true);
    // Waits for the first read to land, so every test starts with two messages and exactly one
    // "list" call on record.
    EXPECT_TRUE(until([&] { return mail.loaded && calls->count("list") == 1; }));
  }
  ~MailCardRig() override {
    MailController::program() = nullptr;
    MailLayout::detailHeight.reset();
  }

  std::optional<ScreenEvent> body(const AgentTask& t) {
    return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, t, s.state, s.bus, nullptr);
  }
  // Draws one frame and returns its texts. Without an argument it draws the Mail card; with
  // another task it shows what happens when a different card takes the place.
  std::vector<std::string> texts(const AgentTask* t = nullptr) {
    frames.frame([&] { return body(t ? *t : task); });
    return tw_test::drawn_texts();
  }
  void click(float x, float y) {
    frames.click(x, y, [&] { return body(task); });
  }
  // Looks for a part of a text, so short words such as "1" or "2m" are also found inside longer
  // ones.
  static bool has(const std::vector<std::string>& all, std::string_view text) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }
  // The worker's answers reach the controller when the queue is run, so each turn runs it here
  // before it asks again. It gives up with false after 30 seconds, which makes a lost answer fail
  // the test rather than hang it.
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      s.queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
};

TEST_F(MailCardRig, ShowsWhileAnAccountRunsAndNoSignInWasRefused) {
  // The route is chosen while drawing, so a frame has to go by before card.shown says anything,
  // here and after each change below.
  texts();
  EXPECT_EQ(card.shown, CardRoute::mail);
  mail.automationDenied = true;
  texts();
  EXPECT_NE(card.shown, CardRoute::mail) << "a refused sign-in is the host's status line";
  mail.automationDenied = false;
  mail.isMailRunning = false;
  texts();
  EXPECT_NE(card.shown, CardRoute::mail);
}

TEST_F(MailCardRig, TheInboxFaceListsTheMessagesWithTheUnreadBadge) {
  const auto all = texts();
  for (const char* shown : {"Mail", "Inbox", "1", "All", "Unread", "Flagged", "Today", "María", "Café today",
                            "bills", "Invoice", "2m", "2h"})
    EXPECT_TRUE(has(all, shown)) << shown;
  mail.unreadCount = 0;
  const auto none = texts();
  // Compares whole texts, not parts as has() does, so a "1" inside some other text does not count
  // as a badge.
  EXPECT_FALSE(std::count(none.begin(), none.end(), "1")) << "no badge at 0";

  struct Badge {
    std::int64_t count;
    const char* text;
  };
  // Both sides of the limit: 9999 is still written out, 10000 is the first to become "9999+".
  for (const Badge& b : {Badge{1, "1"}, Badge{9999, "9999"}, Badge{10000, "9999+"}, Badge{123456, "9999+"}})
    EXPECT_EQ(mailUnreadBadge(b.count), b.text) << b.count;
}

TEST_F(MailCardRig, AnEmptyListSaysWhy) {
  struct Case {
    bool results, searching, loaded;
    const char* line;
    std::string error = "";  // why the last list read failed
  };
  // The order of precedence: with a results list it is "Searching…" or "No results", whatever
  // loaded says. Without one an error's own text comes first, then loaded chooses between "No
  // messages" and "Loading…", and the searching flag changes nothing.
  const Case cases[] = {{true, true, true, "Searching…"},  {true, true, false, "Searching…"},
                        {true, false, true, "No results"},  {true, false, false, "No results"},
                        {false, false, true, "No messages"}, {false, true, false, "Loading…"},
                        {false, false, false, "The mail server sent an answer too large to read", "The mail server sent an answer too large to read"},
                        {false, false, true, "No password is stored for the account Büro", "No password is stored for the account Büro"}};
  for (const Case& c : cases) {
    mail.messages.clear();
    // An empty list means a search that found nothing, while no list at all means that the inbox
    // itself is on show.
    mail.results = c.results ? std::optional<std::vector<MailMessage>>(std::vector<MailMessage>{}) : std::nullopt;
    mail.searching = c.searching;
    mail.loaded = c.loaded;
    mail.lastError = c.error;
    // The line is checked twice, as the function returns it and, below, as the card draws it.
    EXPECT_EQ(mailEmptyLine(c.results, c.searching, c.loaded, c.error), std::string_view(c.line));
    // The test font has no "…": the line is read up to it.
    const std::string drawn(std::string_view(c.line).substr(0, std::string_view(c.line).find("…")));
    EXPECT_TRUE(has(texts(), drawn)) << c.line;
  }
}

TEST_F(MailCardRig, LoadMoreShowsOnlyUnderAFullPageBelowTheCap) {
  struct Case {
    int messages, shownCount;
    bool results, shown;
  };
  // 12 of 12 is a full page and offers more; 11 of 12 came up short, so nothing follows. 59 is
  // still under the cap and 60 has reached it. Search results do not offer it even when the page
  // is full.
  const Case cases[] = {{12, 12, false, true}, {11, 12, false, false}, {59, 59, false, true},
                        {60, 60, false, false}, {12, 12, true, false}};
  for (const Case& c : cases) {
    mail.messages.assign(c.messages, message(1, "a@b.org", "s", true, 60));
    // assign() made copies of one message, so each is given a number of its own.
    for (int i = 0; i < c.messages; ++i) mail.messages[i].messageId = i + 1;
    mail.shownCount = c.shownCount;
    mail.results = c.results ? std::optional(mail.messages) : std::nullopt;
    EXPECT_EQ(mailShowsLoadMore(mail), c.shown) << c.messages << " of " << c.shownCount;
  }
  // Two messages with shownCount at 2 count as a full page too, and leave room on the card for the
  // line below them.
  mail.messages.resize(2);
  mail.shownCount = 2;
  mail.results.reset();
  const auto all = texts();
  EXPECT_TRUE(has(all, "Load more"));
  // The rows start at y 48.5 and are 23 high, so two of them end at 94.5; 2 of gap and 8 into the
  // line gives 104.5.
  frames.click(108 + 20, ROW0_Y - 10 + 2 * ROW_STEP + 2 + 8, [&] { return body(task); });
  EXPECT_TRUE(until([&] { return calls->count("list") == 2; })) << "Load more reads again, a page longer";
  EXPECT_EQ(mail.shownCount, 2 + MailController::PAGE);
}

// More messages than the card has room for: each row drawn is whole (no
// text cut at the list's edge), the last line says how many follow, and the
// wheel brings them up a row at a time until the line says what is above.
TEST_F(MailCardRig, OpeningAMessageTakesTheReadingHeightOnceAndBackGivesItBack) {
  texts();
  EXPECT_EQ(resizes, 0);
  click(108 + 60, ROW0_Y);
  EXPECT_EQ(MailLayout::detailHeight, 280.0);
  EXPECT_EQ(resizes, 1);
  // Read before until() runs the queue, while the preview's answer is still outstanding.
  auto all = texts();
  texts();
  EXPECT_EQ(resizes, 1) << "a redraw without a change tells nothing";
  EXPECT_TRUE(has(all, "Café today"));
  EXPECT_TRUE(has(all, "Open in Mail"));
  EXPECT_TRUE(has(all, "Loading")) << "the preview is on its way";
  EXPECT_FALSE(has(all, "Inbox")) << "the reading face in the inbox face's place";
  ASSERT_TRUE(until([&] { return mail.previews.contains(mail.messages[0].id()); }));
  EXPECT_TRUE(has(texts(), "See you at noon."));
  // Several frames have been drawn with the message open, and they have led to one request between
  // them.
  EXPECT_EQ(calls->count("details"), 1) << "the preview is asked for once";

  click(BACK_X, BACK_Y);
  EXPECT_FALSE(MailLayout::detailHeight);
  // One for opening and one for going back; the redraws in between added none.
  EXPECT_EQ(resizes, 2);
  EXPECT_TRUE(has(texts(), "Inbox"));
}

TEST_F(MailCardRig, ThePreviewSaysWhenItIsEmptyFailedOrStillLoading) {
  const std::string id = mail.messages[0].id();
  bool loading = false;
  // The flag is an output: it is true just while there is neither a preview nor a failure, so that
  // the caller can tell the waiting line from a real text.
  EXPECT_EQ(mailPreviewText(mail, id, loading), "Loading…");
  EXPECT_TRUE(loading);
  mail.previewFailed.insert(id);
  EXPECT_EQ(mailPreviewText(mail, id, loading), "The message could not be read.");
  // An empty preview is still a preview that was read. The failure noted above stays in place,
  // which shows which of the two is looked at first.
  mail.previews[id] = "";
  EXPECT_EQ(mailPreviewText(mail, id, loading), "This message has no text.") << "a read preview wins over a failure";
  mail.previews[id] = "Text";
  EXPECT_EQ(mailPreviewText(mail, id, loading), "Text");
  EXPECT_FALSE(loading);
}

TEST_F(MailCardRig, TheReadingFaceActionsReachTheServerAndJunkCloses) {
  texts();
  click(108 + 60, ROW0_Y);
  ASSERT_TRUE(MailLayout::detailHeight);
  click(FLAG_X, ACTIONS_Y);
  // Checked before until() has run the queue, so the controller must have changed its own copy at
  // the click.
  EXPECT_TRUE(mail.messages[0].isFlagged) << "flagged at once, before the server answers";
  EXPECT_TRUE(until([&] { return calls->count("apply flag 3") == 1; }));
  click(JUNK_X, ACTIONS_Y);
  EXPECT_FALSE(MailLayout::detailHeight) << "junk closes the reading face without waiting";
  EXPECT_TRUE(until([&] { return calls->count("apply junk 3") == 1; }));
  EXPECT_TRUE(until([&] { return mail.messages.size() == 1; })) << "gone from the list once the server confirmed";

  // The read message: its reply button sits where an unread one's "mark
  // as read" is; it asks the mail program for a reply window.
  texts();
  // With message 3 gone the invoice has moved up, so the same click now opens message 2, which is
  // read.
  click(108 + 60, ROW0_Y);
  ASSERT_TRUE(MailLayout::detailHeight);
  click(FLAG_X - 28, ACTIONS_Y);
  // The colon and the space of "Re: Invoice" are percent-encoded as %3A and %20. Comparing the
  // whole list also shows that none of the earlier clicks went to the desktop.
  EXPECT_EQ(desktop, std::vector<std::string>{"compose mailto:bills@shop.example?subject=Re%3A%20Invoice"});
}

// The reading face's "…" menu sits on the card's foot: it opens upwards,
// inside the card (below it the island's shape cuts it off), and its
// "Ignore sender" bans the sender and junks the mail.
TEST_F(MailCardRig, TheMoreMenuOpensUpwardsInsideTheCardAndIgnoresTheSender) {
  texts();
  click(108 + 60, ROW0_Y);
  ASSERT_TRUE(MailLayout::detailHeight);
  // Kept before the click, because ignoring the sender junks the message and may take it out of
  // the list.
  const std::string sender = mail.messages[0].senderAddress();
  // The card's foot at the reading height of 280, not the 200 of the box that the rig draws into.
  const float bottom = A.y + float(*MailLayout::detailHeight);
  click(JUNK_X + 28, ACTIONS_Y);
  // The click opens the menu; this frame draws its items so that their boxes can be measured.
  texts();
  for (const char* item : {"Make VIP", "Ignore sender"}) {
    const auto run = pemma_test::drawnBare(item);
    ASSERT_TRUE(run) << item << " in:\n" << tw_test::drawn_text();
    // The row's middle is at 182 and its upper edge 10 above that, so an item has to end before y
    // 172.
    EXPECT_LT(run->box.Max.y, ACTIONS_Y - 10) << item << " above the action row";
    EXPECT_GT(run->box.Min.y, A.y) << item;
    EXPECT_LT(run->box.Max.y, bottom) << item << " inside the card";
  }
  const auto ignore = pemma_test::drawnBare("Ignore sender");
  ASSERT_TRUE(ignore);
  // Clicked where it was drawn rather than at a fixed place, since the menu's position follows
  // from its own size.
  click(ignore->centre().x, ignore->centre().y);
  EXPECT_EQ(std::count(store.settings().banned.begin(), store.settings().banned.end(), sender), 1) << sender;
  EXPECT_FALSE(MailLayout::detailHeight) << "the reading face closes";
  EXPECT_TRUE(until([&] { return calls->count("apply junk 3") == 1; }));
}

TEST_F(MailCardRig, SearchRunsOnReturnAndChipsRunAtOnce) {
  texts();
  click(SEARCH_X, SEARCH_Y);
  texts();
  const auto open = texts();  // the field takes the keyboard the frame after it is asked to
  // Its hint offers the keys the search reads, no others.
  EXPECT_TRUE(has(open, "from: subject:")) << tw_test::drawn_text();
  EXPECT_FALSE(has(open, "is:"));
  frames.type("from:maria", [&] { return body(task); });
  texts();
  EXPECT_EQ(mail.query, "from:maria");
  // Nothing may run between the typing and the Return key: no search under way and no results
  // list, although the query already holds the words.
  EXPECT_FALSE(mail.searching);
  EXPECT_FALSE(mail.results) << "typing alone searches nothing";
  frames.key(ImGuiKey_Enter, [&] { return body(task); });
  ASSERT_TRUE(until([&] { return mail.results && !mail.searching; }));
  ASSERT_EQ(mail.results->size(), 1u);
  EXPECT_EQ(mail.results->front().subject, "Café today");
  const auto found = texts();
  EXPECT_FALSE(has(found, "Invoice"));

  // The close button ends the search; a chip runs its filter at once.
  click(SEARCH_X + 7, SEARCH_Y);
  EXPECT_TRUE(mail.query.empty());
  EXPECT_FALSE(mail.results);
  // Past the "All" chip: its text's width and 12 of padding, a gap of 3, then 10 into "Unread".
  // The width is measured, so the click follows the font.
  const float unreadChip = 108 + textWidth("All", 9.5f, Weight::semibold) + 12 + 3 + 10;
  click(unreadChip, 4 + 6 + 16 + 4 + 8);
  EXPECT_EQ(mail.filter, MailFilter::unread);
  ASSERT_TRUE(until([&] { return mail.results && !mail.searching; }));
  // Of the two messages just number 3 is unread.
  EXPECT_EQ(mail.results->size(), 1u);
}

TEST_F(MailCardRig, LeavingOrComingBackStartsAfreshAndReadsOnlyWhenStale) {
  texts();
  click(108 + 60, ROW0_Y);
  ASSERT_TRUE(MailLayout::detailHeight);
  // Drawing a different integration through the same host is what counts as leaving the Mail card.
  texts(&other);
  EXPECT_FALSE(MailLayout::detailHeight) << "another card took its place: the island's height goes";
  EXPECT_TRUE(has(texts(), "Inbox")) << "back on Mail: the inbox face";

  struct Case {
    double age;
    int reads;
  };
  int before = calls->count("list");
  // The limit itself still counts as fresh: 15 seconds after the last fetch nothing is read, at
  // 15.5 the list is read once.
  for (const Case& c : {Case{15, 0}, Case{15.5, 1}}) {
    mail.lastFetch = NOW - c.age;
    // Away and back again, because the age is looked at when the card comes into view, not on each
    // frame.
    texts(&other);
    texts();
    s.queue.runReady();
    EXPECT_TRUE(until([&] { return calls->count("list") == before + c.reads; })) << c.age;
    // Taken anew for each case, so a read from one does not count towards the next.
    before = calls->count("list");
  }
}

}  // namespace
}  // namespace pemma
