// What the note taker asks Claude and how it reads the answers: the
// instructions byte for byte, the request body, the one fallback, the
// tolerant summary and correction readers, and the rules that accept a fix
// or a speaker's name.

#include <OlvaneKit/Notes/NoteClaude.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using namespace NoteClaude;

// The sizes are byte counts of the whole texts, so adding or removing even one space in an
// instruction fails here and the number must change with it. The opening and closing words and the
// newline counts show which part of a text moved.
TEST(NoteClaude, InstructionsAreTheExactTexts) {
  EXPECT_EQ(summaryInstructions().size(), 624u);
  EXPECT_EQ(correctionInstructions().size(), 1177u);
  EXPECT_EQ(partInstructions().size(), 159u);
  EXPECT_TRUE(summaryInstructions().starts_with("You write the notes of a meeting from its transcript. Each line is \"Name: words\".\nWrite in"));
  EXPECT_TRUE(summaryInstructions().ends_with("\"due\": \"the deadline as said, or null\"}]}"));
  EXPECT_TRUE(correctionInstructions().ends_with("\"Speaker as written\": \"Name\"}}\nPut only the lines you changed."));
  EXPECT_EQ(std::count(summaryInstructions().begin(), summaryInstructions().end(), '\n'), 4);
  EXPECT_EQ(std::count(correctionInstructions().begin(), correctionInstructions().end(), '\n'), 9);
}

TEST(NoteClaude, RequestBodyAndUserTexts) {
  // Both sides are parsed before they are compared, so key order and spacing in the request body
  // are free; the names, values and types are not.
  const auto body = nlohmann::json::parse(messagesBody("m", 2048, "sys", "hello"));
  EXPECT_EQ(body, nlohmann::json::parse(R"({"model":"m","max_tokens":2048,"system":"sys",
                                            "messages":[{"role":"user","content":"hello"}]})"));
  EXPECT_EQ(summaryUser("A: hi"), "<transcript>\nA: hi\n</transcript>");
  // Five characters over the limit: 400005 go in and 400000 come out. The two tags with their
  // newlines add 27 bytes (12 + 2 + 13), which an empty wrapper measures here.
  const std::string longText(400005, 'x');
  EXPECT_EQ(summaryUser(longText).size(), std::string("<transcript>\n\n</transcript>").size() + 400000);
  std::string accents;
  // The limit counts characters, not bytes or code points. Each one goes in as 3 bytes and comes
  // out composed as 2, so 400001 characters become 400000 × 2 bytes plus the 27 of the wrapper.
  // Cutting by bytes would give a much shorter text and could split a character.
  for (int i = 0; i < 400001; ++i) accents += "e\xCC\x81";  // e + combining acute: one character each
  EXPECT_EQ(summaryUser(accents).size(), 27u + 400000u * 2u) << "characters, composed: é is two bytes";
  // An empty setting stands for no choice and gives the default model. Another name passes through
  // as it is, without a check against known models.
  EXPECT_EQ(modelOr(""), "claude-sonnet-4-6");
  EXPECT_EQ(modelOr("claude-opus"), "claude-opus");
}

TEST(NoteClaude, AnswerTextFromTheContentBlocks) {
  struct Case {
    long status;
    const char* body;
    // Nothing means there is no usable answer, whatever the cause: a bad status, an unreadable
    // body, or blocks that hold no text.
    std::optional<std::string> text;
  } cases[] = {
      {200, R"({"content":[{"type":"text","text":"ab"},{"type":"tool_use","id":"x"},{"type":"text","text":"cd"}]})", "abcd"},
      {200, R"({"content":[{"type":"text","text":"  spaced \n"}]})", "  spaced \n"},
      {200, R"({"content":[]})", std::nullopt},
      {200, R"({"content":[{"type":"text","text":""}]})", std::nullopt},
      {200, R"({"content":"text"})", std::nullopt},
      {200, R"({"content":[1]})", std::nullopt},
      {200, R"({"other":1})", std::nullopt},
      {200, "not json", std::nullopt},
      {529, R"({"content":[{"type":"text","text":"ab"}]})", std::nullopt},
      {401, R"({"type":"error"})", std::nullopt},
  };
  // Text blocks are joined in order with nothing between them and other block types are skipped,
  // so "ab" and "cd" around a tool block give "abcd". Spaces at the ends are kept for later
  // readers to trim. A 529 whose body holds good text still gives nothing, because the status
  // decides first.
  for (const Case& c : cases) EXPECT_EQ(messagesText(c.status, c.body), c.text) << c.body;
}

