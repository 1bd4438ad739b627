// The metrics panel's GitHub lane: it is asked only once git has named a
// branch of a session on this machine, a machine without gh gets that said
// in both parts, and an answer is filed only for its own session.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <tarnwick_app/workspace/panels/gh_lane.hpp>
#include "absent_print.hpp"

namespace tarnwick::gh_lane {
namespace {

namespace pd = panel_data;

TEST(GhLane, AskedOnceGitNamedTheBranch) {
  tarnwick_core::model::Session s;
  s.id = "s1";
  s.cwd = "/w";
  pd::Readings r;
  EXPECT_EQ(request_for(s, r), std::nullopt) << "git not read yet";
  r.git = pd::GitReading{.branch = "HEAD"};
  EXPECT_EQ(request_for(s, r), std::nullopt) << "a detached head has no pull request";
  r.git->branch = "";
  EXPECT_EQ(request_for(s, r), std::nullopt);
  r.git->branch = "feature";
  EXPECT_EQ(request_for(s, r), (Request{"s1", "/w", "feature"}));
  s.remote = tarnwick_core::model::Remote{};
  EXPECT_EQ(request_for(s, r), std::nullopt) << "a remote session's folder is elsewhere";
}

TEST(GhLane, WithoutGhBothPartsSaySo) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const Reply reply = read({"s1", "/tmp", "feature"});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(reply.session_id, "s1");
  ASSERT_FALSE(reply.account);
  EXPECT_EQ(reply.account.error().reason, "command failed");
  EXPECT_NE(reply.account.error().detail.value_or("").find("gh is not in the PATH"), std::string::npos) << reply.account.error();
  ASSERT_TRUE(std::holds_alternative<pd::Absent>(reply.pr));
  EXPECT_EQ(std::get<pd::Absent>(reply.pr).reason, "command failed");
  EXPECT_NE(std::get<pd::Absent>(reply.pr).detail.value_or("").find("gh is not in the PATH"), std::string::npos);
}

TEST(GhLane, AnAnswerIsFiledOnlyForItsSession) {
  pd::Readings r;
  const Reply reply{"s1", std::string("ana"), pd::NoPullRequest{}};
  EXPECT_FALSE(apply(r, "s2", reply));
  EXPECT_FALSE(r.pr);
  EXPECT_FALSE(r.gh_account);
  EXPECT_TRUE(apply(r, "s1", reply));
  EXPECT_TRUE(std::holds_alternative<pd::NoPullRequest>(*r.pr));
  ASSERT_TRUE(r.gh_account);
  EXPECT_EQ(*r.gh_account, std::string("ana"));
}

}  // namespace
}  // namespace tarnwick::gh_lane
