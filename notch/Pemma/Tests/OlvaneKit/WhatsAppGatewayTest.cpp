// What the gateways send, read: GOWA and OpenWA REST answers in their own
// shapes (and the ways they go wrong: wrong types, missing fields, other
// top levels), dates in both forms, the GOWA command line, webhook
// signatures against HMACs made by openssl's algorithm here, the webhook
// documents of both kinds, and the hosts a release download may reach.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

namespace pemma {
namespace {

using nlohmann::json;
using State = WAStatus::State;

// A fixed clock for the webhook parser. A message dated exactly NOW shows that its own timestamp
// was missing or not usable and the time of arrival took its place.
const Instant NOW = instantFromUnix(1'800'000'000);

TEST(WhatsAppGatewayTest, Kinds) {
  EXPECT_EQ(WAGateway::kind("gowa"), WAGatewayKind::gowa);
  EXPECT_EQ(WAGateway::kind("openwa"), WAGatewayKind::openwa);
  // Names are matched exactly, case included.
  EXPECT_EQ(WAGateway::kind("GOWA"), std::nullopt);
  EXPECT_EQ(WAGateway::kind(""), std::nullopt);
  // Every kind must survive the way to its stored text and back, so a kind added to ALL without a
  // matching name fails here.
  for (auto kind : WAGateway::ALL) EXPECT_EQ(WAGateway::kind(WAGateway::rawValue(kind)), kind);
  EXPECT_EQ(WAGateway::defaultURL(WAGatewayKind::gowa), "http://127.0.0.1:3000");
  EXPECT_EQ(WAGateway::defaultURL(WAGatewayKind::openwa), "http://127.0.0.1:2785");
}

TEST(WhatsAppGatewayTest, NonEmptyAndEpoch) {
  const json values = json::parse(R"({"empty":"","n":42,"blank":" ","null":null})");
  // Only a text with at least one character counts. A number, a null and a missing key all read as
  // nothing, without throwing, and a single blank is kept because nothing is trimmed.
  EXPECT_EQ(nonEmpty(values, "empty"), std::nullopt);
  EXPECT_EQ(nonEmpty(values, "n"), std::nullopt);
  EXPECT_EQ(nonEmpty(values, "null"), std::nullopt);
  EXPECT_EQ(nonEmpty(values, "missing"), std::nullopt);
  EXPECT_EQ(nonEmpty(values, "blank"), " ");

  struct Case {
    const char* json;
    // Left empty where the value must be refused.
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"1700000000", 1700000000},     {"\"1700000000\"", 1700000000}, {"\"1700000000.5\"", 1700000000.5},
      {"1700000000.25", 1700000000.25}, {"0", {}},                    {"-5", {}},
      {"\"0\"", {}},                  {"\"\"", {}},                   {"\" 1700000000\"", {}},
      {"\"1700000000 \"", {}},        {"\"abc\"", {}},                {"null", {}},
      {"true", {}},                   {"[1]", {}},
  };
  // Numbers and texts that are a number from end to end are read. Zero, negatives, blanks around
  // the digits, booleans and lists give no date, so a 0 sent for "unknown" does not become 1970.
  for (const auto& c : cases) {
    const json value = json::parse(c.json);
    const auto at = WADate::epoch(&value);
    if (c.seconds) {
      ASSERT_TRUE(at) << c.json;
      EXPECT_DOUBLE_EQ(unixSeconds(*at), *c.seconds) << c.json;
    } else {
      EXPECT_EQ(at, std::nullopt) << c.json;
    }
  }
  // 2023-11-14 22:13:20 UTC.
  const json whole = 1700000000;
  EXPECT_EQ(WADate::epoch(&whole), Instant(std::chrono::sys_days(std::chrono::year(2023) / 11 / 14) +
                                           std::chrono::hours(22) + std::chrono::minutes(13) + std::chrono::seconds(20)));
  // Milliseconds are read as seconds: far in the future.
  const json millis = 1700000000000;
  ASSERT_TRUE(WADate::epoch(&millis));
  EXPECT_GT(*WADate::epoch(&millis), instantFromUnix(9e9));  // past what the clock holds: its end
  // A null pointer stands for a field that is not there and gives no date.
  EXPECT_EQ(WADate::epoch(nullptr), std::nullopt);
}

TEST(WhatsAppGatewayTest, GowaTimes) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // The offsets are applied: 12:00 at +02:00 and 05:30 at -04:30 are both 10:00 UTC. A blank may
  // replace the "T", but a text without a zone is refused, since its instant would be a guess, and
  // so are 30 February, a point without digits and trailing text.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", 1714557600},
      {"2024-05-01T10:00:00.123Z", 1714557600.123},
      {"2024-05-01T12:00:00+02:00", 1714557600},
      {"2024-05-01T05:30:00-04:30", 1714557600},
      {"2024-05-01 10:00:00Z", 1714557600},
      {"2024-05-01T10:00:00", {}},
      {"2024-05-01", {}},
      {"2024-02-30T10:00:00Z", {}},
      {"2024-05-01T10:00:00.Z", {}},
      {"2024-05-01T10:00:00Zjunk", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const json value = c.text;
    const auto at = WADate::gowaTime(&value);
    if (c.seconds) {
      ASSERT_TRUE(at) << c.text;
      // A fraction such as .123 has no exact double at this size, so the comparison allows a
      // millisecond.
      EXPECT_NEAR(unixSeconds(*at), *c.seconds, 1e-3) << c.text;
    } else {
      EXPECT_EQ(at, std::nullopt) << c.text;
    }
  }
  const json number = 1714557600;
  // Unlike epoch, this reader takes text only; a bare number is no date here.
  EXPECT_EQ(WADate::gowaTime(&number), std::nullopt);
  // Years the clock cannot hold (it spans about 1678 to 2262) read as no
  // time, not as an overflow into another one.
  const json far = "4050-03-07T09:41:00Z", early = "0001-01-01T00:00:00Z";
  EXPECT_EQ(WADate::gowaTime(&far), std::nullopt);
  EXPECT_EQ(WADate::gowaTime(&early), std::nullopt);
}

TEST(WhatsAppGatewayTest, GowaChats) {
  const auto rows = WAGOWA::chats(R"({"code":"SUCCESS","results":{"data":[
      {"jid":"15555550123@s.whatsapp.net","name":"Ana","last_message_time":"2024-05-01T10:00:00Z"},
      {"jid":"","name":"empty"},
      {"name":"no jid"},
      "not an object",
      {"jid":"120363012345@g.us","last_message_time":"yesterday"}
    ],"pagination":{"limit":20}}})");
  // Three of the five rows go: the empty jid, the missing jid and the entry that is no object. One
  // bad row does not cost the others.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (WAGOWA::ChatRow{"15555550123@s.whatsapp.net", "Ana", instantFromUnix(1714557600)}));
  // An unreadable time does not drop the chat. It gets the distant past, and a missing name
  // becomes an empty text.
  EXPECT_EQ(rows[1], (WAGOWA::ChatRow{"120363012345@g.us", "", distantPast()}));
  // An unexpected shape, or a body that is not JSON at all, reads as no chats instead of throwing.
  for (const char* body : {R"({"results":[{"jid":"1@s.whatsapp.net"}]})", R"({"results":{"data":{}}})", "[]", "nope", ""})
    EXPECT_TRUE(WAGOWA::chats(body).empty()) << body;
}

