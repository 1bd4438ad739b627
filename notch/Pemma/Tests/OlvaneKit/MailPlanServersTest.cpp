// A chat plan carried out against real servers: the chat's mail block read
// from Dovecot numbers the messages, the plan is prepared (the invoice PDF
// saved out of the message and cut into pages), "Test to me" and the run's
// mails reach the SMTP server, the flag and the reply draft reach Dovecot,
// and the attachments are saved into the home folder under safe names only.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/ImapSmtpBackend.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "MailServers.hpp"
#include "pdf_fixture.hpp"

using namespace pemma;
namespace fs = std::filesystem;

namespace {

// 08:41 UTC, the same moment as the fixed Date header that `message` writes (09:41 +0100). It also
// serves as the clock of the store, the controller and the agent, so the test does not depend on
// the day it runs.
constexpr long MAR_7_2025 = 1741336860;

using mail_test::message;
using mail_test::part;

}  // namespace

TEST(MailPlanServers, APlanRunsThroughTheUsersOwnServers) {
  // The servers are declared first and so destroyed last, after the agent and the controller that
  // talk to them.
  mail_test::Dovecot imap;
  mail_test::SmtpServer smtp;
  ASSERT_TRUE(imap.running()) << imap.log();
  ASSERT_TRUE(smtp.running());
  // The order of appending gives the UIDs 1 to 3, and the dates rise with it. The chat counts from
  // the newest, so its message 1 is UID 3 (the invoices) and its message 2 is UID 2 (the one from
  // María).
  ASSERT_EQ(imap.append("INBOX", message("Old Friend <old@x.org>", "Oldest", "m1@x.org"), MAR_7_2025 - 7200, "(\\Seen)"), "ok");
  ASSERT_EQ(imap.append("INBOX", message("=?UTF-8?Q?Mar=C3=ADa?= <maria@x.org>", "=?UTF-8?Q?Caf=C3=A9?= today", "m2@x.org"),
                        MAR_7_2025 - 3600, ""),
            "ok");
  // Madrid is page 1 and Lyon page 2, while the plan below names Lyon first. Matching by order
  // would hand out the wrong pages, so the file names checked later prove matching by key.
  const std::string invoices = tw_test::pdf({std::string("Invoice Madrid"), std::string("Invoice Lyon")});
  // Two ordinary attachments and two whose names must be refused: one climbs out of the folder,
  // the other is a hidden file.
  ASSERT_EQ(imap.append("INBOX",
                        message("bills@shop.example", "Invoices", "m3@x.org",
                                part("invoices.pdf", "application/pdf", invoices) + part("notes.txt", "text/plain", "n") +
                                    part("../evil.txt", "text/plain", "evil") + part(".profile", "text/plain", "evil")),
                        MAR_7_2025, ""),
            "ok");

  tw_test::TempHome dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / "Saved");
  // A file of the user's own with the name of an attachment, to force a clash when the plan saves
  // into this folder.
  std::ofstream(home / "Saved/notes.txt") << "mine";
  MainQueue queue;
  Defaults defaults(dir.path() / "defaults.json", queue);
  MailTriageStore store(dir.path() / "Mail", defaults, {{}, {}, [] { return std::int64_t(MAR_7_2025); }});
  MailAccount a;
  a.id = "0F8E2C4A-8B1D-4C3E-9A7B-5D6E7F809A1B";
  a.name = "Home";
  a.address = "ann@example.org";
  a.imapHost = a.smtpHost = "127.0.0.1";
  a.imapPort = imap.port();
  a.smtpPort = smtp.port();
  a.imapSecurity = a.smtpSecurity = MailSecurity::plain;
  a.user = "ann";
  auto backend = std::make_unique<ImapSmtpBackend>([a] { return std::vector<MailAccount>{a}; },
                                                   [](const MailAccount&) { return std::optional<std::string>(mail_test::Dovecot::PASSWORD); });
  // One counter feeds the ids of both the controller and the agent, so no number is used twice,
  // whichever asks first.
  int ids = 0;
  MailController controller(std::move(backend), queue, store,
                            {[] { return true; }, [] { return double(MAR_7_2025); },
                             [&] { return "J" + std::to_string(++ids); }, {}, {}, {}});
  controller.accountsChanged();
  MailPlanAgent agent(controller, queue, dir.path() / "work",
                      {[&] { return home; }, [] { return std::int64_t(MAR_7_2025); }, [&] { return "S" + std::to_string(++ids); }, {}});
  // Drains the main queue on the test's own thread until `done` holds, since nothing else here
  // runs what is queued. The queue runs before each check, so work that is already waiting counts
  // at once. After 120 seconds it gives up with false, and the ASSERT around it ends the test
  // instead of hanging.
  auto until = [&](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };

  std::string decorated;
  // This has to come before the plan, whose message numbers refer to the list built here. An empty
  // text means that the callback has not come yet.
  MailAgent::decorate(&controller, "send the invoices", [&](std::string r) { decorated = std::move(r); });
  ASSERT_TRUE(until([&] { return !decorated.empty(); }));
  ASSERT_NE(decorated.find("[1] 2025-03-07"), std::string::npos) << decorated;
  ASSERT_NE(decorated.find("from bills@shop.example · \"Invoices\" · attachments: invoices.pdf"), std::string::npos)
      << decorated;

  // Five actions make six steps: flag, reply, save and send count one each, and the merge one for
  // each of its two recipients. The merge names no key, so the city serves as one.
  auto plan = MailPlanParser::decode(R"({"summary":"Invoices out","actions":[
    {"type":"flag","messages":[2]},
    {"type":"reply","message":2,"body":"See you there"},
    {"type":"save","message":1,"folder":"~/Saved"},
    {"type":"merge","from_message":1,"subject":"Your invoice, {name}","body":"For {city}.",
     "recipients":[{"email":"lyon@shop.example","name":"Lea","city":"Lyon"},
                   {"email":"madrid@shop.example","name":"Ana","city":"Madrid"}]},
    {"type":"send","to":"bob@example.org","subject":"The invoices","attachments_from":1}]})");
  ASSERT_TRUE(plan) << plan.error();
  agent.show(*plan, "CHAT-1");
  // `show` must have come first: the run is looked up by its chat id and dereferenced without a
  // check.
  ASSERT_TRUE(until([&] { return agent.run("CHAT-1")->phase.kind == MailPlanPhase::Kind::ready; }));
  const MailPlanRun run = *agent.run("CHAT-1");
  EXPECT_TRUE(run.notes.empty()) << run.notes.front();
  ASSERT_EQ(run.mails.size(), 3u);
  EXPECT_EQ(run.stepCount(), 6);
  // The mails stand in plan order, the two of the merge at 0 and 1 and the plain send at 2. Lyon
  // is the first recipient and gets the page with that word, although it is the second page.
  EXPECT_EQ(fs::path(run.mails[0].attachments.at(0)).filename(), "invoices - Lyon.pdf");
  ASSERT_EQ(run.mails[2].attachments.size(), 2u) << "only the safely named attachments are saved";
  EXPECT_EQ(agent.myAddress(), "ann@example.org");

  // The test mail is the first merge mail with its {name} filled in, sent to the user's own
  // address instead of Lea's. It takes number 0 on the server, so the mails of the real run are
  // numbered from 1.
  agent.sendTest("CHAT-1");
  ASSERT_TRUE(until([&] { return agent.run("CHAT-1")->testSentTo.has_value(); }));
  ASSERT_EQ(smtp.count(), 1);
  EXPECT_TRUE(smtp.mail(0).starts_with("FROM ann@example.org\nTO ann@example.org\n")) << smtp.mail(0);
  EXPECT_NE(smtp.mail(0).find("Subject: [Test] Your invoice, Lea"), std::string::npos);

  agent.start("CHAT-1");
  ASSERT_TRUE(until([&] { return agent.run("CHAT-1")->phase.kind == MailPlanPhase::Kind::done; }));
  EXPECT_EQ(agent.run("CHAT-1")->phase, MailPlanPhase::done(6, 0));

  // One test mail and the three of the run.
  ASSERT_EQ(smtp.count(), 4);
  EXPECT_TRUE(smtp.mail(1).starts_with("FROM ann@example.org\nTO lyon@shop.example\n"));
  // A file name with spaces is expected in quotes, the plain names further down without.
  EXPECT_NE(smtp.mail(1).find("filename=\"invoices - Lyon.pdf\""), std::string::npos) << smtp.mail(1);
  EXPECT_TRUE(smtp.mail(2).starts_with("FROM ann@example.org\nTO madrid@shop.example\n"));
  EXPECT_NE(smtp.mail(2).find("filename=\"invoices - Madrid.pdf\""), std::string::npos);
  EXPECT_TRUE(smtp.mail(3).starts_with("FROM ann@example.org\nTO bob@example.org\n"));
  EXPECT_NE(smtp.mail(3).find("filename=invoices.pdf"), std::string::npos) << smtp.mail(3);
  EXPECT_NE(smtp.mail(3).find("filename=notes.txt"), std::string::npos);

  const std::string inbox = imap.read("INBOX");
  // The line starts with the UID, then the flags. The subject is compared in its encoded form,
  // because `read` prints the header as the server holds it.
  EXPECT_NE(inbox.find("2 \\Flagged | =?UTF-8?Q?Caf=C3=A9?= today"), std::string::npos) << inbox;
  EXPECT_NE(imap.read("Drafts").find("Re:"), std::string::npos) << imap.read("Drafts");
  EXPECT_NE(imap.newest("Drafts").find("See you there"), std::string::npos);

  // Saved beside the user's own file, never over it; no name leaves the folder.
  std::set<std::string> saved;
  // Gathered in a set because a directory is listed in no fixed order. The clash with the user's
  // notes.txt shows as "notes 2.txt".
  for (const auto& e : fs::directory_iterator(home / "Saved")) saved.insert(e.path().filename().string());
  EXPECT_EQ(saved, (std::set<std::string>{"invoices.pdf", "notes.txt", "notes 2.txt"}));
  std::ifstream mine(home / "Saved/notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine");
  // "../evil.txt" taken literally would land here, one level above Saved.
  EXPECT_FALSE(fs::exists(home / "evil.txt"));
  // Saved files can be read and written by their owner alone (0600), whatever the umask of the
  // test run.
  EXPECT_EQ((fs::status(home / "Saved/invoices.pdf").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

  // The journal holds the decoded subject, unlike the raw header checked above.
  ASSERT_EQ(store.journal().size(), 1u);
  EXPECT_EQ(store.journal()[0].subject, "Café today");
  // Three entries, not four: the test mail is not recorded. The newest comes first, so entry 0 is
  // the mail to bob, which went out last.
  ASSERT_EQ(store.sent().size(), 3u);
  EXPECT_EQ(store.sent()[0].to, std::vector<std::string>{"bob@example.org"});
  EXPECT_EQ(store.sent()[0].attachments, (std::vector<std::string>{"invoices.pdf", "notes.txt"}));
  // The two spaces are the empty flag list between the UID and the bar; a \Seen flag would stand
  // there.
  EXPECT_NE(inbox.find("3  | Invoices"), std::string::npos) << "reading the invoices never marks them read";
  // The context is reached through a static call and so outlives this test; clearing it keeps this
  // test's state from later ones in the same process.
  MailAgent::context() = {};
}
