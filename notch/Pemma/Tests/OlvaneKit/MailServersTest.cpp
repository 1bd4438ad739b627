// The mail back-end against real servers: Dovecot for IMAP (plain on
// loopback, and TLS-only with a test CA) and an aiosmtpd server for SMTP.
// Lists, previews, flags, moves, junk, reply drafts and sends are checked
// by reading the mailboxes back with Python's imaplib and the mail the SMTP
// server received; refusals, bad names and a server that never answers are
// the faults. The chat's mail block is read from two users' inboxes.

#include <OlvaneKit/Mail/ImapSmtpBackend.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailTriageStore.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "MailServers.hpp"

using pemma::ImapSmtpBackend;
using pemma::MailAccount;
using pemma::MailChange;
using pemma::MailOutcome;
using pemma::MailSecurity;

namespace {

// The same instant as the Date header that message() writes: 09:41:00 +0100 is 08:41:00 UTC, or
// 1741336860. Mail is appended at offsets from it, so the expected order and dates follow from the
// received time given to append and not from the header, which is the same in each message.
constexpr long MAR_7_2025 = 1741336860;

// Builds one whole message with CRLF line ends. When extraHeaders is not empty it replaces the
// default Content-Type line, so it has to bring its own Content-Type and end in CRLF; otherwise
// the blank line that ends the headers would be lost.
std::string message(const std::string& from, const std::string& subject, const std::string& id,
                    const std::string& body = "Hello there.\r\n", const std::string& extraHeaders = "") {
  return "From: " + from + "\r\nTo: ann@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         ">\r\nDate: Fri, 7 Mar 2025 09:41:00 +0100\r\nMIME-Version: 1.0\r\n" + extraHeaders +
         (extraHeaders.empty() ? "Content-Type: text/plain; charset=utf-8\r\n" : "") + "\r\n" + body;
}

// A plain loopback account for ann. Tests that never send pass 1 as the SMTP port. The id is the
// same on each call, and accounts of one id share a session, so a test with several accounts has
// to change the id as well as the name.
MailAccount account(int imapPort, int smtpPort, MailSecurity imap = MailSecurity::plain) {
  MailAccount a;
  a.id = "0F8E2C4A-8B1D-4C3E-9A7B-5D6E7F809A1B";
  a.name = "Home";
  a.address = "ann@example.org";
  a.imapHost = "127.0.0.1";
  a.imapPort = imapPort;
  a.imapSecurity = imap;
  a.smtpHost = "127.0.0.1";
  a.smtpPort = smtpPort;
  a.smtpSecurity = MailSecurity::plain;
  a.user = "ann";
  return a;
}

// Both callbacks hold copies, so the returned back-end does not depend on the arguments after the
// call. The password callback gives the same password for whatever account it is asked about,
// which suits the single account here; tests with several accounts build their back-end by hand.
ImapSmtpBackend backendFor(const MailAccount& a, std::string password = mail_test::Dovecot::PASSWORD,
                           std::string ca = {}, pemma::MailTimeouts timeouts = {}) {
  return ImapSmtpBackend([a] { return std::vector<MailAccount>{a}; },
                         [password](const MailAccount&) { return std::optional<std::string>(password); }, ca, timeouts);
}

// Each test gets its own Dovecot with three messages in INBOX, oldest first: m1 read, m2 unread
// with encoded names, m3 unread and flagged with an attachment. The counts in the tests start from
// these: 3 messages, 2 unread.
class MailServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
    // reported once with its log and not as a row of failed reads.
    ASSERT_TRUE(imap.running()) << imap.log();
    ASSERT_EQ(imap.append("INBOX", message("Old Friend <old@x.org>", "Oldest", "m1@x.org"), MAR_7_2025 - 7200, "(\\Seen)"), "ok")
        << imap.log();
    // Sender and subject travel as encoded words in the headers, while the tests expect them
    // decoded ("María", "Café today"). An hour before the invoice, this one is the second newest.
    ASSERT_EQ(imap.append("INBOX",
                          message("=?UTF-8?Q?Mar=C3=ADa?= <maria@x.org>", "=?UTF-8?Q?Caf=C3=A9?= today", "m2@x.org"),
                          MAR_7_2025 - 3600, ""),
              "ok");
    // Two parts, a text and an attachment, so that a read has both a file name and a text to
    // return. The boundary b1 has to match the one in the Content-Type header passed to message()
    // below.
    const std::string multipart =
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe invoice is attached.\r\n"
        "--b1\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"invoice.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
    ASSERT_EQ(imap.append("INBOX", message("bills@shop.example", "Invoice", "m3@x.org", multipart,
                                           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"),
                          MAR_7_2025, "(\\Flagged)"),
              "ok");
  }

  mail_test::Dovecot imap;
};

}  // namespace

TEST_F(MailServers, ListsTheNewestAndReadsWithoutMarkingRead) {
  // list(count, skip) takes the newest messages after the skipped ones and returns them oldest
  // first: list(2, 0) of m1, m2, m3 gives m2 at index 0 and m3 at index 1.
  auto backend = backendFor(account(imap.port(), 1));
  auto listed = backend.list(2, 0);
  ASSERT_EQ(listed.outcome, MailOutcome::success) << listed.text;
  auto list = pemma::parseList(listed.text);
  EXPECT_EQ(list.unread, 2);
  ASSERT_EQ(list.messages.size(), 2u);
  EXPECT_EQ(list.messages[0].subject, "Café today");
  EXPECT_EQ(list.messages[0].sender, "María <maria@x.org>");
  // The date is the received time given to append, an hour before the Date header's value, so this
  // fails if the header is used in its place.
  EXPECT_EQ(list.messages[0].date, MAR_7_2025 - 3600);
  EXPECT_EQ(list.messages[0].mailbox, "INBOX");
  EXPECT_EQ(list.messages[0].account, "Home");
  EXPECT_FALSE(list.messages[0].isRead);
  EXPECT_EQ(list.messages[1].subject, "Invoice");
  EXPECT_TRUE(list.messages[1].isFlagged);
  // With no display name in From, the sender is the bare address without angle brackets.
  EXPECT_EQ(list.messages[1].sender, "bills@shop.example");
  // Skipping the two newest leaves the oldest, already read.
  auto older = pemma::parseList(backend.list(2, 2).text);
  ASSERT_EQ(older.messages.size(), 1u);
  EXPECT_TRUE(older.messages[0].isRead);
  // A skip equal to the number of messages leaves nothing: an empty list and not an error.
  EXPECT_TRUE(pemma::parseList(backend.list(5, 3).text).messages.empty());

  auto details = backend.details(list.messages[1], 4000);
  ASSERT_EQ(details.outcome, MailOutcome::success) << details.text;
  // The details are the attachment names, the separator \x1e, then the text without its final line
  // break. A message with no attachment still starts with the separator, as the next check shows,
  // where the limit of 5 cuts "Hello there." to "Hello".
  EXPECT_EQ(details.text, "invoice.pdf\x1eThe invoice is attached.");
  EXPECT_EQ(backend.details(list.messages[0], 5).text, "\x1eHello");
  // The whole message, for a mail program to open, headers and all.
  auto source = backend.source(list.messages[0]);
  ASSERT_EQ(source.outcome, MailOutcome::success) << source.text;
  EXPECT_NE(source.text.find("maria@x.org"), std::string::npos) << source.text;
  EXPECT_NE(source.text.find("\r\n\r\nHello"), std::string::npos) << source.text;
  // The id is looked up in the mailbox, where only three messages were ever stored, so 999 stands
  // for one that has been deleted.
  EXPECT_EQ(backend.source(pemma::MailMessage{.messageId = 999, .account = "Home", .mailbox = "INBOX"}).text,
            "The message is no longer in the mailbox");
  const std::string flags = imap.read("INBOX");
  // The first and last match are the same place as long as no second message is marked \Seen.
  // Fetching bodies without peeking would mark m2 and m3 and make the two positions differ.
  EXPECT_EQ(flags.find("\\Seen |"), flags.rfind("\\Seen |")) << "only the message read before (reading and opening mark nothing): " << flags;
  // The literal is in two pieces because a hex escape takes in every hex digit that follows: the
  // "a" of "ann" would otherwise become part of \x1f.
  EXPECT_EQ(backend.accounts().text, "Home\x1f" "ann@example.org");
  // The validity values are keyed by account name, and Home has one after its inbox was read.
  ASSERT_TRUE(backend.inboxValidity().contains("Home"));
  EXPECT_FALSE(backend.inboxValidity().at("Home").empty());
}

