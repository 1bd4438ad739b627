// The island screens in headless frames: button tables, derived values,
// the question card's reset rules, and that a click or key gives the right
// answer.

#include <Pemma/Island/IslandController.hpp>
#include <Pemma/Screens/ApprovalScreen.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/OpenTargets.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "ScreenState.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using Kind = ScreenEvent::Kind;
using pemma_test::ScreenFrames;

// The two corners give a card 624 wide and 112 high. Click positions below are worked out from
// them, so a changed size or a changed margin in a screen moves the points that the tests must
// hit.
const ImVec2 A{0, 0};
const ImVec2 B{624, 112};

// Steps, step index, final line and session folder keep their defaults, so a test that depends on
// one sets it itself after the call.
AgentTask task(std::string id, std::string name, AgentSource source = AgentSource::claudeCode) {
  AgentTask t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.color = "#2EC4A0";
  t.source = source;
  return t;
}

// The tool comes first and the pill id second; both are strings, so a swap would compile and
// quietly test other button rows. The default count of 1 stands for a request with no others
// behind it.
ApprovalInfo approval(std::string tool, std::string pillId, int queueCount = 1, std::string id = "REQ-1") {
  ApprovalInfo info;
  info.tool = std::move(tool);
  info.command = "rm -rf build";
  info.pillId = std::move(pillId);
  info.id = std::move(id);
  info.queueCount = queueCount;
  return info;
}

// One string holds order, titles and decisions together, as in "Deny=deny,Allow=allow", so a
// single comparison fails when a button moves, is renamed or answers differently.
std::string titles(const std::vector<ApprovalButton>& buttons) {
  std::string out;
  for (const auto& b : buttons) out += std::string(out.empty() ? "" : ",") + std::string(b.title) + "=" + std::string(b.decision);
  return out;
}

// The text is read as one number whose low 24 bits are the colour. Five digits 2EC4A become
// 0x02EC4A, so red is 02; three digits FFF become 0x000FFF and are not CSS shorthand; of eight
// digits 2EC4A0FF the first two drop out. Hash marks at either end are ignored, and one bad digit
// turns the whole colour black, not just its channel.
TEST(IslandControls, HexColoursReadTheLowBytesAndFallBackToBlack) {
  struct Case {
    std::string_view text;
    ImU32 color;
  };
  const Case cases[] = {{"#2EC4A0", IM_COL32(0x2E, 0xC4, 0xA0, 255)}, {"2ec4a0", IM_COL32(0x2E, 0xC4, 0xA0, 255)},
                        {"#2EC4A", IM_COL32(0x02, 0xEC, 0x4A, 255)}, {"#2EC4AZ", IM_COL32(0, 0, 0, 255)},
                        {"", IM_COL32(0, 0, 0, 255)},                {"#2EC4A0FF", IM_COL32(0xC4, 0xA0, 0xFF, 255)},
                        {"#FFF", IM_COL32(0, 0x0F, 0xFF, 255)},      {"##FF0000#", IM_COL32(255, 0, 0, 255)}};
  // The text is added to the message because the table's cases share this one line, and the
  // colours alone would not tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(hexColor(c.text), c.color) << c.text;
  // Indigo is the amber hue at a lower opacity.
  EXPECT_EQ(washColor(Wash::indigo), hexColor("#D97706", 0.38f));
  // The mask drops the top byte, which is alpha in ImGui's default packing, so only red, green and
  // blue are compared.
  EXPECT_EQ(washColor(Wash::indigo) & 0x00FFFFFF, washColor(Wash::amber) & 0x00FFFFFF);
  // No wash is the number 0, fully transparent, unlike the opaque black that unreadable hex text
  // gives.
  EXPECT_EQ(washColor(Wash::none), 0u);
}

// Two things choose the row. The tool is looked at first: ExitPlanMode gives the plan buttons even
// on a codex pill, and its spelling is case-sensitive, so "exitplanmode" gets the plain row. After
// that the pill id counts without its "#2" ending. An empty pill id or no request at all falls
// back to the plain row.
TEST(ApprovalScreen, ButtonsByToolAndPillKind) {
  struct Case {
    std::optional<ApprovalInfo> pending;
    std::string buttons;
  };
  // This is the row with "Always". The codex, copilot and muse pills below lose that button, and
  // the antigravity pill has "Reply in terminal" in its place.
  const std::string plain = "Deny=deny,Allow=allow,Always=always";
  const std::string plan = "Change plan=plan_change,Auto mode=plan_auto,Manual=plan_default";
  const Case cases[] = {
      {approval("Bash", "agent_claude#2"), plain},
      {approval("Bash", "integration_claude"), plain},
      {approval("Bash", ""), plain},
      {std::nullopt, plain},
      {approval("Bash", "agent_antigravity#3"), "Deny=deny,Allow=allow,Reply in terminal=ask"},
      {approval("Bash", "agent_codex#2"), "Deny=deny,Allow=allow"},
      {approval("Bash", "agent_copilot"), "Deny=deny,Allow=allow"},
      {approval("Bash", "agent_muse#4"), "Deny=deny,Allow=allow"},
      {approval("ExitPlanMode", "agent_codex"), plan},
      {approval("ExitPlanMode", "agent_claude"), plan},
      {approval("exitplanmode", "agent_claude"), plain},
  };
  // The message checks the optional first, since the case with no request has no tool or pill id
  // to print.
  for (const auto& c : cases)
    EXPECT_EQ(titles(approvalButtons(c.pending)), c.buttons) << (c.pending ? c.pending->tool + " " + c.pending->pillId : "none");
}

// The counter is "1/" and the queue length, as the card shows the head of the queue. A length of 1
// or 0 gives no counter, and neither does a missing request.
TEST(ApprovalScreen, CounterAndAsker) {
  EXPECT_EQ(approvalCounter(approval("Bash", "p", 1)), std::nullopt);
  EXPECT_EQ(approvalCounter(approval("Bash", "p", 0)), std::nullopt);
  EXPECT_EQ(approvalCounter(approval("Bash", "p", 2)), "1/2");
  EXPECT_EQ(approvalCounter(approval("Bash", "p", 12)), "1/12");
  EXPECT_EQ(approvalCounter(std::nullopt), std::nullopt);

  const AgentTask focus = task("agent_claude", "tarnwick");
  // Task and request carry different names here, so the result tells which one was used: the
  // project name wins when set, the task's own name stands in when it is empty.
  auto named = approval("Bash", "agent_claude");
  named.projectName = "pemma";
  EXPECT_EQ(approvalAsker(&focus, named)->name, "pemma");
  EXPECT_EQ(approvalAsker(&focus, approval("Bash", "agent_claude"))->name, "tarnwick");
  // Without a focused task there is no asker, even though this request does carry a project name.
  EXPECT_EQ(approvalAsker(nullptr, named), std::nullopt);
}

