// The phone link's hub: normalising and publishing sessions, the approval,
// the question and the usage to subscribers with their capabilities; the
// snapshot on subscribing, expiry, pruning and kicking; the sessions line
// shrinking, the usage rules; and the phones' decisions and answers.

#include <OlvaneKit/AndroidLink/AndroidLinkHub.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace pemma {
namespace {

using nlohmann::json;

/// A phone as the hub sees it: what it was sent, and whether its send works.
struct Phone {
  // Lines are kept parsed, so a line that is not valid JSON throws in the sender instead of
  // passing unnoticed.
  std::vector<json> lines;
  std::vector<std::pair<std::string, std::string>> closes;
  bool accepts = true;

  // The function holds a pointer to this phone, so the phone must stay where it is for as long as
  // the hub may send to it.
  AndroidLinkHub::Send sender() {
    return [this](const AndroidLinkOut& out) {
      if (out.kind == AndroidLinkOut::Kind::line)
        lines.push_back(json::parse(out.line));
      else
        closes.emplace_back(out.code, out.message);
      // The line is recorded before the answer is given, so a phone that refuses still shows what
      // it was offered. The flag is read at each send and can be changed between two publishes.
      return accepts;
    };
  }
  std::vector<std::string> types() const {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l["type"]);
    return t;
  }
  void clear() { lines.clear(), closes.clear(); }
};

struct HostCalls {
  std::vector<std::pair<std::string, bool>> decisions;
  std::vector<std::pair<std::string, AndroidLinkPicks>> answers;
  // The callbacks write into this object through its pointer, so it has to outlive the hub's
  // calls. In the tests it is declared before the hub and therefore destroyed after it.
  AndroidLinkHost host() {
    return {[this](const std::string& id, bool allow) { decisions.emplace_back(id, allow); },
            [this](const std::string& id, const AndroidLinkPicks& picks) { answers.emplace_back(id, picks); }};
  }
};

// A session with steps and counts filled in, so that a test changes only the field it is about.
AndroidSessionIn session(std::string pillId, std::string status = "Working") {
  AndroidSessionIn s;
  s.pillId = std::move(pillId);
  s.agent = "Claude Code";
  s.state = "working";
  s.statusText = std::move(status);
  s.stepIndex = 1;
  s.stepCount = 3;
  s.steps = {"Read a file", "Edit it"};
  return s;
}

// Session, pill and tool are fixed, which lets a test compute the expected fingerprint from the
// same values.
AndroidApprovalIn approval(std::string id, std::string command = "rm -rf build") {
  return {std::move(id), "session-1", "pill-1", "Bash", std::move(command)};
}

AndroidQuestionIn question(std::string id) {
  AndroidQuestionIn q{std::move(id), "session-1", "pill-1", {}};
  // B has an empty description on purpose: the question test checks that it is sent as an empty
  // string and not left out.
  q.questions.push_back({"Which colour?", {{"A", "first"}, {"B", ""}, {"C", "third"}}, false});
  return q;
}

constexpr AndroidLinkCaps ALL{.details = true, .answers = true, .usage = true};
constexpr AndroidLinkCaps NONE{};

