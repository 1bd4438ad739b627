// ElevenLabs requests, answers and errors, without a transfer.

#include <tarnwick_core/voice/elevenlabs.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnwick_core::voice::elevenlabs;
namespace re = request_error;

namespace {

// Turns the result round: the error if the request was refused, nullopt if it was built. Accepted
// and refused rows can then share one want column.
std::optional<RequestError> refusal(const std::string& key, std::optional<std::string> voice,
                                    std::optional<std::string> model, std::optional<std::uint64_t> limit,
                                    const std::string& text) {
  auto r = tts_request(key, voice, model, limit, text, "/tmp/x.mp3");
  if (r) return std::nullopt;
  return r.error();
}

struct Endpoint : ::testing::Test {
  // The request builders take their base address from this variable, so it must be set before a
  // request is built. The last argument overwrites a value that is already there.
  void SetUp() override { ::setenv("TARNWICK_ELEVENLABS_URL", "https://127.0.0.1:4443", 1); }
  void TearDown() override { ::unsetenv("TARNWICK_ELEVENLABS_URL"); }
};

}  // namespace

// The checks run in the order key, voice, model, limit, text, and the first failure is the one
// reported. The first row lacks everything and still gets only MissingKey.
TEST_F(Endpoint, SpeechRequestsAreCheckedInOrderBeforeAnythingIsSent) {
  struct Case {
    const char* what;
    std::string key;
    std::optional<std::string> voice, model;
    std::optional<std::uint64_t> limit;
    std::string text;
    std::optional<RequestError> want;
  };
  // Voice and model are trimmed before they are checked: " ab/cd " is reported as "ab/cd", and a
  // model of two spaces counts as none. The limit counts characters: "éé é" has 4 but takes 7
  // bytes in UTF-8, so it fails with a limit of 3 and passes with 4.
  const std::vector<Case> cases = {
      {"no key wins over no voice", "", std::nullopt, std::nullopt, std::nullopt, "", RequestError{re::MissingKey{}}},
      {"a blank in the key", "ab cd", "v", "m", 10, "t", RequestError{re::BadKey{}}},
      {"a quote in the key", "ab\"cd", "v", "m", 10, "t", RequestError{re::BadKey{}}},
      {"a backslash in the key", "ab\\cd", "v", "m", 10, "t", RequestError{re::BadKey{}}},
      {"a line break in the key", "ab\ncd", "v", "m", 10, "t", RequestError{re::BadKey{}}},
      {"voice before model", "k", std::nullopt, std::nullopt, 10, "t", RequestError{re::NoVoice{}}},
      {"a slash in the voice", "k", " ab/cd ", "m", 10, "t", RequestError{re::BadVoice{"ab/cd"}}},
      {"no model", "k", "v", "  ", 10, "t", RequestError{re::NoModel{}}},
      {"no limit", "k", "v", "m", std::nullopt, "t", RequestError{re::MissingLimit{}}},
      {"blank text", "k", "v", "m", 10, " \n ", RequestError{re::NoText{}}},
      {"characters, not bytes, over the limit", "k", "v", "m", 3, "éé é", RequestError{re::TooLong{4, 3}}},
      {"exactly the limit", "k", " v-1_ ", "m", 4, "éé é", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.key, c.voice, c.model, c.limit, c.text), c.want) << c.what;
  EXPECT_EQ(RequestError{re::BadVoice{"ab/cd"}}.text(), "The voice id \"ab/cd\" is not valid.");
  EXPECT_EQ((RequestError{re::TooLong{4, 3}}.text()), "The reply has 4 characters. The model reads at most 3.");
  // Voice and model lose their outer blanks, but the text is sent exactly as given, with its
  // leading space and its line break.
  auto ok = tts_request("k", " v-1_ ", " eleven_v3 ", 100, " say \"hi\"\n", "/tmp/out.mp3");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->method, "POST");
  EXPECT_EQ(ok->url, "https://127.0.0.1:4443/v1/text-to-speech/v-1_?output_format=mp3_44100_128");
  // In the raw string \n is a backslash and an n, the JSON escape for the line break. The body is
  // compared as text, so the order of its fields matters too.
  EXPECT_EQ(ok->body, R"({"text":" say \"hi\"\n","model_id":"eleven_v3"})");
  EXPECT_EQ(ok->output, std::filesystem::path("/tmp/out.mp3"));
  EXPECT_EQ(ok->timeout, std::chrono::seconds(60));
  EXPECT_EQ(ok->headers.front(), (std::pair<std::string, std::string>{"xi-api-key", "k"}));
}

TEST_F(Endpoint, VoicePagesCarryTheTokenPercentEncoded) {
  EXPECT_EQ(voices_request("k", std::nullopt)->url, "https://127.0.0.1:4443/v2/voices?page_size=100");
  // The token is encoded because +, / and = can carry a meaning of their own in a query; a bare +
  // is often read as a space.
  EXPECT_EQ(voices_request("k", "a+b/c=")->url, "https://127.0.0.1:4443/v2/voices?page_size=100&next_page_token=a%2Bb%2Fc%3D");
  // An empty token is still sent as an empty parameter; only nullopt leaves it out.
  EXPECT_EQ(voices_request("k", "")->url, "https://127.0.0.1:4443/v2/voices?page_size=100&next_page_token=");
  EXPECT_EQ(voices_request("", std::nullopt).error(), RequestError{re::MissingKey{}});
}