// The buttons start at x 116 with gaps of 8, and each click lands 5 inside a button's left edge.
// The third button is therefore reached by adding the widths of the first two and two gaps.
TEST(ApprovalScreen, ClicksGiveTheirDecisionWithTheShownId) {
  ScreenFrames frames;
  const AgentTask focus = task("agent_claude", "tarnwick");
  std::optional<ApprovalInfo> pending = approval("Bash", "agent_claude", 3, "REQ-1");
  ImDrawList* dl = nullptr;
  // The lambda reads the request by reference, so changing it between clicks changes the card in
  // the next frame without a new lambda.
  auto draw = [&] {
    dl = ImGui::GetWindowDrawList();
    return drawApproval(dl, A, B, &focus, pending);
  };
  EXPECT_EQ(frames.frame(draw), std::nullopt);
  // This is 112 - 10 - 13 = 89, a height that falls inside the button row.
  const float y = B.y - 10 - 13;
  // The widths are asked from the same function the layout depends on, because they follow the
  // font and the title; fixed numbers would break with either.
  const float deny = capsuleWidth("Deny"), allow = capsuleWidth("Allow");
  // The event carries the id of the request that was on show, so the answer can be matched to that
  // request and not to another one in the queue of three.
  EXPECT_EQ(frames.click(116 + 5, y, draw), (ScreenEvent{Kind::approvalDecision, "deny", "REQ-1"}));
  EXPECT_EQ(frames.click(116 + deny + 8 + 5, y, draw), (ScreenEvent{Kind::approvalDecision, "allow", "REQ-1"}));
  EXPECT_EQ(frames.click(116 + deny + 8 + allow + 8 + 5, y, draw), (ScreenEvent{Kind::approvalDecision, "always", "REQ-1"}));
  // The plan card answers with plan decisions; nothing pending sends no id.
  pending = approval("ExitPlanMode", "agent_claude", 1, "REQ-2");
  // The plan row has its own widths, so the second button is found from "Change plan" and not from
  // the "Deny" width above.
  EXPECT_EQ(frames.click(116 + capsuleWidth("Change plan") + 8 + 5, y, draw), (ScreenEvent{Kind::approvalDecision, "plan_auto", "REQ-2"}));
  pending.reset();
  // The card still draws the plain row without a request. The click then gives a decision with an
  // absent id, which is not the same as an empty string.
  EXPECT_EQ(frames.click(116 + 5, y, draw), (ScreenEvent{Kind::approvalDecision, "deny", std::nullopt}));
  // A click between the buttons is nothing.
  EXPECT_EQ(frames.click(116 + deny + 4, y, draw), std::nullopt);
}

// Names and commands come from an agent and may hold anything. Broken UTF-8 and percent signs have
// to go through as data; text used as a printf format would make "%s" and "%n" read or write
// through arguments that are not there.
TEST(ApprovalScreen, AgentTextIsDrawnAsGiven) {
  ScreenFrames frames;
  // The name mixes a percent sign, a four-byte emoji and the bytes FF FE, which can't occur in
  // valid UTF-8.
  const AgentTask focus = task("agent_claude", "50% \xF0\x9F\x98\x80 \xFF\xFE");
  std::optional<ApprovalInfo> pending = approval("Bash", "agent_claude");
  // The text ends in C3, a lead byte whose second byte is missing, so a decoder that trusts the
  // lead byte would read past the end.
  pending->command = std::string(10'000, 'x') + " %s %n \xC3";
  EXPECT_EQ(frames.frame([&] { return drawApproval(ImGui::GetWindowDrawList(), A, B, &focus, pending); }), std::nullopt);
  // Of more than 10,000 characters at most 40 may be left, so the length of a command does not
  // decide how much text is laid out.
  EXPECT_LE(characterCount(fitText(pending->command, 12, 200)), 40u);
}

// A title longer than the card gives way, cut with "…": what the card asks
// for and its counter are drawn whole inside the card, the name before them.
TEST(ApprovalScreen, ALongTitleLeavesTheAskAndTheCounterInsideTheCard) {
  ScreenFrames frames;
  const AgentTask focus = task("agent_claude", "Überarbeitung des Zahlungsdienstes, der Rechnungen und der Mahnläufe für alle Mandanten");
  // The two tools give different ask texts of different widths, and the title has to give way to
  // both.
  for (const char* tool : {"Bash", "ExitPlanMode"}) {
    const std::optional<ApprovalInfo> pending = approval(tool, "agent_claude", 3);
    // The returned event is of no interest here; the frame is run so that its drawn text can be
    // read back afterwards.
    frames.frame([&] { return drawApproval(ImGui::GetWindowDrawList(), A, B, &focus, pending); });
    // (Matched without spaces and on words the test font reads whole.)
    const auto runs = tw_test::drawn_runs();
    const std::string ask = std::string(tool) == "Bash" ? "needs permission" : "has a plan ready";
    const auto asked = tw_test::drawn_words(ask, runs), counter = tw_test::drawn_words("1/3", runs);
    // Only the start of the name is looked for, as its end is expected to be cut away.
    const auto name = tw_test::drawn_words("Überarbeitun", runs);
    // The three results are optional, so this check must come before the boxes are read. The drawn
    // text in the message shows what was found instead.
    ASSERT_TRUE(asked && counter && name) << tool << "\n" << tw_test::drawn_text();
    // The right limit is 624 - 16 = 608; the extra half pixel allows for rounding of glyph
    // positions.
    EXPECT_LE(asked->box.Max.x, B.x - 16 + 0.5f) << tool;
    EXPECT_LE(counter->box.Max.x, B.x - 16 + 0.5f) << tool;
    EXPECT_LT(name->box.Max.x, asked->box.Min.x) << tool;
    // The last word of the name must be missing. Without this check a card wide enough for the
    // whole title would pass and the cutting would go untested.
    EXPECT_FALSE(tw_test::drawn_words("Mandanten", runs)) << "the name is drawn whole: " << tw_test::drawn_text();
  }
}

// --- Questions ---------------------------------------------------------

AskQuestionItem item(std::string question, std::vector<std::string> labels, bool multi = false,
                     std::vector<std::string> descriptions = {}) {
  AskQuestionItem out;
  out.question = std::move(question);
  out.multiSelect = multi;
  // The list of descriptions may be shorter than the list of labels; options past its end get an
  // empty description. Whether any description is filled in matters later, because it turns chips
  // into rows.
  for (std::size_t i = 0; i < labels.size(); ++i)
    out.options.push_back({labels[i], i < descriptions.size() ? descriptions[i] : std::string()});
  return out;
}

// Each call makes a fresh random id. Two entries for the same pill are therefore different
// questions to the card, which remembers the id of the one it shows.
QueuedQuestion queued(std::string pill, std::string project = "") {
  QueuedQuestion q;
  q.id = Uuid::random();
  q.pillId = std::move(pill);
  q.projectName = std::move(project);
  return q;
}

// The card is kept apart from the feed and must be brought in line with it through followQuestion.
// The test picks an answer, changes one thing in the feed and calls it again: an index still at 1
// means the progress was kept, an index of 0 means the card was reset.
TEST(QuestionScreen, ResetRules) {
  QuestionFeed feed{AskQuestion{{item("Which?", {"A", "B"}), item("Then?", {"C", "D"})}}, {queued("agent_claude")}};
  QuestionCard card;
  followQuestion(card, feed);
  EXPECT_EQ(card.shownId, feed.waiting[0].id.text());
  // There is one list of picks per question, so selections can be indexed by question as soon as
  // followQuestion has run.
  EXPECT_EQ(card.selections.size(), 2u);
  // Question 0 takes one choice, so picking "A" also moves on. The index of 1 is the progress that
  // the next steps must keep or lose.
  selectAndProceed(card, feed.pending->questions, 0, "A", false);
  ASSERT_EQ(card.questionIndex, 1u);

  // A question queued behind the head changes nothing.
  feed.waiting.push_back(queued("agent_other"));
  followQuestion(card, feed);
  EXPECT_EQ(card.questionIndex, 1u);
  EXPECT_EQ(card.selections[0], std::vector<std::string>{"A"});

  // The same question again (equal by value) is no change either.
  feed.pending = AskQuestion{{item("Which?", {"A", "B"}), item("Then?", {"C", "D"})}};
  followQuestion(card, feed);
  EXPECT_EQ(card.questionIndex, 1u);

  // A new head resets; so does a changed question, and coming into view.
  feed.waiting.erase(feed.waiting.begin());
  // The questions themselves are equal to the ones before; only the id of the head differs, and
  // that alone is enough for a reset.
  followQuestion(card, feed);
  EXPECT_EQ(card.questionIndex, 0u);
  EXPECT_EQ(card.shownId, feed.waiting[0].id.text());
  selectAndProceed(card, feed.pending->questions, 0, "B", false);
  // One label inside the second question changes while the head keeps its id, so the content has
  // to be compared as well as the id.
  feed.pending->questions[1].options[0].label = "E";
  followQuestion(card, feed);
  EXPECT_EQ(card.questionIndex, 0u);
  // A reset also drops the pick made in the first question, though that question did not change.
  // Old answers are not carried into a changed set.
  EXPECT_TRUE(card.selections[0].empty());
  selectAndProceed(card, feed.pending->questions, 0, "B", false);
  // This stands for a card that was off screen. Head and questions stay the same, so the flag
  // alone causes the reset.
  card.inView = false;
  followQuestion(card, feed);
  EXPECT_EQ(card.questionIndex, 0u);
  // With nothing waiting the shown id becomes absent, even though the pending question is still
  // set in the feed.
  feed.waiting.clear();
  followQuestion(card, feed);
  EXPECT_EQ(card.shownId, std::nullopt);
}

// Picks are kept in the order they were made. B on, A on, B off leaves A, and B put on again goes
// to the end, which gives A, B.
TEST(QuestionScreen, PickingOrderFreeTextAndSending) {
  const std::vector<AskQuestionItem> items{item("Pick", {"A", "B"}, true), item("Say", {"X", "Y"})};
  QuestionFeed feed{AskQuestion{items}, {queued("p")}};
  QuestionCard card;
  followQuestion(card, feed);
  toggleSelection(card, 0, "B");
  toggleSelection(card, 0, "A");
  toggleSelection(card, 0, "B");
  EXPECT_EQ(card.selections[0], std::vector<std::string>{"A"});
  toggleSelection(card, 0, "B");
  EXPECT_EQ(card.selections[0], (std::vector<std::string>{"A", "B"}));
  // An index past the two questions is ignored, so the caller may pass a stale one without writing
  // outside the lists.
  toggleSelection(card, 7, "B");  // out of range: nothing
  // With false the card moves to the next question and nothing is sent; the call with true further
  // down returns the event with every answer.
  EXPECT_EQ(proceedFromQuestion(card, items, 0, false), std::nullopt);
  EXPECT_EQ(card.questionIndex, 1u);

  // Free text of spaces is an answer and is sent as typed.
  EXPECT_EQ(commitOtherAndProceed(card, items, 1, true), std::nullopt);  // empty: nothing
  card.showOther[1] = true;
  card.otherTexts[1] = "  ";
  EXPECT_TRUE(hasAnswer(card, 1));
  // The earlier question's picks come along from the card, so this one call returns both answers.
  const auto sent = commitOtherAndProceed(card, items, 1, true);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, Kind::questionAnswers);
  EXPECT_EQ(sent->id, card.shownId);
  // The answers are an object keyed by question text. A multiple choice gives a list, free text a
  // plain string, here with its two spaces untrimmed.
  EXPECT_EQ(nlohmann::json::parse(sent->text), (nlohmann::json{{"Pick", {"A", "B"}}, {"Say", "  "}}));

  // Free text on a multiple-choice item replaces the picks.
  QuestionCard other;
  followQuestion(other, feed);
  toggleSelection(other, 0, "A");
  toggleSelection(other, 0, "B");
  other.otherTexts[0] = "neither";
  // Both picks give way to the single text, so an answer never mixes options with free text. The
  // field is closed again by the same call.
  commitOtherAndProceed(other, items, 0, false);
  EXPECT_EQ(other.selections[0], std::vector<std::string>{"neither"});
  EXPECT_FALSE(other.showOther[0]);
}

