// The phone link's service: the island's state mapped to what phones see,
// start, stop and failures, the pairing link, renewing the pairing code
// (also when the store refuses it), and a phone's Allow, Deny and answers
// reaching real waiting relays through the hook server.

#include <Pemma/AndroidLink/AndroidLinkService.hpp>

#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <gtest/gtest.h>

#include "AndroidLinkRig.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

// Checks the service at two levels: the first tests call its static mapping functions on
// hand-built values, the later ones run a live service inside a LinkRig and talk to it as a phone
// would. Live work moves on while the rig is pumped, so a test waits with pump or next for a
// result before checking it. Certificate and pairing code sit in the rig's in-memory store, whose
// refuse flag makes it fail on demand. Relays run beside the test and hand back a future, which
// becomes ready once a decision or an answer has reached them.
AgentTask task(std::string id, AgentSource source = AgentSource::agent) {
  AgentTask t;
  t.id = std::move(id);
  t.name = "Claude Code";
  t.color = "#E07950";
  t.state = BotState::working;
  t.source = source;
  return t;
}

TEST(AndroidLinkService, MapsTasksToSessions) {
  // With the catalogue's AI pill added below, five tasks go in and two come out.
  // integration_github carries the default agent source, so it is its id that keeps it off, while
  // an id like unknown-pill is let through.
  std::vector<AgentTask> tasks{task("agent_codex"), task("n8n-flow", AgentSource::n8n), task("integration_github"),
                               task("unknown-pill")};
  tasks[0].steps = {"Read", "Edit"};
  // Two steps and index 5: the text is held to the last step, "Edit", but the index itself is
  // passed on as 5 beside a count of 2.
  tasks[0].stepIndex = 5;
  tasks[0].sessionCwd = "/w/app";
  tasks[0].finalLine = "Done.";
  // The id comes from the catalogue, and the assertion stops the test before a null definition is
  // dereferenced.
  const auto* ai = PillCatalog::definition("ai_openai");
  ASSERT_TRUE(ai);
  tasks.push_back(task(std::string(ai->id)));
  const auto sessions = AndroidLinkService::sessions(tasks);
  ASSERT_EQ(sessions.size(), 2u) << "n8n, service and AI pills stay off the phone";
  EXPECT_EQ(sessions[0].pillId, "agent_codex");
  EXPECT_EQ(sessions[0].statusText, "Edit") << "an index past the end shows the last step";
  EXPECT_EQ(sessions[0].stepIndex, 5);
  EXPECT_EQ(sessions[0].stepCount, 2);
  EXPECT_EQ(sessions[0].state, "working");
  EXPECT_EQ(sessions[0].project, "/w/app");
  EXPECT_EQ(sessions[0].finalLine, "Done.");
  EXPECT_EQ(sessions[0].color, "#E07950");
  EXPECT_EQ(sessions[1].pillId, "unknown-pill");
  EXPECT_EQ(sessions[1].statusText, "") << "no steps, no status";
  // Index 0 has to give "Read", which shows that the last step is a fallback for an index past the
  // end and not the general choice.
  tasks[0].stepIndex = 0;
  EXPECT_EQ(AndroidLinkService::sessions(tasks)[0].statusText, "Read");
}

TEST(AndroidLinkService, OffersTheFirstQuestionThatFits) {
  // The refused and the accepted entries share this builder, so the shape of an item is not what
  // sets them apart; the number of items is.
  const auto item = [](std::string q) { return AskQuestionItem{std::move(q), "H", {{"A", "a"}, {"B", ""}}, false}; };
  QueuedQuestion tooMany;
  tooMany.id = Uuid::random();
  // Five questions are too many and the two in good are fine; the exact limit between them is not
  // pinned down here.
  tooMany.question.questions.assign(5, item("Too many?"));
  QueuedQuestion empty;
  empty.id = Uuid::random();
  QueuedQuestion good;
  good.id = Uuid::random();
  good.sessionId = "s2";
  good.pillId = "agent_codex";
  // Differs from pillId on purpose, so the check below can tell which of the two is sent.
  good.shownPill = "integration_claude";
  good.question.questions = {item("First?"), item("Second?")};
  // The entries that do not fit come first: finding good proves they are skipped and do not block
  // the queue.
  const auto q = AndroidLinkService::question({tooMany, empty, good});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->requestId, good.id.text());
  EXPECT_EQ(q->pillId, "integration_claude") << "the pill it is shown on";
  EXPECT_EQ(q->sessionId, "s2");
  ASSERT_EQ(q->questions.size(), 2u);
  EXPECT_EQ(q->questions[0].options[0], (AndroidOptionIn{"A", "a"}));
  EXPECT_FALSE(AndroidLinkService::question({tooMany, empty}));
}

