#pragma once
// The question card: an agent's multiple-choice question, one item at a
// time, answered by click, digit key or free text ("Other…"); the last
// answer sends all of them. "Reply in terminal" hands the question back.

#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <optional>
#include <string>
#include <vector>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

/// What the hook server shows: the head's parsed question and the queue,
/// head first.
struct QuestionFeed {
  std::optional<AskQuestion> pending;
  std::vector<QueuedQuestion> waiting;
};

/// The card's own state, kept while the card is up.
struct QuestionCard {
  std::size_t questionIndex = 0;
  std::vector<std::vector<std::string>> selections;
  std::vector<std::string> otherTexts;
  std::vector<bool> showOther;
  std::optional<std::string> shownId;  ///< the question the answers go to
  bool focusOther = false;             ///< the free-text field takes the keyboard next frame

  // What the last reset saw, to reset again when it changes.
  std::optional<AskQuestion> seenQuestion;
  std::optional<std::string> seenHead;
  bool inView = false;
};

/// Fills the card for the current question and head of the queue.
void resetQuestionCard(QuestionCard& card, const QuestionFeed& feed);
/// Resets on coming into view, on a changed question or a changed head;
/// a question queued behind the head changes nothing.
void followQuestion(QuestionCard& card, const QuestionFeed& feed);

/// Adds or removes a pick of a multiple-choice item (picking order kept).
void toggleSelection(QuestionCard& card, std::size_t qi, const std::string& label);
/// A single-choice pick: answers the item, then moves on or sends.
std::optional<ScreenEvent> selectAndProceed(QuestionCard& card, const std::vector<AskQuestionItem>& items,
                                            std::size_t qi, const std::string& label, bool isLast);
/// A multiple-choice item's Next/Send.
std::optional<ScreenEvent> proceedFromQuestion(QuestionCard& card, const std::vector<AskQuestionItem>& items,
                                               std::size_t qi, bool isLast);
/// The free text as the item's answer (nothing when empty), then on or send.
std::optional<ScreenEvent> commitOtherAndProceed(QuestionCard& card, const std::vector<AskQuestionItem>& items,
                                                 std::size_t qi, bool isLast);
/// True when the item has a pick, or an open free-text row with text.
bool hasAnswer(const QuestionCard& card, std::size_t qi);

/// The pill asking, shown only while two or more questions wait.
std::optional<AgentTask> questionAsker(const QuestionFeed& feed, const std::vector<AgentTask>& tasks);

/// Draws the card in [a, b]; follows the feed first.
std::optional<ScreenEvent> drawQuestion(ImDrawList* dl, ImVec2 a, ImVec2 b, QuestionCard& card, const QuestionFeed& feed,
                                        const std::vector<AgentTask>& tasks);

}  // namespace pemma
