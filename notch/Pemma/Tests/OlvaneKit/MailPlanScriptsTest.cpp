// The scripts a plan's steps stand for, as text; the matching of merge
// recipients to pages; the page files' names.

#include <OlvaneKit/Mail/MailPlanScripts.hpp>

#include <gtest/gtest.h>

using namespace pemma;
namespace M = MailMergeMatching;

namespace {

// Counts overlapping matches, because each search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The lookup that the reply, details and save scripts share. It first addresses message 42
// directly, and `get id of m` forces that reference to resolve, so a failure lands in the `on
// error` branch, which searches by id instead. The literal is split after \xAB because a hex
// escape takes in as many hex digits as follow, and the "c" of "class" is one. The first line has
// no indent and the last no newline, so the expected texts below supply both.
const std::string FIND =
    "set m to missing value\ntry\n    set m to \xC2\xAB" "class mssg\xC2\xBB id 42 of mailbox \"INBOX\" of account \"Home\"\n"
    "    get id of m\non error\n    set m to first message of mailbox \"INBOX\" of account \"Home\" whose id is 42\nend try";

}  // namespace

TEST(MailPlanScripts, SendScriptsQuoteEveryTextAndWaitOnlyForAttachments) {
  // The whole text is compared once for the plainest mail. A quote becomes \" and a backslash is
  // doubled, while the newline in the body stays a real line break inside the AppleScript string.
  // With no sender, no cc and no attachment, their lines and the delay are absent.
  EXPECT_EQ(MailScript::sendScript(std::nullopt, {"a@b.org"}, {}, "Say \"hi\" \\ now", "Line 1\nLine 2", {}),
            "tell application id \"com.apple.mail\"\n"
            "    set m to make new outgoing message with properties {subject:\"Say \\\"hi\\\" \\\\ now\", "
            "content:\"Line 1\nLine 2\", visible:false}\n"
            "    tell m\n"
            "        make new to recipient at end of to recipients with properties {address:\"a@b.org\"}\n"
            "    end tell\n"
            "    send m\n    return \"ok\"\nend tell");
  const std::string full = MailScript::sendScript(std::string("me@x.org"), {"a@b.org", "c@d.org"}, {"e@f.org"}, "S",
                                                  "B", {"/home/u/a.pdf"});
  // The pause comes once, after the `tell m` block has added the attachment and just before `send
  // m`.
  EXPECT_EQ(occurrences(full, "    delay 1\n"), 1u);
  EXPECT_NE(full.find("    end tell\n    delay 1\n    send m\n"), std::string::npos);
  EXPECT_NE(full.find("    set sender of m to \"me@x.org\"\n"), std::string::npos);
  // Two addresses in "to" give two separate lines; the cc address has a line form of its own and
  // is not counted here.
  EXPECT_EQ(occurrences(full, "make new to recipient"), 2u);
  EXPECT_NE(full.find("make new cc recipient at end of cc recipients with properties {address:\"e@f.org\"}"),
            std::string::npos);
  EXPECT_NE(full.find("make new attachment with properties {file name:(POSIX file \"/home/u/a.pdf\")} at after the "
                      "last paragraph of content\n"),
            std::string::npos);
  // An empty sender is treated like std::nullopt: a `set sender` line with an empty address must
  // not appear.
  EXPECT_EQ(MailScript::sendScript(std::string(), {"a@b.org"}, {}, "S", "B", {}).find("set sender"), std::string::npos)
      << "an empty sender adds no line";
}