TEST(AndroidLinkHub, NormalisesSessions) {
  AndroidLinkHub hub({});
  Phone phone;
  std::vector<AndroidSessionIn> in;
  // Sessions 3 and 7 have no id and are dropped, which leaves 18. The limit of 16 then keeps p0 to
  // p17 without p3 and p7, so the last one is p17 and not p15.
  for (int i = 0; i < 20; ++i) in.push_back(session(i == 3 || i == 7 ? "" : "p" + std::to_string(i)));
  // The fields below are changed on entries 0 to 2 only. They stand before the first dropped
  // session, so their places in the output are the same as in the input.
  in[0].state = "bogus";
  in[0].finalLine = " \t ";
  in[1].finalLine = std::string(250, 'f');
  in[1].color = "#12ab9F";
  // Without the leading # the colour is not accepted, and the key is left out instead of being
  // sent as it is.
  in[2].color = "12ab9F";
  in[1].project = "/home/u/tarn/";
  in[1].agent = std::string(70, 'a');
  hub.publish(in, std::nullopt, 1000);
  // Subscribing after the publish means the phone gets one line, the snapshot. The reference into
  // that line taken below stays valid because nothing more is sent to this phone.
  hub.subscribe(ALL, 1000, phone.sender());
  ASSERT_EQ(phone.types(), std::vector<std::string>{"sessions"});
  const json& sessions = phone.lines[0]["sessions"];
  ASSERT_EQ(sessions.size(), 16u);
  EXPECT_EQ(sessions[0]["pillId"], "p0");
  EXPECT_EQ(sessions[15]["pillId"], "p17") << "the first 16 of the 18 with ids, in input order";
  EXPECT_EQ(sessions[0]["state"], "idle");
  EXPECT_FALSE(sessions[0].contains("finalLine"));
  EXPECT_EQ(sessions[1]["finalLine"], std::string(200, 'f'));
  EXPECT_EQ(sessions[1]["color"], "#12ab9F");
  EXPECT_FALSE(sessions[2].contains("color"));
  // Only the last part of the path is sent, and the slash at its end does not make it empty.
  EXPECT_EQ(sessions[1]["project"], "tarn");
  EXPECT_EQ(sessions[1]["agent"], std::string(64, 'a'));
  EXPECT_EQ(sessions[0]["steps"], json({"Read a file", "Edit it"}));
  EXPECT_EQ(sessions[0]["updatedAt"], 1000);

  Phone plain;
  hub.subscribe(NONE, 1000, plain.sender());
  // Session 1 is the one to look at, because it has all four detail fields set. A phone without
  // the details capability loses them but still gets the counts.
  const json& bare = plain.lines[0]["sessions"][1];
  for (const char* key : {"steps", "finalLine", "project", "color"}) EXPECT_FALSE(bare.contains(key)) << key;
  EXPECT_EQ(bare["stepCount"], 3);
}

TEST(AndroidLinkHub, SendsSessionsOnlyWhenTheyChange) {
  AndroidLinkHub hub({});
  Phone phone;
  // Subscribing to an empty hub still sends a sessions line with an empty list, which is the first
  // of the two lines counted below.
  hub.subscribe(ALL, 0, phone.sender());
  const std::vector<AndroidSessionIn> in{session("a"), session("b")};
  hub.publish(in, std::nullopt, 100);
  // Only the content is compared. The later time alone is no change, otherwise each publish would
  // send a line.
  hub.publish(in, std::nullopt, 200);
  ASSERT_EQ(phone.types(), (std::vector<std::string>{"sessions", "sessions"})) << "the snapshot, then one change";
  auto changed = in;
  changed[1].statusText = "Testing";
  hub.publish(changed, std::nullopt, 300);
  ASSERT_EQ(phone.lines.size(), 3u);
  EXPECT_EQ(phone.lines[2]["sessions"][0]["updatedAt"], 100) << "unchanged session keeps its time";
  EXPECT_EQ(phone.lines[2]["sessions"][1]["updatedAt"], 300);
  // Both sessions are as they were in the last publish, only swapped, so nothing but the order can
  // cause the fourth line.
  hub.publish({changed[1], changed[0]}, std::nullopt, 400);
  EXPECT_EQ(phone.lines.size(), 4u) << "a new order is a change";
}

