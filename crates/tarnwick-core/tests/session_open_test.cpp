/*
 * Checks that opening a session works from one bundle of values taken from the store: the session,
 * its project, the settings and the state path. The tests build a small store, gather the inputs
 * by session id and compare them with the store's records. A missing project is allowed, while an
 * unknown session is an error.
 */
#include <tarnwick_core/session/open.hpp>

#include <gtest/gtest.h>

#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {
namespace {

store::Store two_projects() {
  store::Store store;
  store.path = "/state/tarnwick/state.json";
  for (const char* id : {"p1", "p2"}) {
    model::Project p;
    p.id = id;
    p.path = std::string("/code/") + id;
    store.state.projects.push_back(p);
  }
  // Session s1 points at the second project, so picking the first one by mistake shows. Session s2
  // names a project that is not in the list.
  for (auto [id, project] : {std::pair{"s1", "p2"}, std::pair{"s2", "gone"}}) {
    model::Session s;
    s.id = id;
    s.project_id = project;
    store.state.sessions.push_back(s);
  }
  store.state.settings.show_tmux_status = true;
  return store;
}

TEST(OpenInputs, HoldTheSessionItsProjectTheSettingsAndThePath) {
  store::Store store = two_projects();
  auto inputs = open_inputs(store, "s1");
  ASSERT_TRUE(inputs.has_value());
  EXPECT_EQ(inputs->store_path, store.path);
  EXPECT_EQ(inputs->session, store.state.sessions[0]);
  ASSERT_TRUE(inputs->project.has_value());
  EXPECT_EQ(*inputs->project, store.state.projects[1]);
  EXPECT_EQ(inputs->settings, store.state.settings);
  LaunchScope scope = inputs->scope();
  // The scope points into the inputs and copies nothing, so the inputs must outlive it.
  EXPECT_EQ(scope.project, &*inputs->project);
  EXPECT_EQ(&scope.settings, &inputs->settings);
  EXPECT_EQ(state_dir_of(scope.store_path), fs::path("/state/tarnwick"));
}

TEST(OpenInputs, AGoneProjectIsAbsentAndAnUnknownSessionIsNotFound) {
  store::Store store = two_projects();
  auto inputs = open_inputs(store, "s2");
  ASSERT_TRUE(inputs.has_value());
  EXPECT_FALSE(inputs->project.has_value());
  EXPECT_EQ(inputs->scope().project, nullptr);
  EXPECT_EQ(launch_scope(store, inputs->session).project, nullptr);
  auto unknown = open_inputs(store, "nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, SessionErrorKind::SessionNotFound);
  EXPECT_EQ(state_dir_of("state.json"), fs::path("."));
}

}  // namespace
}  // namespace tarnwick_core::session
