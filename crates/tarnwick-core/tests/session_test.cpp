#include <tarnwick_core/session/session.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include <tarnwick_core/store/state.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using session_test::TempDir;

model::Project project() {
  model::Project p;
  p.id = "p1";
  p.name = "App";
  p.path = "/repo";
  return p;
}

TEST(SessionRecord, ShortIdAndTmuxName) {
  EXPECT_EQ(*short_id("0f3c9a1e-1111-4111-8111-111111111111"), "0f3c9a1e");
  EXPECT_EQ(*short_id("12345678"), "12345678");
  auto bad = short_id("1234567");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SessionErrorKind::InvalidTmuxName);
  EXPECT_EQ(bad.error().text_value, "tarnwick-1234567");
  EXPECT_EQ(tmux_name("1234567"), "tarnwick-1234567");
  EXPECT_EQ(tmux_name("0f3c9a1e-1111"), "tarnwick-0f3c9a1e");
  // Byte 8 inside a character: no short id.
  EXPECT_FALSE(short_id("abcdefg\xc3\xa9xyz"));
}

TEST(SessionRecord, NewUuidIsVersion4) {
  std::string id = new_uuid();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(new_uuid(), id);
}

TEST(SessionRecord, NewRecordFillsFromTheRequest) {
  CreateParams p;
  p.project_id = "p1";
  p.name = "Add Login Page";
  p.custom_agent = "c1";
  p.agent = model::Agent::Codex;
  p.control.real_chrome = true;
  p.guided = true;
  p.auto_mode = true;
  auto s = new_record(project(), p, "0f3c9a1e-aaaa", std::nullopt);
  EXPECT_EQ(s.cwd, fs::path("/repo"));
  EXPECT_EQ(s.tmux_name, "tarnwick-0f3c9a1e");
  EXPECT_FALSE(s.custom_agent);
  EXPECT_FALSE(s.control.real_chrome);
  ASSERT_TRUE(s.guide);
  EXPECT_EQ(s.guide->stage, guide::Stage::Idea);
  EXPECT_TRUE(s.auto_mode);
  EXPECT_TRUE(s.created_at.empty());
  p.agent = model::Agent::Custom;
  p.guided = false;
  model::Worktree wt{"/wt", "tarnwick/x"};
  auto c = new_record(project(), p, "0f3c9a1e-aaaa", wt);
  EXPECT_EQ(c.custom_agent, std::optional<std::string>("c1"));
  EXPECT_EQ(c.cwd, fs::path("/wt"));
  EXPECT_FALSE(c.guide);
}

TEST(SessionRecord, DerivedRecordResetsEverythingElse) {
  CreateParams p;
  p.auto_mode = true;
  p.model = "m";
  auto src = new_record(project(), p, "0f3c9a1e-aaaa", model::Worktree{"/wt", "b"});
  src.pinned = true;
  auto d = derived_record(src, "11112222-bbbb", "x · terminal", model::Agent::Shell);
  EXPECT_EQ(d.worktree, src.worktree);
  EXPECT_EQ(d.cwd, src.cwd);
  EXPECT_EQ(d.tmux_name, "tarnwick-11112222");
  EXPECT_FALSE(d.auto_mode);
  EXPECT_FALSE(d.pinned);
  EXPECT_FALSE(d.model);
}

struct DateCase {
  const char* out;
  bool ok;
  bool accepted;
};

class DateOutput : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateOutput, Accepts) {
  auto r = accept_date_output(GetParam().ok, GetParam().ok ? 0 : 1, GetParam().out);
  EXPECT_EQ(r.has_value(), GetParam().accepted);
  if (r) EXPECT_EQ(*r, "2025-01-31");
  else EXPECT_NE(r.error().text().find("unexpected date output"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Outputs, DateOutput,
                         ::testing::Values(DateCase{"2025-01-31", true, true}, DateCase{"2025-01-31\n", true, true},
                                           DateCase{"2025-1-31\n", true, false}, DateCase{"2025-01-31\n\n", true, false},
                                           DateCase{"2025-01-31\n", false, false}));

TEST(SessionRecord, TodayRunsTheDateProgram) {
  auto d = today();
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->size(), 10u);
}

TEST(SessionRecord, TimesRoundTrip) {
  auto now = std::chrono::system_clock::now();
  std::string t = format_time(now);
  EXPECT_EQ(t.size(), 30u);
  EXPECT_EQ(t.back(), 'Z');
  auto back = parse_time(t);
  ASSERT_TRUE(back);
  EXPECT_EQ(format_time(*back), t);
  EXPECT_EQ(format_time(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000000000Z");
  EXPECT_FALSE(parse_time("2025-01-31 12:00:00Z"));
  EXPECT_FALSE(parse_time("2025-01-31T12:00:00+01:00"));
  EXPECT_TRUE(parse_time("2025-01-31T12:00:00+00:00"));
}

TEST(SessionRecord, EnsureDir) {
  TempDir d;
  EXPECT_TRUE(ensure_dir(d.path));
  session_test::write_file(d.path / "f", "x");
  auto r = ensure_dir(d.path / "f");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("the session working directory is not a folder"), std::string::npos);
  EXPECT_FALSE(ensure_dir(d.path / "missing"));
}

TEST(SessionRecord, SmallHelpers) {
  EXPECT_EQ(join_warnings(std::string("a"), std::string("b")), std::optional<std::string>("a\nb"));
  EXPECT_EQ(join_warnings(std::nullopt, std::string("b")), std::optional<std::string>("b"));
  EXPECT_EQ(join_warnings(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(slug_with_short("!!!", "0f3c9a1e"), "0f3c9a1e");
  EXPECT_EQ(slug_with_short("Add Login Page", "0f3c9a1e"), "add-login-page-0f3c9a1e");
  auto env = script_env("/p", "n", std::nullopt);
  EXPECT_EQ(env.worktree, fs::path("/p"));
  EXPECT_EQ(env.branch, "");
  EXPECT_TRUE(tarnwick_exe("test"));
}

TEST(SessionRecord, SystemEnvUsesHome) {
  TempDir home;
  setenv("HOME", home.path.c_str(), 1);
  auto env = SessionEnv::system();
  ASSERT_TRUE(env);
  EXPECT_EQ(env->worktrees_root, home.path / ".local/share/tarnwick/worktrees");
  EXPECT_EQ(env->codex_sessions, home.path / ".codex/sessions");
  EXPECT_FALSE(env->wsl);
}

TEST(SessionRecord, FindSessionAndProject) {
  store::State st;
  st.projects.push_back(project());
  model::Session s;
  s.id = "a";
  st.sessions.push_back(s);
  EXPECT_TRUE(find_session(st, "a"));
  EXPECT_EQ(find_session(st, "b").error().kind, SessionErrorKind::SessionNotFound);
  EXPECT_TRUE(find_project(st, "p1"));
  EXPECT_EQ(find_project(st, "x").error().text(), "project with id x does not exist");
}

}  // namespace