TEST_F(MailServers, SeveralAccountsAreListedTogether) {
  // The id's last two characters come from the first letter of the name: C gives 10 + 2 = 12, H
  // gives 17, W gives 32. Distinct ids give each account its own session, so names used together
  // need different first letters.
  auto named = [&](std::string name, int port) {
    auto a = account(port, 1);
    a.name = name;
    a.id = "0F8E2C4A-8B1D-4C3E-9A7B-5D6E7F809A" + std::to_string(10 + name[0] - 'A');
    return a;
  };
  // Home and Work sign in to the same inbox; Club's server is not there,
  // then refuses Club's password.
  std::vector<MailAccount> accounts = {named("Home", imap.port()), named("Club", mail_test::freePort()),
                                       named("Work", imap.port())};
  // Both callbacks of the back-end below capture by reference, so later changes to this password
  // and to accounts take effect on the next call. They are declared first so that they outlive the
  // back-end.
  std::string clubPassword = mail_test::Dovecot::PASSWORD;
  ImapSmtpBackend backend([&] { return accounts; },
                          [&](const MailAccount& a) {
                            return std::optional<std::string>(a.name == "Club" ? clubPassword : mail_test::Dovecot::PASSWORD);
                          });
  // An account whose server cannot be reached is left out and the read still succeeds: 3 + 3
  // messages and 2 + 2 unread from the two accounts that answer. A refused sign-in is treated
  // differently, as the end of this test shows.
  auto listed = backend.list(10, 0);
  ASSERT_EQ(listed.outcome, MailOutcome::success) << listed.text;
  auto list = pemma::parseList(listed.text);
  EXPECT_EQ(list.unread, 4);
  ASSERT_EQ(list.messages.size(), 6u);
  // The accounts follow each other whole and are not merged by date, so index i + 3 is Work's view
  // of the message Home has at i.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.messages[i].account, "Home") << "account order kept";
    EXPECT_EQ(list.messages[i + 3].account, "Work");
    EXPECT_EQ(list.messages[i].subject, list.messages[i + 3].subject);
  }
  EXPECT_TRUE(backend.inboxValidity().contains("Home"));
  EXPECT_TRUE(backend.inboxValidity().contains("Work"));
  EXPECT_FALSE(backend.inboxValidity().contains("Club"));
  // Two accounts of one id (a hand-edited settings file) share a session:
  // read one after the other, both still listed.
  accounts[1] = named("Club", imap.port());
  // Club now reaches the live server under Home's id, so all three accounts answer: 9 messages and
  // 6 unread.
  accounts[1].id = accounts[0].id;
  auto shared = pemma::parseList(backend.list(10, 0).text);
  EXPECT_EQ(shared.messages.size(), 9u);
  EXPECT_EQ(shared.unread, 6);
  // A refused sign-in on any account stands for the whole read.
  accounts[1] = named("Club", imap.port());
  // Club has its own id again, so it must sign in anew and uses the changed password. The outcome
  // is denied although Home and Work could still be read.
  clubPassword = "not it";
  EXPECT_EQ(backend.list(10, 0).outcome, MailOutcome::denied);
}

TEST_F(MailServers, AFullListOfSixtyIsRead) {
  // 57 more on top of the fixture's three make 60, a minute apart and all newer than those. They
  // are appended unread, so the unread count is 57 + 2 = 59.
  for (int n = 0; n < 57; ++n)
    ASSERT_EQ(imap.append("INBOX", message("Sender " + std::to_string(n) + " <s" + std::to_string(n) + "@x.org>",
                                           "Note " + std::to_string(n), "n" + std::to_string(n) + "@x.org"),
                          MAR_7_2025 + 60 * (n + 1), ""),
              "ok");
  auto backend = backendFor(account(imap.port(), 1));
  auto listed = backend.list(60, 0);
  ASSERT_EQ(listed.outcome, MailOutcome::success) << listed.text;
  auto list = pemma::parseList(listed.text);
  EXPECT_EQ(list.messages.size(), 60u);
  EXPECT_EQ(list.unread, 59);
  // Their texts, read together.
  std::vector<std::size_t> limits(list.messages.size(), 4000);
  std::size_t read = 0;
  for (const auto& r : backend.detailsOfEach(list.messages, limits)) read += r.outcome == MailOutcome::success;
  EXPECT_EQ(read, 60u);
}

TEST_F(MailServers, SeveralDetailsReadTogetherMatchEachReadAlone) {
  auto backend = backendFor(account(imap.port(), 1));
  const auto list = pemma::parseList(backend.list(10, 0).text).messages;
  ASSERT_EQ(list.size(), 3u);
  // Two requests that must fail on their own account: an id the inbox does not hold, and an
  // account the back-end does not know. They stand between good requests below, so an answer put
  // in the wrong place would show.
  const pemma::MailMessage gone{.messageId = 999, .account = "Home", .mailbox = "INBOX"};
  const pemma::MailMessage elsewhere{.messageId = list[0].messageId, .account = "Work", .mailbox = "INBOX"};
  // The order is newest, missing, middle, unknown account, oldest, which is neither mailbox order
  // nor grouped. Answer i must belong to request i, with limit i: "Hello there." is cut to "Hello"
  // by 5 and to "Hello th" by 8.
  const std::vector<pemma::MailMessage> asked = {list[2], gone, list[1], elsewhere, list[0]};
  const std::vector<std::size_t> limits = {4000, 4000, 5, 4000, 8};
  // Before any list read the sizes are unknown (each message alone); after
  // one, the inbox's messages go in one FETCH. Both give the same answers.
  auto fresh = backendFor(account(imap.port(), 1));
  for (auto* b : {&fresh, &backend}) {
    const auto read = b->detailsOfEach(asked, limits);
    ASSERT_EQ(read.size(), asked.size());
    EXPECT_EQ(read[0], pemma::MailResult::ok("invoice.pdf\x1eThe invoice is attached."));
    EXPECT_EQ(read[1], pemma::MailResult::failed("The message is no longer in the mailbox"));
    EXPECT_EQ(read[2], pemma::MailResult::ok("\x1eHello"));
    EXPECT_EQ(read[3], pemma::MailResult::failed("The account Work is not set up"));
    EXPECT_EQ(read[4], pemma::MailResult::ok("\x1eHello th"));
    for (std::size_t i : {0u, 2u, 4u}) EXPECT_EQ(read[i], b->details(asked[i], limits[i])) << i;
  }
  const std::string flags = imap.read("INBOX");
  EXPECT_EQ(flags.find("\\Seen |"), flags.rfind("\\Seen |")) << "reading marks nothing: " << flags;
}

