// Dialogs read off captured panes: Claude Code's permission requests (shell
// command and file creation) and questions, Codex's permission requests and
// questions, and the near misses that must read as no dialog.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnwick_core/supervision/pane_dialog.hpp>

namespace {

namespace pd = tarnwick_core::pane_dialog;
using tarnwick_core::model::Agent;

// Eight box-drawing characters in a row, used by the builders below as the line that opens a
// dialog or closes a list of options.
const std::string RULE = "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";
const std::string DASH = "\u254C\u254C\u254C\u254C\u254C\u254C\u254C\u254C";
const std::string CLAUDE_FOOTER = "Esc to cancel \u00B7 Tab to amend \u00B7 ctrl+e to explain";

// Builds a shell command request. The options can be swapped while the rest of the pane stays
// valid, so a near miss differs in its options alone. The blank lines at the end check that empty
// rows below the footer do no harm.
std::string claude_bash(const std::string& options = " \u276F 1. Yes\n   2. Yes, and don't ask again for npm commands\n   3. No\n") {
  return "\u23FA Bash(npm test)\n\n" + RULE + "\n Bash command\n\n" + DASH + "\n   npm test\n     --watch=false\n" + DASH +
         "\n   Run the tests\n\n Do you want to proceed?\n" + options + "\n " + CLAUDE_FOOTER + "\n\n\n";
}

// Takes the tool record above the dialog and the file name inside it separately, so that a test
// can make the two disagree.
std::string claude_write(const std::string& record, const std::string& name) {
  return record + "\n\n" + RULE + "\n Create file\n " + name + "\n" + DASH + "\n  1 hello\n" + DASH +
         "\n Do you want to create " + name + "?\n \u276F 1. Yes\n   2. Yes, allow all edits during this session\n"
         "   3. No, and tell Claude what to do differently\n\n " + CLAUDE_FOOTER + "\n";
}

// Has a tabbed line above the rule and a single header below it. It still reads as one question,
// unlike a pane where the tabbed line itself stands below the rule.
const std::string CLAUDE_QUESTION = "\u2190  \u2610 Colour  \u2714 Submit  \u2192\n" + RULE +
                                    "\n \u2610 Colour\n\nWhich colour should the button be?\n\n"
                                    "\u276F 1. Red\n     Warm and loud\n  2. Blue\n     Calm\n  3. Type something.\n" +
                                    RULE + "\n  4. Chat about this\n\nEnter to select \u00B7 \u2191/\u2193 to navigate \u00B7 Esc to cancel\n";

std::string claude_question(const std::string& header) {
  return RULE + "\n " + header + "\n\nWhich colour should the button be?\n\n\u276F 1. Red\n  2. Blue\n  3. Type something.\n" +
         RULE + "\n  4. Chat about this\n\nEnter to select \u00B7 \u2191/\u2193 to navigate \u00B7 Esc to cancel\n";
}

// The argument fills the space between the question and the "$" line, where one reason line is
// accepted but two of them or other text are not.
std::string codex_permission(const std::string& between = "  Reason: runs the test suite\n") {
  return "\u2022 Working\n\n  Would you like to run the following command?\n\n" + between +
         "\n  $ cargo test --all\n\n\u203A 1. Yes, proceed (y)\n  2. Yes, and don't ask again for this command (a)\n"
         "  3. No, and tell Codex what to do differently (esc)\n\n  Press enter to confirm or esc to cancel\n";
}

// Varies the two parts that decide the result: the question counter in the header and the label of
// the third option.
std::string codex_question(const std::string& header, const std::string& last) {
  return "  " + header + "\n\n  Which database should I use?\n\n\u203A 1. Postgres  (Recommended) mature\n"
         "  2. SQLite  small\n  3. " + last + "\n\n  tab to add notes | enter to submit answer | esc to cancel\n";
}

TEST(PaneDialog, TheFourFormsAreRead) {
  auto bash = pd::parse(Agent::ClaudeCode, claude_bash());
  ASSERT_TRUE(bash);
  // One leading column is taken off each command line, so three and five spaces become two and
  // four and the second line keeps its relative indent. Of the two options that begin with Yes,
  // only the plain "Yes" counts as one-time.
  EXPECT_EQ(*bash, (pd::Dialog{pd::DialogKind::Permission, "Do you want to proceed?", "  npm test\n    --watch=false",
                               std::nullopt,
                               {{"1", "Yes", true},
                                {"2", "Yes, and don't ask again for npm commands", false},
                                {"3", "No", false}}}));
  auto write = pd::parse(Agent::ClaudeCode, claude_write("\u23FA Write(/srv/app/src/hello.txt)", "src/hello.txt"));
  EXPECT_FALSE(write);  // the file name line must be the path's last component
  // The record is wrapped over three rows here. Joining them without the line breaks and the
  // two-space indents gives "/srv/app/src/hello.txt", whose last component now equals the name in
  // the dialog.
  write = pd::parse(Agent::ClaudeCode, claude_write("\u23FA Write(/srv/app/src/he\n  llo.t\n  xt)", "hello.txt"));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->path, "/srv/app/src/hello.txt");
  EXPECT_FALSE(write->command);
  EXPECT_EQ(write->question, "Do you want to create hello.txt?");

