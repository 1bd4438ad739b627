// Finding a Claude Code session's plan-mode plan from its transcript, and
// the saved default reviewers of a debate.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hook_test_util.hpp"
#include <tarnwick_core/conversations/plan_mode.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace {

namespace fs = std::filesystem;
using tarnwick_core::plan_mode::PlanModeError;
namespace pm = tarnwick_core::plan_mode;

// The slug goes in without escaping, so a quote or backslash in it would break the JSON line.
std::string line(std::string_view slug) { return "{\"type\":\"assistant\",\"slug\":\"" + std::string(slug) + "\"}\n"; }

TEST(PlanModeSlug, TheLastUsableSlugWins) {
  struct Case {
    const char* what;
    std::string transcript;
    std::optional<std::string> slug;
  };
  // The last line with a usable slug wins, and unusable lines are passed over instead of ending
  // the search. After "kept", both "has space" and "a/b" are skipped, so "kept" is the result. The
  // UUID case mixes capitals and small letters, so the shape must be recognised in either.
  const Case cases[] = {
      {"the last line's slug", line("first-plan") + line("second_plan"), "second_plan"},
      {"a UUID-shaped slug gives way to an earlier one", line("fix-login") + line("0a1B2c3d-4e5f-6789-abcd-ef0123456789"),
       "fix-login"},
      {"a slug with a space or a slash is skipped", line("kept") + line("has space") + line("a/b"), "kept"},
      {"a cut-off last line is skipped", line("whole") + "{\"slug\":\"cut", "whole"},
      {"carriage returns are dropped", "{\"slug\":\"crlf\"}\r\n", "crlf"},
      {"lines that are not objects or lack a string slug", "[1]\n{\"slug\":3}\n{\"slug\":\"\"}\nnot json\n", std::nullopt},
      {"an empty transcript", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pm::last_plan_slug(c.transcript), c.slug) << c.what;
}

class FindPlan : public ::testing::Test {
 protected:
  fs::path claude() const { return tmp_.path / "claude"; }
  fs::path cwd() const { return tmp_.path / "proj"; }
  // Uses the program's own path function, so the test writes the transcript exactly where
  // find_plan looks for it.
  fs::path transcript() const {
    return tarnwick_core::metrics::claude::transcript_path_in(claude() / "projects", cwd(), ID);
  }
  static constexpr const char* ID = "abcd1234-0000-4000-8000-000000000000";
  hook_test::TempDir tmp_;
};

TEST_F(FindPlan, GivesThePlanFileOfTheLastSlug) {
  fs::create_directories(cwd());
  // Only the second slug gets a plan file, so choosing "old" would end in an error and not in a
  // wrong path.
  hook_test::write(transcript(), line("old") + line("brave-otter"));
  hook_test::write(claude() / "plans" / "brave-otter.md", "# Plan\n");
  auto found = pm::find_plan(claude(), cwd(), ID);
  ASSERT_TRUE(found) << int(found.error().kind);
  EXPECT_EQ(*found, claude() / "plans" / "brave-otter.md");
}

// The steps build on one another: first no transcript, then one without a slug, then a slug
// without a plan file, and last a transcript that cannot be read. Their order matters because each
// changes the same folder.
TEST_F(FindPlan, EachFailureNamesItsPath) {
  fs::create_directories(cwd());
  auto missing = pm::find_plan(claude(), cwd(), ID);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (PlanModeError{PlanModeError::Kind::TranscriptMissing, transcript(), {}}));

  hook_test::write(transcript(), "{\"type\":\"user\"}\n");
  auto no_slug = pm::find_plan(claude(), cwd(), ID);
  ASSERT_FALSE(no_slug);
  EXPECT_EQ(no_slug.error().kind, PlanModeError::Kind::NoSlug);

  // The slug's plan was deleted, or is a folder.
  hook_test::write(transcript(), line("gone"));
  auto gone = pm::find_plan(claude(), cwd(), ID);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (PlanModeError{PlanModeError::Kind::PlanMissing, claude() / "plans" / "gone.md", {}}));
  // Something with the right name now exists, but a folder is not a plan, so the result stays
  // PlanMissing.
  fs::create_directories(claude() / "plans" / "gone.md");
  EXPECT_EQ(pm::find_plan(claude(), cwd(), ID).error().kind, PlanModeError::Kind::PlanMissing);

  // A transcript that cannot be read.
  fs::remove(transcript());
  // The file had to be removed first, because a folder cannot be created over it. The path exists
  // but cannot be read as a file, which is why the result is TranscriptUnreadable and not
  // TranscriptMissing.
  fs::create_directories(transcript());
  auto unreadable = pm::find_plan(claude(), cwd(), ID);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, PlanModeError::Kind::TranscriptUnreadable);
  // This kind also carries the underlying error, unlike the missing transcript and the missing
  // plan above, where that field is empty.
  EXPECT_TRUE(unreadable.error().error);
}

TEST(DebateReviewers, UsableListsAndTheirProblems) {
  using tarnwick_core::model::Agent;
  using tarnwick_core::settings::ReviewerListProblem;
  using tarnwick_core::settings::Settings;
  using K = ReviewerListProblem::Kind;
  struct Case {
    std::vector<Agent> saved;
    std::optional<ReviewerListProblem> problem;
  };
  // Up to three different reviewers are accepted, and so is an empty list. Four give TooMany with
  // the count 4, while an unsuitable agent or a repeated one is named in the problem.
  const Case cases[] = {
      {{Agent::ClaudeCode, Agent::Codex, Agent::Antigravity}, std::nullopt},
      {{}, std::nullopt},
      {{Agent::Cursor, Agent::Grok}, std::nullopt},
      {{Agent::ClaudeCode, Agent::Gemini}, ReviewerListProblem{.kind = K::NotReviewer, .agent = Agent::Gemini}},
      {{Agent::Codex, Agent::Codex}, ReviewerListProblem{.kind = K::Twice, .agent = Agent::Codex}},
      {{Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Grok}, ReviewerListProblem{K::TooMany, 4}},
  };
  for (const Case& c : cases) {
    Settings s;
    s.debate_reviewers = c.saved;
    auto checked = s.checked_debate_reviewers();
    if (c.problem) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.problem);
    } else {
      ASSERT_TRUE(checked);
      // The checked list equals the saved one, so the order is kept and nothing is dropped or
      // added.
      EXPECT_EQ(*checked, c.saved);
    }
  }
  EXPECT_TRUE(Settings{}.checked_debate_reviewers());  // the default list is usable
}

}  // namespace
