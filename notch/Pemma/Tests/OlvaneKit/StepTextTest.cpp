/*
 * Checks the short texts that describe an agent's work: the step line for a tool call, the folding
 * of text to one line, and the title taken from a plan. A step is a verb chosen from the tool, and
 * for shell calls from the command's first word, followed by a detail from the input when there is
 * one. The cases are tables of input and exact result, so a change in wording shows up as a failed
 * row.
 */
#include <OlvaneKit/HookServer/StepText.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;
using namespace StepText;

TEST(StepText, DescribesEachToolUse) {
  const std::string dot = " \u00B7 ";
  // The first word has to match as written: "cat" reads, but "/bin/cat" merely runs. Paths are cut
  // to their last part, a trailing slash aside, and a command of 61 characters keeps 60 and gains
  // an ellipsis. A blank question gives way to the command.
  struct Case {
    std::string tool;
    json input;
    std::string step;
  } cases[] = {
      {"Bash", {{"command", "cat notes.md"}}, "Reads" + dot + "cat notes.md"},
      {"Bash", {{"command", "grep -r x . && pytest"}}, "Searches" + dot + "grep -r x . && pytest"},
      {"Bash", {{"command", "make test"}}, "Tests" + dot + "make test"},
      {"Bash", {{"command", "/bin/cat x"}}, "Runs" + dot + "/bin/cat x"},
      {"Bash", {{"command", "a\nb\r\nc"}}, "Runs" + dot + "a b c"},
      {"Bash", {{"command", std::string(61, 'x')}}, "Runs" + dot + std::string(60, 'x') + "\u2026"},
      {"Bash", {{"file_path", "/a/b.txt"}}, "Runs" + dot + "b.txt"},
      {"Bash", json::object(), "Runs"},
      {"Read", {{"file_path", "/w/src/notes.md"}}, "Reads" + dot + "notes.md"},
      {"Grep", {{"pattern", "x"}, {"path", "/w/src/"}}, "Searches" + dot + "src"},
      {"Grep", {{"pattern", "x"}}, "Searches"},
      {"WebSearch", {{"query", "c++ diff"}}, "Searches the web" + dot + "c++ diff"},
      {"WebFetch", {{"url", "https://x"}}, "Fetches"},
      {"apply_patch", {{"command", "*** Begin Patch\n*** Update File: a/b/c.rs\n@@"}}, "Edits" + dot + "c.rs"},
      {"apply_patch", {{"command", "nothing here"}}, "Edits"},
      {"srv:ask_question", {{"questions", {{{"question", "Which one?"}}}}}, "Needs input" + dot + "Which one?"},
      {"srv:ask_question", {{"questions", {{{"question", "  "}}}}, {"command", "fallback"}}, "Needs input" + dot + "fallback"},
      {"Custom", {{"command", "do it"}}, "Custom" + dot + "do it"},
      {"mcp__github", json::object(), "github"},
      {"mcp__github__create__issue", json::object(), "github" + dot + "create__issue"},
  };
  for (const Case& c : cases) EXPECT_EQ(localizedStep(c.tool, c.input), c.step) << c.tool << " " << c.input.dump();
  // The translator gets a key and the English text, and returns the English for keys it does not
  // know.
  auto spanish = [](std::string_view key, std::string_view en) { return key == "step.reads" ? std::string("Lee") : std::string(en); };
  EXPECT_EQ(localizedStep("Read", {{"file_path", "a"}}, spanish), "Lee" + dot + "a");
}

TEST(StepText, OneLineFoldsEveryLineBreak) {
  EXPECT_EQ(oneLine("a\u2028b\u2029c\u0085d\ve\ff\tg  h", 100), "a b c d e f g  h");
  EXPECT_EQ(oneLine("\n\nx\n\n", 100), "x");
  // Three people and two joiners make five code points but one visible character. With a limit of
  // 2, two whole families stay and the third becomes the ellipsis.
  std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  EXPECT_EQ(oneLine(family + family + family, 2), family + family + "\u2026");
}

TEST(StepText, PlanTitles) {
  // The first line that is not blank decides. "###" leaves no text, so the title is "Plan" even
  // though a real heading follows; trailing spaces are kept.
  struct Case {
    std::optional<std::string> plan;
    std::string title;
  } cases[] = {
      {std::nullopt, "Plan"},
      {"\n\n# Ship it\nmore", "Ship it"},
      {"###\n# Title", "Plan"},
      {"   # Spaced title  ", "Spaced title  "},
      {"  \n\t\n", "Plan"},
      {"Plain first line", "Plain first line"},
  };
  for (const Case& c : cases) EXPECT_EQ(planTitle(c.plan), c.title) << c.plan.value_or("<none>");
}

}  // namespace
}  // namespace pemma