TEST_F(MailServers, LargeMessagesAreReadInChunksAndOverTheLimitOnlyPreviewed) {
  // 26 MiB: the text first, then an attachment past the 25 MiB cut.
  std::string big = "--b2\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe film is attached.\r\n"
                    "--b2\r\nContent-Type: video/mp4\r\nContent-Disposition: attachment; filename=\"film.mp4\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
  // Each line is 78 bytes with its CRLF. Lines are added until the body reaches the size, so it
  // ends up at or just over 26 MiB, which the message about opening it reports as 26 MB.
  const std::string line = std::string(76, 'A') + "\r\n";
  while (big.size() < 26u * 1024 * 1024) big += line;
  big += "--b2--\r\n";
  ASSERT_EQ(imap.append("INBOX", message("Film Club <club@x.org>", "Film", "m4@x.org", big,
                                         "Content-Type: multipart/mixed; boundary=\"b2\"\r\n"),
                        MAR_7_2025 + 60, ""),
            "ok");
  // And one of 1 MiB, opened whole.
  std::string photo = "--b3\r\nContent-Type: text/plain\r\n\r\nThe photo.\r\n--b3\r\nContent-Type: image/jpeg\r\n"
                      "Content-Disposition: attachment; filename=\"photo.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  while (photo.size() < 1024u * 1024) photo += line;
  photo += "--b3--\r\n";
  ASSERT_EQ(imap.append("INBOX", message("Sam <sam@x.org>", "Photo", "m5@x.org", photo,
                                         "Content-Type: multipart/mixed; boundary=\"b3\"\r\n"),
                        MAR_7_2025 + 30, ""),
            "ok");
  auto backend = backendFor(account(imap.port(), 1));
  auto list = pemma::parseList(backend.list(2, 0).text).messages;
  ASSERT_EQ(list.size(), 2u);
  // The film was appended first but has the later date, so the two orders differ. The test accepts
  // either and puts the photo first before it goes on.
  if (list[0].subject != "Photo") std::swap(list[0], list[1]);
  ASSERT_EQ(list[0].subject, "Photo");
  auto opened = backend.source(list[0]);
  ASSERT_EQ(opened.outcome, MailOutcome::success) << opened.text.substr(0, 200);
  EXPECT_GT(opened.text.size(), 1024u * 1024);
  // The closing boundary is the last thing in the message, so finding it at the end shows that the
  // last chunk arrived and nothing followed it.
  EXPECT_TRUE(opened.text.ends_with("--b3--\r\n"));
  EXPECT_EQ(backend.details(list[0], 100), pemma::MailResult::ok("photo.jpg\x1eThe photo."));
  // The film is asked for in the same call, so a message over the limit must not disturb the
  // answer for the photo beside it.
  EXPECT_EQ(backend.detailsOfEach({list[0], list[1]}, {100, 100})[0], pemma::MailResult::ok("photo.jpg\x1eThe photo."));
  list.erase(list.begin());
  ASSERT_EQ(list[0].subject, "Film");
  auto details = backend.details(list[0], 100);
  ASSERT_EQ(details.outcome, MailOutcome::success) << details.text.substr(0, 200);
  EXPECT_NE(details.text.find("\x1eThe film is attached."), std::string::npos) << details.text.substr(0, 200);
  // Asked for through the list call, the message over the limit gives the same result as asked for
  // alone.
  EXPECT_EQ(backend.detailsOfEach({list[0]}, {100}), std::vector<pemma::MailResult>{details});
  EXPECT_EQ(backend.source(list[0]), pemma::MailResult::failed("The message is too large to open (26 MB)"));
  // The earlier reads took only a part of the film. If any of those bytes were still unread on the
  // connection, the answer to this command would be misread.
  EXPECT_EQ(backend.list(1, 0).outcome, MailOutcome::success) << "the connection still serves";
}

TEST_F(MailServers, AMessageOverTheLimitIsPreviewedFromItsTextPartAlone) {
  // 26 MiB whose text comes after the attachment, in an alternative whose
  // plain part is quoted-printable Latin-1: the first 25 MiB hold no text.
  std::string big = "--b4\r\nContent-Type: video/mp4\r\nContent-Disposition: attachment; filename=\"film.mp4\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string line = std::string(76, 'A') + "\r\n";
  while (big.size() < 26u * 1024 * 1024) big += line;
  // The HTML part comes before the plain one, and the expected text is the plain one, so the
  // choice is not simply the first text part. The byte E9 in Latin-1 must come out as the two
  // UTF-8 bytes C3 A9.
  big += "--b4\r\nContent-Type: multipart/alternative; boundary=\"b5\"\r\n\r\n"
         "--b5\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>The <b>film</b> is above.</p>\r\n"
         "--b5\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "The film is above. Caf=E9 at eight.\r\n--b5--\r\n--b4--\r\n";
  ASSERT_EQ(imap.append("INBOX", message("Film Club <club@x.org>", "Film night", "m6@x.org", big,
                                         "Content-Type: multipart/mixed; boundary=\"b4\"\r\n"),
                        MAR_7_2025 + 60, ""),
            "ok");
  {
    // The back-end lives only in this inner block. Its session has to end before the log is
    // searched, because the byte counts appear in the line for a finished session.
    auto backend = backendFor(account(imap.port(), 1));
    auto list = pemma::parseList(backend.list(1, 0).text).messages;
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].subject, "Film night");
    EXPECT_EQ(backend.details(list[0], 100), pemma::MailResult::ok("film.mp4\x1eThe film is above. Caf\xc3\xa9 at eight."));
    // "The film" is exactly 8 characters. The limit applies to the decoded text, not to the file
    // name before the separator.
    EXPECT_EQ(backend.details(list[0], 8), pemma::MailResult::ok("film.mp4\x1eThe film"));
    EXPECT_EQ(backend.detailsOfEach({list[0]}, {100})[0].text, "film.mp4\x1eThe film is above. Caf\xc3\xa9 at eight.");
    EXPECT_EQ(backend.source(list[0]), pemma::MailResult::failed("The message is too large to open (26 MB)"));
    // Besides using the connection again, this sets the \Flagged flag that the last line of the
    // test looks for.
    EXPECT_EQ(backend.apply(list[0], {MailChange::Kind::flag, {}}).text, "m6@x.org") << "the connection still serves";
  }  // signed out
  // Dovecot logs what each session carried: this one read bodies, and far
  // less than the message.
  std::string carried;
  // The log line may appear a little after the session ends, so the log is read again every 100 ms
  // for at most 30 seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (carried.empty() && std::chrono::steady_clock::now() < until) {
    std::istringstream log(imap.log());
    // The session wanted has an out= count and a body_count other than 0; this passes over
    // sessions that fetched no body. If several lines match, the last one is kept.
    for (std::string l; std::getline(log, l);)
      if (l.find(" out=") != std::string::npos && l.find("body_count=") != std::string::npos &&
          l.find("body_count=0 ") == std::string::npos)
        carried = l;
    if (carried.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(carried.empty()) << imap.log();
  // The number starts after the 5 characters of " out=", and stoull stops at the first character
  // that is not a digit. The bound below is 2 MiB against a message of 26 MiB, so fetching even a
  // tenth of it would fail.
  const std::size_t out = std::stoull(carried.substr(carried.find(" out=") + 5));
  EXPECT_LT(out, 2u * 1024 * 1024) << carried;
  // With both flags set the mailbox reads "\Flagged \Seen | subject". Finding \Flagged right
  // before the bar therefore also shows that \Seen is not there.
  EXPECT_NE(imap.read("INBOX").find("\\Flagged | Film night"), std::string::npos) << "and left unread";
}

