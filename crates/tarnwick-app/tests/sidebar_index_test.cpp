// The sidebar's rows grouped once per store change: every change that the
// grouping reads (made through the store or straight in its state) gives a
// new index equal to grouping afresh, and a frame without a change reuses it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/sidebar/index.hpp>

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::model::Agent;
using tarnwick_core::model::Worktree;
using tarnwick_core::store::Store;

Session make(std::string id, std::string project, std::string updated) {
  Session s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.updated_at = std::move(updated);
  return s;
}

Store sample() {
  Store store;
  for (const char* id : {"p", "q", "r"}) {
    Project p;
    p.id = id;
    p.name = id;
    store.state.projects.push_back(p);
  }
  store.state.projects[2].hidden = true;
  store.state.sessions = {make("a", "p", "2025-01-01T00:00:00Z"), make("b", "p", "2025-01-02T00:00:00Z"),
                          make("c", "q", "2025-01-03T00:00:00Z"), make("d", "p", "2025-01-04T00:00:00Z"),
                          make("e", "r", "2025-01-05T00:00:00Z")};
  store.state.sessions[3].hidden = true;
  return store;
}

// Each project's rows as ids: groups (top, then its terminals), then "|" and the hidden ones.
std::vector<std::string> listing(const Index& index, const Store& store) {
  std::vector<std::string> out;
  for (const Project& p : store.state.projects) {
    out.push_back(p.id + ":" + (p.hidden ? "hidden" : "shown"));
    const ProjectRows& rows = index.of(p);
    for (const SessionGroup& g : rows.groups) {
      out.push_back(g.session->id);
      for (const Session* t : g.terminals) out.push_back(t->id);
    }
    out.push_back("|");
    for (const Session* s : rows.hidden) out.push_back(s->id);
  }
  return out;
}

TEST(SidebarIndex, GroupsLikeTheStoreLookups) {
  const Store store = sample();
  const Index index = build_index(store);
  ASSERT_EQ(index.shown.size(), 2u);
  ASSERT_EQ(index.hidden.size(), 1u);
  EXPECT_EQ(index.hidden[0]->id, "r");
  for (const Project& p : store.state.projects) {
    std::vector<std::string> fresh, cached;
    for (const SessionGroup& g : session_groups(store, p)) fresh.push_back(g.session->id);
    for (const SessionGroup& g : index.of(p).groups) cached.push_back(g.session->id);
    EXPECT_EQ(cached, fresh) << p.id;
    EXPECT_EQ(index.of(p).records, store.sessions(p.id).size()) << p.id;
  }
  EXPECT_EQ(listing(index, store), (std::vector<std::string>{"p:shown", "b", "a", "|", "d", "q:shown", "c", "|",
                                                             "r:hidden", "e", "|"}));
}

TEST(SidebarIndex, AProjectWithoutSessionsHasEmptyRows) {
  Store store = sample();
  Project empty;
  empty.id = "none";
  store.state.projects.push_back(empty);
  const Index index = build_index(store);
  EXPECT_TRUE(index.of(store.state.projects.back()).groups.empty());
  EXPECT_EQ(index.of(store.state.projects.back()).records, 0u);
}

TEST(SidebarIndex, AFrameWithoutAChangeReusesTheIndex) {
  Store store = sample();
  IndexCache cache;
  const Index* first = &cache.get(store);
  EXPECT_EQ(&cache.get(store), first);
  EXPECT_EQ(&cache.get(store), first);
  EXPECT_EQ(cache.builds(), 1u);
}

TEST(SidebarIndex, EveryChangeTheGroupingReadsRegroups) {
  struct Case {
    const char* name;
    std::function<void(Store&)> change;
  };
  const std::vector<Case> cases = {
      {"session hidden in place", [](Store& s) { s.state.sessions[0].hidden = true; }},
      {"hidden session shown", [](Store& s) { s.state.sessions[3].hidden = false; }},
      {"session pinned", [](Store& s) { s.state.sessions[0].pinned = true; }},
      {"same-length newer time", [](Store& s) { s.state.sessions[0].updated_at = "2025-01-09T00:00:00Z"; }},
      {"session moved to another project", [](Store& s) { s.state.sessions[0].project_id = "q"; }},
      {"id replaced by one of the same length", [](Store& s) { s.state.sessions[1].id = "z"; }},
      {"terminal on an agent's worktree",
       [](Store& s) {
         s.state.sessions[0].worktree = Worktree{.path = "/w/one"};
         s.state.sessions[1].worktree = Worktree{.path = "/w/one"};
         s.state.sessions[1].agent = Agent::Shell;
       }},
      {"saved order", [](Store& s) { s.state.projects[0].session_order = {"a", "b"}; }},
      {"project hidden", [](Store& s) { s.state.projects[1].hidden = true; }},
      {"project colour", [](Store& s) { s.state.projects[0].color = tarnwick_core::project_color::ProjectColor::Red; }},
      {"removed and added, same count",
       [](Store& s) {
         s.state.sessions.erase(s.state.sessions.begin());
         s.state.sessions.push_back(make("f", "q", "2025-01-06T00:00:00Z"));
       }},
      {"added through the store",
       [](Store& s) { ASSERT_TRUE(s.add_session(make("g", "p", "2025-01-07T00:00:00Z"))); }},
      {"removed through the store", [](Store& s) { ASSERT_TRUE(s.remove_session("c")); }},
  };
  for (const Case& c : cases) {
    Store store = sample();
    store.state.sessions.reserve(16);  // so that in-place edits keep every address
    IndexCache cache;
    cache.get(store);
    c.change(store);
    const Index& after = cache.get(store);
    EXPECT_EQ(cache.builds(), 2u) << c.name;
    EXPECT_EQ(listing(after, store), listing(build_index(store), store)) << c.name;
    cache.get(store);
    EXPECT_EQ(cache.builds(), 2u) << c.name << ": regrouped again without a change";
  }
}

TEST(SidebarIndex, ChangesTheGroupingDoesNotReadKeepTheIndex) {
  Store store = sample();
  IndexCache cache;
  cache.get(store);
  store.state.sessions[0].name = "renamed";
  store.state.projects[0].name = "another name";
  store.state.settings.default_worktree = false;
  cache.get(store);
  EXPECT_EQ(cache.builds(), 1u);
}

}  // namespace
}  // namespace tarnwick::sidebar