TEST(AndroidLinkService, MapsPlanUsage) {
  EXPECT_FALSE(AndroidLinkService::usage(std::nullopt, std::nullopt));
  // Instants are built from seconds and sent as milliseconds, so 1000 becomes 1000000. The update
  // time of -5 s has no valid counterpart on the phone's side and is held at 0.
  PlanUsage claude{PlanWindow{42.5, instantFromUnix(1000)}, std::nullopt, instantFromUnix(-5)};
  const auto onlyClaude = AndroidLinkService::usage(claude, std::nullopt);
  ASSERT_TRUE(onlyClaude && onlyClaude->claude);
  EXPECT_FALSE(onlyClaude->codex);
  EXPECT_EQ(onlyClaude->claude->fiveHour, (AndroidUsageWindowIn{42.5, 1000000}));
  EXPECT_FALSE(onlyClaude->claude->sevenDay);
  EXPECT_EQ(onlyClaude->claude->updatedAt, 0u) << "before 1970 is 0";
  EXPECT_FALSE(onlyClaude->claude->plan);
  CodexPlanUsage codex;
  // 2000.5 s must arrive as 2000500 ms: the half second would be lost if the value were cut to
  // whole seconds before being multiplied.
  codex.sevenDay = PlanWindow{10, instantFromUnix(2000.5)};
  codex.planType = "plus";
  codex.resetCredits = 3;
  codex.updatedAt = instantFromUnix(3);
  const auto both = AndroidLinkService::usage(claude, codex);
  EXPECT_EQ(both->codex->plan, "plus");
  EXPECT_EQ(both->codex->resetCredits, 3);
  EXPECT_EQ(both->codex->sevenDay, (AndroidUsageWindowIn{10, 2000500}));
  EXPECT_EQ(both->codex->updatedAt, 3000u);
}

TEST(AndroidLinkService, StartsOnceStopsAndBuildsThePairingLink) {
  LinkRig rig;
  // Both calls come before any pumping, so the second one meets a start that is still under way or
  // just done; a single "starting" in the log shows it was ignored.
  rig.service->start();
  rig.service->start();
  ASSERT_TRUE(rig.pump([&] { return rig.service->running(); })) << rig.service->error().value_or("");
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "starting"), 1);
  EXPECT_EQ(rig.log.back(), "listening on port " + std::to_string(rig.service->port()));
  const auto f = rig.pairing();
  EXPECT_EQ(f.at("v"), "1");
  EXPECT_EQ(f.at("host"), "192.168.7.9");
  EXPECT_EQ(f.at("port"), std::to_string(rig.service->port()));
  EXPECT_EQ(f.at("fp"), rig.service->identity()->fingerprint);
  // The link has to carry the very code the store holds, as that is the one still known after a
  // restart.
  EXPECT_EQ(f.at("token"), rig.memory.items->at("android-link-token"));
  // The fields are compared still percent-encoded: the apostrophe is %27 and the space %20, so a
  // name cannot break up the query.
  EXPECT_EQ(f.at("name"), "Ana%27s%20desk");
  // rfind with position 0 is a starts-with test; it also fixes the order of the first two fields.
  EXPECT_EQ(rig.service->pairingLink()->rfind("olvane://pair?v=1&host=", 0), 0u);
  // The address is taken away while the service runs, so the link must be worked out from the
  // current address at each call and not kept from the start.
  rig.lan.reset();
  EXPECT_FALSE(rig.service->pairingLink()) << "no local address, no link";

  rig.service->stop();
  EXPECT_FALSE(rig.service->running());
  EXPECT_EQ(rig.service->port(), 0);
  EXPECT_EQ(rig.log.back(), "stopped");
  rig.service->stop();
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "stopped"), 2) << "stop logs even when off";
  // What is kept here is the stored certificate entry. If a restart made a new certificate, the fp
  // in links handed out earlier would no longer match.
  const std::string fingerprint = rig.memory.items->at("android-link-cert");
  ASSERT_TRUE(rig.startLink());
  EXPECT_EQ(rig.memory.items->at("android-link-cert"), fingerprint) << "the same identity after a restart";
}

