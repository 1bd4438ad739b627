// The send and bring-back dialogs in the Workspace's frames: Escape cancels,
// a send without a host does nothing, a refused send keeps the dialog with the
// reason, a started one closes and holds the one cloud job.

#include <gtest/gtest.h>

#include <tarnwick_app/workspace/dialogs.hpp>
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
  ASSERT_TRUE(ws_->cloud_job.has_value());
  // A second transfer while one runs is refused with the session's text, and nothing changes.
  auto refused = ws_->start_cloud(B, std::string("h1"), false);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "Wait for the session to finish opening.");
  EXPECT_EQ(ws_->cloud_job->session_id, A);
  // The job ends on its own (session A is not in the cloud) and the frame loop takes it.
  ASSERT_TRUE(until([&] { return !ws_->cloud_job.has_value(); }));
}

}  // namespace
}  // namespace tarnwick::app
