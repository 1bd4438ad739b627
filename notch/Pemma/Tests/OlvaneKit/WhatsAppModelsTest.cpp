// The WhatsApp records: chat ids in every form a gateway sends them, the
// initials of names in several scripts, mentions, taking messages into the
// inbox (de-duplication and its trim, filters, naming, caps, unread and
// outcome), the chats shown, the reply check in user-perceived characters,
// the send limit at its edges and the media labels.

#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>

#include <gtest/gtest.h>

#include <string>

namespace pemma {
namespace {

using Outcome = WAInbox::Outcome;

const std::string PERSON = "15555550123@s.whatsapp.net";
const std::string GROUP = "120363012345@g.us";

Instant at(double seconds) { return instantFromUnix(1'700'000'000 + seconds); }

WAMessage message(std::string id, std::string chat, double when, std::string senderName = "") {
  WAMessage m;
  m.id = std::move(id);
  m.chat = std::move(chat);
  m.sender = m.chat;
  m.senderName = std::move(senderName);
  m.text = "hello";
  m.date = at(when);
  return m;
}

TEST(WhatsAppIdsTest, NormalizedDisplayNumberAndDigits) {
  struct Case {
    std::string id, normalized, display, digits;
  };
  const Case cases[] = {
      {"15555550123:3@s.whatsapp.net", PERSON, "+15555550123", "15555550123"},
      {"15555550123@c.us", PERSON, "+15555550123", "15555550123"},
      {"15555550123:5@c.us", PERSON, "+15555550123", "15555550123"},
      {GROUP, GROUP, "+120363012345", "120363012345"},
      {"status@broadcast", "status@broadcast", "status", ""},
      {"15555550123", "15555550123", "+15555550123", "15555550123"},
      {"15555550123-1599999999@g.us", "15555550123-1599999999@g.us", "15555550123-1599999999", "155555501231599999999"},
      {"@c.us", "@c.us", "c.us", ""},
      {"15555550123@", "15555550123@", "+15555550123", "15555550123"},
      {"Alice", "Alice", "Alice", ""},
      {"", "", "", ""},
      {"::@c.us", "::@s.whatsapp.net", "::", ""},
      // Digits of other scripts are number characters too.
      {"\u0661\u0662\u0663@s.whatsapp.net", "\u0661\u0662\u0663@s.whatsapp.net", "+\u0661\u0662\u0663", "\u0661\u0662\u0663"},
      {"12\u00BD@s.whatsapp.net", "12\u00BD@s.whatsapp.net", "+12\u00BD", "12\u00BD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(WAJID::normalized(c.id), c.normalized);
    EXPECT_EQ(WAJID::displayNumber(c.id), c.display);
    EXPECT_EQ(WAJID::digits(c.id), c.digits);
  }
}

TEST(WhatsAppIdsTest, Initials) {
  const std::pair<std::string, std::string> cases[] = {
      {"Jean-Pierre Dupont", "JP"}, {"alice", "A"},  {"Team 2024", "T"}, {"+1 555 555 0123", "#"},
      {"", "#"},                    {"- -", "#"},    {"straße", "S"},    {"ßa", "SS"},
      {"élodie", "\u00C9"},         {"e\u0301mile bo", "E\u0301B"},      {"ada_lovelace", "A"},
      {"\u00E7a\tva", "\u00C7"},    {"李 小龙", "李小"}, {"  bob   ", "B"},  {"1a 2b carl dave", "CD"},
  };
  for (const auto& [name, initials] : cases) EXPECT_EQ(WAJID::initials(name), initials) << name;
}

TEST(WhatsAppMentionTest, SixOrMoreDigitsAfterAnAt) {
  const std::optional<std::string> me = "15555550123:7@s.whatsapp.net";
  EXPECT_TRUE(WAMention::textMentions("hi @15555550123", me));
  EXPECT_TRUE(WAMention::textMentions("@155555501234 longer", me));
  EXPECT_FALSE(WAMention::textMentions("hi 15555550123", me));
  EXPECT_FALSE(WAMention::textMentions("hi @1555555", me));
  EXPECT_FALSE(WAMention::textMentions("hi @15555550123", std::nullopt));
  EXPECT_FALSE(WAMention::textMentions("hi @12345", std::optional<std::string>("12345@s.whatsapp.net")));
  EXPECT_TRUE(WAMention::textMentions("hi @123456", std::optional<std::string>("123456@s.whatsapp.net")));
}

TEST(WhatsAppInboxTest, DuplicatesAndFilteredChats) {
  WAInbox inbox;
  WAFilters filters;
  EXPECT_EQ(inbox.add(message("a", PERSON, 1), filters), Outcome::notify);
  WAMessage other = message("a", GROUP, 2, "Someone else");
  const WAInbox before = inbox;
  EXPECT_EQ(inbox.add(other, filters), Outcome::duplicate);
  EXPECT_EQ(inbox, before);

  for (const std::string chat : {"status@broadcast", "1203630@newsletter"}) {
    EXPECT_EQ(inbox.add(message("b", chat, 3), filters), Outcome::filtered) << chat;
    EXPECT_EQ(inbox, before);
  }
  filters.ignored.insert(GROUP);
  EXPECT_EQ(inbox.add(message("c", "120363012345@g.us", 4), filters), Outcome::filtered);
  EXPECT_EQ(inbox, before);
  filters.ignored.clear();
  EXPECT_EQ(inbox.add(message("c", GROUP, 4), filters), Outcome::notify);
  EXPECT_TRUE(inbox.conversations.contains(GROUP));
}

TEST(WhatsAppInboxTest, SeenIdsAreTrimmedByAThousand) {
  WAInbox inbox;
  for (int i = 0; i < 2000; ++i) inbox.add(message("m" + std::to_string(i), PERSON, i), {});
  EXPECT_EQ(inbox.seenOrder.size(), 2000u);
  inbox.add(message("m2000", PERSON, 2000), {});
  EXPECT_EQ(inbox.seenOrder.size(), 1001u);
  EXPECT_EQ(inbox.seenIds.size(), 1001u);
  EXPECT_EQ(inbox.seenOrder.front(), "m1000");
  EXPECT_FALSE(inbox.seenIds.contains("m999"));
  EXPECT_NE(inbox.add(message("m999", PERSON, 999), {}), Outcome::duplicate);
  EXPECT_EQ(inbox.add(message("m1000", PERSON, 1000), {}), Outcome::duplicate);
}

TEST(WhatsAppInboxTest, StoredUnderTheNormalizedId) {
  WAInbox inbox;
  inbox.add(message("a", "15555550123:5@c.us", 1), {});
  ASSERT_TRUE(inbox.conversations.contains(PERSON));
  EXPECT_EQ(inbox.conversations.at(PERSON).messages.at(0).chat, PERSON);
  EXPECT_EQ(inbox.conversations.at(PERSON).id, PERSON);
}

TEST(WhatsAppInboxTest, NamingRules) {
  struct Case {
    const char* what;
    WAMessage first;
    std::optional<std::string> name;
    std::string expected;
  };
  WAMessage own = message("a", PERSON, 1, "Ana");
  own.fromMe = true;
  WAMessage withChatName = message("a", PERSON, 1, "Ana");
  withChatName.chatName = "Ana Work";
  WAMessage groupBySender = message("a", GROUP, 1, "Ana");
  const Case cases[] = {
      {"sender name", message("a", PERSON, 1, "Ana"), std::nullopt, "Ana"},
      {"no sender name", message("a", PERSON, 1, ""), std::nullopt, "+15555550123"},
      {"own message", own, std::nullopt, "+15555550123"},
      {"chat name first", withChatName, std::nullopt, "Ana Work"},
      {"name argument first", withChatName, "Given", "Given"},
      {"group never by sender", groupBySender, std::nullopt, "+120363012345"},
  };
  for (const auto& c : cases) {
    WAInbox inbox;
    inbox.add(c.first, {}, c.name);
    EXPECT_EQ(inbox.conversations.begin()->second.name, c.expected) << c.what;
  }

  // A chat known by its number takes the contact's name once it arrives,
  // and keeps it afterwards.
  WAInbox inbox;
  inbox.add(message("a", PERSON, 1), {});
  inbox.add(message("b", PERSON, 2, "Ana"), {});
  EXPECT_EQ(inbox.conversations.at(PERSON).name, "Ana");
  inbox.add(message("c", PERSON, 3, "Ana B"), {});
  EXPECT_EQ(inbox.conversations.at(PERSON).name, "Ana");
  // An empty chat name is no candidate; a given one replaces the name.
  WAMessage emptyName = message("d", PERSON, 4);
  emptyName.chatName = "";
  inbox.add(emptyName, {});
  EXPECT_EQ(inbox.conversations.at(PERSON).name, "Ana");
  WAMessage named = message("e", GROUP, 5, "Bob");
  inbox.add(named, {});
  EXPECT_EQ(inbox.conversations.at(GROUP).name, "+120363012345");
  inbox.rename("120363012345@g.us", "Family");
  inbox.rename(GROUP, "");
  inbox.rename("999@g.us", "Nobody");
  EXPECT_EQ(inbox.conversations.at(GROUP).name, "Family");
  EXPECT_FALSE(inbox.conversations.contains("999@g.us"));
}

TEST(WhatsAppInboxTest, TwentyNewestMessagesInDateOrder) {
  WAInbox inbox;
  // Out of order, two with the same date.
  for (int i = 24; i >= 0; --i) inbox.add(message("m" + std::to_string(i), PERSON, i), {});
  inbox.add(message("same", PERSON, 20), {});
  const auto& messages = inbox.conversations.at(PERSON).messages;
  ASSERT_EQ(messages.size(), 20u);
  EXPECT_EQ(messages.front().id, "m6");
  EXPECT_EQ(messages.back().id, "m24");
  for (std::size_t i = 1; i < messages.size(); ++i) EXPECT_LE(messages[i - 1].date, messages[i].date);
  // The newer one of equal dates stays behind the older.
  const auto same = std::find_if(messages.begin(), messages.end(), [](const WAMessage& m) { return m.id == "same"; });
  ASSERT_NE(same, messages.end());
  EXPECT_EQ(std::prev(same)->id, "m20");

  const auto before = messages;
  inbox.add(message("ancient", PERSON, -100), {});
  EXPECT_EQ(inbox.conversations.at(PERSON).messages, before);
  EXPECT_TRUE(inbox.seenIds.contains("ancient"));
  EXPECT_EQ(inbox.conversations.at(PERSON).lastActivity, at(24));
}

TEST(WhatsAppInboxTest, UnreadAndOutcome) {
  WAInbox inbox;
  WAFilters muted{.muteGroups = true, .ignored = {}};
  EXPECT_EQ(inbox.add(message("a", PERSON, 1), muted), Outcome::notify);
  EXPECT_EQ(inbox.add(message("b", PERSON, 2), muted), Outcome::notify);
  EXPECT_EQ(inbox.conversations.at(PERSON).unread, 2);
  EXPECT_EQ(inbox.add(message("h", PERSON, 3), muted, std::nullopt, true), Outcome::stored);
  EXPECT_EQ(inbox.conversations.at(PERSON).unread, 2);
  WAMessage own = message("o", PERSON, 4);
  own.fromMe = true;
  EXPECT_EQ(inbox.add(own, muted), Outcome::stored);
  EXPECT_EQ(inbox.conversations.at(PERSON).unread, 0);
  WAMessage ownHistory = message("oh", PERSON, 5);
  ownHistory.fromMe = true;
  inbox.add(message("c", PERSON, 5), muted);
  EXPECT_EQ(inbox.add(ownHistory, muted, std::nullopt, true), Outcome::stored);
  EXPECT_EQ(inbox.conversations.at(PERSON).unread, 1);

  EXPECT_EQ(inbox.add(message("g1", GROUP, 6), muted), Outcome::stored);
  EXPECT_EQ(inbox.conversations.at(GROUP).unread, 1);
  EXPECT_EQ(inbox.visible(muted).size(), 1u);
  EXPECT_EQ(inbox.visible({}).size(), 2u);
  WAMessage ownMention = message("g2", GROUP, 7);
  ownMention.fromMe = true;
  ownMention.mentionsMe = true;
  inbox.add(ownMention, muted);
  EXPECT_EQ(inbox.visible(muted).size(), 1u);
  WAMessage mention = message("g3", GROUP, 8);
  mention.mentionsMe = true;
  EXPECT_EQ(inbox.add(mention, muted), Outcome::notify);
  EXPECT_EQ(inbox.visible(muted).size(), 2u);
  EXPECT_EQ(inbox.add(message("g4", GROUP, 9), {}), Outcome::notify);
}

TEST(WhatsAppInboxTest, SortedNewestFirstAndVisibleLeavesIgnoredOut) {
  WAInbox inbox;
  inbox.add(message("a", "1@s.whatsapp.net", 30), {});
  inbox.add(message("b", "2@s.whatsapp.net", 10), {});
  inbox.add(message("c", "3@s.whatsapp.net", 20), {});
  inbox.add(message("d", "2@s.whatsapp.net", 5), {});  // older: no move back
  std::vector<std::string> order;
  for (const auto& c : inbox.sorted()) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<std::string>{"1@s.whatsapp.net", "3@s.whatsapp.net", "2@s.whatsapp.net"}));
  WAFilters filters;
  filters.ignored.insert("3@s.whatsapp.net");
  order.clear();
  for (const auto& c : inbox.visible(filters)) order.push_back(c.id);
  EXPECT_EQ(order, (std::vector<std::string>{"1@s.whatsapp.net", "2@s.whatsapp.net"}));
}

TEST(WhatsAppReplyTest, CheckInOrder) {
  WAInbox inbox;
  inbox.add(message("a", PERSON, 1), {});
  std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, five code points
  std::string exactly;
  for (int i = 0; i < 4095; ++i) exactly += "a";
  exactly += family;
  struct Case {
    std::string text, chat;
    std::optional<WAReply::Refusal> refusal;
  };
  const Case cases[] = {
      {"   ", PERSON, WAReply::Refusal::empty},
      {"\u3000\u2028\t\n\u0085", PERSON, WAReply::Refusal::empty},
      {exactly, PERSON, std::nullopt},
      {"  \n" + exactly + "\u00A0 ", PERSON, std::nullopt},
      {exactly + "b", PERSON, WAReply::Refusal::tooLong},
      {"hi", "15555550123:4@c.us", std::nullopt},
      {"hi", GROUP, WAReply::Refusal::unknownChat},
      {exactly + "b", GROUP, WAReply::Refusal::tooLong},
      {"", GROUP, WAReply::Refusal::empty},
  };
  for (const auto& c : cases) EXPECT_EQ(WAReply::check(c.text, c.chat, inbox), c.refusal) << c.text.substr(0, 20);
  EXPECT_EQ(WAReply::trimmed(" \u2003 hi there\r\n"), "hi there");
}

TEST(WhatsAppRateLimitTest, SixPerMinute) {
  WARateLimit limit;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limit.allow(at(i))) << i;
  EXPECT_FALSE(limit.allow(at(30)));
  EXPECT_FALSE(limit.allow(at(60)));  // exactly 60 s after the first
  EXPECT_EQ(limit.sent.size(), 6u);
  EXPECT_TRUE(limit.allow(at(60.001)));
  EXPECT_FALSE(limit.allow(at(60.5)));
  // A send dated after now stays within the window.
  WARateLimit future{.limit = 1, .window = 60, .sent = {at(100)}};
  EXPECT_FALSE(future.allow(at(0)));
}

TEST(WhatsAppMessageTest, PreviewKeys) {
  struct Case {
    WAMedia media;
    std::string key, value;
  };
  const Case cases[] = {
      {{}, "", "caption"},
      {{WAMediaKind::image, {}, {}}, "whatsapp.media.photo", "caption"},
      {{WAMediaKind::video, {}, {}}, "whatsapp.media.video", "caption"},
      {WAMedia::voice(75), "whatsapp.media.voice", "1:15"},
      {WAMedia::voice(5), "whatsapp.media.voice", "0:05"},
      {WAMedia::audio(3600), "whatsapp.media.voice", "60:00"},
      {WAMedia::audio(-4), "whatsapp.media.voice", "0:00"},
      {WAMedia::voice(std::nullopt), "whatsapp.media.voice", ""},
      {WAMedia::document("report.pdf"), "whatsapp.media.document", "report.pdf"},
      {WAMedia::document(""), "whatsapp.media.document", ""},
      {WAMedia::document(std::nullopt), "whatsapp.media.document", "caption"},
      {{WAMediaKind::sticker, {}, {}}, "whatsapp.media.sticker", ""},
      {{WAMediaKind::location, {}, {}}, "whatsapp.media.location", ""},
      {{WAMediaKind::contact, {}, {}}, "whatsapp.media.contact", ""},
      {{WAMediaKind::other, {}, {}}, "whatsapp.media.other", "caption"},
  };
  for (const auto& c : cases) {
    WAMessage m;
    m.text = "caption";
    m.media = c.media;
    EXPECT_EQ(m.previewKey(), std::make_pair(c.key, c.value)) << c.key << " " << c.value;
  }
  EXPECT_NE(WAMedia::voice(5), WAMedia::audio(5));
  EXPECT_NE(WAMedia::voice(5), WAMedia::voice(std::nullopt));
}

TEST(WhatsAppMessageTest, Hex) {
  EXPECT_EQ(waHex(""), "");
  EXPECT_EQ(waHex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(waHex(std::string(32, '\x7f')).size(), 64u);
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

using Req = WAHTTPRequest;

TEST(WhatsAppRequestTest, Parse) {
  const std::string head = "POST /whatsapp?x=1 HTTP/1.1\r\nHost: 127.0.0.1:47823\r\nX-Hub-Signature-256:  sha256=ab \r\n";
  struct Case {
    const char* what;
    std::string bytes;
    Req::State state;
    std::string body;
  };
  const Case cases[] = {
      {"whole", head + "Content-Length: 5\r\n\r\nhello", Req::State::done, "hello"},
      {"head only so far", head + "Content-Length: 5\r\n\r\nhel", Req::State::incomplete, ""},
      {"no blank line yet", head, Req::State::incomplete, ""},
      {"name in any case", head + "CONTENT-length: 2\r\n\r\nhi", Req::State::done, "hi"},
      {"no length: no body", head + "\r\nhello", Req::State::done, ""},
      {"bytes beyond are left", head + "Content-Length: 2\r\n\r\nhi there", Req::State::done, "hi"},
      {"plus sign", head + "Content-Length: +2\r\n\r\nhi", Req::State::done, "hi"},
      {"letters", head + "Content-Length: ab\r\n\r\n", Req::State::invalid, ""},
      {"negative", head + "Content-Length: -1\r\n\r\n", Req::State::invalid, ""},
      {"digits then more", head + "Content-Length: 2x\r\n\r\nhi", Req::State::invalid, ""},
      {"two signs", head + "Content-Length: ++2\r\n\r\nhi", Req::State::invalid, ""},
      {"past the 64-bit range", head + "Content-Length: 99999999999999999999\r\n\r\n", Req::State::invalid, ""},
      {"one word", "POST\r\n\r\n", Req::State::invalid, ""},
      {"no version", "POST /whatsapp\r\n\r\n", Req::State::done, ""},
      {"bad UTF-8", "POST /wh\xff HTTP/1.1\r\n\r\n", Req::State::invalid, ""},
      {"16384 bytes without a blank line", std::string(16384, 'a'), Req::State::incomplete, ""},
      {"16385 bytes without a blank line", std::string(16385, 'a'), Req::State::invalid, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = Req::parse(c.bytes);
    EXPECT_EQ(parsed.state, c.state) << c.what;
    if (parsed.state == Req::State::done) EXPECT_EQ(parsed.request.body, c.body) << c.what;
  }
  const auto parsed = Req::parse(head + "Odd line\r\nX-Hub-Signature-256: later\r\n\r\n");
  ASSERT_EQ(parsed.state, Req::State::done);
  EXPECT_EQ(parsed.request.method, "POST");
  EXPECT_EQ(parsed.request.path, "/whatsapp?x=1");
  EXPECT_EQ(parsed.request.headers,
            (std::map<std::string, std::string>{{"host", "127.0.0.1:47823"}, {"x-hub-signature-256", "later"}}));

  const std::string max(1'000'000, 'b');
  EXPECT_EQ(Req::parse(head + "Content-Length: 1000000\r\n\r\n" + max).state, Req::State::done);
  EXPECT_EQ(Req::parse(head + "Content-Length: 1000001\r\n\r\n" + max + "b").state, Req::State::invalid);
}

TEST(WhatsAppRequestTest, Responses) {
  EXPECT_EQ(Req::response(200, Req::reason(200)), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const std::pair<int, std::string_view> reasons[] = {
      {200, "OK"}, {401, "Unauthorized"}, {404, "Not Found"}, {503, "Error"}, {500, "Error"}, {400, "Error"}};
  for (const auto& [status, reason] : reasons) EXPECT_EQ(Req::reason(status), reason) << status;
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST(WhatsAppRowTextsTest, TimeAgoPreviewAndBadge) {
  const Instant now = instantFromUnix(1'800'000'000);
  const std::pair<double, std::string> ages[] = {{0, "now"},      {59, "now"},     {60, "1m"},   {3599, "59m"},
                                                 {3600, "1h"},    {86399, "23h"},  {86400, "1d"}, {864000, "10d"},
                                                 {-3600, "now"}};
  for (const auto& [seconds, text] : ages) EXPECT_EQ(waTimeAgo(now - secondsOf(seconds), now), text) << seconds;

  struct Case {
    const char* what;
    WAMedia media;
    std::string text, sender;
    bool fromMe, group;
    std::string preview;
  };
  const Case cases[] = {
      {"a group message", {}, "hello", "Ana", false, true, "Ana: hello"},
      {"one to one", {}, "hello", "Ana", false, false, "hello"},
      {"the user's own", {}, "on my way", "Me", true, true, "You: on my way"},
      {"a photo with caption", {WAMediaKind::image, {}, {}}, "look", "", false, false, "Photo \u00B7 look"},
      {"a sticker", {WAMediaKind::sticker, {}, {}}, "", "", false, false, "Sticker"},
      {"an empty text", {}, "", "", false, false, ""},
      {"two lines", {}, "one\ntwo", "", false, false, "one two"},
      {"a voice note", WAMedia::voice(75), "", "Bo", false, true, "Bo: Voice message \u00B7 1:15"},
  };
  for (const auto& c : cases) {
    WAMessage m;
    m.media = c.media;
    m.text = c.text;
    m.senderName = c.sender;
    m.fromMe = c.fromMe;
    EXPECT_EQ(waPreview(m, c.group), c.preview) << c.what;
  }
  EXPECT_EQ(waBadge(1), "1");
  EXPECT_EQ(waBadge(99), "99");
  EXPECT_EQ(waBadge(100), "99+");
}

TEST(WhatsAppRowTextsTest, UnreadShownCountsVisibleChatsOnly) {
  WAInbox inbox;
  WAFilters filters{.muteGroups = true, .ignored = {"2@s.whatsapp.net"}};
  const auto add = [&](std::string id, std::string chat, bool mention) {
    WAMessage m;
    m.id = std::move(id);
    m.chat = std::move(chat);
    m.mentionsMe = mention;
    inbox.add(m, {});
  };
  add("a", "1@s.whatsapp.net", false);
  add("b", "2@s.whatsapp.net", false);
  add("c", "10@g.us", false);
  add("d", "11@g.us", false);
  add("e", "11@g.us", true);
  EXPECT_EQ(waUnreadShown(inbox, filters), 1 + 2);
  EXPECT_EQ(waUnreadShown(inbox, {}), 5);
}

TEST(WhatsAppFieldTest, IgnoredChatEntries) {
  struct Case {
    const char* entry;
    std::optional<std::string> chat;
  };
  const Case cases[] = {
      {"+34 600-11 22 33", "34600112233@s.whatsapp.net"},
      {"  15555550123\t", "15555550123@s.whatsapp.net"},
      {"\u0661\u0662\u0663", "\u0661\u0662\u0663@s.whatsapp.net"},  // Arabic-Indic digits are numbers too
      {"no digits here", std::nullopt},                           // only "@s.whatsapp.net": 15 characters
      {"1@g.us", std::nullopt},                                     // with "@" but 15 characters or fewer
      {"abc@xyz.example", std::nullopt},                            // exactly 15
      {"120363012345@g.us", "120363012345@g.us"},                   // passed on as typed
      {"Ana@s.whatsapp.net", "Ana@s.whatsapp.net"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WAField::ignoredChat(c.entry), c.chat) << c.entry;
}

TEST(WhatsAppFieldTest, TrimmingKeepsLineBreaksAndIntegersAreStrict) {
  EXPECT_EQ(WAField::trimmed("\u00A0 a b\t"), "a b");
  EXPECT_EQ(WAField::trimmed("\nab \n "), "\nab \n");
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"2000", 2000},  {"+2000", 2000}, {"-80", -80},     {" 2000", std::nullopt}, {"2000 ", std::nullopt},
      {"+", std::nullopt}, {"", std::nullopt}, {"++1", std::nullopt}, {"20a0", std::nullopt},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WAField::integer(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace pemma
