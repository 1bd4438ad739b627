// The feedback draft's rules, the payload's exact bytes and the log excerpt.

#include <tarnwick_core/feedback/feedback.hpp>

#include <gtest/gtest.h>

#include <tarnwick_core/lang/lang.hpp>

using namespace tarnwick_core::feedback;

namespace {

// The other fields keep their defaults; ExactJson relies on these being the bug category and no
// log.
FeedbackDraft draft(std::string message, std::string email = "") {
  FeedbackDraft d;
  d.message = std::move(message);
  d.email = std::move(email);
  return d;
}

// n counts pieces, not bytes: repeat("é", 4000) is 8000 bytes of UTF-8 but 4000 characters, and
// the table expects it to fit just as 4000 ASCII letters do.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

TEST(FeedbackValidate, Table) {
  using E = FeedbackError;
  struct Case {
    FeedbackDraft d;
    std::optional<E> error;
  };
  // 248 letters plus the 6 of "@x.com" make 254, the longest address accepted; the last row puts
  // one more letter in front and is refused at 255.
  const std::string local254 = repeat("a", 254 - 6) + "@x.com";
  // The message is judged before the email, so an empty message with a bad email gives
  // EmptyMessage. Length counts after trimming, which also strips U+00A0, U+3000 and U+2028. A
  // blank email counts as none. In the domain one dot with something on both sides is enough:
  // "a..b" and ".a.b" pass, "a." and ".com" do not.
  const Case cases[] = {
      {draft(" \n\t\u00a0\u3000 "), E::EmptyMessage},
      {draft("", "bad"), E::EmptyMessage},
      {draft(repeat("a", 4000)), std::nullopt},
      {draft(repeat("a", 4001)), E::MessageTooLong},
      {draft(repeat("é", 4000)), std::nullopt},
      {draft(repeat("é", 4001)), E::MessageTooLong},
      {draft("  " + repeat("a", 4000) + "\u2028"), std::nullopt},
      {draft("hi", "   "), std::nullopt},
      {draft("hi", "  me@example.com \n"), std::nullopt},
      {draft("hi", "me.example.com"), E::InvalidEmail},
      {draft("hi", "@example.com"), E::InvalidEmail},
      {draft("hi", "me@ex@ample.com"), E::InvalidEmail},
      {draft("hi", "me @example.com"), E::InvalidEmail},
      {draft("hi", "me\u00a0@example.com"), E::InvalidEmail},
      {draft("hi", "me@a."), E::InvalidEmail},
      {draft("hi", "me@ab"), E::InvalidEmail},
      {draft("hi", "me@.com"), E::InvalidEmail},
      {draft("hi", "me@com."), E::InvalidEmail},
      {draft("hi", "me@a.b"), std::nullopt},
      {draft("hi", "me@a..b"), std::nullopt},
      {draft("hi", "me@.a.b"), std::nullopt},
      {draft("hi", local254), std::nullopt},
      {draft("hi", "a" + local254), E::InvalidEmail},
  };
  for (const Case& c : cases) {
    auto got = validate(c.d);
    if (c.error) {
      // Must stop the test here, because error() may not be read from a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.d.message.substr(0, 20) << " / " << c.d.email;
      EXPECT_EQ(got.error(), *c.error) << c.d.email;
    } else {
      EXPECT_TRUE(got.has_value()) << c.d.message.substr(0, 20) << " / " << c.d.email;
    }
  }
}

TEST(FeedbackPayload, ExactJson) {
  SystemInfo info{"0.1.46", "12", "x86_64"};
  // Trimming ends at U+0001, which is no white space, so the newline before it stays in the
  // message and has to be escaped.
  FeedbackDraft d = draft("  Crash \"on\" start\\\n\u0001 ", "  ");
  auto p = payload(d, info, std::string("log text"));
  ASSERT_TRUE(p.has_value());
  // Compares bytes, so key order counts too. The blank email leaves its key out, and so does the
  // log text, since include_log is still false.
  EXPECT_EQ(p->to_json(),
            R"({"v":1,"category":"bug","message":"Crash \"on\" start\\\n\u0001","app_version":"0.1.46","os_version":"12","arch":"x86_64"})");
  d.include_log = true;
  d.email = " me@example.com ";
  d.category = Category::Idea;
  // Beyond ASCII, text goes out as raw UTF-8; the tab is escaped.
  p = payload(d, info, std::string("a ñ\tline"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->to_json(),
            R"({"v":1,"category":"idea","message":"Crash \"on\" start\\\n\u0001","email":"me@example.com","app_version":"0.1.46","os_version":"12","arch":"x86_64","log":"a ñ\tline"})");
  d.category = Category::Other;
  d.include_log = true;
  p = payload(d, info, std::nullopt);
  EXPECT_EQ(p->log, std::nullopt);
  EXPECT_EQ(wire_name(p->category), "other");
  // payload validates the draft itself and hands on the error of validate.
  EXPECT_EQ(payload(draft(""), info, std::nullopt).error(), FeedbackError::EmptyMessage);
}

TEST(FeedbackExcerpt, Windows) {
  struct Case {
    std::string text;
    std::optional<std::string_view> home;
    size_t budget;
    std::string want;
  };
  // The window is the last budget bytes, and a line cut at its start is dropped: 6 bytes of the
  // first text are "ef\nghi", giving "ghi", while 7 begin right at "def". The cut line stays if
  // nothing would follow it, as in "ef\n". Home is replaced as plain text, even inside
  // "/home/mex", and an empty home replaces nothing.
  const Case cases[] = {
      {"abc\ndef\nghi", std::nullopt, 6, "ghi"},
      {"abc\ndef\nghi", std::nullopt, 7, "def\nghi"},
      {"abcdefgh", std::nullopt, 3, "fgh"},
      {"abcdef\n", std::nullopt, 3, "ef\n"},
      {"partial line", std::nullopt, 100, "partial line"},
      {"", std::nullopt, 10, ""},
      {"x/home/me/a /home/me\n/home/mex", "/home/me", 1000, "x~/a ~\n~x"},
      {"/home/me", "", 1000, "/home/me"},
      // A character cut by the window is dropped whole.
      {"aaaé€b", std::nullopt, 5, "€b"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_excerpt(c.text, c.home, c.budget), c.want) << c.text;
}

TEST(FeedbackTexts, BothLanguages) {
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  EXPECT_EQ(text(FeedbackError::InvalidEmail), "This email is not valid.");
  // Takes over while the English guard is still alive; the two are destroyed in reverse order.
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(text(FeedbackError::EmptyMessage), "Escribe un mensaje.");
}

TEST(FeedbackSystem, OsVersionFromOsRelease) {
  EXPECT_EQ(os_version_from("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(os_version_from("VERSION_ID=24.04\n"), "24.04");
  // Only the first two parts of a version are kept, and the last line needs no newline.
  EXPECT_EQ(os_version_from("VERSION_ID='3.19.1'"), "3.19");
  EXPECT_EQ(os_version_from("ID=arch\n"), "unknown");
  // The value depends on the machine running the test, so only its presence is checked.
  EXPECT_NE(os_version(), "");
}
