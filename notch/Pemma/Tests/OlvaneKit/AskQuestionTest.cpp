/*
 * Feeds hand-built JSON to AskQuestion::parse and checks that it is either taken whole or refused
 * whole, then checks the header cut, the card height and the answers sent back. The helpers nest:
 * option builds one choice, item builds a question around such choices, and input wraps questions
 * into the object that parse reads. The height and answer tests skip parsing and fill the item
 * structs directly, so they don't depend on the parser.
 */
#include <OlvaneKit/Questions/AskQuestion.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;

json option(const std::string& label, const std::string& description = "") {
  json o = {{"label", label}};
  // The key is left out when the text is empty, so most questions here also exercise an absent
  // description.
  if (!description.empty()) o["description"] = description;
  return o;
}

json item(std::string question, int options, json extra = json::object()) {
  json o = {{"question", std::move(question)}, {"options", json::array()}};
  for (int i = 0; i < options; ++i) o["options"].push_back(option("choice " + std::to_string(i)));
  // Extra fields go in last, so they can also replace the question or the options.
  for (auto& [k, v] : extra.items()) o[k] = v;
  return o;
}

json input(std::vector<json> items) { return {{"questions", items}}; }

TEST(AskQuestion, RefusesMalformedInputWhole) {
  json badLabel = item("Which?", 2);
  badLabel["options"][1]["label"] = "";
  json missingLabel = item("Which?", 2);
  missingLabel["options"][0] = {{"description", "d"}};
  json numberQuestion = item("Which?", 2);
  numberQuestion["question"] = 3;
  json stringOption = item("Which?", 2);
  stringOption["options"][0] = "a";
  // Two to four options and one to four questions are the edges probed: none and five questions
  // fail, as do one and five options. The last case shows that a good first question doesn't
  // rescue a bad second one.
  const json cases[] = {
      json::object(),
      json::array(),
      input({}),
      input({item("a", 2), item("b", 2), item("c", 2), item("d", 2), item("e", 2)}),
      input({item("Which?", 1)}),
      input({item("Which?", 5)}),
      input({item("", 2)}),
      input({badLabel}),
      input({missingLabel}),
      input({numberQuestion}),
      input({stringOption}),
      input({json::object()}),
      {{"questions", "no"}},
      input({item("Fine", 2), json(3)}),
  };
  for (const json& c : cases) EXPECT_EQ(AskQuestion::parse(c), std::nullopt) << c.dump();
}

TEST(AskQuestion, TakesOptionalFieldsOfTheRightTypeOnly) {
  // A field of the wrong type is treated as absent and doesn't refuse the question: the number 1
  // is not true, and the header 9 becomes empty.
  auto q = AskQuestion::parse(input({item("Pick", 2, {{"header", "Fourteen chars"}, {"multiSelect", 1}}),
                                     item("Pick more", 3, {{"multiSelect", true}, {"header", 9}})}));
  ASSERT_TRUE(q);
  ASSERT_EQ(q->questions.size(), 2u);
  // The header has 14 characters and is cut to its first 12.
  EXPECT_EQ(q->questions[0].header, "Fourteen cha");
  EXPECT_FALSE(q->questions[0].multiSelect);
  EXPECT_EQ(q->questions[0].options[1].description, "");
  EXPECT_TRUE(q->questions[1].multiSelect);
  EXPECT_EQ(q->questions[1].header, "");
  auto s = AskQuestion::parse(input({item("Pick", 2, {{"multiSelect", "true"}})}));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->questions[0].multiSelect);
}

TEST(AskQuestion, HeaderCutCountsUserPerceivedCharacters) {
  // Twelve family emoji (each several code points joined) and one more.
  std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::string header;
  for (int i = 0; i < 13; ++i) header += family;
  auto q = AskQuestion::parse(input({item("Pick", 2, {{"header", header}})}));
  ASSERT_TRUE(q);
  EXPECT_EQ(characterCount(q->questions[0].header), 12u);
  // One family is 18 bytes (three emoji of 4, two joiners of 3), so the cut leaves 216 of 234
  // bytes and splits no emoji.
  EXPECT_EQ(q->questions[0].header.size(), family.size() * 12);
  // A letter with a combining accent counts once, like the precomposed one.
  EXPECT_EQ(characterCount("e\u0301t\u00e9"), 3u);
  // A byte that is not valid UTF-8 counts as one character. The literal is split because the b
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(characterCount("a\xff" "b"), 3u);
  EXPECT_EQ(prefixCharacters("a\xff" "b", 2), "a\xff");
  EXPECT_EQ(prefixCharacters("", 3), "");
}

TEST(AskQuestion, EstimatesTheCardHeight) {
  AskQuestionItem shortOne{std::string(100, 'q'), "", {{"a", ""}, {"b", ""}}, false};
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((AskQuestion{{shortOne}}.estimatedIslandHeight()), 160);

  AskQuestionItem described{std::string(300, 'q'), "Head", {}, true};
  for (int i = 0; i < 3; ++i) described.options.push_back({"o", std::string(100, 'd')});
  EXPECT_EQ((AskQuestion{{described}}.estimatedIslandHeight()), 443);

  AskQuestionItem huge{std::string(1000, 'q'), "", {}, false};
  for (int i = 0; i < 4; ++i) huge.options.push_back({"o", std::string(400, 'd')});
  EXPECT_EQ((AskQuestion{{huge}}.estimatedIslandHeight()), 560);
  // With no questions the height is the same 160 as for one short question.
  EXPECT_EQ(AskQuestion{}.estimatedIslandHeight(), 160);

  // The tallest question decides.
  EXPECT_EQ((AskQuestion{{shortOne, described}}.estimatedIslandHeight()), 443);
}

TEST(AskQuestion, BuildsAnswersInTheAgentsShape) {
  std::vector<AskQuestionItem> items{
      {"One?", "", {{"a", ""}, {"b", ""}}, false},
      {"Many?", "", {{"x", ""}, {"y", ""}}, true},
  };
  // A single-choice question yields a plain string and takes only the first pick, here a out of a
  // and b.
  EXPECT_EQ(AskQuestion::buildAnswers(items, {{"a", "b"}}), (json{{"One?", "a"}}));
  // Picks are matched to questions by position. A question with no picks gets no key, and a
  // multi-choice one yields an array even for one pick.
  EXPECT_EQ(AskQuestion::buildAnswers(items, {{}, {"y"}}), (json{{"Many?", json::array({"y"})}}));
  EXPECT_EQ(AskQuestion::buildAnswers(items, {}), json::object());
  std::vector<AskQuestionItem> same{{"Q", "", {}, false}, {"Q", "", {}, false}};
  // Answers are keyed by question text, so the later of two equal questions overwrites the
  // earlier.
  EXPECT_EQ(AskQuestion::buildAnswers(same, {{"first"}, {"second"}}), (json{{"Q", "second"}}));
}

}  // namespace
}  // namespace pemma