TEST(WhatsAppGatewayTest, GowaMessages) {
  // The rows carry a placeholder for the chat, so the same five can be read once as a group's and
  // once as a person's and only the chat's kind differs.
  const std::string data = R"([
      {"id":"A1","chat_jid":"%CHAT%","sender_jid":"15550001111@s.whatsapp.net","sender_display_name":"Bob",
       "content":"hi @15555550123","timestamp":"2024-05-01T10:00:00Z","is_from_me":false,
       "media_type":"document","filename":"plan.pdf"},
      {"id":"","chat_jid":"%CHAT%","content":"no sender","is_from_me":true,"media_type":"audio"},
      {"id":7,"chat_jid":"%CHAT%"},
      {"id":"A3"},
      {"id":"A4","chat_jid":"%CHAT%","media_type":"location","timestamp":"2024-05-01 10:00:00","sender_display_name":""}
    ])";
  const auto body = [&](const std::string& chat) {
    std::string d = data;
    // 6 is the length of the placeholder. The loop ends because the text put in never contains the
    // placeholder itself.
    for (std::size_t at; (at = d.find("%CHAT%")) != std::string::npos;) d.replace(at, 6, chat);
    return R"({"code":"SUCCESS","results":{"chat_info":{"name":"Family"},"data":)" + d + "}}";
  };
  // The own address carries a device suffix, ":4", which has to be left out for "@15555550123" in
  // a message to match.
  const std::optional<std::string> me = "15555550123:4@s.whatsapp.net";

  const auto group = WAGOWA::messages(body("120363012345@g.us"), me);
  // The numeric id and the row without a chat are dropped. An empty id, by contrast, is kept, as
  // group[1] shows.
  ASSERT_EQ(group.size(), 3u);
  EXPECT_EQ(group[0].id, "A1");
  EXPECT_EQ(group[0].sender, "15550001111@s.whatsapp.net");
  EXPECT_EQ(group[0].senderName, "Bob");
  EXPECT_EQ(group[0].media, WAMedia::document("plan.pdf"));
  EXPECT_EQ(group[0].date, instantFromUnix(1714557600));
  EXPECT_EQ(group[0].chatName, "Family");
  EXPECT_TRUE(group[0].mentionsMe);
  EXPECT_EQ(group[1].id, "");
  // Without a sender_jid the chat's own address stands in as the sender.
  EXPECT_EQ(group[1].sender, "120363012345@g.us");
  EXPECT_TRUE(group[1].fromMe);
  EXPECT_EQ(group[1].media, WAMedia::voice(std::nullopt));
  EXPECT_EQ(group[2].media.kind, WAMediaKind::other);
  // The timestamp has no zone, so it is not read, and the message stays with the distant past as
  // its date.
  EXPECT_EQ(group[2].date, distantPast());
  EXPECT_EQ(group[2].senderName, "");

  const auto person = WAGOWA::messages(body("15550001111@s.whatsapp.net"), me);
  ASSERT_EQ(person.size(), 3u);
  // The same rows in a one-to-one chat: the name in chat_info is not taken over, and the own
  // number in the text is no mention, as both are for groups only.
  EXPECT_EQ(person[0].chatName, std::nullopt);
  EXPECT_FALSE(person[0].mentionsMe);
  EXPECT_TRUE(WAGOWA::messages(R"({"results":{"data":"x"}})", me).empty());
}