TEST(NoteClaude, OneFallbackToTheSmallModel) {
  // The second model is the fallback itself. A failure there must not ask the same model again, so
  // one request is expected instead of two.
  for (const char* chosen : {"claude-sonnet-4-6", "claude-haiku-4-5"}) {
    std::vector<std::string> asked;
    // The sender gets the model and a finished body. The body has to be built anew for the
    // fallback, otherwise its "model" would still name the first choice.
    auto failing = [&](const std::string& model, const std::string& body) -> std::optional<std::string> {
      asked.push_back(model);
      EXPECT_EQ(nlohmann::json::parse(body)["model"], model);
      return std::nullopt;
    };
    EXPECT_FALSE(ask(failing, "s", "u", chosen, 8000));
    if (std::string(chosen) == "claude-haiku-4-5") EXPECT_EQ(asked, std::vector<std::string>{chosen});
    else EXPECT_EQ(asked, (std::vector<std::string>{chosen, "claude-haiku-4-5"}));
  }
  int calls = 0;
  // The first call fails and the second answers, so "ok" can come only from the fallback. The
  // second branch spells out the optional type because nullopt and a plain string have no common
  // type in a conditional.
  auto answering = [&](const std::string&, const std::string&) -> std::optional<std::string> { return ++calls == 1 ? std::nullopt : std::optional<std::string>("ok"); };
  EXPECT_EQ(ask(answering, "s", "u", "claude-sonnet-4-6", 2048), "ok");
}