TEST(AndroidLinkHub, ShrinksTheDetailedSessionsLine) {
  // These are the hub's own sessions, given straight to the function that builds the line, so the
  // test sets the step lengths itself.
  std::vector<AndroidLinkHub::Session> sessions(16);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    sessions[i].pillId = "pill-" + std::to_string(i);
    sessions[i].steps.assign(20, std::string(200, 's'));
  }
  // Reads the first session only, which is enough because all sixteen are alike. A session without
  // the key counts as zero steps.
  const auto stepsIn = [](const std::string& line) {
    const json j = json::parse(line);
    return j["sessions"][0].contains("steps") ? j["sessions"][0]["steps"].size() : 0u;
  };
  // 16 sessions of 20 steps of 200 bytes are far above the target: 10, then 5 fit.
  const std::string line = AndroidLinkHub::sessionsLine(true, sessions);
  EXPECT_LE(line.size(), AndroidLinkProtocol::SESSIONS_LINE_TARGET);
  EXPECT_EQ(stepsIn(line), 10u);
  // Ten steps would now be 16 x 10 x 500 = 80000 bytes, five are 40000.
  for (auto& s : sessions) s.steps.assign(20, std::string(500, 's'));
  EXPECT_EQ(stepsIn(AndroidLinkHub::sessionsLine(true, sessions)), 5u);
  // Five steps would be 16 x 5 x 1500 = 120000 bytes, two are 48000.
  for (auto& s : sessions) s.steps.assign(20, std::string(1500, 's'));
  EXPECT_EQ(stepsIn(AndroidLinkHub::sessionsLine(true, sessions)), 2u);
  // Two steps would be 16 x 2 x 3000 = 96000 bytes, one is 48000.
  for (auto& s : sessions) s.steps.assign(20, std::string(3000, 's'));
  EXPECT_EQ(stepsIn(AndroidLinkHub::sessionsLine(true, sessions)), 1u);
  // A single step each is already 16 x 4000 = 64000 bytes, and the status texts add 16 x 200 =
  // 3200, so even one step is too much.
  for (auto& s : sessions) {
    s.steps.assign(20, std::string(4000, 's'));
    s.statusText = std::string(200, 't');
  }
  EXPECT_EQ(stepsIn(AndroidLinkHub::sessionsLine(true, sessions)), 0u) << "no steps left when nothing else fits";
  // Without details the steps are left out whatever the size.
  EXPECT_EQ(stepsIn(AndroidLinkHub::sessionsLine(false, sessions)), 0u);
  // An empty list still makes a complete line. The keys come in alphabetical order because
  // nlohmann's json sorts them.
  EXPECT_EQ(AndroidLinkHub::sessionsLine(false, {}), R"({"sessions":[],"type":"sessions"})");
}

TEST(AndroidLinkHub, PublishesTheApprovalToEveryone) {
  AndroidLinkHub hub({});
  Phone full, bare;
  hub.subscribe(ALL, 0, full.sender());
  hub.subscribe(NONE, 0, bare.sender());
  // Drops the snapshot lines, so that the counts and positions below start with the publish.
  full.clear(), bare.clear();
  hub.publish({session("a")}, approval("R1"), 10);
  ASSERT_EQ(bare.types(), (std::vector<std::string>{"sessions", "approval"})) << "sessions go before the approval";
  // A copy and not a reference: the later publishes add lines, and the vector may then move its
  // elements.
  const json first = bare.lines[1];
  EXPECT_EQ(first["command"], "rm -rf build");
  EXPECT_EQ(first["truncated"], false);
  EXPECT_EQ(first["createdAt"], 10);
  EXPECT_EQ(first["tool"], "Bash");
  // The request id is not sent. The phone names the approval by its fingerprint, which the hub
  // computes from the pill, the session, the tool, the command and the request id.
  EXPECT_FALSE(first.contains("requestId"));
  EXPECT_EQ(first["fingerprint"],
            AndroidLinkHub::fingerprint("pill-1", "session-1", "Bash", "rm -rf build", "R1"));
  EXPECT_EQ(first["fingerprint"].get<std::string>().size(), 64u);

  // The request id alone decides whether an approval is new, so a changed command under R1 is not
  // sent.
  hub.publish({session("a")}, approval("R1", "something else"), 20);
  EXPECT_EQ(bare.lines.size(), 2u) << "the same request id sends nothing";

  // A new id first resolves R1 under its old fingerprint and then sends R2. The command is one
  // byte over the limit of 500, so it is cut and marked as truncated.
  hub.publish({session("a")}, approval("R2", std::string(501, 'c')), 30);
  ASSERT_EQ(bare.types(), (std::vector<std::string>{"sessions", "approval", "approvalResolved", "approval"}));
  EXPECT_EQ(bare.lines[2]["fingerprint"], first["fingerprint"]);
  EXPECT_EQ(bare.lines[3]["command"], std::string(500, 'c'));
  EXPECT_EQ(bare.lines[3]["truncated"], true);
  EXPECT_EQ(full.types(), bare.types());

  // Exactly 500 bytes fit and are not marked. This publish adds two lines, the resolution of R2
  // and the approval R3, which makes six.
  hub.publish({session("a")}, approval("R3", std::string(500, 'c')), 40);
  EXPECT_EQ(bare.lines.back()["truncated"], false);
  // The resolution of R3 is the seventh line. The publish after it finds nothing pending and adds
  // none.
  hub.publish({session("a")}, approval(""), 50);
  EXPECT_EQ(bare.types().back(), "approvalResolved") << "an empty id only resolves the old one";
  hub.publish({session("a")}, std::nullopt, 60);
  EXPECT_EQ(bare.lines.size(), 7u);
}

