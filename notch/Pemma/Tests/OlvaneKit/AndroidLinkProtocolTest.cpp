// The phone link's line protocol and its shared helpers: the line reader
// and the parser of the phone's lines, Pemma's own lines, and the text,
// address and token helpers.

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <set>
#include <string>

namespace pemma {
namespace {

namespace P = AndroidLinkProtocol;
using nlohmann::json;
// Only the result can be checked here, not the timing. The cases place the difference at the first
// byte, the last byte, the length, past a NUL and in the top bit of a byte, because a comparison
// built on C strings or on signed characters could miss some of these.
TEST(AndroidLinkProtocol, ConstantTimeEqualComparesEveryByte) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Swapping one end for a "y" keeps the length at 43, so only the comparison of the bytes can
  // tell the two apart, not a length check.
  const std::string token(43, 'x');
  const Case cases[] = {
      {"", "", true},
      {"a", "a", true},
      {token, token, true},
      {token, token.substr(0, 42) + "y", false},  // differs only in the last byte
      {"y" + token.substr(1), token, false},       // only in the first
      {"abc", "abcd", false},                      // a prefix is not equal
      {"abcd", "abc", false},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past an embedded NUL
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {"\xff\x80", "\xff\x80", true},  // high bytes
      {"\xff\x80", "\x7f\x80", false},
  };
  // PrintToString escapes NULs and high bytes, so a failing case stays readable in the test's
  // output.
  for (const Case& c : cases)
    EXPECT_EQ(waConstantTimeEqual(c.a, c.b), c.equal) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
}


// The limit counts the bytes before the line feed, so a line of exactly MAX_LINE_BYTES must pass
// wherever the reads happen to cut it. The stream is one byte longer than the limit because of its
// line feed.
TEST(AndroidLinkLineReader, AcceptsTheLongestLineHoweverItIsSplit) {
  const std::string line(P::MAX_LINE_BYTES, 'a');
  // The sizes move the last cut. With 65536 the second read holds only the line feed, with 65535
  // it holds "a\n", with 4096 sixteen full reads come before the lone line feed, and with 7168
  // nine reads leave a tail of 1025 bytes.
  for (std::size_t chunk : {1u << 16, 4096u, 65535u, 7u * 1024u}) {
    AndroidLinkLineReader reader;
    std::vector<std::string> got;
    const std::string stream = line + "\n";
    // substr shortens the last piece to what is left, so the loop needs no special case for a
    // stream that is not a multiple of the chunk.
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      auto lines = reader.feed(std::string_view(stream).substr(at, chunk));
      ASSERT_TRUE(lines) << "chunk " << chunk;
      got.insert(got.end(), lines->begin(), lines->end());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], line);
  }
  // A new reader is used so that nothing buffered above counts towards this line. The line is
  // refused although its line feed arrives in the same read.
  AndroidLinkLineReader reader;
  EXPECT_FALSE(reader.feed(line + "a\n")) << "65537 bytes in a line";
  // Here 65537 bytes stand before the line feed, one of them the CR. The length must therefore be
  // judged after the CR is taken off, or a phone that ends lines with CRLF would lose one byte of
  // the limit.
  AndroidLinkLineReader crReader;
  EXPECT_TRUE(crReader.feed(line + "\r\n")) << "the CR does not count";
}

TEST(AndroidLinkLineReader, CutsLinesAndKeepsTheRest) {
  AndroidLinkLineReader reader;
  // One read holds two whole lines, an empty line, a line of only a CR, and the start of a third.
  // The two empty ones produce nothing, so callers do not get empty strings to parse.
  auto lines = reader.feed("{\"a\":1}\r\n\n\r\n{\"b\":2}\n{\"c\"");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(reader.buffer, "{\"c\"");
  // The rest of the line joins what the buffer kept: "{\"c\"" and ":3}" come out as one line, and
  // the buffer is left empty for the next.
  lines = reader.feed(":3}\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, std::vector<std::string>{"{\"c\":3}"});
  EXPECT_TRUE(reader.buffer.empty());
}