TEST_F(MailServers, ChangesReachTheMailboxes) {
  auto backend = backendFor(account(imap.port(), 1));
  auto list = pemma::parseList(backend.list(10, 0).text);
  ASSERT_EQ(list.messages.size(), 3u);
  // Indexes follow the oldest-first order of the list. The references stay good because the list
  // is not changed below, but they describe the messages as listed and not where they are after a
  // move.
  const auto& oldest = list.messages[0];
  const auto& cafe = list.messages[1];
  const auto& invoice = list.messages[2];
  // A successful change answers with the message's Message-ID, without angle brackets.
  auto flagged = backend.apply(cafe, {MailChange::Kind::flag, {}});
  EXPECT_EQ(flagged, pemma::MailResult::ok("m2@x.org"));
  EXPECT_EQ(backend.apply(cafe, {MailChange::Kind::markRead, {}}).text, "m2@x.org");
  EXPECT_EQ(backend.apply(invoice, {MailChange::Kind::unflag, {}}).text, "m3@x.org");
  EXPECT_EQ(imap.read("INBOX").find("\\Flagged | Invoice"), std::string::npos) << imap.read("INBOX");
  EXPECT_NE(imap.read("INBOX").find("\\Flagged \\Seen | =?UTF-8?Q?Caf=C3=A9?= today"), std::string::npos)
      << imap.read("INBOX");
  // Junk does two things, both checked: the message moves to the Junk mailbox and carries the
  // $Junk keyword there.
  EXPECT_EQ(backend.apply(invoice, {MailChange::Kind::junk, {}}).text, "m3@x.org");
  EXPECT_NE(imap.read("Junk").find("| Invoice"), std::string::npos);
  EXPECT_NE(imap.read("Junk").find("$Junk"), std::string::npos);
  EXPECT_EQ(backend.apply(oldest, {MailChange::Kind::move, "Drafts"}).text, "m1@x.org");
  EXPECT_NE(imap.read("Drafts").find("| Oldest"), std::string::npos);
  // Both moves have to remove the message from the inbox and not just copy it.
  const std::string inbox = imap.read("INBOX");
  EXPECT_EQ(inbox.find("Invoice"), std::string::npos) << inbox;
  EXPECT_EQ(inbox.find("Oldest"), std::string::npos) << inbox;

  // Faults: a name that would end the command, a mailbox the server lacks,
  // a message that has gone.
  auto injected = backend.apply(cafe, {MailChange::Kind::move, "Junk\r\nA1 DELETE INBOX"});
  EXPECT_EQ(injected.outcome, MailOutcome::error);
  EXPECT_EQ(injected.text, "A line break cannot be sent to the mail server");
  EXPECT_EQ(backend.apply(cafe, {MailChange::Kind::move, "Nowhere"}).outcome, MailOutcome::error);
  // Neither failed move may lose the message: it is still in the inbox.
  EXPECT_NE(imap.read("INBOX").find("Caf"), std::string::npos);
  // The message went to Drafts above, so its old id no longer exists in INBOX and the flag has
  // nothing to act on.
  EXPECT_EQ(backend.apply(oldest, {MailChange::Kind::flag, {}}),
            pemma::MailResult::failed("The message is no longer in the mailbox"));
  EXPECT_EQ(backend.list(10, 0).outcome, MailOutcome::success) << "the connection still serves";
}

TEST_F(MailServers, ReplyDraftsGoToDrafts) {
  auto backend = backendFor(account(imap.port(), 1));
  auto list = pemma::parseList(backend.list(10, 0).text);
  // Index 1 is the message from María. Its headers are encoded, so the reply has to decode the
  // subject before it adds "Re: " to it.
  auto drafted = backend.replyDraft(list.messages[1], "Sounds good.\n");
  ASSERT_EQ(drafted.outcome, MailOutcome::success) << drafted.text;
  const std::string draft = imap.newest("Drafts");
  EXPECT_NE(draft.find("In-Reply-To: <m2@x.org>"), std::string::npos) << draft;
  EXPECT_NE(draft.find("To: maria@x.org"), std::string::npos) << draft;
  EXPECT_NE(draft.find(drafted.text), std::string::npos);
  // headerFields gets the header block with its closing blank line, hence the 4 characters of CRLF
  // CRLF added to the position.
  EXPECT_EQ(pemma::mime::headerFields(draft.substr(0, draft.find("\r\n\r\n") + 4)).subject, "Re: Café today");
}

TEST_F(MailServers, RefusedSignInsAreDenied) {
  auto wrong = backendFor(account(imap.port(), 1), "not it");
  auto listed = wrong.list(10, 0);
  EXPECT_EQ(listed.outcome, MailOutcome::denied);
  // The error text may be shown to the user, so it must not contain the password that was tried.
  EXPECT_EQ(listed.text.find("not it"), std::string::npos);
  // test() takes the account and password as arguments, so settings can be tried before they are
  // stored.
  EXPECT_EQ(wrong.test(account(imap.port(), 1), "not it").outcome, MailOutcome::denied);
  // A callback with no password to give is reported as a plain failure that names the account, not
  // as a refused sign-in.
  auto nobody = ImapSmtpBackend([&] { return std::vector<MailAccount>{account(imap.port(), 1)}; },
                                [](const MailAccount&) { return std::optional<std::string>(); });
  EXPECT_EQ(nobody.list(10, 0), pemma::MailResult::failed("No password is stored for the account Home"));
}