TEST(AndroidLinkHub, OffersQuestionsOnlyToAnsweringPhones) {
  AndroidLinkHub hub({});
  Phone answering, watching;
  hub.subscribe(ALL, 0, answering.sender());
  hub.subscribe(NONE, 0, watching.sender());
  answering.clear(), watching.clear();
  hub.publishQuestion(question("Q1"), 5);
  ASSERT_EQ(answering.types(), std::vector<std::string>{"question"});
  EXPECT_TRUE(watching.lines.empty());
  // This refers into the vector of lines, so it is read before the resolution below adds another
  // element.
  const json& q = answering.lines[0];
  EXPECT_EQ(q["questions"][0]["options"][1], json({{"description", ""}, {"label", "B"}}));
  EXPECT_EQ(q["questions"][0]["multiSelect"], false);
  // A question uses the same fingerprint as an approval, with AskUserQuestion as the tool and the
  // question's text in place of the command.
  EXPECT_EQ(q["fingerprint"], AndroidLinkHub::fingerprint("pill-1", "session-1", "AskUserQuestion", "Which colour?", "Q1"));
  hub.publishQuestion(question("Q1"), 6);
  EXPECT_EQ(answering.lines.size(), 1u);
  // Publishing no question withdraws the pending one. Its resolution has the same type as an
  // approval's and goes only to phones that were offered the question.
  hub.publishQuestion(std::nullopt, 7);
  EXPECT_EQ(answering.types().back(), "approvalResolved");
  EXPECT_TRUE(watching.lines.empty()) << "nor its resolution";
}

TEST(AndroidLinkHub, KeepsQuestionsWithinTheLimits) {
  // The smallest item that fits. Each case changes one thing about it, so a wrong result points to
  // one rule.
  const auto item = [] { return AndroidQuestionItemIn{"Q?", {{"A", ""}, {"B", ""}}, false}; };
  struct Case {
    const char* what;
    std::function<void(std::vector<AndroidQuestionItemIn>&)> change;
    bool fits;
  };
  // The pairs stand on both sides of each limit: one to four items, one to eight options, labels
  // up to 120 and descriptions up to 300 bytes. Questions and labels must not be blank, and labels
  // must differ within an item because an answer names its option by the label.
  const Case cases[] = {
      {"one item", [](auto&) {}, true},
      {"four items", [&](auto& v) { v.assign(4, item()); }, true},
      {"five items", [&](auto& v) { v.assign(5, item()); }, false},
      {"no items", [](auto& v) { v.clear(); }, false},
      {"label of 120", [](auto& v) { v[0].options[0].label = std::string(120, 'l'); }, true},
      {"label of 121", [](auto& v) { v[0].options[0].label = std::string(121, 'l'); }, false},
      {"description of 300", [](auto& v) { v[0].options[0].description = std::string(300, 'd'); }, true},
      {"description of 301", [](auto& v) { v[0].options[0].description = std::string(301, 'd'); }, false},
      {"equal labels", [](auto& v) { v[0].options[1].label = "A"; }, false},
      {"blank question", [](auto& v) { v[0].question = " \t"; }, false},
      {"question of 501", [](auto& v) { v[0].question = std::string(501, 'q'); }, false},
      {"blank label", [](auto& v) { v[0].options[0].label = " "; }, false},
      {"no options", [](auto& v) { v[0].options.clear(); }, false},
      {"eight options", [](auto& v) { for (int i = 0; i < 6; ++i) v[0].options.push_back({std::to_string(i), ""}); }, true},
      {"nine options", [](auto& v) { for (int i = 0; i < 7; ++i) v[0].options.push_back({std::to_string(i), ""}); }, false},
  };
  for (const Case& c : cases) {
    // A fresh item for each case, so no change carries over to the next.
    std::vector<AndroidQuestionItemIn> items{item()};
    c.change(items);
    EXPECT_EQ(AndroidLinkHub::fitsTheLimits(items), c.fits) << c.what;
  }
  // A question beyond the limits resolves the one the phone shows.
  AndroidLinkHub hub({});
  Phone phone;
  hub.subscribe(ALL, 0, phone.sender());
  hub.publishQuestion(question("Q1"), 1);
  auto bad = question("Q2");
  // The options are now A, A and C. Q2 itself is never sent, but the phone must stop showing Q1,
  // which is no longer the pending question.
  bad.questions[0].options[1].label = "A";
  hub.publishQuestion(bad, 2);
  EXPECT_EQ(phone.types(), (std::vector<std::string>{"sessions", "question", "approvalResolved"}));
}