TEST(MailPlanScripts, ReplyDetailsAndSaveScripts) {
  // Setting the content sits in a `try` of its own, so when that fails the reply window is still
  // opened and the script still returns "ok". The new text goes above the quoted original, two
  // returns apart.
  EXPECT_EQ(MailScript::replyDraftScript("Home", "INBOX", 42, "Thanks!"),
            "tell application id \"com.apple.mail\"\n    " + FIND +
                "\n    set r to reply m with opening window\n    try\n        set content of r to \"Thanks!\" & return & "
                "return & (content of r)\n    end try\n    activate\n    return \"ok\"\nend tell");
  // The result is the attachment names, one to a line, then character 30 as separator, then at
  // most 300 characters of the body. The length is tested first because `text 1 thru 300` fails on
  // a shorter text. Names and body are read in separate `try` blocks, so failing at one does not
  // lose the other.
  EXPECT_EQ(MailScript::detailsScript("Home", "INBOX", 42, 300),
            "tell application id \"com.apple.mail\"\n    " + FIND +
                "\n    set out to \"\"\n    try\n        repeat with a in mail attachments of m\n            set out to "
                "out & (name of a) & linefeed\n        end repeat\n    end try\n    set c to \"\"\n    try\n        set "
                "c to content of m\n    end try\n    if (length of c) > 300 then set c to text 1 thru 300 of c\n    "
                "return out & (character id 30) & c\nend tell");
  // Without a wanted name the condition is the constant `true`, so the loop saves every attachment
  // with the same script shape as the filtered case.
  const std::string all = MailScript::saveAttachmentsScript("Home", "INBOX", 42, "/tmp/out", std::nullopt);
  EXPECT_EQ(all, "tell application id \"com.apple.mail\"\n    " + FIND +
                     "\n    set out to \"\"\n    repeat with a in mail attachments of m\n        if true then\n"
                     "            set p to \"/tmp/out/\" & (name of a)\n            save a in (POSIX file p)\n"
                     "            set out to out & (name of a) & linefeed\n        end if\n    end repeat\n    return "
                     "out\nend tell");
  // A folder given with its trailing slash yields the same script, not a doubled slash in the
  // path.
  EXPECT_EQ(MailScript::saveAttachmentsScript("Home", "INBOX", 42, "/tmp/out/", std::nullopt), all);
  // With a name, the condition compares it with the attachment's name, and the quote inside it is
  // escaped as in the send script.
  EXPECT_NE(MailScript::saveAttachmentsScript("Home", "INBOX", 42, "/tmp/out", std::string("a\"b.pdf"))
                .find("        if (name of a) is \"a\\\"b.pdf\" then\n"),
            std::string::npos);
}

TEST(MailMergeMatching, PagesByOrderAndByKey) {
  auto r = [](std::string key) { return MailMergeRecipient{"x@y.org", "", std::move(key)}; };
  const std::vector<std::string> three = {"one", "two", "three"};
  // By order, recipient i takes page i and the empty keys do not matter. Five recipients for three
  // pages leave the last two without a page, which does not count as ambiguous.
  auto byOrder = M::assign(three, {r(""), r(""), r(""), r(""), r("")}, false);
  ASSERT_EQ(byOrder.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(byOrder[i].page, i < 3 ? std::optional<std::size_t>(i) : std::nullopt) << i;
    EXPECT_FALSE(byOrder[i].ambiguous);
  }

  // By key, a page matches when it holds the trimmed key as a whole word in either case: "MADRID"
  // finds page 0, "madr" finds nothing, and a blank key matches no page. Each page is given out
  // once. "Madrid" is on pages 0 and 2, so three such recipients get 0, 2 and none. The second is
  // still ambiguous although only page 2 is left, so the flag depends on all the matching pages,
  // not on the free ones.
  const std::vector<std::string> pages = {"Invoice for Madrid", "Invoice for Lyon", "Madrid again", "Bremen"};
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::optional<std::size_t>> want;
    std::vector<bool> ambiguous;
  } cases[] = {
      {{"Lyon"}, {1}, {false}},
      {{"Paris"}, {std::nullopt}, {false}},
      {{"   "}, {std::nullopt}, {false}},
      {{" Bremen\t"}, {3}, {false}},
      {{"Madrid", "Madrid", "Madrid"}, {0, 2, std::nullopt}, {true, true, false}},
      {{"madr"}, {std::nullopt}, {false}},
      {{"MADRID"}, {0}, {true}},
  };
  for (const auto& c : cases) {
    std::vector<MailMergeRecipient> rs;
    for (const auto& k : c.keys) rs.push_back(r(k));
    auto got = M::assign(pages, rs, true);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].page, c.want[i]) << c.keys[i];
      EXPECT_EQ(got[i].ambiguous, c.ambiguous[i]) << c.keys[i];
      // Results keep the order of the recipients and carry each one whole, with its key untrimmed.
      EXPECT_EQ(got[i].recipient, rs[i]);
    }
  }
}

TEST(MailMergeMatching, PageFileNames) {
  // `page` counts from 0 but is shown from 1, so page 0 without a key gives "p1"; a key replaces
  // the number altogether. Only the last extension is taken off the base ("Q1.report" stays), and
  // a base without one still ends in ".pdf". Slash and colon turn into "-", while spaces in the
  // key are kept, hence the two spaces in "Plan -  x .pdf".
  struct Case {
    const char* base;
    const char* key;
    std::size_t page;
    const char* want;
  } cases[] = {
      {"Plan.pdf", "", 0, "Plan - p1.pdf"},
      {"Plan.pdf", "Madrid", 4, "Plan - Madrid.pdf"},
      {"Q1.report.pdf", "a/b:c", 0, "Q1.report - a-b-c.pdf"},
      {"Plan", " x ", 2, "Plan -  x .pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(M::pageFileName(c.base, c.key, c.page), c.want) << c.base << " " << c.key;
}