TEST_F(MailServers, SendsThroughSmtpAndKeepsACopy) {
  mail_test::SmtpServer smtp;
  ASSERT_TRUE(smtp.running());
  auto backend = backendFor(account(imap.port(), smtp.port()));
  pemma::mime::Outgoing mail;
  mail.to = {"bob@example.org"};
  mail.cc = {"carol@example.org"};
  mail.subject = "Año nuevo";
  mail.body = "See you.\n";
  // An empty account name sends from the only account there is. The text returned is the new
  // Message-ID, which ties the mail the SMTP server got to the copy in Sent.
  auto sent = backend.send("", mail);
  ASSERT_EQ(sent.outcome, MailOutcome::success) << sent.text;
  ASSERT_EQ(smtp.count(), 1);
  const std::string got = smtp.mail(0);
  // The envelope is checked as well as the headers: the Cc address must be among the recipients,
  // and the sign-in must use the account's user name and not the address.
  EXPECT_TRUE(got.starts_with("FROM ann@example.org\nTO bob@example.org,carol@example.org\nUSER ann\n")) << got;
  EXPECT_NE(got.find("Message-Id: <" + sent.text + ">"), std::string::npos);
  EXPECT_NE(imap.newest("Sent").find(sent.text), std::string::npos);
  // The number comes from INBOX, which still has the fixture's three: the copy of the sent mail
  // went to Sent.
  EXPECT_EQ(backend.test(account(imap.port(), smtp.port()), mail_test::Dovecot::PASSWORD),
            pemma::MailResult::ok("Connected: 3 messages in INBOX"));

  // One refused recipient stops the whole mail: nobody gets half of it.
  auto partly = mail;
  // The server accepts bob and refuses the second address. The back-end must then give up before
  // handing over the text, so the count stays at 1.
  partly.to = {"bob@example.org", "refuse@example.org"};
  EXPECT_EQ(backend.send("Home", partly).outcome, MailOutcome::error);
  EXPECT_EQ(smtp.count(), 1);
  EXPECT_EQ(backend.send("Elsewhere", mail), pemma::MailResult::failed("The account Elsewhere is not set up"));
  auto bad = mail;
  // A line break in an address would add a recipient header of its own. The send fails and the
  // server receives nothing.
  bad.to = {"bob@example.org\r\nBcc: eve@evil.org"};
  EXPECT_EQ(backend.send("", bad).outcome, MailOutcome::error);
  EXPECT_EQ(smtp.count(), 1);
}

TEST_F(MailServers, SmtpFaults) {
  mail_test::SmtpServer smtp;
  mail_test::SmtpServer hanging(true);
  ASSERT_TRUE(smtp.running() && hanging.running());
  pemma::mime::Outgoing mail;
  mail.to = {"bob@example.org"};
  mail.subject = "Hi";
  // The SMTP server refuses the sign-in (535).
  auto smtpAccount = account(imap.port(), smtp.port());
  smtpAccount.user = "ann-smtp";
  EXPECT_EQ(backendFor(smtpAccount).send("", mail).outcome, MailOutcome::denied);
  // A server that takes the mail and never answers holds only the caller,
  // for the time limit.
  pemma::MailTimeouts quick;
  // Only this limit is changed, and it bounds how long the send below waits for the silent server.
  quick.other = 3;
  auto slow = backendFor(account(imap.port(), hanging.port()), mail_test::Dovecot::PASSWORD, {}, quick);
  auto timedOut = slow.send("", mail);
  EXPECT_EQ(timedOut.outcome, MailOutcome::error);
  EXPECT_EQ(timedOut.text, "The mail server did not answer in time");
}

namespace {

// Two users' inboxes, as the two accounts Home (ann) and Work (bob) read them.
struct TwoInboxes {
  // One message as the back-end should report it, with sender and subject decoded. The token is a
  // short mark such as H07 that is also the first word of the body, so a text can be matched to
  // its header.
  struct Sent {
    std::string account, sender, subject, token;
    long date = 0;
  };
  // The first argument asks for a server without TLS. The second sets up two users, so the same
  // UID means different messages in the two inboxes and a mix-up between connections becomes
  // visible.
  mail_test::Dovecot imap{false, {"ann", "bob"}};
  // Kept in step by hand: home() and work() add an entry when they build a message and remove()
  // drops it. What they return therefore has to be appended, or this list no longer matches the
  // server.
  std::vector<Sent> kept;  ///< what stays in the inboxes

  MailAccount named(const std::string& name, const std::string& user) const {
    auto a = account(imap.port(), 1);
    a.name = name;
    a.user = user;
    a.id = "0F8E2C4A-8B1D-4C3E-9A7B-5D6E7F809A" + std::to_string(10 + name[0] - 'A');
    return a;
  }

  // Home's note n, two minutes after the one before: "Home note H07" from
  // "Home Sender" (Zacharias Lund sent H02). Its text starts with its mark
  // and runs past 300 characters to an "END".
  mail_test::Dovecot::Appended home(int n) {
    const std::string token = fmt(n, "H");
    const std::string from = n == 2 ? "Zacharias Lund <zl@x.org>" : "Home Sender <h@x.org>";
    // Home's notes fall on even minutes and Work's on odd ones, so sorting by date interleaves the
    // two inboxes and no two messages share a time.
    kept.push_back({"Home", from, "Home note " + token, token, MAR_7_2025 + n * 120});
    return {message(from, "Home note " + token, token + "@x.org", token + " \u250C\u2500\u2510 " + FILLER + "\r\n"),
            MAR_7_2025 + n * 120, ""};
  }
  // Work's note n, a minute after Home's: sender and subject in Japanese
  // with an emoji (Zacharias Ödegaard sent W03).
  mail_test::Dovecot::Appended work(int n) {
    const std::string token = fmt(n, "W");
    const std::string subject = "\u4F1A\u8B70 " + token + " \U0001F389";
    const std::string from = n == 3 ? "Zacharias \u00D6degaard <z@x.org>" : "\u5C71\u7530 \u592A\u90CE <yamada@x.jp>";
    // Headers carry ASCII only, so the name is sent as an encoded word: quoted-printable for one
    // sender, Base64 for the other. Only the part before " <" is encoded; the address has to stay
    // readable.
    const std::string header = n == 3 ? "Zacharias =?UTF-8?Q?=C3=96degaard?= <z@x.org>"
                                      : "=?UTF-8?B?" + mail_test::base64(from.substr(0, from.find(" <"))) + "?= <yamada@x.jp>";
    kept.push_back({"Work", from, subject, token, MAR_7_2025 + n * 120 + 60});
    return {message(header, "=?UTF-8?B?" + mail_test::base64(subject) + "?=", token + "@x.jp",
                    token + " \u672C\u6587 \U0001F642 \u2554\u2550\u2557 " + FILLER + "\r\n"),
            MAR_7_2025 + n * 120 + 60, ""};
  }
  // Home's notes by UID (note n has UID n + 1) deleted for good.
  bool remove(const std::vector<int>& notes) {
    std::string uids;
    for (int n : notes) {
      // Notes 5, 11 and 17 give the UID set "6,12,18". This holds only while Home's notes are
      // appended in number order from 0 without leaving one out; deleting does not upset it, since
      // UIDs are not used again.
      uids += (uids.empty() ? "" : ",") + std::to_string(n + 1);
      std::erase_if(kept, [&](const Sent& m) { return m.token == fmt(n, "H"); });
    }
    return imap.expunge("INBOX", uids, "ann") == "ok";
  }

  // Home: H00 to H23, then H05, H11 and H17 deleted (the UIDs have gaps);
  // Work: W00 to W21.
  bool fill() {
    // Building in rising order keeps the UIDs in line with the note numbers. After the deletions
    // Home has 21 and Work 22, both more than the 20 the block shows of each inbox.
    std::vector<mail_test::Dovecot::Appended> homes, works;
    for (int n = 0; n < 24; ++n) homes.push_back(home(n));
    for (int n = 0; n < 22; ++n) works.push_back(work(n));
    return imap.appendAll("INBOX", homes, "ann") == "ok" && imap.appendAll("INBOX", works, "bob") == "ok" &&
           remove({5, 11, 17});
  }