AndroidUsagePlanIn plan(std::optional<AndroidUsageWindowIn> fiveHour, std::optional<AndroidUsageWindowIn> sevenDay,
                        std::optional<std::string> name = {}, std::optional<long long> credits = {},
                        std::optional<std::uint64_t> updatedAt = {}) {
  AndroidUsagePlanIn p;
  p.fiveHour = fiveHour;
  p.sevenDay = sevenDay;
  p.plan = std::move(name);
  p.resetCredits = credits;
  p.updatedAt = updatedAt;
  return p;
}

TEST(AndroidLinkHub, SendsUsageAsText) {
  AndroidLinkHub hub({});
  Phone reader, other;
  hub.subscribe(ALL, 0, reader.sender());
  hub.subscribe(NONE, 0, other.sender());
  reader.clear(), other.clear();
  // The input runs into several rules at once: 100.4 and 49.5 are rounded to 100 and 50, 150
  // credits are capped at 99, and the plan name loses the four bytes of the emoji and both
  // exclamation marks. The spaces around the emoji both stay, hence the double space.
  const AndroidUsagePlanIn claude =
      plan(AndroidUsageWindowIn{100.4, 5}, AndroidUsageWindowIn{49.5, 6}, "Max 20x \xf0\x9f\x9a\x80 plan!!", 150, 9);
  // The second plan is absent and leaves no key in the line.
  hub.publishUsage(AndroidUsageIn{claude, std::nullopt});
  ASSERT_EQ(reader.lines.size(), 1u);
  EXPECT_EQ(reader.lines[0].dump(),
            R"({"claude":{"fiveHour":{"pct":100,"resetsAt":5},"plan":"Max 20x  plan","resetCredits":99,"sevenDay":{"pct":50,"resetsAt":6},"updatedAt":9},"type":"usage"})");
  EXPECT_TRUE(other.lines.empty());
  hub.publishUsage(AndroidUsageIn{claude, std::nullopt});
  EXPECT_EQ(reader.lines.size(), 1u) << "the same text again sends nothing";
  // Withdrawing the usage sends a line with nothing but the type, so the phone learns that the old
  // numbers are gone. Repeating it is the same text and sends nothing.
  hub.publishUsage(std::nullopt);
  ASSERT_EQ(reader.lines.size(), 2u);
  EXPECT_EQ(reader.lines[1].dump(), R"({"type":"usage"})");
  hub.publishUsage(std::nullopt);
  EXPECT_EQ(reader.lines.size(), 2u);
}

