// The send and bring-back dialogs in the Workspace's frames: Escape cancels,
// a send without a host does nothing, a refused send keeps the dialog with the
// reason, a started one closes and holds the one cloud job.

#include <gtest/gtest.h>

#include <future>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;

class CloudDialogs : public WorkspaceFrame {
 protected:
  CloudSendDialog* send_dialog() { return ws_->dialog ? std::get_if<CloudSendDialog>(&*ws_->dialog) : nullptr; }
  BringBackDialog* back_dialog() { return ws_->dialog ? std::get_if<BringBackDialog>(&*ws_->dialog) : nullptr; }
};

TEST_F(CloudDialogs, EscapeCancelsBoth) {
  ws_->dialog = CloudSendDialog{.session_id = A};
  frame();
  ASSERT_TRUE(send_dialog());
  press_escape();
  frame();
  EXPECT_FALSE(ws_->dialog);
  ws_->dialog = BringBackDialog{.session_id = A};
  frame();
  ASSERT_TRUE(back_dialog());
  press_escape();
  frame();
  EXPECT_FALSE(ws_->dialog);
}

TEST_F(CloudDialogs, OneTransferAtATime) {
  ws_->store.state.settings.cloud_hosts.clear();
  EXPECT_EQ(ws_->start_cloud(A, std::nullopt, false), std::nullopt) << "bring back needs no host";
  ASSERT_TRUE(ws_->cloud.job.has_value());
  // A second transfer while one runs is refused with the session's text, and nothing changes.
  auto refused = ws_->start_cloud(B, std::string("h1"), false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "Wait for the session to finish opening.");
  EXPECT_EQ(ws_->cloud.job->session_id, A);
  // The job ends on its own (session A is not in the cloud) and the frame loop takes it.
  ASSERT_TRUE(until([&] { return !ws_->cloud.job.has_value(); }));
}

TEST(TransferLine, EachStepWithItsNumberAndTotal) {
  using Step = tarnwick_core::session::cloud::CloudStep;
  struct Case {
    bool sending, delete_remote;
    std::optional<Step> step;
    const char* line;
  };
  const Case cases[] = {
      {true, false, std::nullopt, "Sending…"},
      {false, true, std::nullopt, "Bringing back…"},
      {true, false, Step::CheckHost, "Sending: checking the host (1/6)"},
      {true, false, Step::Pack, "Sending: packing (3/6)"},
      {true, false, Step::StartAgent, "Sending: starting the agent (6/6)"},
      {true, false, Step::Undo, "Sending: undoing"},
      {false, false, Step::StopCloudAgent, "Bringing back: stopping the cloud agent (1/4)"},
      {false, false, Step::Apply, "Bringing back: applying the changes (4/4)"},
      {false, true, Step::Download, "Bringing back: downloading (3/5)"},
      {false, true, Step::DeleteRemoteCopy, "Bringing back: deleting the remote copy (5/5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud::transfer_line(c.sending, c.delete_remote, c.step), c.line) << c.line;
}

// The step the job reports reaches the moved session's row line in the next
// frame; other sessions' rows have none.
TEST_F(CloudDialogs, TheMovedSessionsRowShowsTheStepReached) {
  std::promise<void> release;
  auto job = platform::window::task::Task<CloudOutcome>::spawn("test-transfer", [released = release.get_future().share()] {
    released.wait();
    return CloudOutcome{CloudBack{std::unexpected(tarnwick_core::session::SessionError{})}};
  });
  ASSERT_TRUE(job);
  auto progress = cloud::progress_cell(false, true);
  ws_->cloud.job = CloudJob{A, cloud::progress_line(progress), std::move(*job), progress};
  EXPECT_EQ(cloud::row_line(ws_->cloud.job, A), "Bringing back…");
  {
    std::lock_guard lock(progress->lock);
    progress->step = tarnwick_core::session::cloud::CloudStep::Download;
  }
  frame();
  EXPECT_EQ(cloud::row_line(ws_->cloud.job, A), "Bringing back: downloading (3/5)");
  EXPECT_EQ(cloud::row_line(ws_->cloud.job, B), std::nullopt);
  release.set_value();
  ASSERT_TRUE(until([&] { return !ws_->cloud.job.has_value(); }));
  EXPECT_EQ(cloud::row_line(ws_->cloud.job, A), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
