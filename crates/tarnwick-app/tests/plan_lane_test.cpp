// The metrics panel's plan lane on a real plans folder: the folder's
// signature, the choice made again only when the folder or a plan file
// changed, the failures it answers with, how a reply is filed, and whole
// frames in which the lane's thread reads the selected session's plan.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/plan_lane.hpp>

#include "workspace_fixture.hpp"
#include "absent_print.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace pl = tarnwick::plan_lane;
using tarnwick_core::progress::ChecklistItem;
using tarnwick_core::progress::ItemState;

constexpr const char* ID = "aaaaaaaa-1111-4111-8111-111111111111";

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Sets a file's modification time to `second` (whole seconds since the epoch).
void touch(const fs::path& p, std::int64_t second) {
  struct timespec times[2] = {{second, 0}, {second, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<fs::path> paths(const pl::Signature& signature) {
  std::vector<fs::path> out;
  if (signature) {
    for (const pl::Stamp& s : *signature) out.push_back(s.path);
  }
  return out;
}

TEST(PlanLane, TheSignatureHoldsTheFolderAndItsMarkdownFiles) {
  tw_test::TempHome tmp;
  const fs::path dir = tmp.path() / "docs" / "plans";
  auto none = pl::signature(dir);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no folder, no signature";
  for (const char* name : {"b.md", "a.md", "a.MD", ".md", "a.md.bak", "notes.txt"}) write(dir / name, "- [ ] x\n");
  fs::create_directories(dir / "folder.md");
  fs::create_symlink(dir / "a.md", dir / "link.md");
  auto taken = pl::signature(dir);
  ASSERT_TRUE(taken);
  EXPECT_EQ(paths(*taken), (std::vector<fs::path>{dir, dir / "a.md", dir / "b.md"}));
  // A rewritten file changes the signature; so does a new one.
  touch(dir / "b.md", 1000);
  auto later = pl::signature(dir);
  ASSERT_TRUE(later);
  EXPECT_NE(*later, *taken);
  EXPECT_EQ(later->value()[2].sec, 1000);
  // A plain file where the folder should be cannot be listed.
  write(tmp.path() / "flat" / "plans", "not a folder");
  EXPECT_FALSE(pl::signature(tmp.path() / "flat" / "plans"));
}

TEST(PlanLane, TheChoiceIsMadeAgainOnlyWhenTheFolderChanged) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  tw_test::TempHome tmp;
  const fs::path dir = tmp.path() / "docs" / "plans";
  const pl::Request request{ID, dir};
  pl::Memo memo;
  // No folder: no plan, remembered as such.
  EXPECT_EQ(pl::read(memo, request), (pl::Reply{ID, std::nullopt}));
  EXPECT_EQ(pl::read(memo, request), (pl::Reply{ID, std::nullopt}));
  EXPECT_EQ(memo.picks, 1u);

  const fs::path plan = dir / "login-aaaaaaaa.md";
  write(plan, "# Login\n- [x] form\n- [ ] tests\n");
  const pl::Reply first = pl::read(memo, request);
  ASSERT_TRUE(first.plan && *first.plan);
  EXPECT_EQ((*first.plan)->path, plan);
  EXPECT_EQ((*first.plan)->checklist.items,
            (std::vector<ChecklistItem>{{"form", ItemState::Done}, {"tests", ItemState::Open}}));
  EXPECT_EQ(memo.picks, 2u);
  EXPECT_EQ(pl::read(memo, request), first) << "nothing changed";
  EXPECT_EQ(memo.picks, 2u) << "and no plan file was read";

  // A ticked box rewrites the file: a new time, a new choice.
  write(plan, "# Login\n- [x] form\n- [x] tests\n");
  touch(plan, 2000);
  const pl::Reply ticked = pl::read(memo, request);
  ASSERT_TRUE(ticked.plan && *ticked.plan);
  EXPECT_EQ((*ticked.plan)->checklist.done(), 2u);
  EXPECT_EQ(memo.picks, 3u);

  // Another session in the same folder has its own entry.
  const pl::Reply other = pl::read(memo, {"bbbbbbbb-2222-4222-8222-222222222222", dir});
  EXPECT_EQ(memo.entries.size(), 2u);
  EXPECT_EQ(other.session_id, "bbbbbbbb-2222-4222-8222-222222222222");
}

TEST(PlanLane, AFolderThatCannotBeReadIsAnsweredWithItsPath) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  tw_test::TempHome tmp;
  const fs::path dir = tmp.path() / "docs" / "plans";
  write(dir, "a file, not a folder");
  pl::Memo memo;
  const pl::Reply reply = pl::read(memo, {ID, dir});
  ASSERT_FALSE(reply.plan);
  EXPECT_EQ(reply.plan.error().reason, "could not read the plan");
  EXPECT_TRUE(reply.plan.error().detail.value_or("").starts_with("I/O error in " + dir.string() + ": ")) << reply.plan.error();
  EXPECT_TRUE(memo.entries.empty());
  // Mended, the next request chooses.
  fs::remove(dir);
  write(dir / "x-aaaaaaaa.md", "- [~] half\n");
  const pl::Reply mended = pl::read(memo, {ID, dir});
  ASSERT_TRUE(mended.plan && *mended.plan);
}

TEST(PlanLane, AReplyIsFiledForItsOwnSessionOnly) {
  panel_data::Readings r;
  const tarnwick_core::progress::PickedPlan plan{"/w/docs/plans/x.md", {{{"a", ItemState::Open}}}, "- [ ] a\n"};
  EXPECT_FALSE(pl::apply(r, "other", {ID, plan}));
  EXPECT_FALSE(r.plan_file);
  ASSERT_TRUE(pl::apply(r, ID, {ID, plan}));
  EXPECT_EQ(r.plan, plan.checklist);
  EXPECT_EQ(r.plan_file, (std::expected<std::optional<fs::path>, panel_data::Absent>(fs::path("/w/docs/plans/x.md"))));
  ASSERT_TRUE(pl::apply(r, ID, {ID, std::nullopt}));
  EXPECT_FALSE(r.plan);
  EXPECT_EQ(r.plan_file, (std::expected<std::optional<fs::path>, panel_data::Absent>(std::nullopt)));
  ASSERT_TRUE(pl::apply(r, ID, {ID, std::unexpected(panel_data::Absent{"could not read the plan", {}})}));
  EXPECT_FALSE(r.plan);
  ASSERT_TRUE(r.plan_file);
  EXPECT_FALSE(*r.plan_file);
}

// The panel shown for session A: the lane's thread reads its worktree's plan.
class PlanLaneFrames : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->metrics_shown = true;
    ws_->selected_id = A;
  }
};

