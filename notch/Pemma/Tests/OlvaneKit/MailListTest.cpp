// The inbox list text: reading it (bad records, duplicates, dates), the
// sender's name and address as the card shows them, the age texts, and that
// a list written from messages reads back the same even when a header holds
// the separators.

#include <OlvaneKit/Mail/MailMessage.hpp>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

using pemma::MailMessage;
using pemma::parseList;

namespace {

const std::string RS = "\x1e", US = "\x1f";

std::string record(std::vector<std::string> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? US : "") + fields[i];
  return RS + out;
}

class MailListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/Madrid", 1);
    tzset();
  }
};

}  // namespace

TEST_F(MailListTest, UnreadCountForms) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> unread;
  } cases[] = {{"", std::nullopt}, {"3", 3}, {"  7 \t", 7}, {"x", std::nullopt}, {"-2", -2}, {"+4", 4}, {"\n3", std::nullopt}};
  for (const auto& c : cases) {
    auto list = parseList(c.text);
    EXPECT_EQ(list.unread, c.unread) << c.text;
    EXPECT_TRUE(list.messages.empty());
  }
}

TEST_F(MailListTest, RecordsAreReadAsTheyFall) {
  const std::string text = "2" + record({"11", "Work", "INBOX", "Ann <ann@x.org>", "Hi", "2025-03-07T09:41:00", "true", "true"}) +
                           record({"12", "Work", "INBOX", "bob@x.org", "", "2025-03-07T09:41:00", "True"}) +  // 7 fields
                           record({"x", "Work", "INBOX", "a", "b", "c", "true", "false"}) +                // bad id
                           record({"13", "Work", "INBOX", "a"}) +                                           // too short
                           record({"11", "Work", "INBOX", "Dup", "Dup", "", "false", "false"}) +           // duplicate id
                           record({"11", "Home", "INBOX", "c", "d", "not a date", "false", "false", "extra"});
  auto list = parseList(text);
  EXPECT_EQ(list.unread, 2);
  ASSERT_EQ(list.messages.size(), 3u);
  EXPECT_EQ(list.messages[0].id(), "Work/INBOX/11");
  EXPECT_TRUE(list.messages[0].isRead);
  EXPECT_TRUE(list.messages[0].isFlagged);
  EXPECT_EQ(list.messages[0].subject, "Hi");
  EXPECT_EQ(list.messages[1].messageId, 12);
  EXPECT_FALSE(list.messages[1].isRead) << "only exactly \"true\" is read";
  EXPECT_FALSE(list.messages[1].isFlagged) << "seven fields: not flagged";
  EXPECT_EQ(list.messages[2].id(), "Home/INBOX/11");
  EXPECT_EQ(list.messages[2].date, pemma::MAIL_DISTANT_PAST);
  EXPECT_GT(std::stoll(list.messages[2].timeAgo(1741340460)), 700000);
  EXPECT_TRUE(list.messages[2].timeAgo(1741340460).ends_with("d"));
  // 2025-03-07T09:41:00 in Madrid (UTC+1) is 08:41:00 UTC.
  EXPECT_EQ(list.messages[0].date, 1741336860);
}

TEST_F(MailListTest, SenderNameAndAddress) {
  struct Case {
    std::string sender, name, address;
  } cases[] = {
      {"Ann Lee <ann@x.org>", "Ann Lee", "ann@x.org"},
      {"\"Ann Lee\" <ann@x.org>", "Ann Lee", "ann@x.org"},
      {"<ann@x.org>", "ann", "ann@x.org"},
      {"ann@x.org", "ann", "ann@x.org"},
      {"  Ann <ann@x.org>  ", "Ann", "ann@x.org"},
      {"", "", ""},
      {"<>", "", ""},
      {"Ann <ann@x.org", "Ann", "Ann <ann@x.org"},
      {"a> b <c", "a> b", "a> b <c"},
      {"@x.org", "x.org", "@x.org"},
  };
  for (const auto& c : cases) {
    MailMessage m;
    m.sender = c.sender;
    EXPECT_EQ(m.senderName(), c.name) << c.sender;
    EXPECT_EQ(m.senderAddress(), c.address) << c.sender;
  }
}

TEST_F(MailListTest, AgeTexts) {
  struct Case {
    std::int64_t seconds;
    std::string text;
  } cases[] = {{-5, "now"}, {59, "now"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {86399, "23h"}, {86400, "1d"}};
  for (const auto& c : cases) {
    MailMessage m;
    m.date = 1000000;
    EXPECT_EQ(m.timeAgo(1000000 + c.seconds), c.text) << c.seconds;
  }
}

TEST_F(MailListTest, WrittenListReadsBackWithSeparatorsTakenOut) {
  MailMessage a;
  a.messageId = 4;
  a.account = "Work";
  a.mailbox = "INBOX";
  a.sender = "Eve\x1f <eve@x.org>";
  a.subject = "two\x1e" "fields\r\nand a line";
  a.date = 1741336860;
  a.isRead = true;
  MailMessage b = a;
  b.messageId = 5;
  b.date = pemma::MAIL_DISTANT_PAST;
  b.isFlagged = true;
  auto list = parseList(pemma::listText(9, {a, b}));
  EXPECT_EQ(list.unread, 9);
  ASSERT_EQ(list.messages.size(), 2u);
  EXPECT_EQ(list.messages[0].sender, "Eve <eve@x.org>");
  EXPECT_EQ(list.messages[0].subject, "twofieldsand a line");
  EXPECT_EQ(list.messages[0].date, a.date);
  EXPECT_TRUE(list.messages[0].isRead);
  EXPECT_EQ(list.messages[1].date, pemma::MAIL_DISTANT_PAST);
  EXPECT_TRUE(list.messages[1].isFlagged);
}

TEST_F(MailListTest, LocalDatesRefuseWhatIsNotADay) {
  for (const char* bad : {"2025-02-30T10:00:00", "2025-13-01T10:00:00", "2025-03-07 10:00:00", "2025-03-07T10:00",
                          "2025-03-07T24:00:00", ""})
    EXPECT_FALSE(pemma::mailLocalDate(bad)) << bad;
  EXPECT_EQ(pemma::mailLocalDateText(1741336860), "2025-03-07T09:41:00");
}

// Every quarter hour of a year, in zones whose clocks change (by an hour, by
// half an hour) and in one that never does: the date read back is the one
// mktime gives, except where the local time is there twice (either instant
// reads the same) or not at all.
TEST_F(MailListTest, LocalDatesReadAsMktimeReadsThemAllYearRound) {
  for (const char* zone : {"Europe/Madrid", "America/Sao_Paulo", "Australia/Lord_Howe", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    int checked = 0;
    for (std::time_t t = 1735689600; t < 1735689600 + 366 * 86400; t += 900) {
      const std::string text = pemma::mailLocalDateText(t);
      const auto read = pemma::mailLocalDate(text);
      ASSERT_TRUE(read) << zone << " " << text;
      EXPECT_EQ(pemma::mailLocalDateText(*read), text) << zone;
      std::tm fields{};
      localtime_r(&t, &fields);
      fields.tm_isdst = -1;
      std::tm later = fields;
      later.tm_hour += 1;
      std::tm earlier = fields;
      earlier.tm_hour -= 1;
      // The local time is there once: an hour each side reads an hour apart.
      if (mktime(&later) - mktime(&earlier) == 7200) {
        std::tm again = fields;
        EXPECT_EQ(*read, mktime(&again)) << zone << " " << text;
        ++checked;
      }
    }
    EXPECT_GT(checked, 35000) << zone;
  }
  setenv("TZ", "Europe/Madrid", 1);
  tzset();
}