TEST(AndroidLinkHub, AppliesTheUsageRules) {
  struct Case {
    const char* what;
    AndroidUsagePlanIn plan;
    std::optional<std::string> claude;  // the "claude" object, or no line
  };
  const auto window = [](double pct, std::uint64_t at) { return AndroidUsageWindowIn{pct, at}; };
  // A window needs a finite share and a reset time, and without a window the name and credits
  // alone make no line. Shares of 1.2 and 0.5 both become 1; an update time of 0 is left out. A
  // name with no permitted character left gives no key. The long name is cut to 20 characters
  // before its two leading spaces are trimmed, which is why 18 remain.
  const Case cases[] = {
      {"negative share", plan(window(-3, 1), {}), R"({"fiveHour":{"pct":0,"resetsAt":1}})"},
      {"no reset time", plan(window(50, 0), {}), std::nullopt},
      {"share not finite", plan(window(std::nan(""), 1), {}, "Pro", 3, 4), std::nullopt},
      {"no windows", plan({}, {}, "Pro", 3, 4), std::nullopt},
      {"credits below", plan({}, window(1.2, 2), {}, -4, 0), R"({"resetCredits":0,"sevenDay":{"pct":1,"resetsAt":2}})"},
      {"empty plan", plan(window(0.5, 1), {}, "\xc3\xa9!"), R"({"fiveHour":{"pct":1,"resetsAt":1}})"},
      {"long plan", plan(window(0, 1), {}, "  abcdefghij klmnopqrstuvwxyz"),
       R"({"fiveHour":{"pct":0,"resetsAt":1},"plan":"abcdefghij klmnopq"})"},
  };
  for (const Case& c : cases) {
    const auto line = AndroidLinkHub::usageLine(AndroidUsageIn{c.plan, std::nullopt});
    if (!c.claude) {
      EXPECT_FALSE(line) << c.what;
    } else {
      ASSERT_TRUE(line) << c.what;
      // The line is parsed again so that only this one object is compared, not the text around it.
      EXPECT_EQ(json::parse(*line)["claude"].dump(), *c.claude) << c.what;
    }
  }
  EXPECT_FALSE(AndroidLinkHub::usageLine({}));
}

TEST(AndroidLinkHub, GivesNewSubscribersASnapshot) {
  AndroidLinkHub hub({});
  // All four kinds are published before anyone subscribes, so what the phones receive can only be
  // the snapshot.
  hub.publish({session("a")}, approval("R1"), 1000);
  hub.publishQuestion(question("Q1"), 1000);
  hub.publishUsage(AndroidUsageIn{std::nullopt, plan(AndroidUsageWindowIn{7, 8}, {})});
  Phone full, bare;
  EXPECT_EQ(hub.subscribe(ALL, 1000, full.sender()), 0u);
  EXPECT_EQ(hub.subscribe(NONE, 1000, bare.sender()), 1u);
  // The snapshot has a fixed order. The phone without capabilities gets the same line types up to
  // the approval, and neither the question nor the usage.
  EXPECT_EQ(full.types(), (std::vector<std::string>{"sessions", "approval", "question", "usage"}));
  EXPECT_EQ(bare.types(), (std::vector<std::string>{"sessions", "approval"}));

  Phone third;
  // The items were made at 1000, so their age here is exactly 115000 ms. The limit itself still
  // counts as fresh; one more millisecond does not.
  EXPECT_EQ(hub.subscribe(NONE, 1000 + 115000, third.sender()), 2u);
  EXPECT_EQ(third.types(), (std::vector<std::string>{"sessions", "approval"})) << "at exactly 115000 ms it stays";
  full.clear(), bare.clear();
  Phone late;
  // Subscribing also clears what has expired: the phones already there are told, and the new one
  // gets a snapshot without the old items. The usage has no such age limit and stays.
  hub.subscribe(ALL, 1000 + 115001, late.sender());
  EXPECT_EQ(late.types(), (std::vector<std::string>{"sessions", "usage"}));
  EXPECT_EQ(full.types(), (std::vector<std::string>{"approvalResolved", "approvalResolved"})) << "question, then approval";
  // This phone was never offered the question, so it hears only about the approval.
  EXPECT_EQ(bare.types(), std::vector<std::string>{"approvalResolved"});

  // Each phone gets the code and the message as a close, and then the list is emptied.
  hub.kickAll("closed", "settings changed");
  EXPECT_EQ(full.closes, (std::vector<std::pair<std::string, std::string>>{{"closed", "settings changed"}}));
  EXPECT_EQ(hub.subscriberCount(), 0u);
  full.clear();
  hub.publish({session("b")}, std::nullopt, 2000);
  EXPECT_TRUE(full.lines.empty()) << "nothing goes to kicked phones";
  Phone again;
  // The ids 0 to 3 were given out above, and emptying the list does not start the count again. A
  // late unsubscribe with an old id therefore cannot remove a newer phone.
  EXPECT_EQ(hub.subscribe(NONE, 2000, again.sender()), 4u) << "ids are never reused";
}