TEST(AndroidLinkLineReader, RefusesTooMuchUnfinishedInput) {
  AndroidLinkLineReader reader;
  // A full buffer without a line feed is still accepted, since the next byte may be the line feed
  // that ends a line of the greatest length. One more ordinary byte proves the line too long.
  EXPECT_TRUE(reader.feed(std::string(P::MAX_LINE_BYTES, 'x')));
  EXPECT_FALSE(reader.feed("y")) << "65537 bytes without a line feed";
  // The failure covers the whole read: the finished "{}" in front is not handed out, because feed
  // returns either all its lines or nothing.
  AndroidLinkLineReader early;
  EXPECT_FALSE(early.feed("{}\n" + std::string(P::MAX_LINE_BYTES + 1, 'x'))) << "lines cut in the same read go too";
}

// A line that is a JSON object always parses here; what is not understood becomes Kind::other,
// with its type text kept when that is a string. Only input that is not one JSON object gives no
// result, so an unknown message can be told apart from a broken line.
TEST(AndroidLinkIncoming, ParsesThePhonesMessages) {
  using K = AndroidLinkIncoming::Kind;
  struct Case {
    std::string line;
    K kind;
    std::string type;
  };
  // Types match by exact case, so "Ping" is not a ping. An answer becomes other when its picks are
  // absent, hold five lists, hold nine entries in one list or hold something that is not a string,
  // while an empty list among the picks is accepted. A recognised kind leaves the type text empty.
  const Case cases[] = {
      {R"({"type":"ping"})", K::ping, ""},
      {R"({"type":"bye","x":1})", K::bye, ""},
      {R"({"type":"Ping"})", K::other, "Ping"},
      {R"({"x":1})", K::other, ""},
      {R"({"type":7})", K::other, ""},
      {R"({"type":"answer","fingerprint":"f","picks":[]})", K::other, "answer"},
      {R"({"type":"answer","picks":[["a"],["b"],["c"],["d"],["e"]]})", K::other, "answer"},
      {R"({"type":"answer","picks":[["1","2","3","4","5","6","7","8","9"]]})", K::other, "answer"},
      {R"({"type":"answer","picks":[["a",3]]})", K::other, "answer"},
      {R"({"type":"answer"})", K::other, "answer"},
      {R"({"type":"answer","picks":[[],["a","b"]]})", K::answer, ""},
  };
  // The ASSERT stops the test before an empty result would be dereferenced.
  for (const Case& c : cases) {
    const auto in = AndroidLinkIncoming::parse(c.line);
    ASSERT_TRUE(in) << c.line;
    EXPECT_EQ(in->kind, c.kind) << c.line;
    EXPECT_EQ(in->type, c.type) << c.line;
  }
  // These are an array, bare text, a cut-off object, a JSON string, two values on one line and an
  // empty line. Valid JSON is not enough; it must be a single object.
  for (const char* bad : {"[1,2]", "hello", "{\"type\":\"ping\"", "\"text\"", "{} {}", ""})
    EXPECT_FALSE(AndroidLinkIncoming::parse(bad)) << bad;

  // The picks keep the order the phone sent, "B" before "A", and the grouping by question.
  const auto answer = AndroidLinkIncoming::parse(R"({"type":"answer","fingerprint":"ab","picks":[["B","A"],["free text"]]})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->fingerprint, "ab");
  EXPECT_EQ(answer->picks, (AndroidLinkPicks{{"B", "A"}, {"free text"}}));

  const auto decision = AndroidLinkIncoming::parse(R"({"type":"decision","fingerprint":"ff","decision":"allow"})");
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->kind, K::decision);
  EXPECT_EQ(decision->fingerprint, "ff");
  EXPECT_EQ(decision->decision, "allow");
  // Missing fields read as empty strings, so whoever handles the decision cannot tell an absent
  // fingerprint from an empty one and must not take either for a match.
  const auto bare = AndroidLinkIncoming::parse(R"({"type":"decision"})");
  EXPECT_EQ(bare->fingerprint, "");
  EXPECT_EQ(bare->decision, "");
}

