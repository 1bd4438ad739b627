// The dictation's model step: its prompts, the acceptance of answers, and
// the time budget shared between the subscription command line and the
// stored key, with scripted services and a clock moved by hand.

#include <gtest/gtest.h>

#include <OlvaneKit/Flow/FlowCleanup.hpp>
#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using FlowCleanup::Outcome;

// The text after the last newline is added even when empty, so "a\n" gives two lines and "" gives
// one. The line counts below therefore also notice a stray newline at a prompt's end.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

// Numbered words with single spaces, "w0 w1 w2" for 3 and an empty string for 0, so a test can set
// the exact word count that the acceptance rules compare.
std::string wordsOf(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

TEST(FlowCleanupTest, CleanUpPrompt) {
  const auto plain = lines(FlowCleanup::systemPrompt(FlowStyle::natural, std::nullopt, {}));
  ASSERT_EQ(plain.size(), 9u);
  EXPECT_EQ(plain[2], "When the speaker corrects themselves (\"at 3, no, at 4\"), keep only the correction.");
  EXPECT_EQ(plain[4], "Keep the speaker's tone and words: casual stays casual. Only make it read the way they meant it.");
  EXPECT_EQ(plain[7], "Keep marks like \u27E61\u27E7 exactly as they are, where they are: they stand for text inserted later.");
  EXPECT_EQ(plain[8], "Reply with the rewritten text only, without tags, quotes or comments.");
  // The word list is cut at 200: of w0 to w249 the prompt names w0 to w199. The program's name and
  // the words add one line each at the end, which takes the 9 lines to 11, while the style only
  // swaps the line at index 4.
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("w" + std::to_string(i));
  const auto full = lines(FlowCleanup::systemPrompt(FlowStyle::polished, std::string("Slack"), many));
  ASSERT_EQ(full.size(), 11u);
  EXPECT_TRUE(full[4].starts_with("Write it as clean, well-formed sentences suitable for an email"));
  EXPECT_EQ(full[9], "It will be pasted in Slack.");
  EXPECT_TRUE(full[10].starts_with("Spell these words exactly like this: w0, w1, "));
  EXPECT_TRUE(full[10].ends_with(", w199."));
  EXPECT_EQ(full[10].find("w200"), std::string::npos);
  // An empty program name counts as none: the prompt keeps its 9 lines, with no "pasted in" line.
  EXPECT_EQ(lines(FlowCleanup::systemPrompt(FlowStyle::natural, std::string(""), {})).size(), 9u);
}

TEST(FlowCleanupTest, TransformPrompt) {
  // First argument true asks for a prompt to be written, and no language means the answer stays in
  // the language of the text. The next call turns this round, no prompt but a target language, and
  // gets 10 lines instead of 13.
  const auto prompt = lines(FlowCleanup::transformSystemPrompt(true, std::nullopt, FlowStyle::natural, std::nullopt, {}));
  ASSERT_EQ(prompt.size(), 13u);
  EXPECT_EQ(prompt[3], "Fix punctuation, capitals and obvious recognition mistakes.");
  EXPECT_TRUE(prompt[4].starts_with("Then turn it into a clear, well-structured prompt"));
  EXPECT_EQ(prompt[9], "Always answer in the language the text is in. Never translate.");
  EXPECT_TRUE(prompt[10].ends_with("never add anything the speaker did not say."));
  EXPECT_EQ(prompt[12], "Reply with the result only, without tags, quotes or comments.");
  const auto french = lines(FlowCleanup::transformSystemPrompt(false, FlowLanguages::language("fr-CA"), FlowStyle::polished,
                                                               std::nullopt, {}));
  ASSERT_EQ(french.size(), 10u);
  EXPECT_EQ(french[4], "Write it as clean, well-formed sentences, keeping the speaker's own words.");
  EXPECT_TRUE(french[5].starts_with("Write the whole result in French (Canada), whatever language the speaker used. Québec French"));
  EXPECT_TRUE(french[6].starts_with("Translate naturally"));
  // An empty hint leaves no trailing space.
  const auto turkish = lines(FlowCleanup::transformSystemPrompt(false, FlowLanguages::language("tr"), FlowStyle::natural,
                                                                std::nullopt, {}));
  EXPECT_EQ(turkish[5], "Write the whole result in Turkish, whatever language the speaker used.");
}

TEST(FlowCleanupTest, LanguagesAndTheirNames) {
  EXPECT_EQ(FlowLanguages::all().size(), 73u);
  ASSERT_TRUE(FlowLanguages::language("fr-CA"));
  EXPECT_NE(FlowLanguages::language("fr-CA")->hint.find("Québécois"), std::string_view::npos);
  // Codes are matched exactly: case counts, a bare "fr" does not fall back to a regional French,
  // and "zh-TW" is not taken for "zh-Hant".
  for (const char* none : {"fr-ca", "fr", "zh-TW", ""}) EXPECT_EQ(FlowLanguages::language(none), std::nullopt) << none;
  EXPECT_TRUE(FlowLanguages::language("zh-Hant") && FlowLanguages::language("zh-HK"));
  EXPECT_EQ(FlowLanguages::language("tr")->hint, "");
  EXPECT_EQ(FlowCleanup::englishLanguageName("fr-CA"), "French (Canada)");
  EXPECT_EQ(FlowCleanup::englishLanguageName("de"), "German");
  // A code without a known name comes back unchanged, so a prompt still has something to name the
  // language with.
  EXPECT_EQ(FlowCleanup::englishLanguageName("qqq"), "qqq");
}

// Both checks compare an answer's size with its source, so that a model which chats, drops text or
// answers the dictation does not replace the speaker's words. Cleaning counts words: for 10 heard,
// 4 and 18 pass while 3 and 20 fail.
TEST(FlowCleanupTest, Acceptance) {
  const std::string ten = wordsOf(10);
  EXPECT_FALSE(FlowCleanup::plausibleClean(wordsOf(20), ten));
  EXPECT_TRUE(FlowCleanup::plausibleClean(wordsOf(18), ten));
  EXPECT_FALSE(FlowCleanup::plausibleClean(wordsOf(3), ten));
  EXPECT_TRUE(FlowCleanup::plausibleClean(wordsOf(4), ten));
  EXPECT_FALSE(FlowCleanup::plausibleClean("", ten));
  const std::string hundred(100, 'a');
  struct Case {
    std::size_t chars;
    bool prompt;
    bool accepted;
  };
  // For 100 characters of source a written prompt may grow to 14 times the length, as structure
  // adds text, and any other transform to 6 times. The latter also needs at least 15 characters,
  // and an empty answer fails even for a prompt.
  const Case cases[] = {{1400, true, true}, {1401, true, false}, {600, false, true}, {601, false, false},
                        {14, false, false}, {15, false, true},   {0, true, false}};
  for (const Case& c : cases)
    EXPECT_EQ(FlowCleanup::plausibleTransform(std::string(c.chars, 'b'), hundred, c.prompt), c.accepted) << c.chars;
  // Characters as the user sees them: an accented letter written in two code points is one.
  EXPECT_EQ(FlowCleanup::characterCount("e\u0301t\u00E9"), 3u);
  // Models sometimes echo the tags the text was sent in; these and the white space around them
  // must not reach the paste.
  EXPECT_EQ(FlowCleanup::cleanedAnswer("  <dictation>\nHello there.\n</dictation>\n"), "Hello there.");
}

// Scripted services: the command line and the key each take a set time.
struct Script {
  // Seconds on the hand-moved clock. The command line's call moves it on by `cliSeconds`, which is
  // how the code under test comes to see its budget spent.
  double now = 100;
  std::optional<SubscriptionCLI> cli;
  double cliSeconds = 0;
  std::expected<std::string, CLIFailure> cliAnswer = std::string();
  std::string key = "sk-test";
  std::expected<std::string, std::string> keyAnswer = std::string();
  int cliCalls = 0, keyCalls = 0;
  double cliTimeout = 0, keyTimeout = 0;
  std::string cliModel, keyUser;
  std::vector<std::string> logged;

  // The closures point back at this Script, so it must outlive the services made from it. `cli` is
  // copied here and has to be set before the call; the answers and the key are read when asked for
  // and may change later.
  FlowCleanup::Services services() {
    FlowCleanup::Services s;
    s.subscriptionCLI = cli;
    s.askCLI = [this](SubscriptionCLI, const CLIRequest& r) {
      ++cliCalls;
      cliTimeout = r.timeout;
      cliModel = r.model.value_or("");
      // Time moves after the timeout is noted and before the answer returns, as it would with a
      // real slow process. The key's call below leaves the clock alone, so elapsed time comes from
      // the command line alone.
      now += cliSeconds;
      return cliAnswer;
    };
    s.apiKey = [this] { return key; };
    s.askWithKey = [this](const std::string&, const std::string&, const std::string& user, double timeout) {
      ++keyCalls;
      keyTimeout = timeout;
      keyUser = user;
      return keyAnswer;
    };
    s.clock = [this] { return now; };
    s.log = [this](const std::string& line) { logged.push_back(line); };
    return s;
  }
};

// Two words are too few to be worth a model call, while three are sent unless the style is
// verbatim. A transform with neither a prompt nor a language has nothing to do. The zero sum of
// both counters shows that no service was asked.
TEST(FlowCleanupTest, ShortOrVerbatimTextIsNeverSent) {
  Script script;
  script.cli = SubscriptionCLI::claude;
  EXPECT_EQ(FlowCleanup::clean("two words", FlowStyle::natural, std::nullopt, {}, script.services()).text, "two words");
  EXPECT_EQ(FlowCleanup::clean("three words here", FlowStyle::verbatim, std::nullopt, {}, script.services()).text,
            "three words here");
  EXPECT_EQ(FlowCleanup::transform("plain text here", false, std::nullopt, FlowStyle::natural, std::nullopt, {},
                                   script.services()).text,
            "plain text here");
  EXPECT_EQ(script.cliCalls + script.keyCalls, 0);
  script.cliAnswer = std::string("Three words here.");
  EXPECT_EQ(FlowCleanup::clean("three words here", FlowStyle::natural, std::nullopt, {}, script.services()).text,
            "Three words here.");
  EXPECT_EQ(script.cliCalls, 1);
  EXPECT_EQ(script.cliModel, "claude-haiku-4-5");
  // The command line is tried first and may use the whole budget of 10 s.
  EXPECT_DOUBLE_EQ(script.cliTimeout, 10);
}

TEST(FlowCleanupTest, TimeBudgetBetweenCommandLineAndKey) {
  const std::string text = "so um we should ship it today";
  const CLIFailure failed{CLIFailure::Kind::failed, "Some error"};
  // The same kind as the failure above; only the message tells a missing sign-in from another
  // error, and it alone makes the outcome name the command line.
  const CLIFailure signIn{CLIFailure::Kind::failed, "Invalid API key · Please run /login"};
  struct Case {
    const char* name;
    std::optional<SubscriptionCLI> cli;
    double cliSeconds;
    std::expected<std::string, CLIFailure> cliAnswer;
    std::expected<std::string, std::string> keyAnswer;
    int keyCalls;
    double keyTimeout;
    Outcome outcome;
  };
  const std::string good = "We should ship it today.";
  // The key gets the smaller of 4 s and what is left of 10: after 3 s that is min(4, 7) = 4, after
  // 7.5 s it is 2.5, and the 0.5 s left after 9.5 s is too little to try. An answer from the
  // command line ends the matter even when refused, as with one word for the seven heard. The
  // outcome's last two fields are the signed-out command line and whether the key's text was used
  // in its place.
  const std::vector<Case> cases = {
      {"no command line: the key with the whole time", std::nullopt, 0, std::string(), good, 1, 4, {good, std::nullopt, false}},
      {"the command line answers: no key, even when rejected", SubscriptionCLI::claude, 2, std::string("x"), good, 0, 0,
       {text, std::nullopt, false}},
      {"fails after 3 s: the key gets min(4, 10 - 3)", SubscriptionCLI::claude, 3, std::unexpected(failed), good, 1, 4,
       {good, std::nullopt, false}},
      {"fails after 7.5 s: 2.5 s left", SubscriptionCLI::claude, 7.5, std::unexpected(failed), good, 1, 2.5,
       {good, std::nullopt, false}},
      {"fails after 9.5 s: no time for the key", SubscriptionCLI::claude, 9.5, std::unexpected(failed), good, 0, 0,
       {text, std::nullopt, false}},
      {"signed out, the key stands in", SubscriptionCLI::claude, 1, std::unexpected(signIn), good, 1, 4,
       {good, SubscriptionCLI::claude, true}},
      {"signed out, the key's answer rejected", SubscriptionCLI::claude, 1, std::unexpected(signIn),
       std::string(wordsOf(40)), 1, 4, {text, SubscriptionCLI::claude, false}},
      {"the key fails", std::nullopt, 0, std::string(), std::unexpected(std::string("Anthropic answered 529")), 1, 4,
       {text, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    Script script;
    script.cli = c.cli;
    script.cliSeconds = c.cliSeconds;
    script.cliAnswer = c.cliAnswer;
    script.keyAnswer = c.keyAnswer;
    const Outcome got = FlowCleanup::clean(text, FlowStyle::natural, std::nullopt, {}, script.services());
    EXPECT_EQ(got, c.outcome) << c.name;
    EXPECT_EQ(script.keyCalls, c.keyCalls) << c.name;
    if (c.keyCalls) {
      EXPECT_DOUBLE_EQ(script.keyTimeout, c.keyTimeout) << c.name;
    }
  }
}

// With both services failing the text comes back as it was heard, so a dictation is never lost to
// the model step. Each failure leaves one log line, compared whole, which proves that none of the
// dictated words slipped into it.
TEST(FlowCleanupTest, FailuresAreLoggedWithoutTheWords) {
  Script script;
  script.cli = SubscriptionCLI::claude;
  script.cliAnswer = std::unexpected(CLIFailure{CLIFailure::Kind::timedOut, "Claude Code"});
  script.keyAnswer = std::unexpected(std::string("Anthropic answered 529"));
  const std::string text = "secret words one two three";
  EXPECT_EQ(FlowCleanup::clean(text, FlowStyle::natural, std::nullopt, {}, script.services()).text, text);
  ASSERT_EQ(script.logged.size(), 2u);
  EXPECT_EQ(script.logged[0], "[Zare] clean-up through Claude Code skipped: Claude Code took too long to answer.");
  EXPECT_EQ(script.logged[1], "[Zare] clean-up skipped: Anthropic answered 529");
  // The words do go to the model, wrapped in tags that mark them as material to rewrite and not as
  // a request to it.
  EXPECT_EQ(script.keyUser, "<dictation>\n" + text + "\n</dictation>");
  // No key: nothing is tried after the command line.
  Script noKey;
  noKey.key = "";
  EXPECT_EQ(FlowCleanup::transform(text, true, std::nullopt, FlowStyle::natural, std::nullopt, {}, noKey.services()).text,
            text);
  EXPECT_EQ(noKey.keyCalls, 0);
}

// With no command line set the key is asked straight away, and its time depends on the task: 12 s
// to write a prompt and 8 s to translate, against the 4 s of a plain clean-up.
TEST(FlowCleanupTest, TransformBudgets) {
  for (const bool prompt : {true, false}) {
    Script script;
    script.keyAnswer = std::string("Écrivez-le demain matin.");
    const auto language = prompt ? std::nullopt : FlowLanguages::language("fr-FR");
    const Outcome got = FlowCleanup::transform("write it tomorrow morning", prompt, language, FlowStyle::natural,
                                               std::nullopt, {}, script.services());
    EXPECT_EQ(got.text, "Écrivez-le demain matin.");
    EXPECT_DOUBLE_EQ(script.keyTimeout, prompt ? 12 : 8);
  }
}

TEST(FlowCleanupTest, MessagesShapes) {
  // Both sides are parsed, so the order of the fields does not matter.
  const auto body = nlohmann::json::parse(FlowCleanup::messagesBody("S", "U"));
  EXPECT_EQ(body, nlohmann::json::parse(
                      R"({"model":"claude-haiku-4-5","max_tokens":2048,"temperature":0,"system":"S","messages":[{"role":"user","content":"U"}]})"));
  // The comparison above takes 0 and 0.0 as equal, so the number's type needs its own check.
  EXPECT_TRUE(body["temperature"].is_number_integer());
  // Text blocks are joined with nothing between them and blocks of other types are skipped. A
  // failed status, a body without content and a body that is not JSON each become an error that
  // names the status, even when that is 200.
  EXPECT_EQ(FlowCleanup::messagesAnswer(200, R"({"content":[{"type":"text","text":"a"},{"type":"tool_use"},{"type":"text","text":"b"}]})"),
            "ab");
  EXPECT_EQ(FlowCleanup::messagesAnswer(529, "{}").error(), "Anthropic answered 529");
  EXPECT_EQ(FlowCleanup::messagesAnswer(200, R"({"type":"message"})").error(), "Anthropic answered 200");
  EXPECT_EQ(FlowCleanup::messagesAnswer(200, "oops").error(), "Anthropic answered 200");
}

}  // namespace
}  // namespace pemma