TEST(AndroidLinkHub, FutureItemsDoNotExpire) {
  AndroidLinkHub hub({});
  // The approval is dated 499000 ms after the time of the subscription. A plain unsigned
  // subtraction would wrap to a huge age and drop it at once.
  hub.publish({}, approval("R1"), 500000);
  Phone phone;
  hub.subscribe(NONE, 1000, phone.sender());
  EXPECT_EQ(phone.types(), (std::vector<std::string>{"sessions", "approval"}));
}

TEST(AndroidLinkHub, DropsSubscribersWhoseSendFails) {
  AndroidLinkHub hub({});
  Phone slow, fine;
  // Refuses from the start, so the snapshot is the first send that fails.
  slow.accepts = false;
  hub.subscribe(NONE, 0, slow.sender());
  hub.subscribe(NONE, 0, fine.sender());
  EXPECT_EQ(hub.subscriberCount(), 2u) << "a failed snapshot still joins";
  // Neither phone can answer questions, so no send is tried and none can fail.
  hub.publishQuestion(question("Q1"), 1);
  EXPECT_EQ(hub.subscriberCount(), 2u) << "phones skipped for a capability stay";
  // The first publish that is really sent to the slow phone removes it, while the other one keeps
  // its place.
  hub.publish({session("a")}, std::nullopt, 1);
  EXPECT_EQ(hub.subscriberCount(), 1u);
  slow.clear();
  hub.publish({session("b")}, std::nullopt, 2);
  EXPECT_TRUE(slow.lines.empty());
  // The snapshot, then one line each for a and b: a failing neighbour costs this phone nothing.
  EXPECT_EQ(fine.lines.size(), 3u);
  // The slow phone had id 0, so 1 is the one that is left.
  hub.unsubscribe(1);
  EXPECT_EQ(hub.subscriberCount(), 0u);
}

TEST(AndroidLinkHub, TakesDecisions) {
  using O = AndroidLinkOutcome;
  HostCalls calls;
  AndroidLinkHub hub(calls.host());
  Phone phone;
  hub.subscribe(NONE, 0, phone.sender());
  // The word is checked before the fingerprint, so a wrong word is invalid and not merely without
  // a match.
  EXPECT_EQ(hub.decide("x", "Allow", 0), O::invalid) << "case matters, even with nothing pending";
  EXPECT_EQ(hub.decide("x", "allow", 0), O::noMatch);

  hub.publish({}, approval("R1", std::string(501, 'c')), 1000);
  const std::string fp = phone.lines.back()["fingerprint"];
  EXPECT_EQ(hub.decide(fp.substr(0, 63) + "0", "deny", 1000), O::noMatch);
  EXPECT_EQ(hub.decide(fp, "yes", 1000), O::invalid);
  // The phone saw only 500 of the 501 bytes, so it may not allow the command. The approval stays
  // pending and can still be denied.
  EXPECT_EQ(hub.decide(fp, "allow", 1000), O::truncatedCommand);
  EXPECT_TRUE(calls.decisions.empty());
  EXPECT_EQ(phone.types().back(), "approval") << "still pending";
  // Denying is possible for a cut command, and an age of exactly 115000 ms is still in time.
  EXPECT_EQ(hub.decide(fp, "deny", 1000 + 115000), O::forwarded);
  // The host gets the request id, not the fingerprint the phone sent.
  EXPECT_EQ(calls.decisions, (std::vector<std::pair<std::string, bool>>{{"R1", false}}));
  EXPECT_EQ(phone.types().back(), "approvalResolved");
  // The time is well within the limit, so the refusal comes from the approval being gone after the
  // first decision.
  EXPECT_EQ(hub.decide(fp, "deny", 1000), O::noMatch) << "only the first one counts";

  hub.publish({}, approval("R2"), 2000);
  const std::string fp2 = phone.lines.back()["fingerprint"];
  // The age is 115001 ms, one over the limit. The late decision also clears the approval, so the
  // phones are told that it is over.
  EXPECT_EQ(hub.decide(fp2, "allow", 2000 + 115001), O::expired);
  EXPECT_EQ(phone.types().back(), "approvalResolved");
  EXPECT_EQ(calls.decisions.size(), 1u) << "an expired one never reaches the host";
  hub.publish({}, approval("R3"), 3000);
  EXPECT_EQ(hub.decide(phone.lines.back()["fingerprint"], "allow", 3001), O::forwarded);
  EXPECT_EQ(calls.decisions.back(), (std::pair<std::string, bool>{"R3", true}));
}