// With one question waiting there is nobody to tell apart, so no asker is given although the entry
// has a project name. From two on, the head's project name is used, then the task that its shown
// pill points to.
TEST(QuestionScreen, AskerOnlyWithTwoWaiting) {
  const std::vector<AgentTask> tasks{task("agent_claude", "tarnwick"), task("agent_claude#2", "second")};
  QuestionFeed feed{AskQuestion{{item("Q", {"A", "B"})}}, {queued("agent_claude", "pemma")}};
  EXPECT_EQ(questionAsker(feed, tasks), std::nullopt);
  feed.waiting.push_back(queued("x"));
  EXPECT_EQ(questionAsker(feed, tasks)->name, "pemma");
  // The shown pill takes precedence over the pill id: the id alone would lead to "tarnwick", while
  // the expected name is "second".
  feed.waiting[0].shownPill = "agent_claude#2";
  feed.waiting[0].projectName.clear();
  EXPECT_EQ(questionAsker(feed, tasks)->name, "second");
  // A pill with no matching task gives no asker, not the name of some other task.
  feed.waiting[0].shownPill = "gone";
  EXPECT_EQ(questionAsker(feed, tasks), std::nullopt);
}

// The card has to outlive each frame, since picks, the open text field and the question index
// build up over several of them. The card here is 300 high so that options and rows fit below the
// question.
struct QuestionHarness {
  ScreenFrames frames;
  QuestionFeed feed;
  QuestionCard card;
  std::vector<AgentTask> tasks;
  std::optional<ScreenEvent> operator()() { return drawQuestion(ImGui::GetWindowDrawList(), A, {624, 300}, card, feed, tasks); }
};