TEST_F(PlanLaneFrames, TheSessionsPlanReachesTheReadingsAndFollowsItsFile) {
  ASSERT_TRUE(until([&] { return ws_->panel_readings.plan_file.has_value(); }));
  ASSERT_TRUE(*ws_->panel_readings.plan_file);
  EXPECT_FALSE(**ws_->panel_readings.plan_file) << "no plans folder yet";
  const fs::path plan = tmp_.path() / "docs" / "plans" / "login-aaaaaaaa.md";
  write(plan, "- [x] form\n- [~] tests\n");
  ASSERT_TRUE(until([&] { return ws_->panel_readings.plan.has_value(); }));
  EXPECT_EQ(ws_->panel_readings.plan_file, (std::expected<std::optional<fs::path>, panel_data::Absent>(plan)));
  EXPECT_EQ(ws_->panel_readings.plan->done(), 1u);
  // Session B shares the folder: it starts without A's reading and finds
  // the same file, which is not its own plan.
  ws_->selected_id = B;
  frame();
  EXPECT_EQ(ws_->panel_readings_of, B);
  ASSERT_TRUE(until([&] { return ws_->panel_readings.plan.has_value(); }));
  EXPECT_EQ(ws_->panel_readings.plan_file, (std::expected<std::optional<fs::path>, panel_data::Absent>(plan)));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