TEST(AndroidLinkHub, MatchesPicks) {
  const AndroidQuestionItemIn single{"Q", {{"A", ""}, {"B", ""}, {"C", ""}}, false};
  AndroidQuestionItemIn multi = single;
  multi.multiSelect = true;
  struct Case {
    std::vector<AndroidQuestionItemIn> items;
    AndroidLinkPicks picks;
    bool fits;
  };
  // There is one list of picks per item, in the order of the items. A single choice takes exactly
  // one label, a multiple choice at least one, and none may come twice. Labels must match exactly,
  // so "a" is not "A", but their order within a list is free, as "B", "A" shows.
  const Case cases[] = {
      {{single}, {{"A"}}, true},
      {{single}, {{"A", "B"}}, false},
      {{multi}, {{"A", "B"}}, true},
      {{multi}, {{"A", "A"}}, false},
      {{single}, {{"A", "A"}}, false},
      {{multi}, {{}}, false},
      {{single}, {{"a"}}, false},
      {{multi}, {{"A", "B", "C"}}, true},
      {{single, single}, {{"A"}}, false},
      {{single, multi}, {{"C"}, {"B", "A"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(AndroidLinkHub::picksMatch(c.items, c.picks), c.fits) << testing::PrintToString(c.picks);
}

TEST(AndroidLinkHub, TakesAnswers) {
  using O = AndroidLinkOutcome;
  HostCalls calls;
  AndroidLinkHub hub(calls.host());
  Phone answering, watching;
  hub.subscribe(ALL, 0, answering.sender());
  hub.subscribe(NONE, 0, watching.sender());
  auto two = question("Q1");
  // The second question allows several picks, so one answer covers both kinds.
  two.questions.push_back({"And size?", {{"S", ""}, {"L", ""}}, true});
  hub.publishQuestion(two, 1000);
  const std::string fp = answering.lines.back()["fingerprint"];
  // Picks that do not fit leave the question pending, which the forwarded answer below relies on.
  EXPECT_EQ(hub.answer(fp, {{"A"}}, 1000), O::invalid) << "one pick for two questions";
  EXPECT_EQ(hub.answer("nope", {{"A"}, {"S"}}, 1000), O::noMatch);
  // Removes the snapshot, so that any line found later would come from the answer.
  watching.clear();
  EXPECT_EQ(hub.answer(fp, {{"A"}, {"L", "S"}}, 1001), O::forwarded);
  // The picks reach the host in the order the phone gave, "L" before "S", although the options are
  // listed the other way round.
  EXPECT_EQ(calls.answers, (std::vector<std::pair<std::string, AndroidLinkPicks>>{{"Q1", {{"A"}, {"L", "S"}}}}));
  EXPECT_EQ(answering.types().back(), "approvalResolved");
  EXPECT_TRUE(watching.lines.empty());
  // The picks fit and the time is right, but the question was used up by the first answer.
  EXPECT_EQ(hub.answer(fp, {{"A"}, {"L"}}, 1001), O::noMatch);

  hub.publishQuestion(question("Q2"), 2000);
  // The age is 115001 ms, so even a fitting pick is refused and the host hears nothing of it.
  EXPECT_EQ(hub.answer(answering.lines.back()["fingerprint"], {{"B"}}, 2000 + 115001), O::expired);
  EXPECT_EQ(calls.answers.size(), 1u);
}

}  // namespace
}  // namespace pemma