// A digit is the option's position counted from 1. Picking in the first question returns no event
// and moves on; picking in the last one returns the answers to both.
TEST(QuestionScreen, DigitKeysPickAndTheLastItemSends) {
  QuestionHarness h;
  h.feed = {AskQuestion{{item("First?", {"One", "Two"}), item("Second?", {"Red", "Green", "Blue"})}}, {queued("p")}};
  auto draw = [&] { return h(); };
  EXPECT_EQ(h.frames.frame(draw), std::nullopt);
  EXPECT_EQ(h.frames.type("2", draw), std::nullopt);
  EXPECT_EQ(h.card.questionIndex, 1u);
  // A digit with Control held is not a pick; a digit past the options neither.
  ImGui::GetIO().KeyCtrl = true;
  EXPECT_EQ(h.frames.type("1", draw), std::nullopt);
  ImGui::GetIO().KeyCtrl = false;
  // The second question has three options, so 4 matches none. The question stays open, which the
  // pick of 3 on the next line confirms.
  EXPECT_EQ(h.frames.type("4", draw), std::nullopt);
  const auto sent = h.frames.type("3", draw);
  ASSERT_TRUE(sent);
  EXPECT_EQ(nlohmann::json::parse(sent->text), (nlohmann::json{{"First?", "Two"}, {"Second?", "Blue"}}));
  // The event names the head of the queue, so the answer goes to the question that was on show.
  EXPECT_EQ(sent->id, h.feed.waiting[0].id.text());
}

// Digits typed within one frame count in the order typed: two picks of a
// question of several choices keep that order; the first digit answers a
// question of one choice, and only that question.
TEST(QuestionScreen, DigitsTypedInOneFrameCountInTheirOrder) {
  // The card must be drawn once before keys are typed, since it is drawing that brings the card in
  // line with the feed.
  QuestionHarness h;
  h.feed = {AskQuestion{{item("Which checks?", {"lint", "test", "docs"}, true), item("Branch?", {"main", "dev"})}},
            {queued("p")}};
  auto draw = [&] { return h(); };
  h.frames.frame(draw);
  // The digits arrive together: 3 picks "docs" and 1 picks "lint". Option order would give lint
  // first, so the expected list shows that typing order is kept.
  EXPECT_EQ(h.frames.type("31", draw), std::nullopt);
  // This stops the test before the index below would reach into an empty list.
  ASSERT_FALSE(h.card.selections.empty());
  EXPECT_EQ(h.card.selections[0], (std::vector<std::string>{"docs", "lint"}));
  // A multiple choice does not move on by itself after a pick, as more picks may follow.
  EXPECT_EQ(h.card.questionIndex, 0u);
  // The test moves to the second question by hand, so that only the digits typed next are put to
  // the test.
  h.card.questionIndex = 1;
  // The 2 answers with "dev" and sends. The 1 left over from the same frame must not change the
  // answer to "main" or count for another question.
  const auto sent = h.frames.type("21", draw);
  ASSERT_TRUE(sent);
  EXPECT_EQ(nlohmann::json::parse(sent->text),
            (nlohmann::json{{"Which checks?", nlohmann::json::array({"docs", "lint"})}, {"Branch?", "dev"}}));
}

// Free text goes through a real text field, so it depends on keyboard focus, which ImGui settles
// over frames. The typed text lives in the card, and closing the field leaves it there.
TEST(QuestionScreen, FreeTextTypedAndEscapeKeepsIt) {
  QuestionHarness h;
  h.feed = {AskQuestion{{item("Name?", {"Ann", "Bob"})}}, {queued("p")}};
  auto draw = [&] { return h(); };
  h.frames.frame(draw);
  // "Other…" follows the two chips on the row under the question.
  const float chipsY = 8 + 16 + 13 + 4 + 10;
  // The chips are 6 apart, and the click falls 5 inside the third one, after the widths of "Ann"
  // and "Bob". The height chipsY is 8 + 16 + 13 + 4 + 10 = 51.
  h.frames.click(116 + capsuleWidth("Ann") + 6 + capsuleWidth("Bob") + 6 + 5, chipsY, draw);
  ASSERT_TRUE(h.card.showOther[0]);
  // The two frames without input give the new field time to take the keyboard before any
  // characters arrive.
  h.frames.frame(draw);
  h.frames.frame(draw);
  // The text holds digits on purpose: with the field open, the 1 of 100 must be typed and not pick
  // "Ann". The ë checks a character outside ASCII, the percent sign one that formatting would
  // change.
  h.frames.type("Zoë 100%", draw);
  EXPECT_EQ(h.card.otherTexts[0], "Zoë 100%");
  // Escape closes only the field. No answer is sent, and the text stays for the next time.
  h.frames.key(ImGuiKey_Escape, draw);
  EXPECT_FALSE(h.card.showOther[0]);
  EXPECT_EQ(h.card.otherTexts[0], "Zoë 100%");
  // Back again: the same text, and Return sends it.
  h.card.showOther[0] = true;
  // Setting the open flag by hand does not go through the click, so the focus has to be requested
  // separately; otherwise Return would not reach the field.
  h.card.focusOther = true;
  h.frames.frame(draw);
  h.frames.frame(draw);
  const auto sent = h.frames.key(ImGuiKey_Enter, draw);
  ASSERT_TRUE(sent);
  EXPECT_EQ(nlohmann::json::parse(sent->text), (nlohmann::json{{"Name?", "Zoë 100%"}}));
}

// One option with a description is enough to change the layout from chips to rows, so the click at
// x 200 hits a row wherever its text ends.
TEST(QuestionScreen, ClicksOnOptionsOtherAndReplyInTerminal) {
  QuestionHarness h;
  h.feed = {AskQuestion{{item("Which?", {"Ann", "Bob"}, false, {"", "the second"})}}, {queued("p")}};
  auto draw = [&] { return h(); };
  h.frames.frame(draw);
  // "Reply in terminal" sits at the right end of the header row.
  const auto terminal = h.frames.click(624 - 16 - 5, 8 + 6, draw);
  // The text is empty, because nothing was answered; the id tells which question is to be taken up
  // in the terminal.
  EXPECT_EQ(terminal, (ScreenEvent{Kind::questionInTerminal, {}, h.feed.waiting[0].id.text()}));
  // With a description the options are rows; the first row is below the
  // question text.
  const float rowY = 8 + 16 + 13 + 4 + 10;
  // The first row is at the same height of 51 as the chips in the other layout. As this is the
  // only question, the pick sends at once.
  const auto picked = h.frames.click(200, rowY, draw);
  ASSERT_TRUE(picked);
  EXPECT_EQ(nlohmann::json::parse(picked->text), (nlohmann::json{{"Which?", "Ann"}}));
}

// The feed is left empty. The digit and the click at the place of "Reply in terminal" would both
// do something with a question on show, so no event means the controls are gone and not just
// unseen.
TEST(QuestionScreen, NoQuestionShowsNoControls) {
  QuestionHarness h;
  auto draw = [&] { return h(); };
  EXPECT_EQ(h.frames.frame(draw), std::nullopt);
  EXPECT_EQ(h.frames.type("1", draw), std::nullopt);
  EXPECT_EQ(h.frames.click(624 - 16 - 5, 14, draw), std::nullopt);
}

// --- Error, finished, empty ---------------------------------------------

const std::string DIFF = "\xEE\x80\x81main.cpp\t3:1:7";

