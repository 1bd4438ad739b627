// The recap's record of turns: drafts opened once, counted and closed, stale
// ones dropped, and the shell tools of each agent.

#include <OlvaneKit/RecapStore.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

const Instant t0 = instantFromUnix(1'800'000'000);

TEST(RecapStore, AnOpenDraftIsKeptAndAStaleOneDropped) {
  RecapStore recap;
  recap.userPromptSubmit("a", "integration_claude", "app", t0);
  recap.userPromptSubmit("a", "integration_claude", "other", t0 + secondsOf(5));
  EXPECT_EQ(recap.drafts.at("a").project, "app") << "a second prompt keeps the open turn";
  recap.userPromptSubmit("b", "agent_codex", "web", t0 + secondsOf(RecapStore::staleAfter + 1));
  EXPECT_EQ(recap.drafts.count("a"), 0u);
  EXPECT_EQ(recap.drafts.count("b"), 1u);
  recap.stop("missing", t0);
  EXPECT_TRUE(recap.turns.empty());
}

TEST(RecapStore, ShellToolsAreCountedWhateverTheAgent) {
  struct Case {
    const char* tool;
    bool shell;
  } cases[] = {{"Bash", true},           {"exec_command", true},  {"run_shell_command", true},
               {"default_api:run_command", true}, {"shell", true}, {"Read", false},
               {"Edit", false},          {"run_commands", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(RecapStore::isShellTool(c.tool), c.shell) << c.tool;
}

}  // namespace
}  // namespace pemma