TEST(AndroidLinkIncoming, ReadsTheHello) {
  struct Case {
    std::string line;
    std::optional<long long> version;
    std::string token;
    std::set<std::string> caps;
  };
  // A field of the wrong kind does not spoil the hello: it counts as absent. The version 1.0
  // counts as 1, but "1" and true give no version. In caps the number is skipped and the repeated
  // "usage" folds into one, while caps that are not an array give an empty set.
  const Case cases[] = {
      {R"({"type":"hello","v":1.0,"token":"t","caps":["usage",7,"usage"]})", 1, "t", {"usage"}},
      {R"({"type":"hello","v":"1","token":5})", std::nullopt, "", {}},
      {R"({"type":"hello","v":true,"caps":"details"})", std::nullopt, "", {}},
      {R"({"type":"hello","v":2,"caps":["details","answers"]})", 2, "", {"details", "answers"}},
      {R"({"type":"hello"})", std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    const auto in = AndroidLinkIncoming::parse(c.line);
    ASSERT_TRUE(in) << c.line;
    EXPECT_EQ(in->kind, AndroidLinkIncoming::Kind::hello);
    EXPECT_EQ(in->version, c.version) << c.line;
    EXPECT_EQ(in->token, c.token) << c.line;
    EXPECT_EQ(in->caps, c.caps) << c.line;
  }
}

TEST(AndroidLinkProtocol, WritesCompactSortedLines) {
  // Keys come out sorted at every level and "/" is not escaped, so the same message gives the same
  // bytes whatever order its fields were written in.
  EXPECT_EQ(P::json({{"type", "x"}, {"b", {{"z", 1}, {"a", "p/q"}}}, {"a", true}}),
            R"({"a":true,"b":{"a":"p/q","z":1},"type":"x"})");
  // The JSON library would print a NaN as null; the helper's output holds neither null nor the
  // key.
  EXPECT_EQ(P::json({{"n", std::nan("")}}), "{}");
  // A message is an object, so a value of another kind is written as an empty object and not as
  // itself.
  EXPECT_EQ(P::json(json::array({1})), "{}");
  // The lone byte 0xFF is replaced by U+FFFD, which is the three bytes EF BF BD. Without the
  // repair the library's default dump throws on bad UTF-8.
  EXPECT_EQ(P::json({{"t", std::string("a\xff")}}), "{\"t\":\"a\xef\xbf\xbd\"}") << "bad UTF-8 is repaired";
  // Letters beyond ASCII stay as UTF-8, but a line feed inside a text must be escaped, since a raw
  // one would end the line early for the reader.
  EXPECT_EQ(P::json({{"t", "é\n"}}), "{\"t\":\"é\\n\"}");

  // With nothing offered the "caps" key is left out altogether and not sent as an empty array.
  EXPECT_EQ(P::welcomeLine({}, "Desk"), R"({"desktop":"Desk","os":"linux","type":"welcome","v":1})");
  // Only the switches that are on reach the line, so answers is missing from the list below.
  AndroidLinkCaps caps{.details = true, .answers = false, .usage = true};
  EXPECT_EQ(P::welcomeLine(caps.offered(), "D"),
            R"({"caps":["details","usage"],"desktop":"D","os":"linux","type":"welcome","v":1})");
  EXPECT_EQ(P::errorLine("auth", "unpaired"), R"({"code":"auth","message":"unpaired","type":"error"})");
  EXPECT_EQ(P::pongLine(), R"({"type":"pong"})");
  EXPECT_EQ(P::resolvedLine("ab"), R"({"fingerprint":"ab","type":"approvalResolved"})");
}

TEST(AndroidLinkProtocol, CleansStepsAndProjectNames) {
  std::vector<std::string> steps{" ", "\t", "keep me "};
  for (int i = 0; i < 25; ++i) steps.push_back("step " + std::to_string(i));
  // This step has 210 characters and is cut to 200: all 150 x and the first 50 of the 60 y.
  steps.push_back(std::string(150, 'x') + std::string(60, 'y'));
  // Of the 29 steps the two blank ones go, which leaves 27. The last 20 are kept, so "keep me "
  // and steps 0 to 5 drop off the front and "step 6" leads. Blank steps must go before the count,
  // or they would push real ones out.
  const auto clean = P::cleanSteps(steps);
  ASSERT_EQ(clean.size(), 20u);
  EXPECT_EQ(clean.front(), "step 6");
  EXPECT_EQ(clean.back(), std::string(150, 'x') + std::string(50, 'y'));
  EXPECT_EQ(P::cleanSteps({"keep me ", "\n"}), (std::vector<std::string>{"keep me ", "\n"}))
      << "kept steps are not trimmed; a line break is not white space here";

  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The name is the last part of the path, with a trailing slash ignored and "\\" also taken as a
  // separator. A root, "." or ".." names no project and gives no value. A long name is cut to 64
  // characters.
  const Case cases[] = {
      {"/home/u/code/tarn/", "tarn"},
      {"C:\\work\\proj", "proj"},
      {"/", std::nullopt},
      {"/a/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/a/ my\tproj\x01 ", "myproj"},  // control characters go, tabs among them
      {"/a/" + std::string(70, 'p'), std::string(64, 'p')},
      {"/a/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(P::projectName(c.in), c.out) << c.in;
}

TEST(AndroidLinkProtocol, ClipsByScalars) {
  // Lengths count Unicode scalars, not bytes: "h\xc3\xa9" is two scalars in three bytes. A cut by
  // bytes would split the letter and leave invalid UTF-8.
  EXPECT_EQ(P::clip("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(P::clip("\xf0\x9f\x98\x80x", 1), "\xf0\x9f\x98\x80");
  // Seven bytes hold three scalars, of four, one and two bytes.
  EXPECT_EQ(P::scalarCount("\xf0\x9f\x98\x80x\xc3\xa9"), 3u);
  // The no-break space and the ideographic space count as white space as well as the blank and the
  // tab. A line feed does not, as the next check shows.
  EXPECT_TRUE(P::isBlank(" \t\xc2\xa0\xe3\x80\x80"));
  EXPECT_FALSE(P::isBlank(" \n "));
  EXPECT_EQ(P::trimSpaces("\t a b \xc2\xa0"), "a b");
}

TEST(AndroidLinkProtocol, ChecksColoursAndFingerprints) {
  // A colour is "#" and exactly six hex digits, in either case.
  for (const char* yes : {"#A0b1C2", "#000000", "#ffffff"}) EXPECT_TRUE(P::isColor(yes)) << yes;
  for (const char* no : {"#12345", "#1234567", "123456", "#12345g", ""}) EXPECT_FALSE(P::isColor(no)) << no;

  // The white space around it goes, line feed included, the letters become lower case, and the
  // first 16 of the 18 digits are kept.
  EXPECT_EQ(P::fingerprintId("  ABCDEF0123456789AB\n"), "abcdef0123456789");
  EXPECT_EQ(P::fingerprintId("abcdef012345678"), std::nullopt);
  // The whole text must be hex digits, even the part beyond the 16 that are kept; the cut does not
  // hide the "xy".
  EXPECT_EQ(P::fingerprintId("abcdef0123456789xy"), std::nullopt);
  EXPECT_EQ(P::fingerprintId("abcdef01 23456789"), std::nullopt);

  EXPECT_EQ(P::instanceName("   "), "tarnwick");
  EXPECT_EQ(P::instanceName("  Desk  "), "Desk");
  // The text has 49 characters, and the cut at 48 leaves a space at the end. The result has 47, so
  // trimming must also happen after the cut.
  EXPECT_EQ(P::instanceName(std::string(47, 'a') + " b"), std::string(47, 'a'));
}

TEST(AndroidLinkProtocol, EncodesAndNamesForPairing) {
  // The explicit length is needed because the first byte is a NUL, which would end the literal at
  // once. Each byte gives two digits, with a leading zero where needed.
  EXPECT_EQ(P::hex(std::string("\x00\x0f\xff", 3)), "000fff");
  // A space in the name is written as %20, not as "+".
  EXPECT_EQ(P::pairingURL("192.168.1.5", 47821, "ab", "tok", "My Box"),
            "olvane://pair?v=1&host=192.168.1.5&port=47821&fp=ab&token=tok&name=My%20Box");
  // An IPv6 host keeps its colons; a name's separators and bytes beyond ASCII are escaped.
  EXPECT_EQ(P::pairingURL("fe80::1", 1, "ab", "tok", "a&b=c/d \xc3\xa9"),
            "olvane://pair?v=1&host=fe80::1&port=1&fp=ab&token=tok&name=a%26b%3Dc%2Fd%20%C3%A9");

  // The double quotes around the value are removed, while the apostrophe inside stays.
  EXPECT_EQ(P::computerName("PRETTY_HOSTNAME=\"Ana's laptop\"\nCHASSIS=laptop\n", "ana-pc"), "Ana's laptop");
  EXPECT_EQ(P::computerName("CHASSIS=laptop\n", "ana-pc"), "ana-pc");
  // An empty value counts like a missing one, so the second argument is used, and it too is cut to
  // 48 characters.
  EXPECT_EQ(P::computerName("PRETTY_HOSTNAME=\n", std::string(60, 'h')), std::string(48, 'h'));
}

TEST(AndroidLinkProtocol, MakesTokensFromTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string token = P::randomToken();
    ASSERT_EQ(token.size(), 32u);
    // isalnum is undefined for a negative char, hence the cast before the call.
    for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << token;
    seen.insert(token);
  }
  // The set drops repeats, so fewer than 50 entries would mean that two calls returned the same
  // token.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(AndroidLinkProtocol, KnowsLocalAddresses) {
  using V4 = std::array<unsigned char, 4>;
  // The pairs sit on both sides of the edges: 172.31 is inside and 172.15 and 172.32 are outside,
  // 169.254 is inside and 169.253 is not, and 192.168 is inside while 192.169 is not.
  const std::pair<V4, bool> v4[] = {
      {{10, 1, 2, 3}, true},     {{127, 0, 0, 1}, true},   {{169, 254, 9, 9}, true}, {{169, 253, 1, 1}, false},
      {{172, 31, 255, 1}, true}, {{172, 32, 0, 1}, false}, {{172, 15, 0, 1}, false}, {{192, 168, 0, 1}, true},
      {{192, 169, 0, 1}, false}, {{8, 8, 8, 8}, false},
  };
  for (const auto& [address, local] : v4)
    EXPECT_EQ(P::isLocalV4(address), local) << int(address[0]) << "." << int(address[1]);
  // An address of the wrong length is not local, even though it starts with 10.
  EXPECT_FALSE(P::isLocalV4(std::array<unsigned char, 3>{10, 0, 0}));

  using V6 = std::array<unsigned char, 16>;
  // Builds the IPv4-mapped form ::ffff:a.b.c.d, which is how a dual-stack socket reports an IPv4
  // peer. Such an address must be judged by the IPv4 address in its last four bytes.
  const auto mapped = [](unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    return V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
  };
  // Bytes not listed are zero. Link-local covers fe80 to febf, so fe bf is local and fe c0 is not;
  // fc and fd are the unique local range. The loopback ::1 is local, but the unspecified address,
  // all zeros, is not.
  const std::pair<V6, bool> v6[] = {
      {mapped(192, 168, 1, 5), true},
      {mapped(8, 8, 8, 8), false},
      {V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {V6{}, false},
      {V6{0xfe, 0xc0}, false},
      {V6{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {V6{0xfe, 0xbf}, true},
      {V6{0xfc, 1}, true},
      {V6{0xfd, 1}, true},
      {V6{0x20, 1, 0x0d, 0xb8}, false},
  };
  for (const auto& [address, local] : v6) EXPECT_EQ(P::isLocalV6(address), local) << int(address[0]) << " " << int(address[1]);
  // The same four bytes would be local as an IPv4 address; here the length alone refuses them.
  EXPECT_FALSE(P::isLocalV6(std::array<unsigned char, 4>{10, 0, 0, 1}));
}

}  // namespace
}  // namespace pemma