// Error and finished cards pick their line by different rules. For Claude Code the final line
// comes first, then a step that is not a diff. An empty final line differs from an absent one: the
// error card goes on to the steps and shows "plain", the finished card shows the empty line.
TEST(OutcomeScreens, DetailRules) {
  struct Case {
    AgentSource source;
    std::vector<std::string> steps;
    std::optional<std::string> finalLine;
    std::string error;
    std::string finished;
  };
  const Case cases[] = {
      {AgentSource::claudeCode, {"plain", DIFF}, "", "plain", ""},
      {AgentSource::claudeCode, {"plain", DIFF}, std::nullopt, "plain", "plain"},
      {AgentSource::claudeCode, {"plain"}, "done", "done", "done"},
      {AgentSource::claudeCode, {DIFF, DIFF}, std::nullopt, "No detail available.", "Session finished"},
      {AgentSource::n8n, {"one"}, std::nullopt, "No detail available.", "one"},
      {AgentSource::n8n, {"one", DIFF}, std::nullopt, DIFF, "one"},
      {AgentSource::agent, {}, std::nullopt, "No detail available.", "Session finished"},
  };
  // Both details are taken from the same task, so each row of the table shows where the two rules
  // part. For n8n a single step "one" is no error detail but is the finished line.
  for (const auto& c : cases) {
    AgentTask t = task("agent_claude", "x", c.source);
    t.steps = c.steps;
    t.finalLine = c.finalLine;
    EXPECT_EQ(errorDetail(&t), c.error);
    EXPECT_EQ(finishedDetail(&t), c.finished);
  }
  // No task is a valid input, and the fallback texts are the same as for a task that has nothing
  // to show.
  EXPECT_EQ(errorDetail(nullptr), "No detail available.");
  EXPECT_EQ(finishedDetail(nullptr), "Session finished");
}

// The two flags matter for the n8n pill: both true offers "Open in n8n", true and false leaves
// only "OK", and both false offers the terminal. The desktop pill gets "Open Claude" with or
// without its "#2" ending.
TEST(OutcomeScreens, LabelsAndButtons) {
  const AgentTask n8n = task("integration_n8n", "flow", AgentSource::n8n);
  const AgentTask desktop = task("agent_claude-desktop#2", "d");
  const AgentTask desktopAlone = task("agent_claude-desktop", "d");
  const AgentTask plain = task("agent_claude", "c", AgentSource::agent);
  auto names = [](const std::vector<OutcomeButton>& buttons) {
    std::string out;
    for (const auto& b : buttons) out += std::string(out.empty() ? "" : ",") + std::string(b.title);
    return out;
  };
  EXPECT_EQ(names(outcomeButtons(&n8n, true, true)), "Open in n8n,OK");
  EXPECT_EQ(names(outcomeButtons(&n8n, true, false)), "OK");
  EXPECT_EQ(names(outcomeButtons(&n8n, false, false)), "Open terminal,OK");
  EXPECT_EQ(names(outcomeButtons(&desktop, true, false)), "Open Claude,OK");
  EXPECT_EQ(names(outcomeButtons(&desktopAlone, false, false)), "Open Claude,OK");
  EXPECT_EQ(names(outcomeButtons(&plain, true, false)), "Open terminal,OK");
  EXPECT_EQ(names(outcomeButtons(nullptr, true, false)), "Open terminal,OK");
  EXPECT_EQ(errorTitle(&n8n), "Workflow stopped.");
  EXPECT_EQ(errorTitle(nullptr), "Session stopped on an error.");
  // A missing task is named as Claude Code here, while a task from a plain agent source is named
  // "Agent".
  EXPECT_EQ(errorWho(nullptr), "Claude Code");
  EXPECT_EQ(errorWho(&plain), "Agent");
  // The plain agent source gets no name in front of "finished"; the n8n task on the next line does
  // get one.
  EXPECT_EQ(finishedWho(&plain), "finished");
  EXPECT_EQ(finishedWho(&n8n), "Claude Code finished");
}

// The fixture watches both ends of a click: the event a screen reports and the collapse message on
// the bus that follows from it. A test can therefore tell a reported event from one that was also
// carried out.
class IslandRouting : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  std::vector<ScreenEvent> events;
  int collapses = 0;
  ScreenFrames frames;

  // GoogleTest builds a new fixture object for each test, so the list and the counter start empty
  // and the observers are connected anew every time.
  void SetUp() override {
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
    screens.onEvent = [this](const ScreenEvent& e) { events.push_back(e); };
  }
  // The result tells whether the router drew the current view; for a view it does not handle it is
  // false.
  bool draw() { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); }
};

// "OK" is the second button of the error card and reports a collapse. "Open terminal" reports its
// own kind of event but closes the island as well, so the counter goes up by one for each click.
TEST_F(IslandRouting, OkAndOpenTerminalCloseTheIsland) {
  state.tasks = {task("agent_claude", "tarnwick")};
  state.view = IslandView::error;
  // The lambda has the same name as the fixture's method, so this-> is needed to reach the method
  // from inside it.
  auto draw = [this] { return this->draw(); };
  frames.frame(draw);
  // This is 112 - 12 - 13 = 87; the margin under the buttons is 12 here, where the approval card
  // has 10.
  const float y = B.y - 12 - 13;
  frames.click(116 + capsuleWidth("Open terminal") + 8 + 5, y, draw);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::collapse);
  EXPECT_EQ(collapses, 1);
  frames.click(116 + 5, y, draw);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, Kind::openTerminal);
  EXPECT_EQ(collapses, 2);
}

// The button is at the right edge, hit at x 601 and half the card's height. It changes the view in
// place, so no collapse may follow.
TEST_F(IslandRouting, AskClaudeOpensThePrompt) {
  state.view = IslandView::empty;
  auto draw = [this] { return this->draw(); };
  frames.frame(draw);
  frames.click(B.x - 18 - 5, B.y / 2, draw);
  EXPECT_EQ(state.view, IslandView::prompt);
  EXPECT_EQ(collapses, 0);
  // The prompt is drawn here; the greeting, drawn elsewhere, is not taken.
  EXPECT_TRUE(frames.frame(draw));
  state.view = IslandView::greeting;
  EXPECT_FALSE(frames.frame(draw));
  state.view = IslandView::confused;
  EXPECT_TRUE(frames.frame(draw));
  // Still one event after drawing the other views: drawing a view must not report anything without
  // input.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::askClaude);
}

// The step's text holds the id of the diff but not its content. The click asks findDiff for the
// card, the result is kept in screens.diff, and Escape clears it.
TEST_F(IslandRouting, ADiffStepOpensItsCardAndEscapeClosesIt) {
  AgentTask t = task("agent_claude#2", "tarnwick");
  t.steps = {"Reading", DIFF};
  t.stepIndex = 1;
  state.tasks = {t};
  state.view = IslandView::overview;
  std::string askedKind;
  screens.findDiff = [&](const std::string& kind, const std::string& id) -> std::optional<DiffCard> {
    askedKind = kind;
    return DiffCard{id, "/src/main.cpp", 3, 1, false, false, {{DiffLine::Kind::added, "int x;"}}};
  };
  auto draw = [this] { return this->draw(); };
  frames.frame(draw);
  // The diff step is the ticker's current row, below the completed one.
  frames.click(108 + 40, 10 + 24 + 22 + 11, draw);
  // The lookup gets the pill id without "#2", so all numbered pills of one kind use the same name.
  EXPECT_EQ(askedKind, "agent_claude");
  ASSERT_TRUE(screens.diff);
  // The 7 is the last field of the step text "3:1:7".
  EXPECT_EQ(screens.diff->id, "7");
  frames.key(ImGuiKey_Escape, draw);
  EXPECT_FALSE(screens.diff);
}