TEST(ElevenLabsErrors, FailedAnswersAreClassifiedAndNeverShowTheKey) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ApiCall call;
    std::string text, detail;
  };
  // Longer than the 300 characters a detail may have. The 503 row also pads it with blanks, and
  // getting 300 x's back shows that trimming comes before the cut; cutting first would leave 298.
  const std::string long_body(400, 'x');
  // The HTTP status can outweigh the code in the body: 402 means no credits even with
  // invalid_api_key, and missing_permissions has no effect at 200. At 400 the body code decides.
  // The detail comes from a message, a plain string or the msg entries joined with "; ", skipping
  // entries without one; a body that is not JSON is used as it is.
  const std::vector<Case> cases = {
      {401, "<html>nope</html>", ApiCall::Speech, "The ElevenLabs API key is not valid.", "<html>nope</html>"},
      {402, R"({"detail":{"status":"invalid_api_key","message":"m"}})", ApiCall::Speech,
       "Your ElevenLabs account has no credits left.", "m"},
      {422, R"({"detail":[{"msg":"one"},{"loc":1},{"msg":"two"}]})", ApiCall::Speech, "ElevenLabs rejected the request.",
       "one; two"},
      {403, R"({"detail":{"status":"missing_permissions","message":"no"}})", ApiCall::Voices,
       "The ElevenLabs API key is missing the Voices (read) permission.", "no"},
      {200, R"({"detail":{"code":"missing_permissions","message":"no"}})", ApiCall::Models,
       "ElevenLabs answered with HTTP 200.", "no"},
      {400, R"({"detail":{"code":"rate_limit_exceeded"}})", ApiCall::Other,
       "ElevenLabs is limiting requests. Try again later.", ""},
      {404, R"({"detail":"voice SECRETKEY not found"})", ApiCall::Speech,
       "ElevenLabs did not find the voice or the model.", "voice [redacted] not found"},
      {503, "  " + long_body + "  ", ApiCall::Speech, "ElevenLabs had a server error.", std::string(300, 'x')},
      {418, "teapot", ApiCall::Speech, "ElevenLabs answered with HTTP 418.", "teapot"},
  };
  for (const auto& c : cases) {
    // The key is passed in so that it can be replaced by [redacted] wherever the service repeats
    // it in its answer.
    const ApiFailure f = parse_error(c.status, c.body, "SECRETKEY", c.call);
    EXPECT_EQ(f.short_text, c.text) << c.body;
    EXPECT_EQ(f.detail, c.detail) << c.body;
    EXPECT_EQ(f.status, c.status);
  }
  // Redaction also covers a body that is not JSON, not just a detail field that was parsed.
  EXPECT_EQ(parse_error(401, "key=SECRETKEY", "SECRETKEY", ApiCall::Speech).detail, "key=[redacted]");
}

TEST(ElevenLabsAnswers, VoicePagesKeepStringLabelsInNameOrder) {
  auto page = parse_voices(R"({"voices":[{"voice_id":"a1","name":"Ann","category":"premade",
      "labels":{"b":"x","a":"y","n":3,"z":null}},{"voice_id":"b2"}],"has_more":true,"next_page_token":"t"})");
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->voices.size(), 2u);
  // Labels that are not strings, here the number n and the null z, are dropped without failing the
  // page. The map sorts the rest, so "a" comes before "b" although it was sent second.
  EXPECT_EQ(page->voices[0].labels, (std::map<std::string, std::string>{{"a", "y"}, {"b", "x"}}));
  // Only voice_id is required; a missing name or category becomes nullopt and missing labels an
  // empty map.
  EXPECT_EQ(page->voices[1], (Voice{"b2", std::nullopt, std::nullopt, {}}));
  EXPECT_TRUE(page->has_more);
  EXPECT_EQ(page->next_page_token, "t");
  EXPECT_FALSE(parse_voices(R"({"voices":[]})")->has_more);
  // In order: a voice without an id, a repeated key, text after the end of the JSON, and an array
  // where an object is expected. One bad voice fails the whole page.
  const std::vector<std::string> bad = {R"({"voices":[{"name":"x"}]})", R"({"voices":[],"voices":[]})",
                                        R"({"voices":[]} x)", R"([])"};
  for (const auto& b : bad) {
    auto r = parse_voices(b);
    ASSERT_FALSE(r) << b;
    // Only the fixed start of the message is compared, so the reason that follows it may change
    // its wording.
    EXPECT_TRUE(r.error().starts_with("The ElevenLabs voices answer is not valid: ")) << r.error();
  }
}

TEST(ElevenLabsAnswers, OnlyModelsThatSpeakAreOffered) {
  // Model "a" says it cannot speak and "b" does not say, and both are left out: a missing flag
  // counts as false.
  auto models = parse_models(R"([{"model_id":"a","can_do_text_to_speech":false},{"model_id":"b"},
      {"model_id":"c","name":"C","can_do_text_to_speech":true,"languages":[{"language_id":"en"},{"name":"x"},{"language_id":"es"}]},
      {"model_id":"d","can_do_text_to_speech":true,"maximum_text_length_per_request":5000}])");
  ASSERT_TRUE(models) << models.error();
  // The language entry without a language_id is skipped, leaving "en" and "es" in the order sent.
  // A model without a length limit is kept, with nullopt in that place.
  EXPECT_EQ(*models, (std::vector<Model>{{"c", "C", std::nullopt, {"en", "es"}}, {"d", std::nullopt, 5000, {}}}));
  EXPECT_EQ(parse_models("[]")->size(), 0u);
  // The models answer must be a bare array, the reverse of the voices answer, where an array is
  // refused. An empty array is valid and gives no models.
  auto object = parse_models(R"({"models":[]})");
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().starts_with("The ElevenLabs models answer is not valid: ")) << object.error();
}