  // 330 dots put the closing END beyond a limit of 300 characters and well within one of 3000, so
  // its presence tells which limit a text was read with.
  static inline const std::string FILLER = std::string(330, '.') + " END";
  // Pads to two digits: 7 with "H" gives "H07". Equal lengths keep one token from being the start
  // of another.
  static std::string fmt(int n, const char* prefix) { return prefix + std::string(n < 10 ? "0" : "") + std::to_string(n); }
};

}  // namespace

// The mail block of a request over two inboxes: the newest 20 of each,
// newest first, each line with its own sender and subject, and the texts of
// the first eight and of the two messages the request names each the text
// of its own message (the two inboxes are read side by side). So again
// after mail came and went: a list read guesses its range from the count
// the last one found.
TEST(MailBlockServers, EachLineOfTwoInboxesCarriesItsOwnMessage) {
  TwoInboxes boxes;
  ASSERT_TRUE(boxes.imap.running()) << boxes.imap.log();
  ASSERT_TRUE(boxes.fill()) << boxes.imap.log();
  tw_test::TempHome dir;
  pemma::MainQueue queue;
  pemma::Defaults defaults(dir.path() / "defaults.json", queue);
  // The store and the controller get fixed clocks, so nothing here depends on the day the test
  // runs.
  pemma::MailTriageStore store(dir.path() / "Mail", defaults, {{}, {}, [] { return std::int64_t(MAR_7_2025); }});
  const std::vector<MailAccount> accounts = {boxes.named("Home", "ann"), boxes.named("Work", "bob")};
  pemma::MailController controller(
      std::make_unique<ImapSmtpBackend>([accounts] { return accounts; },
                                        [](const MailAccount&) { return std::optional<std::string>(mail_test::Dovecot::PASSWORD); }),
      queue, store, {[] { return true; }, [] { return double(MAR_7_2025); }, [] { return std::string("J"); }});
  controller.accountsChanged();
  // Asks for the block and waits for it. The answer arrives through the main queue, so this thread
  // has to run the queue itself; just sleeping would never deliver it. An empty string after 120
  // seconds means no answer came.
  auto decorated = [&] {
    std::string out;
    pemma::MailAgent::decorate(&controller, "what did Zacharias say", [&](std::string r) { out = std::move(r); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (out.empty() && std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
  };
  // The block holds the newest 20 of each inbox, newest first.
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when);
    auto expected = boxes.kept;
    // Sorting comes first, so the counting below keeps the 20 newest of each account. The counter
    // rises only for messages of the account in hand, because the name is compared before it.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
    for (const char* name : {"Home", "Work"}) {
      int seen = 0;
      std::erase_if(expected, [&](const auto& m) { return m.account == name && ++seen > 20; });
    }
    const std::string block = decorated();
    ASSERT_FALSE(block.empty());
    std::vector<std::string> lines;
    // Splits the block at line feeds. A last line without one ends at the block's size, which puts
    // the next start past the end and stops the loop.
    for (std::size_t at = 0, nl; at < block.size(); at = nl + 1) {
      nl = block.find('\n', at);
      if (nl == std::string::npos) nl = block.size();
      lines.push_back(block.substr(at, nl - at));
    }
    // decorate() leaves the numbering in a context shared by the whole process. Both it and the
    // printed lines must hold exactly the expected messages before single lines are compared.
    ASSERT_EQ(pemma::MailAgent::context().numbered.size(), expected.size()) << block;
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("["); }),
              std::ptrdiff_t(expected.size()))
        << block;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto& want = expected[i];
      const std::string head = "[" + std::to_string(i + 1) + "] ";
      auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(head); });
      ASSERT_NE(at, lines.end()) << head << block;
      // Only the end of the line is compared; what stands between the number and "unread" is left
      // open.
      const std::string tail = " \u00B7 unread \u00B7 " + want.account + " \u00B7 from " + want.sender + " \u00B7 \"" + want.subject + "\"";
      EXPECT_TRUE(at->ends_with(tail)) << *at << "\nwanted " << tail;
      EXPECT_EQ(pemma::MailAgent::context().numbered.at(int(i + 1)).subject, want.subject);
      const bool named = want.sender.starts_with("Zacharias");
      const bool hasText = at + 1 != lines.end() && (at + 1)->starts_with("    text: ");
      // A text follows the first eight lines and the two from a Zacharias. H02 and W03 are among
      // the oldest shown, far below the eighth line, so their texts are there only because the
      // request names the sender.
      EXPECT_EQ(hasText, i < 8 || named) << *at;
      if (!hasText) continue;
      const std::string& text = *(at + 1);
      EXPECT_TRUE(text.starts_with("    text: " + want.token + " ")) << text;
      // Each inbox has characters of its own in the text, so this catches both a text from the
      // other account and damaged UTF-8.
      EXPECT_NE(text.find(want.account == "Home" ? "\u250C\u2500\u2510" : "\U0001F642 \u2554\u2550\u2557"), std::string::npos) << text;
      // 3000 characters for a named message, 300 for the others.
      EXPECT_EQ(text.find(" END") != std::string::npos, named) << text;
    }
  };
  check("the first read, which opens the connections");
  check("a read on the open connections");
  // Mail comes and goes between reads: Home's two newest deleted (19 left,
  // the oldest listed again), one more for Work.
  ASSERT_TRUE(boxes.remove({22, 23}));
  ASSERT_EQ(boxes.imap.appendAll("INBOX", {boxes.work(22)}, "bob"), "ok");
  check("two deleted and one come");
  // The braces evaluate from left to right, so the notes are built and stored in number order.
  // With 22 notes left, H00 and H01 drop out and H02, which the request names, is the oldest shown
  // for Home.
  ASSERT_EQ(boxes.imap.appendAll("INBOX", {boxes.home(24), boxes.home(25), boxes.home(26)}, "ann"), "ok");
  check("three come");
}