// --- Session and diff card -----------------------------------------------

TEST(SessionScreen, TheCardsSubtitleComesFromThePillsCatalogueEntry) {
  struct Case {
    const char* id;
    const char* subtitle;
  };
  const Case cases[] = {{"integration_claude", "Claude Code"}, {"agent_codex#2", "Codex"}, {"agent_cursor", "Cursor"},
                        {"agent_gemini", "Agent"},             {"s-1", "Agent"},          {"#agent_codex", "Agent"}};
  // The entry is found by the part before "#", so "agent_codex#2" is Codex. In "#agent_codex" that
  // part is empty, so it gets the same "Agent" as an id with no entry.
  for (const Case& c : cases) EXPECT_EQ(sessionCardSubtitle(task(c.id, "n")), c.subtitle) << c.id;
}

// The counter needs at least two steps. The index counts from 0, so 2 of 5 reads "3/5", and an
// index of 7 is held at "5/5".
TEST(SessionScreen, StepCounterAndDiffSteps) {
  AgentTask t = task("a", "n");
  EXPECT_EQ(stepCounter(t), std::nullopt);
  t.steps = {"one"};
  EXPECT_EQ(stepCounter(t), std::nullopt);
  t.steps = {"1", "2", "3", "4", "5"};
  t.stepIndex = 2;
  EXPECT_EQ(stepCounter(t), "3/5");
  t.stepIndex = 7;
  EXPECT_EQ(stepCounter(t), "5/5");
  // Session lines switch the counter off, although the five steps are still there.
  t.sessionLines = {SessionLine{"s", "t", BotState::working, "x", true}};
  EXPECT_EQ(stepCounter(t), std::nullopt);

  // A diff step starts with the private-use character U+E001, then the file name, a tab, two
  // counts and the id, split by colons.
  EXPECT_EQ(parseDiffStep(DIFF), (DiffStep{"main.cpp", 3, 1, "7"}));
  // Only the id differs from the line above: "d7" in place of "7" makes the whole step unreadable
  // as a diff.
  EXPECT_EQ(parseDiffStep("\xEE\x80\x81main.cpp\t3:1:d7"), std::nullopt);
  EXPECT_EQ(parseDiffStep("main.cpp\t3:1:d7"), std::nullopt);
  EXPECT_EQ(parseDiffStep("\xEE\x80\x81main.cpp 3:1:d7"), std::nullopt);
  EXPECT_EQ(parseDiffStep("\xEE\x80\x81main.cpp\t3:x:d7"), std::nullopt);
  EXPECT_EQ(parseDiffStep("\xEE\x80\x81main.cpp\t3:1:"), std::nullopt);
  EXPECT_EQ(parseDiffStep("\xEE\x80\x81main.cpp\t-3:1:d"), std::nullopt);
}

// The size notice is decided before the lines are looked at, since this card has a line and still
// reads "Diff too large". An empty list of lines then gives "No changes".
TEST(SessionScreen, DiffCardDerivedValues) {
  DiffCard card{"d", "/a/b/c.txt", 5000, 0, true, false, {{DiffLine::Kind::added, "x"}}};
  EXPECT_EQ(diffFileName(card.path), "c.txt");
  EXPECT_EQ(diffFileName("plain"), "plain");
  EXPECT_EQ(diffNotice(card), "Diff too large");
  card.tooLarge = false;
  EXPECT_EQ(diffNotice(card), std::nullopt);
  card.lines.clear();
  EXPECT_EQ(diffNotice(card), "No changes");
}

// These functions stand in for the file system check, so the choice of editor does not depend on
// what is installed on the machine running the test.
bool onlyHomeLauncher(const std::string& path) { return path == "/home/u/.nvm/current/bin/code"; }
bool localAndHome(const std::string& path) { return path == "/usr/local/bin/code" || onlyHomeLauncher(path); }
bool none(const std::string&) { return false; }

// The first candidate that exists is used. With both launchers present the one in /usr/local/bin
// wins over the one in the home folder, and with none xdg-open takes over.
TEST(SessionScreen, EditorCommand) {
  const auto candidates = editorCandidates("/home/u");
  DiffCard edited{"d", "/src/a.cpp", 1, 1, false, false, {}};
  DiffCard created{"d", "/src/new.cpp", 1, 0, false, true, {}};
  EXPECT_EQ(editorCommand(edited, candidates, localAndHome), (std::vector<std::string>{"/usr/local/bin/code", "/src/a.cpp"}));
  // A created file is opened with "-g" and ":1" after the path, which puts the editor on its first
  // line; an edited file is passed by its path alone.
  EXPECT_EQ(editorCommand(created, candidates, onlyHomeLauncher),
            (std::vector<std::string>{"/home/u/.nvm/current/bin/code", "-g", "/src/new.cpp:1"}));
  EXPECT_EQ(editorCommand(edited, candidates, none), (std::vector<std::string>{"xdg-open", "/src/a.cpp"}));
  DiffCard option{"d", "-rf", 1, 1, false, false, {}};
  // A path that begins with a dash would be read as an option by the program started, so no
  // command is made at all.
  EXPECT_EQ(editorCommand(option, candidates, none), std::nullopt);
  option.path = "relative/a.cpp";
  // The path must be absolute. This holds even when an editor is found, so the refusal comes from
  // the path and not from a missing launcher.
  EXPECT_EQ(editorCommand(option, candidates, localAndHome), std::nullopt);
}

// The cost of a frame is measured in vertices. If every row were drawn, 4000 rows would need about
// a hundred times the vertices of 40.
TEST(SessionScreen, ALongDiffDrawsOnlyItsVisibleRows) {
  ScreenFrames frames;
  auto card = [](int n) {
    DiffCard c{"d", "/a.cpp", n, 0, false, false, {}};
    for (int i = 0; i < n; ++i) c.lines.push_back({DiffLine::Kind::added, "line " + std::to_string(i)});
    return c;
  };
  const DiffCard small = card(40), large = card(4000);
  auto vertices = [&](const DiffCard& c) {
    frames.frame([&] { return drawDiffCard(ImGui::GetWindowDrawList(), A, B, c); });
    return ImGui::GetDrawData()->TotalVtxCount;
  };
  // Each card is drawn once before it is measured, so the count is taken from a second frame, when
  // scroll sizes have settled.
  vertices(small);
  const int s = vertices(small);
  vertices(large);
  const int l = vertices(large);
  // The long diff may cost at most a tenth more, which leaves room for small differences such as
  // longer numbers.
  EXPECT_LE(l, s * 11 / 10);
}

