// Mail accounts as the settings keep them: what makes one unusable (a plain
// connection beyond this computer among them), the stored form, and the
// address check every send goes through.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/MailAccount.hpp>
#include <OlvaneKit/Mail/MailAddress.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

using pemma::MailAccount;
using pemma::MailSecurity;

namespace {

// The baseline every case starts from. The IMAP port and security are left at the type's own
// defaults, so the "as made" case also shows that those defaults make a usable account.
MailAccount good() {
  MailAccount a;
  a.id = "5B3C2B7E-0C55-4E4B-9C1D-1F6B1A2C3D4E";
  a.name = "Work";
  a.address = "me@example.org";
  a.imapHost = "imap.example.org";
  a.smtpHost = "smtp.example.org";
  a.smtpSecurity = MailSecurity::starttls;
  a.smtpPort = 587;
  a.user = "me";
  return a;
}

}  // namespace

// Each row spoils one field of a fresh good() account, so the message it gets can only come from
// that change. An empty optional means the account is usable, and messages are compared word for
// word.
TEST(MailAccount, Problems) {
  struct Case {
    const char* what;
    void (*change)(MailAccount&);
    std::optional<std::string> problem;
  } cases[] = {
      {"as made", [](MailAccount&) {}, std::nullopt},
      {"no name", [](MailAccount& a) { a.name = ""; }, "The account needs a name"},
      {"bad address", [](MailAccount& a) { a.address = "me@example"; }, "The address is not a valid e-mail address"},
      {"no user", [](MailAccount& a) { a.user = ""; }, "The user name is missing"},
      {"host with a path", [](MailAccount& a) { a.imapHost = "evil.org/x"; }, "IMAP server is not a host name"},
      {"host with a line break", [](MailAccount& a) { a.smtpHost = "a\r\nb"; }, "SMTP server is not a host name"},
      {"port zero", [](MailAccount& a) { a.imapPort = 0; }, "IMAP port must be between 1 and 65535"},
      {"plain beyond loopback", [](MailAccount& a) { a.smtpSecurity = MailSecurity::plain; },
       "SMTP without encryption is only allowed to this computer"},
      {"plain to loopback",
       [](MailAccount& a) {
         // Plain IMAP needs the loopback host set with it; with the baseline's host the account
         // would be refused.
         a.imapSecurity = MailSecurity::plain;
         a.imapHost = "127.0.0.1";
       },
       std::nullopt},
      {"plain to a name that only starts like loopback",
       [](MailAccount& a) {
         // This host begins with the loopback address but is a name under another domain, so a
         // check on the prefix alone would let it through.
         a.imapSecurity = MailSecurity::plain;
         a.imapHost = "127.0.0.1.evil.org";
       },
       "IMAP without encryption is only allowed to this computer"},
  };
  for (const auto& c : cases) {
    MailAccount a = good();
    c.change(a);
    EXPECT_EQ(pemma::mailAccountProblem(a), c.problem) << c.what;
  }
}

TEST(MailAccount, StoredInTheDefaultsAndReadBack) {
  tw_test::TempHome home;
  pemma::MainQueue queue;
  {
    // The inner block ends the first Defaults before a second one opens the same path, so what is
    // read later has to come from the file.
    pemma::Defaults defaults(home.path() / "defaults.json", queue);
    MailAccount second = good();
    second.id = "A";
    second.enabled = false;
    // With its ordinary IMAP host this account would not pass mailAccountProblem, yet it reads
    // back below: loading does not filter out unusable accounts.
    second.imapSecurity = MailSecurity::plain;
    pemma::writeMailAccounts(defaults, {good(), second});
  }
  pemma::Defaults again(home.path() / "defaults.json", queue);
  auto accounts = pemma::readMailAccounts(again);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0], good());
  EXPECT_FALSE(accounts[1].enabled);
  EXPECT_EQ(accounts[1].imapSecurity, MailSecurity::plain);
  // The result points into the vector passed in, so it holds only as long as that vector does.
  EXPECT_EQ(pemma::firstEnabledAccount(accounts), &accounts[0]);
  const auto stored = *again.value(pemma::MAIL_ACCOUNTS_KEY);
  EXPECT_EQ(stored[0]["smtpSecurity"], "starttls");
  EXPECT_FALSE(stored[0].contains("password"));
  // A damaged record is left out; the others still read.
  auto broken = stored;
  // Of three records, the first loses its user and the second gets an unknown security name; only
  // the appended whole one is left, hence the count of one.
  broken[1]["imapSecurity"] = "ssl3";
  broken[0].erase("user");
  broken.push_back(pemma::mailAccountJson(good()));
  again.setValue(pemma::MAIL_ACCOUNTS_KEY, broken);
  EXPECT_EQ(pemma::readMailAccounts(again).size(), 1u);
  EXPECT_EQ(pemma::mailPasswordAccount("ABC"), "mail-ABC");
}

// Spaces and tabs around an address are accepted, but a line break is refused even at the end. The
// address is a std::string with an explicit length of 7 in one row, because a C string would stop
// at the embedded null and test just "a".
TEST(MailAddress, Check) {
  struct Case {
    std::string address;
    bool valid;
  } cases[] = {
      {"a@b.co", true},       {"  a@b.co\t", true},   {"a.b+c@d.e.f", true}, {"@b.co", false},
      {"a@b", false},         {"a@.b.co", false},     {"a@b.co.", false},    {"a@b@c.co", false},
      {"a b@c.co", false},    {"a@b.co\n", false},    {"a\r\nBcc: x@y.z@b.co", false},
      {std::string("a\0@b.co", 7), false}, {"a\t1@b.co", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pemma::MailAddress::isValid(c.address), c.valid) << c.address;
}