  auto question = pd::parse(Agent::ClaudeCode, claude_question("\u2610 Colour"));
  ASSERT_TRUE(question);
  // The pane lists four options, but "Type something." and "Chat about this" are left out because
  // they ask for free text. One-time is false for the answers to a question, whatever their
  // position.
  EXPECT_EQ(*question, (pd::Dialog{pd::DialogKind::Question, "Which colour should the button be?", std::nullopt,
                                   std::nullopt, {{"1", "Red", false}, {"2", "Blue", false}}}));
  auto described = pd::parse(Agent::ClaudeCode, CLAUDE_QUESTION);  // indented descriptions are passed over
  ASSERT_TRUE(described);
  // Equal options mean that the rows "Warm and loud" and "Calm" neither became options nor were
  // added to a label.
  EXPECT_EQ(described->options, question->options);
  EXPECT_EQ(pd::parse(Agent::ClaudeCode, claude_question("\u2190  \u2610 Colour  \u2714 Submit  \u2192")),
            std::nullopt);  // a tabbed header of several questions

  auto run = pd::parse(Agent::Codex, codex_permission());
  ASSERT_TRUE(run);
  // The reason row is joined to the question after a line break, with its indent removed, while
  // the command below loses its "$ " prefix.
  EXPECT_EQ(run->question, "Would you like to run the following command?\nReason: runs the test suite");
  EXPECT_EQ(run->command, "cargo test --all");
  EXPECT_EQ(run->options.size(), 3u);
  EXPECT_TRUE(run->options[0].one_time);
  EXPECT_FALSE(run->options[1].one_time);

  auto ask = pd::parse(Agent::Codex, codex_question("Question 1/1", "None of the above"));
  ASSERT_TRUE(ask);
  // A label ends at the first run of two spaces, so "Postgres  (Recommended) mature" gives
  // "Postgres". The last option, "None of the above", is dropped.
  EXPECT_EQ(*ask, (pd::Dialog{pd::DialogKind::Question, "Which database should I use?", std::nullopt, std::nullopt,
                              {{"1", "Postgres", false}, {"2", "SQLite", false}}}));
}

TEST(PaneDialog, NearMissesAreNoDialog) {
  struct Case {
    const char* name;
    Agent agent;
    std::string pane;
  };
  // A pane that fails any rule gives no dialog at all rather than a partial one. Numbers must run
  // 1, 2, 3 without a gap, a permission request needs exactly one plain Yes and at least two
  // options, and a Codex header of "Question 1/2" is refused where "1/1" passes. A question left
  // with no options once the free-text ones are dropped is refused too.
  const std::vector<Case> cases = {
      {"blank pane", Agent::ClaudeCode, "\n\n  \n"},
      {"another agent", Agent::Gemini, claude_bash()},
      {"numbers 1, 2, 4", Agent::ClaudeCode, claude_bash(" \u276F 1. Yes\n   2. Maybe\n   4. No\n")},
      {"starts at 2", Agent::ClaudeCode, claude_bash(" \u276F 2. Yes\n   3. No\n")},
      {"one option", Agent::ClaudeCode, claude_bash(" \u276F 1. Yes\n")},
      {"two Yes options", Agent::ClaudeCode, claude_bash(" 1. Yes\n 2. Yes\n 3. No\n")},
      {"no Yes option", Agent::ClaudeCode, claude_bash(" 1. Sure\n 2. No\n")},
      {"two reason lines", Agent::Codex, codex_permission("  Reason: one\n  Reason: two\n")},
      {"other text before the command", Agent::Codex, codex_permission("  something else here\n")},
      {"several questions", Agent::Codex, codex_question("Question 1/2", "Other")},
      {"none of the above in the middle", Agent::Codex,
       "  Question 1/1\n\n  Pick?\n\n\u203A 1. None of the above\n  2. A\n  3. B\n\n  enter to submit answer\n"},
      {"only the free-text options", Agent::ClaudeCode,
       RULE + "\n \u2610 Pick\n\nPick?\n\n\u276F 1. Type something.\n" + RULE +
           "\n  2. Chat about this\n\nEnter to select \u00B7 \u2191/\u2193 to navigate \u00B7 Esc to cancel\n"},
      {"ticked header", Agent::ClaudeCode, claude_question("\u2612 Colour")},
  };
  for (const Case& c : cases) EXPECT_EQ(pd::parse(c.agent, c.pane), std::nullopt) << c.name;
}

TEST(PaneDialog, TheHighlightDoesNotChangeTheDialogAndCodexQuestionsWithoutTheTailKeepAll) {
  auto first = pd::parse(Agent::ClaudeCode, claude_bash(" \u276F 1. Yes\n   2. Yes, always\n   3. No\n"));
  // The arrow moves from option 1 to option 3 and spaces take its old place, so the two panes
  // differ in nothing but the highlight.
  auto moved = pd::parse(Agent::ClaudeCode, claude_bash("   1. Yes\n   2. Yes, always\n \u276F 3. No\n"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first, moved);
  auto three = pd::parse(Agent::Codex, codex_question("Question 1/1", "MySQL"));
  ASSERT_TRUE(three);
  // "MySQL" stands where "None of the above" stood in the earlier test, so the third option is
  // kept: the label decides, not the position.
  EXPECT_EQ(three->options.size(), 3u);
  // Leading spaces, the arrow and trailing spaces are stripped, which leaves 12 and "label". The
  // next two checks show that a space must follow the dot and that no other character may come
  // before the number.
  EXPECT_EQ(pd::numbered("  \u203A 12. label  "), (std::pair<std::uint32_t, std::string>{12, "label"}));
  EXPECT_EQ(pd::numbered("1.label"), std::nullopt);
  EXPECT_EQ(pd::numbered("x1. a"), std::nullopt);
  EXPECT_EQ(pd::kind_name(pd::DialogKind::Permission), "permission request");
}

}  // namespace