TEST(OpenTargets, SafeWebURL) {
  struct Case {
    std::string_view url;
    bool safe;
  };
  const Case cases[] = {{"https://n8n.example.com/workflow/1", true}, {"http://localhost:5678", true}, {"HTTPS://host", true},
                        {"file:///etc/passwd", false},                {"javascript:alert(1)", false},  {"-https://x", false},
                        {"https://", false},                          {"https:///path", false},        {"https://a b", false},
                        {"https://host/\nx", false},                 {"https://host\t", false},      {"", false}};
  for (const auto& c : cases) EXPECT_EQ(safeWebURL(c.url), c.safe) << c.url;
  EXPECT_FALSE(safeWebURL(std::string("https://host/") + '\x01'));
  EXPECT_FALSE(safeWebURL("https://a\\@host/")) << "a browser's host is a, libcurl's host";
  // Colons and brackets inside the host must not be taken for a bad port or a bad character.
  EXPECT_TRUE(safeWebURL("http://[::1]:8080/x")) << "an IPv6 literal";
}

// With everything present the first candidate wins, which is why the editor below comes from
// /opt/homebrew/bin.
bool anyExists(const std::string&) { return true; }

// The function only builds the command and starts nothing. An absent result means there is nothing
// to start, either because the input was refused or because the event has no program of its own,
// like the collapse.
TEST(OpenTargets, Commands) {
  const DiffCard card{"d", "/src/a.cpp", 1, 0, false, true, {}};
  auto editor = openCommand({Kind::openInEditor, "/src/a.cpp", "d"}, card, std::nullopt, "/home/u", anyExists);
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->argv, (std::vector<std::string>{"/opt/homebrew/bin/code", "-g", "/src/a.cpp:1"}));
  // The path in the event is not enough: without an open diff card there is no editor command.
  EXPECT_EQ(openCommand({Kind::openInEditor, "/src/a.cpp", "d"}, std::nullopt, std::nullopt, "/home/u", anyExists), std::nullopt);
  auto web = openCommand({Kind::openN8n, "https://n8n.local/", {}}, std::nullopt, std::nullopt, "", anyExists);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->argv, (std::vector<std::string>{"xdg-open", "https://n8n.local/"}));
  // The text would reach xdg-open as an option, so it goes through the same address check as a
  // link.
  EXPECT_EQ(openCommand({Kind::openN8n, "--help", {}}, std::nullopt, std::nullopt, "", anyExists), std::nullopt);
  auto terminal = openCommand({Kind::openTerminal, {}, {}}, std::nullopt, std::string("/work/p"), "", anyExists);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->argv, std::vector<std::string>{"x-terminal-emulator"});
  EXPECT_EQ(terminal->cwd, std::filesystem::path("/work/p"));
  // A relative folder is dropped but the terminal still opens, only without a set folder.
  EXPECT_EQ(openCommand({Kind::openTerminal, {}, {}}, std::nullopt, std::string("rel"), "", anyExists)->cwd, std::nullopt);
  EXPECT_EQ(openCommand({Kind::collapse, {}, {}}, std::nullopt, std::nullopt, "", anyExists), std::nullopt);
}

// The event is routed directly, without frames, to check what follows from it. The folder is the
// test's temporary home, so it really exists on disk.
TEST_F(IslandRouting, OpenTerminalStartsATerminalInTheSessionFolder) {
  AgentTask t = task("agent_claude", "tarnwick");
  t.sessionCwd = home.path().string();
  state.tasks = {t};
  std::vector<platform::process::Command> started;
  // Commands are collected and not run, so no terminal opens during the test.
  screens.launch = [&](const platform::process::Command& c) { started.push_back(c); };
  routeScreenEvent(screens, state, bus, {Kind::openTerminal, {}, {}});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].argv, std::vector<std::string>{"x-terminal-emulator"});
  EXPECT_EQ(started[0].cwd, home.path());
  EXPECT_EQ(collapses, 1);
  // The n8n page of an unsafe address starts nothing but still closes.
  routeScreenEvent(screens, state, bus, {Kind::openN8n, "file:///etc/passwd", {}});
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(collapses, 2);
}

// The session's own terminal is asked first, and its true or false decides what follows: true ends
// the matter, false leads to a new terminal in the session folder.
TEST_F(IslandRouting, OpenTerminalBringsTheSessionsOwnTerminalForwardWhenItHasOne) {
  AgentTask t = task("integration_claude", "tarnwick");
  t.sessionCwd = home.path().string();
  state.tasks = {t};
  std::vector<platform::process::Command> started;
  std::vector<std::string> activated;
  bool known = true;
  screens.launch = [&](const platform::process::Command& c) { started.push_back(c); };
  screens.activateTerminal = [&](const AgentTask& task) {
    activated.push_back(task.id);
    return known;
  };
  routeScreenEvent(screens, state, bus, {Kind::openTerminal, {}, {}});
  EXPECT_EQ(activated, std::vector<std::string>{"integration_claude"});
  EXPECT_TRUE(started.empty()) << "no new terminal beside the session's own";
  EXPECT_EQ(collapses, 1);
  known = false;
  routeScreenEvent(screens, state, bus, {Kind::openTerminal, {}, {}});
  ASSERT_EQ(started.size(), 1u) << "without a known terminal a new one opens in the folder";
  EXPECT_EQ(started[0].cwd, home.path());
}

// The id is compared without its "#" ending and with case kept, so "Integration_github" misses its
// row. Then the source decides: an n8n pill goes to n8n, another to the terminal with the
// session's bundle. The gemini pill has a row and gets the terminal without it.
TEST(OpenTargets, EachPillKindHasItsTarget) {
  using K = PillTarget::Kind;
  struct Case {
    std::string id;
    AgentSource source;
    PillTarget target;
  };
  const Case cases[] = {
      {"integration_github#2", AgentSource::n8n, {K::webPage, "https://github.com/pulls"}},
      {"integration_resend", AgentSource::n8n, {K::webPage, "https://resend.com/emails"}},
      {"integration_claude", AgentSource::claudeCode, {K::claudeHost}},
      {"integration_n8n", AgentSource::n8n, {K::n8n}},
      {"integration_raruridida", AgentSource::n8n, {}},
      {"integration_portfolio", AgentSource::n8n, {}},
      {"integration_whatsapp", AgentSource::n8n,
       {.kind = K::app, .text = "whatsapp-desktop", .fallbackPage = "https://web.whatsapp.com/"}},
      {"agent_cursor", AgentSource::agent, {K::app, "cursor"}},
      {"agent_claude-desktop", AgentSource::agent, {K::app, "claude-desktop"}},
      {"agent_gemini#3", AgentSource::agent, {K::terminal}},
      {"ai_google", AgentSource::n8n, {K::chatProvider, "", ChatProvider::google}},
      // No row of their own: the session's terminal, or n8n for an n8n pill.
      {"ai_deepseek", AgentSource::agent, {.kind = K::terminal, .withSessionBundle = true}},
      {"integration_custom", AgentSource::n8n, {K::n8n}},
      {"Integration_github", AgentSource::agent, {.kind = K::terminal, .withSessionBundle = true}},
  };
  // A target that is left empty in the table is a result too: the pill is known and has nothing to
  // open.
  for (const auto& c : cases) EXPECT_EQ(pillTarget(task(c.id, "x", c.source)), c.target) << c.id;
}

