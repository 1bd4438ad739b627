// Reading what an IMAP server sends back (literals, quoted strings, lists,
// sections, status texts) and the safe forms of what is sent to it.

#include <OlvaneKit/Mail/ImapReader.hpp>

#include <gtest/gtest.h>

namespace imap = pemma::imap;

// Feeds hand-written server text to the IMAP reader and checks what comes out. A raw stream goes
// through readUntagged, fetches picks the FETCH answers, and fetchItem finds one item by name for
// a value or, with readStructure, a body layout. Other tests cover what goes the other way, quoted
// strings and mailbox names, and the limits that make the reader refuse a stream. The fetched
// entries are read through pointers, so each test keeps the parsed answers in a local variable
// meanwhile.
TEST(ImapReader, FetchAnswersWithLiteralsInPlace) {
  // The header holds a closing parenthesis, a lone quote and line breaks on purpose. Only the
  // announced count, {43} here, tells the reader where the literal ends; scanning for delimiters
  // would stop at the first parenthesis.
  const std::string header = "From: A <a@x.org>\r\nSubject: ) tricky \"(\r\n\r\n";
  const std::string stream =
      "* 1 EXISTS\r\n"
      "* 2 FETCH (UID 41 FLAGS (\\Seen \\Flagged) INTERNALDATE \"07-Mar-2025 09:41:00 +0100\" "
      "BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n"
      "* 3 FETCH (UID 42 FLAGS () BODY[]<0> NIL)\r\n"
      "A004 OK Fetch completed.\r\n";
  auto answers = imap::readUntagged(stream).value();
  auto fetched = imap::fetches(answers);
  // The stream has four lines of answers but two fetches: EXISTS is untagged without being a
  // FETCH, and the A004 line is tagged.
  ASSERT_EQ(fetched.size(), 2u);
  EXPECT_EQ(fetched[0].sequence, 2);
  // Asked for in lower case while the server wrote UID, so item names must match without regard to
  // case.
  EXPECT_EQ(imap::fetchItem(*fetched[0].items, "uid")->text, "41");
  const auto* flags = imap::fetchItem(*fetched[0].items, "FLAGS");
  ASSERT_EQ(flags->items.size(), 2u);
  EXPECT_EQ(flags->items[1].text, "\\Flagged");
  EXPECT_EQ(imap::fetchItem(*fetched[0].items, "BODY[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID)]")->text, header);
  // NIL has a kind of its own, so an absent body can be told from an empty text. The empty FLAGS
  // list below is still found, with no items.
  EXPECT_EQ(imap::fetchItem(*fetched[1].items, "BODY[]<0>")->kind, imap::Value::Kind::nil);
  EXPECT_TRUE(imap::fetchItem(*fetched[1].items, "FLAGS")->items.empty());
}

TEST(ImapReader, StatusTextsAndCutAnswers) {
  // The lone quote before valid sits in free status text. Were it read as the start of a quoted
  // string, it would swallow the STATUS line and the count of three below would fail.
  auto answers = imap::readUntagged("* OK [UIDVALIDITY 1741] UIDs \"valid\r\n* STATUS \"Sent \\\"x\\\"\" (MESSAGES 3)\r\n"
                                    "* 4 FETCH (UID 9 BODY[] {100}\r\nshort").value();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(imap::responseCode(answers[0].rest, "UIDVALIDITY"), "1741");
  EXPECT_FALSE(imap::responseCode(answers[0].rest, "UIDNEXT"));
  EXPECT_EQ(answers[1].tokens[1].text, "Sent \"x\"");
  EXPECT_EQ(imap::fetchItem(answers[1].tokens[2].items, "MESSAGES")->text, "3");
  // A literal longer than what arrived ends the answer after what was read.
  EXPECT_TRUE(imap::fetches(answers).size() == 1);
  // The literal announces 100 bytes and only the 5 of "short" arrive. The UID came before it, so
  // it survives the cut.
  EXPECT_EQ(imap::fetchItem(*imap::fetches(answers)[0].items, "UID")->text, "9");
}