TEST(WhatsAppGatewayTest, GowaStoredMedia) {
  const std::pair<std::optional<std::string>, WAMedia> cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"image", {WAMediaKind::image, {}, {}}},
      {"video", {WAMediaKind::video, {}, {}}},
      {"video_note", {WAMediaKind::video, {}, {}}},
      {"audio", WAMedia::voice(std::nullopt)},
      {"document", WAMedia::document("f.txt")},
      {"sticker", {WAMediaKind::sticker, {}, {}}},
      {"location", {WAMediaKind::other, {}, {}}},
      {"Image", {WAMediaKind::other, {}, {}}},
  };
  // Each call passes a file name, but only a document keeps it. Types are matched exactly, so
  // "Image" falls to other, while a missing or empty type means a message without media.
  for (const auto& [type, media] : cases) EXPECT_EQ(WAGOWA::gowaStoredMedia(type, "f.txt"), media) << type.value_or("-");
}

TEST(WhatsAppGatewayTest, GowaDevice) {
  struct Case {
    const char* body;
    std::optional<WAGOWA::Device> device;
  };
  // A logged-in device with an address wins over those before it, so "b" is taken and not "a".
  // Failing that the first entry decides: without an address it needs a QR code, with one it is
  // still connecting, even when its state says "connected". If that first entry has no id there is
  // no device, though a later one has.
  const Case cases[] = {
      {R"({"results":[{"id":"a","state":"disconnected"},{"id":"b","state":"logged_in","jid":"1555@s.whatsapp.net"},{"id":"c","state":"logged_in"}]})",
       WAGOWA::Device{"b", {State::connected, "1555@s.whatsapp.net"}}},
      {R"({"results":[{"id":"a","state":"connecting"},{"id":"b"}]})", WAGOWA::Device{"a", {State::needsQR, {}}}},
      {R"({"results":[{"id":"a","state":"connected","jid":"1555@s.whatsapp.net"}]})",
       WAGOWA::Device{"a", {State::connecting, "1555@s.whatsapp.net"}}},
      {R"({"results":[{"state":"off"},{"id":"b"}]})", std::nullopt},
      {R"({"results":[{"id":"","state":"logged_in"}]})", std::nullopt},
      {R"({"results":[]})", std::nullopt},
      {R"({"results":{"id":"a"}})", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WAGOWA::device(c.body), c.device) << c.body;
}

TEST(WhatsAppGatewayTest, GowaQrPathAndErrorCode) {
  struct Case {
    // The link may name a host that is not the one the gateway is reached at, so only its path is
    // kept, with escapes decoded and query and fragment dropped: "/statics/qr%20code.png?x=1"
    // becomes "/statics/qr code.png".
    const char* body;
    std::optional<WAGOWA::QRPath> path;
  };
  const Case cases[] = {
      {R"({"results":{"qr_link":"http://localhost:3000/statics/qrcode/scan.png"}})",
       WAGOWA::QRPath{"/statics/qrcode/scan.png", 30}},
      {R"({"results":{"qr_link":"http://10.0.0.9:9/statics/qr%20code.png?x=1","qr_duration":45}})",
       WAGOWA::QRPath{"/statics/qr code.png", 45}},
      {R"({"results":{"qr_link":"/statics/a.png","qr_duration":"45"}})", WAGOWA::QRPath{"/statics/a.png", 30}},
      {R"({"results":{"qr_link":""}})", std::nullopt},
      // An address without a path names its root, as one ending in "/".
      {R"({"results":{"qr_link":"http://localhost:3000"}})", WAGOWA::QRPath{"/", 30}},
      {R"({"results":{"qr_link":"http://localhost:3000/a%2Fb.png#x"}})", WAGOWA::QRPath{"/a/b.png", 30}},
      {R"({"results":{"qr_link":"http://local host/a.png"}})", std::nullopt},
      {R"({"results":{"qr_link":"http://localhost:3000/?q"}})", WAGOWA::QRPath{"/", 30}},
      {R"({"results":{"qr_link":5}})", std::nullopt},
      {R"({"results":[]})", std::nullopt},
  };
  // The duration falls back to 30 when it is missing or not a number, so the text "45" still gives
  // 30. An empty link, one that is no text and one that is no valid address give no path.
  for (const auto& c : cases) EXPECT_EQ(WAGOWA::qrPath(c.body), c.path) << c.body;

  EXPECT_EQ(WAGOWA::errorCode(R"({"code":"AUTHENTICATION_ERROR","message":"x"})"), "AUTHENTICATION_ERROR");
  // A numeric code is not turned into text; it reads as no code, like a body that is not JSON.
  EXPECT_EQ(WAGOWA::errorCode(R"({"code":401})"), std::nullopt);
  EXPECT_EQ(WAGOWA::errorCode("<html>500</html>"), std::nullopt);
}

TEST(WhatsAppGatewayTest, GowaLaunchArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:3001", "--port=3001"},  {"http://127.0.0.1", "--port=3000"},
      {"http://localhost:4000/api", "--port=4000"}, {"http://[::1]:5000/", "--port=5000"},
      {"http://[::1]/", "--port=3000"},          {"http://example.com:8080", "--port=8080"},
  };
  for (const auto& [url, port] : cases)
    EXPECT_EQ(WAGOWA::launchArguments(url),
              (std::vector<std::string>{"rest", "--host=127.0.0.1", port, "--auto-download-media=false"}))
        << url;
}

TEST(WhatsAppGatewayTest, OpenwaMessages) {
  const char* body = R"({"messages":[
      {"id":"db1","waMessageId":"W1","chatId":"120363@g.us","from":"15550001111@c.us","author":"15550002222@c.us",
       "type":"document","body":"see @15555550123","timestamp":1700000000,"direction":"incoming",
       "chatName":"Team","metadata":{"media":{"filename":"a.pdf"}}},
      {"id":"db2","waMessageId":"","chatId":"15550001111@c.us","from":"","type":"image","direction":"outgoing"},
      {"id":"db3","chatId":"15550001111@c.us","type":"revoked"},
      {"waMessageId":"","id":"","chatId":"15550001111@c.us"},
      {"id":"db4","chatId":""},
      {"id":"db5","chatId":"15550001111@c.us","timestamp":"1700000001","direction":"OUTGOING","type":"gif",
       "metadata":{"media":"x"}}
    ]})";
  // The same body read without an own number: the mention in the first message can then not be
  // recognised.
  const auto none = WAOpenWA::messages(body, std::nullopt);
  const auto messages = WAOpenWA::messages(body, "15555550123");
  // Three of six rows remain. The revoked one, the one with both ids empty and the one with an
  // empty chat are dropped.
  ASSERT_EQ(messages.size(), 3u);
  // waMessageId goes before the row's own id, which serves only when the first is missing or
  // empty, as in the second message.
  EXPECT_EQ(messages[0].id, "W1");
  // The author goes before "from" as the sender.
  EXPECT_EQ(messages[0].sender, "15550002222@c.us");
  EXPECT_EQ(messages[0].media, WAMedia::document("a.pdf"));
  EXPECT_EQ(messages[0].chatName, "Team");
  EXPECT_TRUE(messages[0].mentionsMe);
  EXPECT_FALSE(none.at(0).mentionsMe);
  EXPECT_EQ(messages[1].id, "db2");
  // An empty "from" leaves the sender empty; the chat does not stand in for it here, as it does
  // for GOWA's messages.
  EXPECT_EQ(messages[1].sender, "");
  EXPECT_TRUE(messages[1].fromMe);
  EXPECT_EQ(messages[1].date, distantPast());
  EXPECT_EQ(messages[2].id, "db5");
  // The direction is matched exactly, so "OUTGOING" does not make the message one's own.
  EXPECT_FALSE(messages[2].fromMe);
  // An unknown type becomes other, and metadata whose media is a text instead of an object is
  // passed over without losing the message.
  EXPECT_EQ(messages[2].media, (WAMedia{WAMediaKind::other, {}, {}}));
  EXPECT_EQ(messages[2].date, instantFromUnix(1700000001));
  EXPECT_TRUE(WAOpenWA::messages(R"({"data":[]})", std::nullopt).empty());
}

TEST(WhatsAppGatewayTest, OpenwaSessionsErrorsAndQr) {
  EXPECT_EQ(WAOpenWA::session(json::parse(R"({"id":"olvane","status":"ready","phone":"15555550123"})")),
            (WAOpenWA::Session{"olvane", "ready", "15555550123"}));
  // A status that is no text becomes empty and an empty phone becomes none; only a missing or
  // empty id refuses the session.
  EXPECT_EQ(WAOpenWA::session(json::parse(R"({"id":"s","status":3,"phone":""})")), (WAOpenWA::Session{"s", "", {}}));
  EXPECT_EQ(WAOpenWA::session(json::parse(R"({"id":""})")), std::nullopt);
  EXPECT_EQ(WAOpenWA::session(json::parse(R"(["id"])")), std::nullopt);
  const std::pair<const char*, WAStatus> statuses[] = {
      {"ready", {State::connected, "155"}},
      {"qr_ready", {State::needsQR, {}}},
      {"", {State::connecting, "155"}},
      {"failed", {State::connecting, "155"}},
  };
  // Only "ready" counts as connected and only "qr_ready" asks for a code, leaving the phone out.
  // The other states, the empty one included, read as connecting, so a state not known yet never
  // shows as connected.
  for (const auto& [status, expected] : statuses) EXPECT_EQ(WAOpenWA::status({"s", status, "155"}), expected) << status;

  EXPECT_EQ(WAOpenWA::errorMessage(R"({"message":"Unauthorized"})"), "Unauthorized");
  // A list of texts is joined with a comma and a blank. One entry that is no text voids the whole
  // list instead of giving half a message.
  EXPECT_EQ(WAOpenWA::errorMessage(R"({"message":["a","b"]})"), "a, b");
  EXPECT_EQ(WAOpenWA::errorMessage(R"({"message":["a",1]})"), std::nullopt);
  EXPECT_EQ(WAOpenWA::errorMessage(R"({"error":"x"})"), std::nullopt);

  // The eight bytes every PNG file starts with.
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  const std::string encoded = base64Encode(png);
  EXPECT_EQ(WAOpenWA::qrPNG(R"({"qrCode":"data:image/png;base64,)" + encoded + "\"}"), png);
  // The bytes are the same, but the address declares another type, and that alone refuses them.
  EXPECT_EQ(WAOpenWA::qrPNG(R"({"qrCode":"data:image/jpeg;base64,)" + encoded + "\"}"), std::nullopt);
  // The JSON escape turns into a real line break after the fourth character, so this checks that
  // the base64 is read strictly and not with breaks skipped.
  EXPECT_EQ(WAOpenWA::qrPNG(R"({"qrCode":"data:image/png;base64,)" + encoded.substr(0, 4) + "\\n" + encoded.substr(4) + "\"}"),
            std::nullopt);
  EXPECT_EQ(WAOpenWA::qrPNG(R"({"qrCode":"data:image/png;base64"})"), std::nullopt);
  EXPECT_EQ(WAOpenWA::qrPNG(R"({"qrCode":null})"), std::nullopt);
}