TEST(NoteClaude, SummaryReaderTolerance) {
  // The object is found inside prose and a code fence. Of the key points, the empty text and the
  // number 3 are dropped. Of the five to-dos three stay: a bare string becomes a to-do with just a
  // text, while an object without text and the number 4 are skipped.
  auto fenced = parseSummary("Here you go:\n```json\n{\"title\": \"  Plan  \", \"summary\": \" We agreed. \", "
                             "\"key_points\": [\"a\", \"\", 3, \"b\"], \"todos\": [\"call Bo\", "
                             "{\"text\": \"ship\", \"owner\": \"NULL\", \"due\": \"Friday\"}, {\"owner\": \"x\"}, 4, "
                             "{\"text\": \"pay\", \"owner\": 5, \"due\": \"\"}]}\n```\nThanks");
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->title, "Plan");
  EXPECT_EQ(fenced->summary, "We agreed.");
  EXPECT_EQ(fenced->keyPoints, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(fenced->todos.size(), 3u);
  EXPECT_EQ(fenced->todos[0].text, "call Bo");
  EXPECT_FALSE(fenced->todos[0].owner);
  EXPECT_EQ(fenced->todos[1].text, "ship");
  EXPECT_FALSE(fenced->todos[1].owner) << "the text null in any case is no owner";
  EXPECT_EQ(fenced->todos[1].due, "Friday");
  EXPECT_FALSE(fenced->todos[2].owner);
  EXPECT_FALSE(fenced->todos[2].due);
  // The answer carries no ids, so the reader gives the to-dos ids of their own, and two from one
  // answer must differ.
  EXPECT_NE(fenced->todos[0].id, fenced->todos[1].id);

  // Readable means that something usable was found. An empty summary with empty key points is
  // refused, but a summary of the wrong type is forgiven when a to-do remains. Two objects in one
  // answer are refused rather than one being picked.
  struct Case {
    const char* answer;
    bool readable;
  } cases[] = {
      {"{\"summary\": \"only\"}", true},
      {"plain prose", false},
      {"} before {", false},
      {"{\"summary\": \"\", \"key_points\": []}", false},
      {"{\"a\": 1} and {\"b\": 2}", false},
      {"{not json}", false},
      {"{\"summary\": 3, \"todos\": [\"x\"]}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parseSummary(c.answer).has_value(), c.readable) << c.answer;
  // A title of spaces is trimmed to nothing and reads as absent, so it cannot replace a note's
  // title with a blank.
  EXPECT_FALSE(parseSummary("{\"summary\": \"s\", \"title\": \"   \"}")->title);
}

TEST(NoteClaude, ApplyingASummary) {
  Note note;
  note.title = "Call";
  note.keyPoints = {"old"};
  // This answer has no "key_points", and the old list is still cleared: a readable answer replaces
  // the earlier content instead of merging with it.
  applySummary(note, "{\"title\": \"New\", \"summary\": \"S\"}");
  EXPECT_EQ(note.title, "New");
  EXPECT_EQ(note.summary, "S");
  EXPECT_TRUE(note.keyPoints.empty()) << "replaced as a whole";
  // From here the title counts as the user's own. The summary and key points still change, and
  // "Other" is ignored.
  note.titleEdited = true;
  applySummary(note, "{\"title\": \"Other\", \"summary\": \"T\", \"key_points\": [\"k\"]}");
  EXPECT_EQ(note.title, "New") << "the user's title stays";
  EXPECT_EQ(note.keyPoints, std::vector<std::string>{"k"});
  // Text without a readable object is taken as the summary itself, trimmed at both ends. Title and
  // key points stay because the answer says nothing about them.
  applySummary(note, "\n  Just prose.  \n");
  EXPECT_EQ(note.summary, "Just prose.");
  EXPECT_EQ(note.keyPoints, std::vector<std::string>{"k"}) << "prose leaves the rest";
}

// Sets just the two members these tests look at; the times, the id and the heard text keep their
// defaults.
NoteLine textLine(std::string speaker, std::string text) {
  NoteLine l;
  l.speaker = std::move(speaker);
  l.text = std::move(text);
  return l;
}

// Gives n words with single spaces between them and none at the ends, so words(3) is "w w w" and a
// line's word count is exactly n.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " w" : "w");
  return out;
}

TEST(NoteClaude, BatchesCloseAtTheLineThatReachesTheBudget) {
  std::vector<NoteLine> lines;
  for (int i = 0; i < 60; ++i) lines.push_back(textLine("me", words(100)));
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(batches(lines, 2500), (R{{0, 25}, {25, 50}, {50, 60}}));
  // A line longer than the budget is not split. It fills a batch alone and the next line starts a
  // new one.
  EXPECT_EQ(batches({textLine("me", words(3000)), textLine("me", "a")}, 2500), (R{{0, 1}, {1, 2}}));
  // A line without words still belongs to a range, so the batches together cover the note without
  // gaps.
  EXPECT_EQ(batches({textLine("me", words(10)), textLine("me", "")}, 2500), (R{{0, 2}}));
  EXPECT_EQ(batches({textLine("me", "a\tb\nc  d ")}, 2), (R{{0, 1}})) << "only spaces separate words";
  EXPECT_TRUE(batches({}, 2500).empty());
}

TEST(NoteClaude, CorrectionUserTextNumbersLinesOverTheWholeNote) {
  Note note;
  note.speakers = {{"me", "Ana", 0, true}, {"p2", "Person 2", 1, false}};
  note.lines = {textLine("me", "one"), textLine("p2", "two"), textLine("p9", "three")};
  // The numbers are positions in the whole note, not in the batch: range {1, 3} starts at [1]. The
  // answer's keys can then be used as line indexes directly. Speaker p9 has no entry in the note,
  // so its id stands in for a name. An empty vocabulary leaves its block out.
  EXPECT_EQ(correctionUser({}, note, {1, 3}), "<transcript>\n[1] Person 2: two\n[2] p9: three\n</transcript>");
  std::vector<std::string> many;
  // 450 words are offered and the first 400 are sent, so v399 is the last one and v400 must not
  // appear.
  for (int i = 0; i < 450; ++i) many.push_back("v" + std::to_string(i));
  const std::string user = correctionUser(many, note, {0, 1});
  EXPECT_TRUE(user.starts_with("<vocabulary>\nv0, v1, "));
  EXPECT_NE(user.find("v399\n</vocabulary>\n<transcript>\n[0] Ana: one\n</transcript>"), std::string::npos);
  EXPECT_EQ(user.find("v400"), std::string::npos);
  // Words are compared without regard to case and the first spelling wins, in the order of
  // arrival: "elementor" yields to "Elementor" and "STRIPE" to "Stripe".
  EXPECT_EQ(mergedVocabulary({"Elementor", "Kubernetes"}, {"elementor", "Stripe", "STRIPE"}),
            (std::vector<std::string>{"Elementor", "Kubernetes", "Stripe"}));
}

TEST(NoteClaude, CorrectionReaderTolerance) {
  auto c = parseCorrection("Sure!\n```\n{\"lines\": {\"3\": \" fixed \", \"[4]\": \"four\", \"line 5\": \"five\", "
                           "\"x\": \"none\", \"6\": \"   \", \"7\": 7, \"\xD9\xA8\": \"arabic\"}, "
                           "\"speakers\": {\"Person 2\": \" Bo \", \"Person 3\": \"\", \"Person 4\": 1}}\n```");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->lines, (std::map<std::int64_t, std::string>{{3, "fixed"}, {4, "four"}, {5, "five"}}));
  EXPECT_EQ(c->speakers, (std::map<std::string, std::string>{{"Person 2", "Bo"}}));
  EXPECT_FALSE(parseCorrection("no braces"));
  EXPECT_FALSE(parseCorrection("{\"lines\": {}} {\"lines\": {}}"));
  EXPECT_FALSE(parseCorrection("[1, 2]"));
  // Members of the wrong type read as empty while the object still counts as an answer. The
  // summary reader differs: it refuses an object with nothing usable in it.
  auto empty = parseCorrection("{\"lines\": [], \"speakers\": \"x\"}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->lines.empty() && empty->speakers.empty());
}

TEST(NoteClaude, PlausibleFixes) {
  struct Case {
    const char* heard;
    const char* proposed;
    bool accepted;
  } cases[] = {
      {"elemental codes", "Elementor shortcodes", true},
      {"UG charging", "EV charging", true},
      {"yes", "the quarterly numbers look great", false},
      {"uh um", "Hello there", true},
      {"uh um", "Hello there you", false},
      {"um", "", false},
      {"hello", "...", false},
      {"the the budget", "the budget", true},
  };
  // A fix may sound different but has to stay near the size of what was heard. Two unclear words
  // may become two others but not three, and a single "yes" cannot grow into a sentence. A
  // proposal that is empty or just dots is refused.
  for (const Case& c : cases) EXPECT_EQ(plausibleFix(c.heard, c.proposed), c.accepted) << c.heard << " -> " << c.proposed;
  // Three single steps: k to s, e to i, and a g added at the end.
  EXPECT_EQ(editDistance(characters("kitten"), characters("sitting")), 3u);
  EXPECT_EQ(editDistance({}, characters("abc")), 3u);
  // One word holds é as a single code point, the other as e plus an accent. Characters are
  // compared in composed form, so the spelling of an accent costs no edit.
  EXPECT_EQ(editDistance(characters("caf\xC3\xA9"), characters("cafe\xCC\x81")), 0u) << "canonically equal";
  EXPECT_EQ(characters("e\xCC\x81").size(), 1u);
}

// The placeholder name for a number, in the wording used by the notes below. It is handed to
// applying() as a function, and a speaker with another name, such as Zoe, is not renamed.
std::string person(std::int64_t n) { return "Person " + std::to_string(n); }

TEST(NoteClaude, ApplyingFixesKeepsTheHeardText) {
  Note note;
  note.speakers = {{"me", "Ana", 0, true}, {"p2", "Person 2", 1, false}};
  note.lines = {textLine("me", "elemental codes"), textLine("p2", "yes"), textLine("p2", "hello")};
  Correction c;
  c.lines = {{0, "Elementor shortcodes"}, {1, "the quarterly numbers look great"}, {2, "hello"}, {9, "x"}, {-1, "y"}};
  auto applied = applying(c, note, person);
  EXPECT_EQ(applied.fixed, 1);
  EXPECT_EQ(applied.note.lines[0].text, "Elementor shortcodes");
  EXPECT_EQ(applied.note.lines[0].raw, "elemental codes");
  EXPECT_EQ(applied.note.lines[1].text, "yes");
  EXPECT_FALSE(applied.note.lines[1].raw);
  EXPECT_FALSE(applied.note.lines[2].raw) << "an equal text is no fix";
  Correction again;
  // The second correction starts from the note that was already fixed. The heard text must not be
  // overwritten by the first fix, or the original words would be lost.
  again.lines = {{0, "Elementor short codes"}};
  auto twice = applying(again, applied.note, person);
  EXPECT_EQ(twice.note.lines[0].raw, "elemental codes") << "the first heard text stays";
}

TEST(NoteClaude, ApplyingSpeakerNames) {
  Note note;
  note.speakers = {{"me", "Ana", 0, true}, {"p2", "Person 2", 1, false}, {"p3", "Zoe", 2, false},
                   {"p4", "Person 4", 3, false}};
  note.lines = {textLine("p2", "hi I'm Bo Marsh, and this is Carla, calling Ana"),
                textLine("p4", "thanks Bo marsh")};
  // The name Dee stands in the heard text alone, so accepting it shows that a name may come from
  // words a correction has since replaced.
  note.lines[1].raw = "thanks Dee";
  struct Case {
    const char* label;
    const char* name;
    const char* speaker;  ///< whose name changes, or nothing
  } cases[] = {
      {"Person 2", "Bo Marsh", "p2"},
      {"Person 2", "Dee", "p2"},                  // heard text counts
      {"Person 2", "Nobody", nullptr},            // not in the transcript
      {"Person 2", "ana", nullptr},               // taken by the user's speaker, in any case
      {"Person 2", "Bo Marsh and this is", nullptr},  // four words
      {"person 2", "Carla", nullptr},             // label in another case
      {"Zoe", "Carla", nullptr},                  // already named
      {"Ana", "Carla", nullptr},                  // the user's own
      {"Person 4", "Carla", "p4"},
  };
  for (const Case& c : cases) {
    // The changed note comes back in the result and the input stays as it was, so a name given in
    // one case is not taken in the next.
    Correction correction;
    correction.speakers = {{c.label, c.name}};
    auto applied = applying(correction, note, person);
    for (std::size_t i = 0; i < note.speakers.size(); ++i) {
      const bool changed = c.speaker && note.speakers[i].id == c.speaker;
      EXPECT_EQ(applied.note.speakers[i].name, changed ? std::string(c.name) : note.speakers[i].name) << c.label << " " << c.name;
    }
    // The count covers corrected lines; a new speaker name does not add to it.
    EXPECT_EQ(applied.fixed, 0);
  }
  Correction tooLong;
  // The long name is put into the transcript first, so its length is the one reason left to refuse
  // it.
  note.lines[0].text += " " + std::string(41, 'q');
  tooLong.speakers = {{"Person 2", std::string(41, 'q')}};
  EXPECT_EQ(applying(tooLong, note, person).note.speakers[1].name, "Person 2") << "41 characters";
  Correction both;
  // The labels are map keys, so "Person 2" is handled before "Person 4". Names given earlier in
  // the same correction count as taken.
  both.speakers = {{"Person 2", "Carla"}, {"Person 4", "Carla"}};
  auto applied = applying(both, note, person);
  EXPECT_EQ(applied.note.speakers[1].name, "Carla");
  EXPECT_EQ(applied.note.speakers[3].name, "Person 4") << "the name is taken by then";
}

}  // namespace
}  // namespace pemma