TEST(ImapReader, QuotedTextsNeverCarryLineBreaks) {
  EXPECT_EQ(imap::quoted("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
  // The explicit length 3 keeps the zero byte inside the string; without it the text would end at
  // x and be a valid one. The last entry is refused for not being ASCII.
  for (std::string bad : {std::string("x\r\nA1 LOGOUT"), std::string("x\ny"), std::string("x\0y", 3), std::string("é")})
    EXPECT_FALSE(imap::quoted(bad)) << bad;
  // A line break in a name would end the command and let the rest be sent as a second one, so no
  // argument is produced at all. The lone 0xFF below is not valid UTF-8 and has no encoded form
  // either.
  EXPECT_FALSE(imap::mailboxArgument("Junk\r\nA9 DELETE INBOX"));
  EXPECT_FALSE(imap::mailboxArgument("\xff"));
}

TEST(ImapReader, MailboxNamesInModifiedUtf7) {
  // Wire names carry UTF-16 in base64 between & and -, without padding and with a comma in place
  // of the slash. For é, the bytes 00 E9 split into 0, 14 and 36, giving AOk. The emoji needs the
  // surrogate pair D83D DE00, giving 2D3eAA. A plain & becomes &-.
  struct Case {
    std::string utf8, wire;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"R&D", "R&-D"},
      {"Courrier indésirable", "Courrier ind&AOk-sirable"},
      {"台北", "&U,BTFw-"},
      {"Spam-Verdacht", "Spam-Verdacht"},
      {"😀 mail", "&2D3eAA- mail"},
      {"~peter/mail/日本語", "~peter/mail/&ZeVnLIqe-"},
  };
  // Each pair is checked both ways, so a name read from the server can be sent back unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(imap::encodeMailboxName(c.utf8), c.wire) << c.utf8;
    EXPECT_EQ(imap::decodeMailboxName(c.wire), c.utf8) << c.wire;
  }
  EXPECT_EQ(imap::mailboxArgument("Correo no deseado"), "\"Correo no deseado\"");
  // The shifted part is never closed with a -, so the name comes back as it was instead of half
  // decoded.
  EXPECT_EQ(imap::decodeMailboxName("broken&AOk"), "broken&AOk");
}

TEST(ImapReader, InternalDates) {
  // The zone is subtracted: 09:41 at +0100 is 08:41 UTC, and so is 03:11 at -0530, which is why
  // all three dates give one number. The second also has its day padded with a space.
  EXPECT_EQ(imap::internalDate("07-Mar-2025 09:41:00 +0100"), 1741336860);
  EXPECT_EQ(imap::internalDate(" 7-Mar-2025 08:41:00 +0000"), 1741336860);
  EXPECT_EQ(imap::internalDate("07-Mar-2025 03:11:00 -0530"), 1741336860);
  // In turn: nothing, an unknown month, no seconds, and a zone without its sign. Each gives no
  // date, not a guessed one.
  for (const char* bad : {"", "07-Foo-2025 09:41:00 +0100", "07-Mar-2025 09:41 +0100", "07-Mar-2025 09:41:00 0100"})
    EXPECT_FALSE(imap::internalDate(bad)) << bad;
}

TEST(ImapReader, TheTextPartAndAttachmentNamesOfAStructure) {
  // Sections count from 1 at each level, so 1.2 is the second part inside the first. Charset and
  // encoding are expected in lower case whatever the server wrote, and size is the byte count, not
  // the line count after it. A name parameter alone makes a text part an attachment, and encoded
  // names stay undecoded.
  struct Case {
    const char* what;
    std::string structure;
    std::string section;  // empty: no text part
    bool html;
    std::string charset, encoding;
    std::size_t size;
    std::vector<std::string> names;
  };
  const std::string film =
      "(\"video\" \"mp4\" NIL NIL NIL \"base64\" 27262976 NIL (\"attachment\" (\"filename\" \"film.mp4\")) NIL NIL)";
  const std::vector<Case> cases = {
      {"one plain part", "(\"text\" \"plain\" (\"charset\" \"UTF-8\") NIL NIL \"quoted-printable\" 120 4 NIL NIL NIL NIL)",
       "1", false, "utf-8", "quoted-printable", 120, {}},
      {"the text after a large attachment",
       "(" + film + "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 30 1 NIL NIL NIL NIL) \"mixed\" "
       "(\"boundary\" \"b\") NIL NIL)",
       "2", false, "us-ascii", "7bit", 30, {"film.mp4"}},
      {"plain preferred over an earlier HTML part, inside an alternative",
       "(((\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"base64\" 400 6 NIL NIL NIL NIL)"
       "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"base64\" 200 3 NIL NIL NIL NIL) \"alternative\" NIL NIL NIL)"
       + film + " \"mixed\" NIL NIL NIL)",
       "1.2", false, "utf-8", "base64", 200, {"film.mp4"}},
      {"HTML alone", "(\"TEXT\" \"HTML\" NIL NIL NIL \"8BIT\" 77 2)", "1", true, "", "8bit", 77, {}},
      {"a text file attached is a name, not the text",
       "((\"text\" \"plain\" (\"name\" \"notes.txt\") NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)"
       "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL (\"attachment\" NIL) NIL NIL) \"mixed\" NIL NIL NIL)",
       "", false, "", "", 0, {"notes.txt"}},
      {"a forwarded message is one attachment; its inner texts are not read",
       "((\"message\" \"rfc822\" (\"name\" \"=?UTF-8?Q?R=C3=A9sum=C3=A9?=.eml\") NIL NIL \"7bit\" 900 "
       "(NIL \"Inner\" NIL NIL NIL NIL NIL NIL NIL NIL) (\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1) 20 NIL NIL NIL NIL)"
       "(\"text\" \"plain\" (\"charset\" \"ISO-8859-1\\\"\") NIL NIL \"7bit\" 8 1) \"mixed\" NIL NIL NIL)",
       "2", false, "iso-8859-1", "7bit", 8, {"=?UTF-8?Q?R=C3=A9sum=C3=A9?=.eml"}},
      {"an image alone", "(\"image\" \"png\" NIL NIL NIL \"base64\" 3000 NIL NIL NIL NIL)", "", false, "", "", 0, {}},
      {"damaged: too few fields", "(\"text\" \"plain\" NIL)", "", false, "", "", 0, {}},
  };
  for (const auto& c : cases) {
    auto answers = imap::readUntagged("* 1 FETCH (UID 7 BODYSTRUCTURE " + c.structure + ")\r\n").value();
    auto fetched = imap::fetches(answers);
    ASSERT_EQ(fetched.size(), 1u) << c.what;
    const auto* v = imap::fetchItem(*fetched[0].items, "BODYSTRUCTURE");
    ASSERT_TRUE(v) << c.what;
    auto s = imap::readStructure(*v);
    // Compared before the branch below, so the cases without a text part have their attachment
    // names checked too.
    EXPECT_EQ(s.attachmentNames, c.names) << c.what;
    if (c.section.empty()) {
      EXPECT_FALSE(s.text) << c.what;
      continue;
    }
    // An ASSERT leaves the whole test, skipping the remaining cases, but the lines below would
    // otherwise read through an empty text.
    ASSERT_TRUE(s.text) << c.what;
    EXPECT_EQ(s.text->section, c.section) << c.what;
    EXPECT_EQ(s.text->html, c.html) << c.what;
    EXPECT_EQ(s.text->charset, c.charset) << c.what;
    EXPECT_EQ(s.text->encoding, c.encoding) << c.what;
    EXPECT_EQ(s.text->size, c.size) << c.what;
  }
}