// Texts of three accounts read together, side by side: each answer is the
// one its message gets read alone, in the order asked, whatever the
// account; a refused sign-in, a message gone and an account not set up
// answer for their own messages only.
TEST(MailBlockServers, TextsOfSeveralAccountsMatchEachReadAlone) {
  TwoInboxes boxes;
  ASSERT_TRUE(boxes.imap.running()) << boxes.imap.log();
  ASSERT_TRUE(boxes.fill()) << boxes.imap.log();
  // Club signs in as ann, whose inbox exists, so its wrong password is the only reason for it to
  // fail.
  const std::vector<MailAccount> accounts = {boxes.named("Home", "ann"), boxes.named("Work", "bob"), boxes.named("Club", "ann")};
  ImapSmtpBackend backend([accounts] { return accounts; }, [](const MailAccount& a) {
    return std::optional<std::string>(a.name == "Club" ? "not it" : mail_test::Dovecot::PASSWORD);
  });
  // A second back-end with the same accounts reads each message singly, so its answers do not rest
  // on sessions or sizes the first one has gathered.
  ImapSmtpBackend alone([accounts] { return accounts; }, [](const MailAccount& a) {
    return std::optional<std::string>(a.name == "Club" ? "not it" : mail_test::Dovecot::PASSWORD);
  });
  // The refused Club stands for the whole list; Home and Work were read
  // and their sizes known.
  EXPECT_EQ(backend.list(20, 0).outcome, MailOutcome::denied);
  // Reads one account through a back-end of its own with the right password, because the list over
  // all three accounts is refused and gives no messages to ask for.
  auto listed = [&](const std::string& name, int skip) {
    std::vector<MailAccount> one;
    for (const auto& a : accounts)
      if (a.name == name) one.push_back(a);
    ImapSmtpBackend reader([one] { return one; },
                           [](const MailAccount&) { return std::optional<std::string>(mail_test::Dovecot::PASSWORD); });
    return pemma::parseList(reader.list(3, skip).text).messages;
  };
  // The three newest, oldest first: H21, H22, H23 and W19, W20, W21.
  const auto home = listed("Home", 0), work = listed("Work", 0);
  ASSERT_EQ(home.size(), 3u);
  ASSERT_EQ(work.size(), 3u);
  // A message that does exist in ann's inbox, asked for under Club, so the failure can only come
  // from the sign-in.
  pemma::MailMessage club = home[1];
  club.account = "Club";
  // UID 12 was note H11, one of the three that fill() deletes, so this is a real gap in the
  // numbering and not a number past the end.
  const pemma::MailMessage gone{.messageId = 12, .account = "Home", .mailbox = "INBOX"};
  const pemma::MailMessage nowhere{.messageId = work[0].messageId, .account = "Nowhere", .mailbox = "INBOX"};
  // Requests of the accounts are mixed and out of order, with the failing ones in between, so
  // grouping them by account must still put each answer back in its own place.
  const std::vector<pemma::MailMessage> asked = {work[2], home[0], club, gone, work[0], nowhere, home[2], work[1]};
  const std::vector<std::size_t> limits = {4000, 6, 4000, 4000, 2, 4000, 4000, 9};
  const auto read = backend.detailsOfEach(asked, limits);
  ASSERT_EQ(read.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(read[i], alone.details(asked[i], limits[i])) << i << " " << read[i].text;
  // Limits count characters, not bytes: 6 takes "H21 " and two box characters of three bytes each.
  EXPECT_EQ(read[1].text, "\x1eH21 \u250C\u2500");
  EXPECT_EQ(read[2].outcome, MailOutcome::denied);
  EXPECT_EQ(read[3].text, "The message is no longer in the mailbox");
  EXPECT_EQ(read[4].text, "\x1eW1");
  EXPECT_EQ(read[5].text, "The account Nowhere is not set up");
  // Nine characters: "W20 ", two Japanese ones, a space, the emoji counted as one, and a space.
  // The last space is kept because the cut comes after it.
  EXPECT_EQ(read[7].text, "\x1eW20 \u672C\u6587 \U0001F642 ");
}

TEST(MailServersTls, VerifiedWithTheTestAuthorityOnly) {
  mail_test::Dovecot imap(true);
  ASSERT_TRUE(imap.running()) << imap.log();
  auto a = account(imap.port(), 1, MailSecurity::tls);
  // Given the server's own certificate as the authority, the sign-in succeeds. This inbox was
  // never filled, so the whole answer is the unread count "0" with no messages after it.
  auto trusting = backendFor(a, mail_test::Dovecot::PASSWORD, imap.cert().string());
  auto listed = trusting.list(5, 0);
  EXPECT_EQ(listed, pemma::MailResult::ok("0"));
  // The same account without that authority has to fail while the connection is set up, and the
  // text has to say that the certificate is the reason.
  auto untrusting = backendFor(a);
  auto refused = untrusting.list(5, 0);
  EXPECT_EQ(refused.outcome, MailOutcome::error);
  EXPECT_NE(refused.text.find("certificate"), std::string::npos) << refused.text;
  // A plain connection to a TLS-only server is refused by the server.
  auto plainToTls = backendFor(account(imap.port(), 1, MailSecurity::plain));
  EXPECT_NE(plainToTls.list(5, 0).outcome, MailOutcome::success);
}

TEST_F(MailServers, LongLinesReachTheTextWhole) {
  // Newsletters carry HTML lines of many kilobytes; Dovecot serves them as
  // they are. The whole text and the attachment after it are read.
  std::string longLine;
  while (longLine.size() < 40000) longLine += "Grüße aus Köln, " + std::to_string(longLine.size()) + ". ";
  // The second part is plain text too, but its disposition makes it an attachment: its name is
  // expected in front and its "Notes." is not in the text.
  const std::string body = "--b9\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + longLine +
                           "\r\nThe end.\r\n--b9\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                           "filename=\"notes.txt\"\r\n\r\nNotes.\r\n--b9--\r\n";
  ASSERT_EQ(imap.append("INBOX", message("News <news@x.org>", "Long", "m9@x.org", body,
                                         "Content-Type: multipart/mixed; boundary=\"b9\"\r\n"),
                        MAR_7_2025 + 600, ""),
            "ok");
  auto backend = backendFor(account(imap.port(), 1));
  auto list = pemma::parseList(backend.list(1, 0).text).messages;
  ASSERT_EQ(list.size(), 1u);
  ASSERT_EQ(list[0].subject, "Long");
  // In the text the CRLF becomes a single line feed and the final break is dropped. source()
  // further down must keep the CRLF, since it returns the message as stored.
  const std::string expected = "notes.txt\x1e" + longLine + "\nThe end.";
  auto details = backend.details(list[0], 100000);
  ASSERT_EQ(details.outcome, MailOutcome::success) << details.text.substr(0, 200);
  EXPECT_EQ(details.text, expected);
  EXPECT_EQ(backend.detailsOfEach(list, {100000})[0].text, expected);
  auto source = backend.source(list[0]);
  ASSERT_EQ(source.outcome, MailOutcome::success) << source.text.substr(0, 200);
  EXPECT_NE(source.text.find(longLine + "\r\nThe end."), std::string::npos);
}

namespace {

// An IMAP server on loopback that signs anyone in and answers every other
// command with the lines `answer` gives for it (a hostile server's), so the
// back-end can be shown what no real server sends.
class ScriptedImap {
 public:
  // The callback runs on the server's own thread, so anything it shares with the test has to be
  // guarded. The port is left at 0 for the system to choose and is read back before the thread
  // starts, which makes port() good as soon as the constructor returns.
  explicit ScriptedImap(std::function<std::string(const std::string& tag, const std::string& command)> answer)
      : answer_(std::move(answer)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listening socket down wakes the thread out of accept4, and it then returns. A
  // connection still open would hold join() until the client closes it, so a back-end has to be
  // declared after its server and thus be destroyed first.
  ~ScriptedImap() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  // One connection is served at a time; a second client waits in the backlog until the first has
  // gone.
  void serve() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      talk(fd);
      ::close(fd);
    }
  }
  static bool sendAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      // send may take only a part of the text, hence the loop. MSG_NOSIGNAL turns a client that
      // has hung up into an error return, where the default would be a SIGPIPE that ends the test
      // program.
      const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  void talk(int fd) {
    if (!sendAll(fd, "* OK IMAP4rev1 ready\r\n")) return;
    // TCP keeps no line borders: one recv may bring half a command or several at once. Bytes
    // gather here and the loop below answers each complete line, leaving the rest for the next
    // read.
    std::string in;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
      for (auto end = in.find("\r\n"); end != std::string::npos; end = in.find("\r\n")) {
        const std::string line = in.substr(0, end);
        in.erase(0, end + 2);
        const std::string tag = line.substr(0, line.find(' '));
        const std::string command = line.substr(tag.size() + 1);
        std::string out;
        // Only the base protocol is announced, with no extensions. Signing in or opening a mailbox
        // reports one message, and that count is what the back-end's first guess of a range rests
        // on.
        if (command.starts_with("CAPABILITY")) out = "* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n";
        else if (command.starts_with("LOGIN") || command.starts_with("SELECT") || command.starts_with("EXAMINE"))
          out = "* 1 EXISTS\r\n" + tag + " OK done\r\n";
        else if (command.starts_with("LOGOUT")) out = "* BYE\r\n" + tag + " OK done\r\n";
        else out = answer_(tag, command);
        // After LOGOUT the connection is closed by returning, which lets serve() accept the next
        // one.
        if (!sendAll(fd, out) || command.starts_with("LOGOUT")) return;
      }
    }
  }

  std::function<std::string(const std::string&, const std::string&)> answer_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(MailHostileServer, RefusedAnswersEndTheRefreshWithAMessage) {
  struct Case {
    const char* what;
    std::string fetchAnswer;  // the lines before the tagged OK of the list's FETCH
  };
  // The first size is 16 below 2^64, so it fits an unsigned 64-bit number but wraps round once a
  // little is added. The second is nearly 100 GB that would never arrive. The third opens 5000
  // lists and closes none, which would take a recursive reader that deep.
  const std::vector<Case> cases = {
      {"a literal size near 2^64", "* 1 FETCH (UID 5 BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] "
                                   "{18446744073709551600}\r\nSubject: x\r\n)\r\n"},
      {"a literal over the limit", "* 1 FETCH (UID 5 BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {99999999999}\r\n"
                                   "Subject: x\r\n)\r\n"},
      {"lists nested past any structure", "* 1 FETCH (UID 5 FLAGS " + std::string(5000, '(') + ")\r\n"},
  };
  for (const auto& c : cases) {
    // Only the FETCH answer is bad; the rest is well formed and ends in OK, so the error must come
    // from reading that answer. Each case has a new server and a new back-end.
    ScriptedImap server([&](const std::string& tag, const std::string& command) -> std::string {
      if (command == "NOOP") return tag + " OK done\r\n";
      if (command.starts_with("SEARCH")) return "* ESEARCH (TAG \"" + tag + "\") COUNT 1\r\n" + tag + " OK done\r\n";
      if (command.starts_with("FETCH")) return c.fetchAnswer + tag + " OK done\r\n";
      return tag + " BAD unknown\r\n";
    });
    auto backend = backendFor(account(server.port(), 1));
    auto listed = backend.list(5, 0);
    EXPECT_EQ(listed.outcome, MailOutcome::error) << c.what << ": " << listed.text.substr(0, 200);
    EXPECT_NE(listed.text.find("The mail server sent an answer"), std::string::npos) << c.what << ": " << listed.text.substr(0, 200);
  }
}

// A server without ESEARCH, and mail that came since the inbox was
// selected: the unread are counted from SEARCH, and the list guessed for
// the count known before is read again for the count the server tells.
// With nothing new, one write reads the list.
TEST(MailHostileServer, AServerWithoutEsearchAndNewMailAreListedWhole) {
  // Guards seen and told: the server's thread changes them in the callback, and the test reads and
  // clears the commands from its own thread.
  std::mutex lock;
  std::vector<std::string> seen;
  bool told = false;
  ScriptedImap server([&](const std::string& tag, const std::string& command) -> std::string {
    std::lock_guard guard(lock);
    seen.push_back(command);
    // The first NOOP tells of 3 messages where opening the inbox told of 1; exchange returns the
    // old value, so later ones bring no news.
    if (command == "NOOP") return std::exchange(told, true) ? tag + " OK done\r\n" : "* 3 EXISTS\r\n" + tag + " OK done\r\n";
    if (command == "SEARCH UNSEEN") return "* SEARCH 1 3\r\n" + tag + " OK done\r\n";
    if (command.starts_with("FETCH ")) {
      // For "FETCH 1:3 (...)" the first number starts after the 6 characters of "FETCH " and stoi
      // stops at the colon; the second starts after it. A range past 3 is cut to the messages
      // there are.
      const int first = std::stoi(command.substr(6)), last = std::stoi(command.substr(command.find(':') + 1));
      std::string out;
      for (int n = first; n <= std::min(last, 3); ++n) {
        const std::string header = "Subject: Note " + std::to_string(n) + "\r\n\r\n";
        // The UIDs are 10, 20 and 30, so they differ from the sequence numbers. The literal's size
        // must be the exact byte count of the header, 19 for "Subject: Note 1" with its two line
        // ends, or the client would lose its place in the answer.
        out += "* " + std::to_string(n) + " FETCH (UID " + std::to_string(10 * n) +
               " FLAGS () INTERNALDATE \"07-Mar-2025 09:4" + std::to_string(n) + ":00 +0000\" RFC822.SIZE 100 " +
               "BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
      }
      return out + tag + " OK done\r\n";
    }
    // This also answers SEARCH RETURN (COUNT), which is how the back-end learns that the extended
    // search is not supported.
    return tag + " BAD unknown\r\n";
  });
  auto backend = backendFor(account(server.port(), 1));
  auto subjects = [&] {
    auto listed = backend.list(5, 0);
    EXPECT_EQ(listed.outcome, MailOutcome::success) << listed.text;
    auto list = pemma::parseList(listed.text);
    // The plain search named messages 1 and 3, so the unread count is 2.
    EXPECT_EQ(list.unread, 2);
    std::string out;
    for (const auto& m : list.messages) out += m.subject + ";";
    return out;
  };
  EXPECT_EQ(subjects(), "Note 1;Note 2;Note 3;");
  {
    // The guard sits in its own block so that the lock is free before the next list; held, it
    // would block the server's callback and leave the back-end waiting.
    std::lock_guard guard(lock);
    // The first three commands are sent on what was known: one message and an extended search. The
    // refusal and the new count then lead to the plain search and to the range 1:3.
    EXPECT_EQ(seen, (std::vector<std::string>{"NOOP", "SEARCH RETURN (COUNT) UNSEEN",
                                              "FETCH 1:1 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])",
                                              "SEARCH UNSEEN",
                                              "FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])"}));
    seen.clear();
  }
  EXPECT_EQ(subjects(), "Note 1;Note 2;Note 3;");
  std::lock_guard guard(lock);
  // The back-end remembers both lessons: it goes straight to the plain search and asks for 1:3 at
  // once, so nothing has to be repeated.
  EXPECT_EQ(seen, (std::vector<std::string>{"NOOP", "SEARCH UNSEEN",
                                            "FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)])"}));
}