TEST(AndroidLinkService, ReportsWhatKeepsItFromStarting) {
  struct Case {
    const char* what;
    // Runs on a fresh rig before the start under test. An ASSERT inside it leaves just the lambda,
    // not the whole test.
    std::function<void(LinkRig&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {"store refuses", [](LinkRig& r) { *r.memory.refuse = true; },
       "no secure storage for the certificate or the pairing code"},
      {"certificate not loadable",
       [](LinkRig& r) {
         // A first good start fills the store; the entry is then overwritten, so the next start
         // finds a certificate it cannot load instead of none, which it would simply create.
         ASSERT_TRUE(r.startLink());
         r.service->stop();
         (*r.memory.items)["android-link-cert"] = "00ff";
       },
       "the certificate could not be loaded"},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    c.spoil(rig);
    // startLink() is true for a failed start as well: it says that an outcome came, and running()
    // and error() say which.
    ASSERT_TRUE(rig.startLink()) << c.what;
    EXPECT_FALSE(rig.service->running()) << c.what;
    EXPECT_EQ(rig.service->error(), c.error) << c.what;
    EXPECT_EQ(rig.log.back(), "could not start: " + c.error) << c.what;
    // A failed start also leaves the service switched off, not waiting to try again.
    EXPECT_FALSE(rig.service->on()) << c.what;
  }
}

TEST(AndroidLinkService, PairingAgainCutsOffPhonesPairedBefore) {
  LinkRig rig;
  ASSERT_TRUE(rig.startLink());
  auto phone = rig.pairPhone();
  // The phone must be fully welcomed before the renewal, or there would be no paired phone to cut
  // off.
  ASSERT_TRUE(rig.next(*phone, "welcome"));
  const std::string old = rig.pairing()["token"];
  rig.service->pairAgain();
  ASSERT_TRUE(rig.pump([&] { return rig.log.back() == "paired again"; }));
  // Drains what the phone was sent and keeps the last line, so the check covers the final word
  // before the connection ended.
  std::optional<json> last;
  while (auto l = phone->line()) last = l;
  // The text can be compared as a whole because nlohmann::json writes object keys in alphabetical
  // order.
  EXPECT_EQ(last->dump(), R"({"code":"auth","message":"unpaired","type":"error"})");
  const std::string fresh = rig.pairing()["token"];
  EXPECT_NE(fresh, old);
  EXPECT_EQ(rig.memory.items->at("android-link-token"), fresh);
  auto again = rig.pairPhone();
  EXPECT_TRUE(rig.next(*again, "welcome")) << "the new code pairs";
}

TEST(AndroidLinkService, KeepsTheOldCodeWhenTheNewOneCannotBeStored) {
  LinkRig rig;
  ASSERT_TRUE(rig.startLink());
  auto phone = rig.pairPhone();
  ASSERT_TRUE(rig.next(*phone, "welcome"));
  const std::string old = rig.pairing()["token"];
  *rig.memory.refuse = true;
  // The store begins to refuse only after the link is up, since a refusal from the beginning would
  // keep it from starting at all.
  rig.service->pairAgain();
  ASSERT_TRUE(rig.pump([&] { return rig.service->pairError().has_value(); }));
  EXPECT_EQ(*rig.service->pairError(), "Could not renew the pairing code: the collection is locked");
  EXPECT_EQ(rig.pairing()["token"], old) << "the old code stays in force";
  EXPECT_EQ(rig.memory.items->at("android-link-token"), old);
  // A ping answered with a pong shows the connection still works both ways, which the absence of
  // an error would not.
  phone->send(R"({"type":"ping"})");
  EXPECT_TRUE(rig.next(*phone, "pong")) << "the paired phone stays connected";
  auto second = rig.pairPhone();
  EXPECT_TRUE(rig.next(*second, "welcome")) << "and the shown code still pairs";
}

TEST(AndroidLinkService, ShowsSessionsAndHidesThemInTheDemo) {
  LinkRig rig;
  ASSERT_TRUE(rig.startLink());
  auto phone = rig.pairPhone();
  auto first = rig.next(*phone, "sessions");
  // Takes the list sent on connecting out of the way, so the next "sessions" is the one caused by
  // the change below.
  ASSERT_TRUE(first);
  rig.state.tasks.push_back(task("agent_codex"));
  rig.state.tasks.back().steps = {"Reading the tests"};
  // tasks is a plain vector, so the edit alone notifies nobody; the signal has to follow it.
  rig.state.signalChange();
  auto sessions = rig.next(*phone, "sessions");
  ASSERT_TRUE(sessions);
  EXPECT_EQ((*sessions)["sessions"][0]["statusText"], "Reading the tests");
  rig.demo = true;
  // The step changes along with the demo flag, so a new list is due and any leak would show up as
  // "Demo step".
  rig.state.tasks.back().steps = {"Demo step"};
  rig.state.signalChange();
  sessions = rig.next(*phone, "sessions");
  ASSERT_TRUE(sessions);
  EXPECT_EQ((*sessions)["sessions"], json::array()) << "demo mode shows nothing of the island";
}

const json permission = {{"hook_event_name", "PermissionRequest"}, {"session_id", "phone-s1"}, {"cwd", "/w/app"},
                         {"term_program", "tarnwick"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}};

TEST(AndroidLinkService, APhonesDecisionReachesTheWaitingRelay) {
  // Each word gets its own rig, so the last log line and the pending approval belong to that one
  // decision.
  for (const std::string word : {"allow", "deny"}) {
    LinkRig rig;
    ASSERT_TRUE(rig.startLink());
    auto phone = rig.pairPhone();
    auto relayed = rig.relay(permission);
    const auto approval = rig.next(*phone, "approval");
    ASSERT_TRUE(approval);
    EXPECT_EQ((*approval)["command"], "make test");
    EXPECT_EQ((*approval)["tool"], "Bash");
    // A decision names the request by the fingerprint the phone was sent with it, not by a session
    // or tool.
    phone->send(R"({"type":"decision","decision":")" + word + R"(","fingerprint":")" +
                (*approval)["fingerprint"].get<std::string>() + R"("})");
    EXPECT_TRUE(rig.next(*phone, "approvalResolved"));
    // The zero wait only polls, so the queues keep running while the relay finishes; calling get()
    // at once would block this thread.
    ASSERT_TRUE(rig.pump([&] { return relayed.wait_for(0s) == std::future_status::ready; }));
    const auto out = relayed.get();
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_NE(out.out.find("\"" + word + "\""), std::string::npos) << out.out;
    EXPECT_EQ(rig.log.back(), (word == "allow" ? "allowed" : "denied") + std::string(" from the Android phone: Bash"));
    EXPECT_FALSE(rig.state.pendingApproval);
  }
}