// The HMAC as openssl's command computes it (`openssl dgst -sha256 -hmac`).
std::string opensslHMAC(const std::string& key, const std::string& body) {
  // The body goes through a file, so its bytes reach openssl unchanged, an empty body included,
  // without any quoting for the shell.
  const std::string path = ::testing::TempDir() + "/wa-hmac-body";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(body.data(), 1, body.size(), f);
  // Closing writes out the buffered bytes, which must happen before openssl opens the file.
  std::fclose(f);
  // With -r the digest comes first on the line and the file name after it, so its 64 hexadecimal
  // characters can be cut from the front. The key stands in single quotes and so must not contain
  // one.
  const std::string command = "openssl dgst -sha256 -hmac '" + key + "' -r '" + path + "'";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char out[200] = {};
  // If the command cannot be run or prints nothing, the result is empty, and the length check in
  // the test below reports that instead of a mismatch.
  if (!pipe || std::fgets(out, sizeof out, pipe.get()) == nullptr) return {};
  return std::string(out).substr(0, 64);
}

TEST(WhatsAppWebhookTest, Signatures) {
  const std::string secret(64, 'a');  // a hexadecimal secret is used as its 64 bytes
  const std::string body = R"({"event":"message","payload":{"id":"1"}})";
  const std::string hex = opensslHMAC(secret, body);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(waHex(waHMACSHA256(secret, body)), hex);
  std::string upper = hex;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string good = "sha256=" + hex;

  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    WAGatewayKind kind;
    std::string secret, body;
    bool accepted;
  };
  // The kind decides which header is read, and the value must have the "sha256=" prefix and
  // lower-case digits. An empty secret refuses even a signature that is otherwise right, so a
  // gateway without a secret accepts nothing. The "decoded key" case signs with the 32 bytes 0xAA
  // that the 64 letters would stand for, to show that the secret is not decoded. An empty body can
  // still be signed and accepted.
  const Case cases[] = {
      {"gowa", {{"x-hub-signature-256", good}}, WAGatewayKind::gowa, secret, body, true},
      {"openwa", {{"x-openwa-signature", good}}, WAGatewayKind::openwa, secret, body, true},
      {"other kind's header", {{"x-openwa-signature", good}}, WAGatewayKind::gowa, secret, body, false},
      {"no prefix", {{"x-openwa-signature", hex}}, WAGatewayKind::openwa, secret, body, false},
      {"upper case", {{"x-hub-signature-256", "sha256=" + upper}}, WAGatewayKind::gowa, secret, body, false},
      {"one byte more", {{"x-hub-signature-256", good}}, WAGatewayKind::gowa, secret, body + " ", false},
      {"no secret", {{"x-hub-signature-256", good}}, WAGatewayKind::gowa, "", body, false},
      {"no header", {}, WAGatewayKind::gowa, secret, body, false},
      {"decoded key", {{"x-hub-signature-256", "sha256=" + waHex(waHMACSHA256(std::string(32, '\xaa'), body))}},
       WAGatewayKind::gowa, secret, body, false},
      {"empty body", {{"x-hub-signature-256", "sha256=" + opensslHMAC(secret, "")}}, WAGatewayKind::gowa, secret, "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WAWebhook::verify(c.body, c.headers, c.kind, c.secret), c.accepted) << c.what;
  // A body that is no JSON object gives no event at all, which differs from the empty event a
  // readable document of no interest gives.
  EXPECT_EQ(WAWebhook::parse("", WAGatewayKind::gowa, std::nullopt, NOW), std::nullopt);
  EXPECT_EQ(WAWebhook::parse("[1]", WAGatewayKind::openwa, std::nullopt, NOW), std::nullopt);
}

std::optional<WAMessage> gowa(const std::string& payload, std::optional<std::string> me = std::nullopt,
                              const std::string& extra = "") {
  // Wraps the payload in the envelope GOWA sends. The device_id in it names the own account when
  // no other is given.
  const auto event = WAWebhook::parse(R"({"event":"message","device_id":"15555550123@s.whatsapp.net")" + extra +
                                          R"(,"payload":)" + payload + "}",
                                      WAGatewayKind::gowa, me, NOW);
  // Both a refused document and an event without a message come back as nothing; a test that must
  // tell them apart calls parse itself.
  return event ? event->message : std::nullopt;
}

TEST(WhatsAppWebhookTest, GowaDocuments) {
  const auto full = gowa(R"({"id":"M1","chat_id":"120363@g.us","from":"15550001111@s.whatsapp.net","body":"hey @15555550123",
      "sender_display_name":"Bob","from_name":"Bobby","timestamp":"2024-05-01T10:00:00Z","is_from_me":false})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sender, "15550001111@s.whatsapp.net");
  // sender_display_name goes before from_name, which serves only when the first is missing.
  EXPECT_EQ(full->senderName, "Bob");
  EXPECT_EQ(full->date, instantFromUnix(1714557600));
  EXPECT_TRUE(full->mentionsMe);  // through device_id
  // An own address that is given goes before device_id, so the number in the text is no longer
  // one's own.
  EXPECT_FALSE(gowa(R"({"id":"M1","chat_id":"120363@g.us","body":"hey @15555550123"})", "99999999@s.whatsapp.net")->mentionsMe);
  // A one-to-one chat has no mentions, even with the own number in the text.
  EXPECT_FALSE(gowa(R"({"id":"M1","chat_id":"1555@s.whatsapp.net","body":"hey @15555550123"})")->mentionsMe);
  // The own number matches here, but five digits are too few to be looked for in free text, where
  // they could be part of something else.
  EXPECT_FALSE(gowa(R"({"id":"M1","chat_id":"120363@g.us","body":"hey @12345"})", "12345@s.whatsapp.net")->mentionsMe);

  const auto bare = gowa(R"({"id":"M2","chat_id":"1555@s.whatsapp.net","from_name":"Bobby","timestamp":"2024-05-01 10:00"})");
  ASSERT_TRUE(bare);
  // Without "from" the chat is the sender.
  EXPECT_EQ(bare->sender, "1555@s.whatsapp.net");
  EXPECT_EQ(bare->senderName, "Bobby");
  EXPECT_EQ(bare->text, "");
  // The time has no zone and is not read. A webhook message is then dated on arrival, where a
  // stored one gets the distant past.
  EXPECT_EQ(bare->date, NOW);
  EXPECT_EQ(bare->chatName, std::nullopt);
  EXPECT_EQ(gowa(R"({"id":"M3","chat_id":"1555@s.whatsapp.net"})")->senderName, "");

  for (const std::string payload : {R"({"id":"","chat_id":"1@s.whatsapp.net"})", R"({"id":"1","chat_id":""})",
                                    R"({"chat_id":"1@s.whatsapp.net"})", R"([1])"})
    EXPECT_EQ(gowa(payload), std::nullopt) << payload;
  // A readable event of another kind gives an empty event, not nothing, so the caller can tell it
  // from a body that could not be read.
  EXPECT_EQ(WAWebhook::parse(R"({"event":"receipt","payload":{"id":"1","chat_id":"1@s.whatsapp.net"}})",
                             WAGatewayKind::gowa, std::nullopt, NOW),
            WAWebhookEvent{});

  // The presence of the key decides, whatever its value: a null video_note is still a video. The
  // image goes before the video when both are there, a document keeps a name only from an object,
  // and a reaction is no media.
  const std::pair<const char*, WAMedia> media[] = {
      {R"("image":{},"video":{})", {WAMediaKind::image, {}, {}}},
      {R"("video_note":null)", {WAMediaKind::video, {}, {}}},
      {R"("audio":{"seconds":4})", WAMedia::voice(std::nullopt)},
      {R"("document":"x.pdf")", WAMedia::document(std::nullopt)},
      {R"("document":{"filename":"x.pdf"})", WAMedia::document("x.pdf")},
      {R"("sticker":{})", {WAMediaKind::sticker, {}, {}}},
      {R"("live_location":{})", {WAMediaKind::location, {}, {}}},
      {R"("contacts_array":[])", {WAMediaKind::contact, {}, {}}},
      {R"("poll":{})", {WAMediaKind::other, {}, {}}},
      {R"("reaction":{})", {}},
  };
  // The seconds sent with the audio are not taken over, so the voice message has no length.
  for (const auto& [keys, kind] : media)
    EXPECT_EQ(gowa(std::string(R"({"id":"M","chat_id":"1@s.whatsapp.net",)") + keys + "}")->media, kind) << keys;
}