TEST_F(IslandRouting, TheOverviewsOpenButtonOpensWhatTheFocusedPillStandsFor) {
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> apps, raised, inTarnwick;
  std::optional<std::string> n8n;
  bool hostAnswers = false;
  screens.launch = [&](const platform::process::Command& c) { started.push_back(c.argv); };
  screens.openApp = [&](const std::string& id) {
    apps.push_back(id);
    return true;
  };
  screens.n8nUrl = [&] { return n8n; };
  screens.activateTerminal = [&](const AgentTask& t) {
    // Absent values are written as "-", so one string shows which task was asked for and which of
    // its two fields were passed on.
    raised.push_back(t.id + ":" + t.hostApp.value_or("-") + ":" + t.sessionBundleId.value_or("-"));
    return hostAnswers;
  };
  bool tarnwickRuns = true;
  screens.openInTarnwick = [&](const AgentTask& t) {
    inTarnwick.push_back(t.id);
    return tarnwickRuns;
  };
  // The pill becomes the only task and gets the focus before the event is routed, because the
  // router looks up the target through it.
  auto open = [&](AgentTask t) {
    state.tasks = {t};
    state.focusId = t.id;
    routeScreenEvent(screens, state, bus, {Kind::openTarget, {}, {}});
  };
  open(task("integration_github#4", "GitHub", AgentSource::n8n));
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://github.com/pulls"}}));
  open(task("agent_cursor", "Cursor", AgentSource::agent));
  EXPECT_EQ(apps, std::vector<std::string>{"cursor"});
  // Claude Code: its host application when it comes forward, else the session in Tarnwick.
  AgentTask claude = task("integration_claude", "Claude Code");
  claude.sessionBundleId = "org.gnome.Terminal";
  open(claude);
  // The task has a session bundle but no host application, and for the Claude pill only the latter
  // counts.
  EXPECT_TRUE(raised.empty()) << "no host application to ask";
  EXPECT_EQ(inTarnwick, std::vector<std::string>{"integration_claude"});
  // With no Tarnwick to take the request, the user hears that it failed.
  SoundEngine::shared().clear();
  tarnwickRuns = false;
  open(claude);
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"error"});
  tarnwickRuns = true;
  // The failed try was recorded as well. Taking it off leaves one entry, so the later size of 1
  // means that no new request was made.
  inTarnwick.pop_back();
  claude.hostApp = "code";
  hostAnswers = true;
  open(claude);
  // The bundle set on the task is passed as "-" here: the host application alone is asked to come
  // forward.
  EXPECT_EQ(raised, std::vector<std::string>{"integration_claude:code:-"});
  EXPECT_EQ(inTarnwick.size(), 1u) << "the host came forward: no request";
  // n8n without an address does nothing; an unsafe one neither; a good one opens.
  started.clear();
  open(task("integration_n8n", "n8n", AgentSource::n8n));
  n8n = "javascript:alert(1)";
  open(task("integration_n8n", "n8n", AgentSource::n8n));
  EXPECT_TRUE(started.empty());
  n8n = "https://n8n.example.org/";
  // A pill with no row of its own uses the same n8n address as the n8n pill.
  open(task("integration_custom", "custom", AgentSource::n8n));
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", "https://n8n.example.org/"}}));
  // A provider pill switches the chat (once) and shows the prompt either way.
  int emotes = 0;
  bus.observe(lumkin::triggerEmote, [&](const BusObject&) { ++emotes; });
  state.view = IslandView::overview;
  open(task("ai_google", "Google AI", AgentSource::n8n));
  EXPECT_EQ(state.chatProvider(), ChatProvider::google);
  EXPECT_EQ(state.view, IslandView::prompt);
  EXPECT_EQ(emotes, 1);
  state.view = IslandView::overview;
  open(task("ai_google", "Google AI", AgentSource::n8n));
  EXPECT_EQ(emotes, 1) << "already the provider: no emote";
  EXPECT_EQ(state.view, IslandView::prompt);
  // A pill without a row of its own: the terminal of its own session.
  raised.clear();
  AgentTask other = task("ai_deepseek", "DeepSeek", AgentSource::agent);
  other.sessionBundleId = "kitty";
  open(other);
  // Here the bundle does arrive, unlike for the Claude pill, as this target is marked to go with
  // the session's own bundle.
  EXPECT_EQ(raised, std::vector<std::string>{"ai_deepseek:-:kitty"});
  EXPECT_EQ(state.chatProvider(), ChatProvider::google) << "deepseek does not switch the chat";
  EXPECT_EQ(collapses, 0) << "opening a target leaves the island as it is";
}

// Every screen's state alive at once (a session, an approval, a long chat,
// a result, a dropped file, a note): the router puts out exactly what the
// screen on show draws by itself, so a hidden screen draws nothing.
TEST(IslandRouter, HiddenScreensDrawNothing) {
  pemma_test::ScreenState context;
  AppState& state = context.state;
  // The clock is held at 0, so anything that moves with time is drawn alike in the routed frame
  // and in the one without the router.
  context.screens.clock = [] { return 0.0; };
  state.tasks.push_back(task("agent_claude", "Claude"));
  state.setFocus("agent_claude");
  state.pendingApproval = approval("Bash", "agent_claude", 2);
  for (int i = 0; i < 50; ++i)
    state.chatHistory.push_back(chatMessage(i % 2 ? ChatRole::assistant : ChatRole::user, "answer **" + std::to_string(i) + "**"));
  state.searchResult = SearchResult{"Results", {{"row", "detail", std::nullopt}}, std::nullopt};
  state.droppedFile = DroppedFile{"/tmp/report.pdf", "report.pdf"};
  state.noteMessage = "A note";
  const AgentTask* focus = state.focusTask();
  // Each view is paired with the direct call that draws it, with the same corners and the same
  // state as the router uses.
  struct Case {
    IslandView view;
    std::function<void(ImDrawList*)> alone;
  } cases[] = {
      {IslandView::approval, [&](ImDrawList* dl) { drawApproval(dl, A, B, focus, state.pendingApproval); }},
      {IslandView::error, [&](ImDrawList* dl) { drawError(dl, A, B, focus, std::nullopt); }},
      {IslandView::finished, [&](ImDrawList* dl) { drawFinished(dl, A, B, focus); }},
      {IslandView::confused, [&](ImDrawList* dl) { drawConfused(dl, A, B); }},
      {IslandView::note, [&](ImDrawList* dl) { drawNote(dl, A, B, state); }},
  };
  ScreenFrames frames;
  for (const Case& c : cases) {
    state.view = c.view;
    auto vertices = [&frames](const std::function<void(ImDrawList*)>& draw) {
      return frames.frame([&] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // The draw list may already hold vertices of the window, so only the difference belongs to
        // the screen being measured.
        const int before = dl->VtxBuffer.Size;
        draw(dl);
        return dl->VtxBuffer.Size - before;
      });
    };
    const int routed = vertices([&](ImDrawList* dl) { drawIslandScreen(context.screens, state, context.bus, dl, A, B); });
    // Two empty results would also be equal, so the routed screen must have drawn something first.
    EXPECT_GT(routed, 0) << int(c.view);
    // Equal counts mean that nothing was added by another screen, although all of them have
    // content ready to show.
    EXPECT_EQ(routed, vertices(c.alone)) << int(c.view);
  }
}

}  // namespace
}  // namespace pemma