TEST(ImapReader, AnswersPastTheLimitsAreRefused) {
  struct Case {
    const char* what;
    std::string stream;
    bool refused;
  };
  // Small enough to cross with short streams. The bounds are inclusive: 64 literal bytes and 4
  // nested lists pass, while 65 bytes are refused. The literal limit holds for each literal by
  // itself, so three of 60 pass although they total 180.
  const imap::Limits small{.literal = 64, .line = 256, .depth = 4};
  const std::vector<Case> cases = {
      {"a literal size near 2^64 (it must not wrap)", "* 1 FETCH (BODY[] {18446744073709551610}\r\nabc)\r\n", true},
      {"a literal size just under 2^64 on a short stream", "* 1 FETCH (BODY[] {18446744073709551615}\r\n)\r\n", true},
      {"a literal over the literal limit", "* 1 FETCH (BODY[] {65}\r\n" + std::string(65, 'x') + ")\r\n", true},
      {"a literal at the limit", "* 1 FETCH (BODY[] {64}\r\n" + std::string(64, 'x') + ")\r\n", false},
      {"a line over the line limit", "* 1 FETCH (UID " + std::string(300, '7') + ")\r\n", true},
      {"a skipped line over the line limit", "A1 " + std::string(300, 'x') + "\r\n", true},
      {"long text spread over literals", "* 1 FETCH (A {60}\r\n" + std::string(60, 'a') + " B {60}\r\n" +
                                             std::string(60, 'b') + " C {60}\r\n" + std::string(60, 'c') + ")\r\n",
       false},
      {"lists nested past the depth", "* 1 FETCH (((((((x)))))))\r\n", true},
      {"lists nested to the depth", "* 1 FETCH ((((x))))\r\n", false},
  };
  for (const auto& c : cases) {
    auto answers = imap::readUntagged(c.stream, small);
    // A refusal fails the whole read, unlike a cut literal, which keeps the items before it.
    EXPECT_EQ(!answers, c.refused) << c.what;
    if (!answers) {
      EXPECT_FALSE(answers.error().empty()) << c.what;
    }
  }
  // With no bound on literals, a size near 2^64 still ends the answer (it
  // must not wrap around to a small size and loop).
  auto unbounded = imap::readUntagged("* 1 FETCH (UID 4 BODY[] {18446744073709551600}\r\nabc)\r\n",
                                      {.literal = SIZE_MAX});
  // Only the literal limit was raised; line and depth keep their defaults. The size is 2^64 - 16,
  // so adding it to a position of 16 or more would wrap in 64 bits.
  ASSERT_TRUE(unbounded);
  ASSERT_EQ(imap::fetches(*unbounded).size(), 1u);
  EXPECT_EQ(imap::fetchItem(*imap::fetches(*unbounded)[0].items, "UID")->text, "4");
  // With the program's own limits, a size near 2^64 is refused at once.
  auto huge = imap::readUntagged("* 1 FETCH (UID 4 BODY[] {18446744073709551600}\r\nabc)\r\n");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "The mail server sent an answer too large to read");
}
