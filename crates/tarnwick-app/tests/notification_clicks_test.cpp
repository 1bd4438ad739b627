// Notification clicks in the Workspace: any click brings the window forward;
// only ids of existing sessions select.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <stdlib.h>

#include "temp_home.hpp"
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

TEST(NotificationClicks, SelectExistingSessionsInOrder) {
  tw_test::TempHome home;
  const char* before = std::getenv("TARNWICK_HOME");
  std::string saved = before ? before : "";
  setenv("TARNWICK_HOME", home.path().c_str(), 1);
  auto ws = Workspace::load(std::nullopt);
  if (before) setenv("TARNWICK_HOME", saved.c_str(), 1);
  else unsetenv("TARNWICK_HOME");
  ASSERT_TRUE(ws) << ws.error();
  for (const char* id : {"s-1", "s-2"}) {
    tarnwick_core::model::Session s;
    s.id = id;
    ws->store.state.sessions.push_back(s);
  }
  struct Case {
    std::vector<std::string> clicks;
    bool raise;
    std::optional<std::string> selected;
  };
  for (const Case& c : {Case{{}, false, std::nullopt}, Case{{"gone"}, true, std::nullopt},
                        Case{{"s-2", "gone"}, true, "s-2"}, Case{{"s-2", "s-1"}, true, "s-1"}}) {
    ws->selected_id.reset();
    EXPECT_EQ(ws->apply_notification_clicks(c.clicks), c.raise);
    EXPECT_EQ(ws->selected_id, c.selected);
  }
  // Selecting opens the session; its threads finish before the process ends.
  while (ws->opening("s-1") || ws->opening("s-2")) {
    ws->poll_jobs();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
}  // namespace tarnwick::app