std::optional<WAMessage> openwa(const std::string& event, const std::string& data,
                                std::optional<std::string> me = std::nullopt) {
  // The event's name varies here because it carries meaning of its own: it can say that a message
  // is one's own.
  const auto parsed = WAWebhook::parse(R"({"event":")" + event + R"(","data":)" + data + "}", WAGatewayKind::openwa, me, NOW);
  return parsed ? parsed->message : std::nullopt;
}

TEST(WhatsAppWebhookTest, OpenwaDocuments) {
  const auto sent = openwa("message.sent", R"({"id":"O1","chatId":"1555@c.us","body":"x","timestamp":1700000000})");
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->fromMe);
  EXPECT_EQ(sent->date, instantFromUnix(1700000000));
  // A fromMe in the data goes before what the event's name suggests.
  EXPECT_FALSE(openwa("message.sent", R"({"id":"O1","chatId":"1555@c.us","fromMe":false})")->fromMe);
  EXPECT_FALSE(openwa("message.received", R"({"id":"O1","chatId":"1555@c.us"})")->fromMe);

  const auto byFrom = openwa("message.received", R"({"id":"O2","from":"1666@c.us","contact":{"pushName":"Ana"},"timestamp":0})");
  ASSERT_TRUE(byFrom);
  // Without a chatId, "from" serves as both chat and sender.
  EXPECT_EQ(byFrom->chat, "1666@c.us");
  EXPECT_EQ(byFrom->sender, "1666@c.us");
  EXPECT_EQ(byFrom->senderName, "Ana");
  // A timestamp of 0 is no date, so the arrival time is used.
  EXPECT_EQ(byFrom->date, NOW);
  // The contact's name goes before the pushName, which serves when there is no name.
  EXPECT_EQ(openwa("message.received", R"({"id":"O","chatId":"1@c.us","contact":{"name":"N","pushName":"P"}})")->senderName, "N");
  // Only a missing chatId is replaced by "from"; an empty one refuses the message.
  EXPECT_EQ(openwa("message.received", R"({"id":"O","chatId":"","from":"1666@c.us"})"), std::nullopt);
  EXPECT_EQ(openwa("message.received", R"({"id":"O","chatId":"1@c.us","type":"revoked"})"), std::nullopt);
  EXPECT_EQ(openwa("message.ack", R"({"id":"O","chatId":"1@c.us"})"), std::nullopt);
  EXPECT_EQ(openwa("message.received", R"({"id":"","chatId":"1@c.us"})"), std::nullopt);
  EXPECT_EQ(openwa("message.received", R"({"id":"O","chatId":"1@c.us","type":"gif"})")->media.kind, WAMediaKind::other);
  EXPECT_EQ(openwa("message.received", R"({"id":"O","chatId":"1@c.us","type":"document","media":{"filename":"f"}})")->media,
            WAMedia::document("f"));
  // The value is in milliseconds and is read as seconds, just as epoch does, instead of falling
  // back to NOW. The temporary behind the pointer lives until the end of the statement, long
  // enough for the call.
  EXPECT_EQ(openwa("message.received", R"({"id":"O","chatId":"1@c.us","timestamp":1700000000000})")->date,
            *WADate::epoch(std::make_unique<json>(1700000000000).get()));

  struct Mention {
    const char* data;
    std::optional<std::string> me;
    bool mentions;
  };
  // isGroup goes before the form of the address, in both directions. The listed ids are compared
  // whole, so the short number 12345 counts there but not in the text. One entry that is no text
  // voids the list, and an own id that is not made of digits never matches.
  const Mention mentions[] = {
      {R"({"id":"O","chatId":"1@g.us","isGroup":false,"body":"@15555550123"})", "15555550123", false},
      {R"({"id":"O","chatId":"1@c.us","isGroup":true,"mentionedIds":["15555550123@c.us"]})", "15555550123", true},
      {R"({"id":"O","chatId":"1@g.us","body":"@15555550123"})", "15555550123", true},
      {R"({"id":"O","chatId":"1@g.us","body":"@15555550123"})", std::nullopt, false},
      {R"({"id":"O","chatId":"1@g.us","mentionedIds":["12345@c.us"]})", "12345", true},
      {R"({"id":"O","chatId":"1@g.us","body":"@12345"})", "12345", false},
      {R"({"id":"O","chatId":"1@g.us","mentionedIds":["12345@c.us",7]})", "12345", false},
      {R"({"id":"O","chatId":"1@g.us","mentionedIds":["abc@c.us"]})", "abc", false},
  };
  for (const auto& m : mentions) EXPECT_EQ(openwa("message.received", m.data, m.me)->mentionsMe, m.mentions) << m.data;
}