TEST(AndroidLinkService, APhonesAnswerReachesTheWaitingQuestion) {
  LinkRig rig;
  // Set before the phone connects, because a feature switch changed in the settings box later
  // closes connected phones.
  rig.defaults.setBool(ANDROID_LINK_ANSWERS, true);
  ASSERT_TRUE(rig.startLink());
  auto phone = rig.pairPhone();
  auto relayed = rig.relay(databaseQuestion("phone-q1", "/w/app"), " --ask");
  const auto question = rig.next(*phone, "question");
  ASSERT_TRUE(question);
  EXPECT_EQ((*question)["questions"][0]["question"], "Which database?");
  const std::string fp = (*question)["fingerprint"];
  // "Nope" is not among the options. It must neither reach the relay nor use up the question, so
  // that the valid pick sent right after it still counts.
  phone->send(R"({"type":"answer","fingerprint":")" + fp + R"(","picks":[["Nope"]]})");
  phone->send(R"({"type":"answer","fingerprint":")" + fp + R"(","picks":[["Postgres"]]})");
  EXPECT_TRUE(rig.next(*phone, "approvalResolved"));
  ASSERT_TRUE(rig.pump([&] { return relayed.wait_for(0s) == std::future_status::ready; }));
  const auto out = relayed.get();
  const json reply = json::parse(out.out, nullptr, false);
  // picks holds one list per question by position, whereas the relay's reply maps the question's
  // text to the chosen label.
  EXPECT_EQ(reply["hookSpecificOutput"]["updatedInput"]["answers"], json({{"Which database?", "Postgres"}})) << out.out;
  EXPECT_EQ(rig.log.back(), "answered a question from the Android phone");
}

TEST(AndroidLinkService, ALateDecisionChangesNothingOnTheIsland) {
  LinkRig rig;
  ASSERT_TRUE(rig.startLink());
  auto phone = rig.pairPhone();
  auto relayed = rig.relay(permission);
  const auto approval = rig.next(*phone, "approval");
  ASSERT_TRUE(approval);
  // The island answers first; the phone's Allow comes before the phones
  // were told, and the host finds the card gone.
  rig.hooks->sendApprovalDecision("deny", rig.state.pendingApproval->id);
  phone->send(R"({"type":"decision","decision":"allow","fingerprint":")" + (*approval)["fingerprint"].get<std::string>() +
              R"("})");
  std::optional<json> resolved;
  // Lines of other types are passed over, and a missing line fails the assertion, so the loop
  // cannot run forever.
  while (!resolved) {
    const auto line = phone->line();
    ASSERT_TRUE(line) << "the hub takes the decision and tells the phones";
    if ((*line)["type"] == "approvalResolved") resolved = line;
  }
  const std::string ignored = "decision arrived after the request was resolved, ignored";
  // Searches the whole log, as other entries may follow this one.
  ASSERT_TRUE(rig.pump([&] { return std::find(rig.log.begin(), rig.log.end(), ignored) != rig.log.end(); }));
  ASSERT_TRUE(rig.pump([&] { return relayed.wait_for(0s) == std::future_status::ready; }));
  EXPECT_NE(relayed.get().out.find("deny"), std::string::npos) << "the island's answer stands";
  // The relay's output alone would not reveal a phone's Allow being logged as if it had taken
  // effect.
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "allowed from the Android phone: Bash"), 0);
}

}  // namespace
}  // namespace pemma::test
