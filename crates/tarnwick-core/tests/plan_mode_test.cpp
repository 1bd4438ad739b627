// Claude Code's plan-mode plans: the slug named last in a transcript, and
// the plan file found from a Claude folder laid out as Claude Code does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <tarnwick_core/conversations/plan_mode.hpp>
#include <tarnwick_core/metrics/claude.hpp>

#include <stdlib.h>
#include <unistd.h>

namespace tarnwick_core::plan_mode {
namespace {

namespace fs = std::filesystem;

TEST(PlanMode, TheSlugNamedLast) {
  struct Case {
    const char* what;
    std::string transcript;
    std::optional<std::string> slug;
  };
  const std::vector<Case> cases = {
      {"the last line wins", "{\"slug\":\"first-plan\"}\n{\"slug\":\"second_plan2\"}\n", "second_plan2"},
      {"a UUID is passed over", "{\"slug\":\"kept\"}\n{\"slug\":\"5f0c2a7e-1b2c-4d3e-8f90-a1b2c3d4e5F6\"}\n", "kept"},
      {"a space or a slash is passed over", "{\"slug\":\"good\"}\n{\"slug\":\"a b\"}\n{\"slug\":\"../x\"}\n", "good"},
      {"a torn last line is skipped", "{\"slug\":\"whole\"}\n{\"slug\":\"to", "whole"},
      {"carriage returns", "{\"slug\":\"crlf\"}\r\n", "crlf"},
      {"not a string, empty, not an object", "{\"slug\":3}\n{\"slug\":\"\"}\n[\"slug\"]\n", std::nullopt},
      {"no line names one", "{\"type\":\"user\"}\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(last_plan_slug(c.transcript), c.slug) << c.what;
  EXPECT_EQ(plan_path("/home/ana/.claude", "login-page"), "/home/ana/.claude/plans/login-page.md");
}

TEST(PlanMode, FindsThePlanOfASession) {
  std::string pattern = (fs::temp_directory_path() / "tw-plan-mode-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path claude = root / ".claude", cwd = root / "app";
  fs::create_directories(cwd);
  const fs::path transcript = metrics::claude::transcript_path_in(claude / "projects", cwd, "s1");
  using Kind = PlanModeError::Kind;
  EXPECT_EQ(find_plan(claude, cwd, "s1"), std::unexpected(PlanModeError{Kind::TranscriptMissing, transcript, {}}));
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript) << "{\"type\":\"user\"}\n";
  EXPECT_EQ(find_plan(claude, cwd, "s1"), std::unexpected(PlanModeError{Kind::NoSlug, transcript, {}}));
  std::ofstream(transcript, std::ios::app) << "{\"slug\":\"login\"}\n";
  EXPECT_EQ(find_plan(claude, cwd, "s1"), std::unexpected(PlanModeError{Kind::PlanMissing, claude / "plans" / "login.md", {}}));
  fs::create_directories(claude / "plans" / "login.md");
  EXPECT_EQ(find_plan(claude, cwd, "s1").error().kind, Kind::PlanMissing) << "a folder is no plan";
  fs::remove(claude / "plans" / "login.md");
  std::ofstream(claude / "plans" / "login.md") << "# Plan\n";
  EXPECT_EQ(find_plan(claude, cwd, "s1"), claude / "plans" / "login.md");
  fs::permissions(transcript, fs::perms::none);
  if (::geteuid() != 0) {
    EXPECT_EQ(find_plan(claude, cwd, "s1").error().kind, Kind::TranscriptUnreadable);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarnwick_core::plan_mode