TEST(WhatsAppReleaseTest, ReadsTheRelease) {
  const auto release = WAGOWARelease::parse(R"({"tag_name":"vv7.1.0","assets":[
      {"name":"whatsapp_7.1.0_linux_amd64.zip","browser_download_url":"https://github.com/o/r/releases/download/v7.1.0/a.zip","size":25999999,"digest":"sha256:AB"},
      {"name":"no-url"},
      {"name":"bad-url","browser_download_url":"not a url"},
      {"name":"checksums.txt","browser_download_url":"https://github.com/o/r/c.txt","size":"12","digest":7}
    ]})");
  ASSERT_TRUE(release);
  // Only one leading "v" is taken off, so "vv7.1.0" keeps its second.
  EXPECT_EQ(release->version, "v7.1.0");
  // An asset without a usable address is skipped and the rest stay.
  ASSERT_EQ(release->assets.size(), 2u);
  EXPECT_EQ(release->assets[0].size, 25999999);
  EXPECT_EQ(release->assets[0].digest, "sha256:AB");
  // A size sent as text becomes 0 and a digest that is no text becomes none; neither costs the
  // asset.
  EXPECT_EQ(release->assets[1], (WAGOWARelease::Asset{"checksums.txt", "https://github.com/o/r/c.txt", 0, std::nullopt}));
  EXPECT_EQ(WAGOWARelease::parse(R"({"tag_name":"7.1.0","assets":[]})")->version, "7.1.0");
  // Damage to the frame refuses the whole release: a tag that is no text, no list of assets, or an
  // entry in it that is no object.
  for (const char* body : {R"({"tag_name":1,"assets":[]})", R"({"tag_name":"v1","assets":[1]})", R"({"tag_name":"v1"})", "[]"})
    EXPECT_EQ(WAGOWARelease::parse(body), std::nullopt) << body;
}

TEST(WhatsAppReleaseTest, PicksTheBuildAndItsChecksum) {
  using A = WAGOWARelease::Asset;
  // The first name differs from the fourth only in its capital W, and the fifth is a later version
  // of the same build, so both the exact case and the order of the list matter for the pick.
  const std::vector<A> assets = {
      {"Whatsapp_7.1.0_linux_amd64.zip", "https://x/1", 1, {}},
      {"whatsapp_7.1.0_linux_arm64.zip", "https://x/2", 1, {}},
      {"whatsapp_7.1.0_darwin_amd64.zip", "https://x/3", 1, {}},
      {"whatsapp_7.1.0_linux_amd64.zip", "https://x/4", 1, {}},
      {"whatsapp_7.1.1_linux_amd64.zip", "https://x/5", 1, {}},
      {"checksums.txt", "https://x/c", 1, {}},
  };
  const auto pick = WAGOWARelease::pick(assets, "amd64");
  ASSERT_TRUE(pick);
  // The fourth asset: the first exact match in the list wins, not the highest version.
  EXPECT_EQ(pick->archive.url, "https://x/4");
  EXPECT_EQ(pick->checksums->url, "https://x/c");
  EXPECT_EQ(WAGOWARelease::pick(assets, "arm64")->archive.url, "https://x/2");
  // A release without a checksum file can still be picked; the digest of the archive may then
  // serve.
  EXPECT_EQ(WAGOWARelease::pick({assets[4]}, "amd64")->checksums, std::nullopt);
  // With only the capitalised name left there is no build to pick.
  EXPECT_EQ(WAGOWARelease::pick({assets[0], assets[5]}, "amd64"), std::nullopt);
  EXPECT_EQ(WAGOWARelease::executableName("amd64"), "linux-amd64");

  // The hashes are given in capitals and expected in small letters, so the result must be lowered
  // before it is compared with a computed one.
  const std::string hash(64, 'A'), lower(64, 'a');
  // Its digest is all B while the checksum lines say A, so each result shows which of the two
  // sources it came from.
  const A archive{"whatsapp_7.1.0_linux_amd64.zip", "https://x/4", 1, "sha256:" + std::string(64, 'B')};
  const std::string name = archive.name;
  struct Case {
    const char* what;
    // The text of the checksum file, or nothing when there was none.
    std::optional<std::string> checksums;
    std::optional<std::string> digest;
    std::optional<std::string> expected;
  };
  // A matching line in the file goes before the digest. It must be 64 characters, blanks and the
  // exact name, with nothing after it. A tab does not part the fields, so that line does not match
  // and the digest, all b, is used. U+2028 ends a line as a newline does. Without a file only a
  // "sha256:" digest of full length counts.
  const Case cases[] = {
      {"two spaces", hash + "  " + name + "\n", archive.digest, lower},
      {"after other lines, CRLF", "x y\r\n" + std::string(64, 'c') + " other.zip\r\n" + hash + " " + name, {}, lower},
      {"a line separator", "junk\u2028" + hash + " " + name, {}, lower},
      {"a tab", hash + "\t" + name, archive.digest, std::string(64, 'b')},
      {"a third field", hash + " " + name + " x", {}, std::nullopt},
      {"63 characters", std::string(63, 'a') + " " + name, {}, std::nullopt},
      {"another case", hash + " " + "WhatsApp_7.1.0_linux_amd64.zip", {}, std::nullopt},
      {"no file, the digest", std::nullopt, archive.digest, std::string(64, 'b')},
      {"another algorithm", std::nullopt, "sha512:" + std::string(64, 'b'), std::nullopt},
      {"a short digest", std::nullopt, "sha256:" + std::string(63, 'b'), std::nullopt},
  };
  for (const auto& c : cases) {
    A asset = archive;
    asset.digest = c.digest;
    // Nothing is expected when neither source gives a hash, which the caller must not take for a
    // match.
    EXPECT_EQ(WAGOWARelease::expectedSHA256(asset, c.checksums), c.expected) << c.what;
  }
}

TEST(WhatsAppReleaseTest, AllowedHosts) {
  // Hosts are compared without regard to case. Under githubusercontent.com a subdomain is needed,
  // dot included, so neither the bare domain nor "evilgithubusercontent.com" passes; of github.com
  // only the domain itself and "api" do, and "gist" does not.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"github.com", true},
      {"GitHub.com", true},
      {"api.github.com", true},
      {"objects.githubusercontent.com", true},
      {"release-assets.githubusercontent.com", true},
      {"githubusercontent.com", false},
      {"evilgithubusercontent.com", false},
      {"github.com.example.org", false},
      {"gist.github.com", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(WAGOWARelease::allowedHost(host), allowed) << host.value_or("-");
  // The second argument admits one more host for this call only; the next line shows that the same
  // host is refused without it.
  EXPECT_TRUE(WAGOWARelease::allowedHost("127.0.0.1", "127.0.0.1"));
  EXPECT_FALSE(WAGOWARelease::allowedHost("127.0.0.1"));
}

}  // namespace
}  // namespace pemma
