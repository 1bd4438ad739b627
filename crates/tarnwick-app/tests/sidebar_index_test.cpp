// The sidebar's rows grouped once per store change: every change that the
// grouping reads (made through the store or straight in its state) gives a
// new index equal to grouping afresh, and a frame without a change reuses it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/sidebar/index.hpp>

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::model::Agent;
using tarnwick_core::model::Worktree;
using tarnwick_core::store::Store;

// Fills just the id, project and update time, so a session starts out shown, unpinned and without
// a worktree unless a test sets more. The strings are taken by value and moved in, which lets
// callers pass literals.
Session make(std::string id, std::string project, std::string updated) {
  Session s;
  s.id = std::move(id);
  s.project_id = std::move(project);
  s.updated_at = std::move(updated);
  return s;
}

// Builds the store the index tests start from: shown projects p and q, hidden project r, and five
// sessions whose update times rise from a to e. Tests address entries by position (sessions[3] is
// d, projects[2] is r), so a new entry belongs at the end, and the expected listings and counts
// change with it.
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
  // Hides d, the newest session of p, so that a hidden row cannot be mistaken for one that merely
  // sorts last.
  store.state.sessions[3].hidden = true;
  return store;
}

// Each project's rows as ids: groups (top, then its terminals), then "|" and the hidden ones.
std::vector<std::string> listing(const Index& index, const Store& store) {
  std::vector<std::string> out;
  for (const Project& p : store.state.projects) {
    out.push_back(p.id + ":" + (p.hidden ? "hidden" : "shown"));
    // Rows are looked up project by project in the store's order, so two listings of one store
    // differ only when the rows themselves differ.
    const ProjectRows& rows = index.of(p);
    for (const SessionGroup& g : rows.groups) {
      out.push_back(g.session->id);
      for (const Session* t : g.terminals) out.push_back(t->id);
    }
    // The mark is pushed even when nothing is hidden. Without it, a session that went from shown
    // to hidden could leave the same run of ids.
    out.push_back("|");
    for (const Session* s : rows.hidden) out.push_back(s->id);
  }
  return out;
}

// Checks the index against the store's own lookups first and then against a list written out by
// hand, so an error shared by both ways of grouping still shows up.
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
  // In p, b comes before a because its time is later, and d follows the mark as hidden. Session e
  // stands before r's mark: its project is hidden, but the session itself is not.
  EXPECT_EQ(listing(index, store), (std::vector<std::string>{"p:shown", "b", "a", "|", "d", "q:shown", "c", "|",
                                                             "r:hidden", "e", "|"}));
}

TEST(SidebarIndex, AProjectWithoutSessionsHasEmptyRows) {
  Store store = sample();
  Project empty;
  empty.id = "none";
  // The project is added before the index is built, because growing the vector afterwards could
  // move the projects the index refers to.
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
  // Equal addresses alone would also hold for an index rebuilt in the same place, so the build
  // count is what proves the reuse.
  EXPECT_EQ(cache.builds(), 1u);
}

TEST(SidebarIndex, AWorktreeMovedToAnotherFolderRegroups) {
  Store store = sample();
  store.state.sessions[0].worktree = Worktree{.path = "/w/one"};
  store.state.sessions[1].worktree = Worktree{.path = "/w/one"};
  // With both sessions on /w/one, turning b into a shell makes it a terminal of a instead of a
  // group of its own.
  store.state.sessions[1].agent = Agent::Shell;
  IndexCache cache;
  // The shell of session a's worktree is its terminal, and is counted as one.
  EXPECT_EQ(cache.get(store).of(store.state.projects[0]).terminals, 1u);
  // Only text inside an existing session changes here: the number of sessions and their addresses
  // stay as they were, so the cache has to notice the path itself.
  store.state.sessions[0].worktree->path = "/w/two";
  const Index& after = cache.get(store);
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_EQ(listing(after, store), listing(build_index(store), store));
  EXPECT_EQ(after.of(store.state.projects[0]).terminals, 0u);
}

// Runs each change on its own fresh store and cache, so the cases do not build on one another. A
// case passes when the change causes exactly one more build, the result lists the same as a fresh
// grouping, and a further call builds nothing.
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
         // Repeats the shared folder of the earlier worktree test, this time as a single change
         // made after the first build.
         s.state.sessions[0].worktree = Worktree{.path = "/w/one"};
         s.state.sessions[1].worktree = Worktree{.path = "/w/one"};
         s.state.sessions[1].agent = Agent::Shell;
       }},
      {"session's id and project swapped", [](Store& s) { std::swap(s.state.sessions[0].id, s.state.sessions[0].project_id); }},
      {"saved order", [](Store& s) { s.state.projects[0].session_order = {"a", "b"}; }},
      {"project hidden", [](Store& s) { s.state.projects[1].hidden = true; }},
      {"project colour", [](Store& s) { s.state.projects[0].color = tarnwick_core::project_color::ProjectColor::Red; }},
      {"removed and added, same count",
       [](Store& s) {
         // One session leaves and another arrives, so the count is five before and after. The
         // reserved room also keeps the list in its buffer, which leaves neither size nor address
         // to give the change away.
         s.state.sessions.erase(s.state.sessions.begin());
         s.state.sessions.push_back(make("f", "q", "2025-01-06T00:00:00Z"));
       }},
      {"project added", [](Store& s) { s.state.projects.push_back(Project{.id = "t", .name = "t"}); }},
      {"project removed", [](Store& s) { s.state.projects.erase(s.state.projects.begin() + 1); }},
      {"projects reordered in place",
       [](Store& s) { std::rotate(s.state.projects.begin(), s.state.projects.begin() + 1, s.state.projects.end()); }},
      {"two projects swapped", [](Store& s) { std::swap(s.state.projects[0], s.state.projects[1]); }},
      {"project id replaced by one of the same length", [](Store& s) { s.state.projects[0].id = "x"; }},
      {"project id made long", [](Store& s) { s.state.projects[1].id = std::string(40, 'q'); }},
      {"added through the store",
       [](Store& s) { ASSERT_TRUE(s.add_session(make("g", "p", "2025-01-07T00:00:00Z"))); }},
      {"removed through the store", [](Store& s) { ASSERT_TRUE(s.remove_session("c")); }},
      {"project added as the list moves",
       [](Store& s) {
         // Asks to give up the room reserved by the loop, so that the push that follows has to
         // move the projects to a new buffer.
         s.state.projects.shrink_to_fit();
         s.state.projects.push_back(Project{.id = "t", .name = "t"});
       }},
      {"project added whose id sessions already name",
       [](Store& s) { s.state.projects.push_back(Project{.id = "r", .name = "again"}); }},
      {"first of two projects of one id removed",
       [](Store& s) {
         // The twin shares the id p but has its own saved order. Once the first p is erased, three
         // projects remain as before, and p's sessions must be listed by the twin's order, b then
         // a.
         s.state.projects.push_back(Project{.id = "p", .name = "twin", .session_order = {"b", "a"}});
         s.state.projects.erase(s.state.projects.begin());
       }},
      {"many projects added at once",
       [](Store& s) {
         // Three projects and twelve more make fifteen, which fits the sixteen reserved, so this
         // case adds many without moving the list.
         for (int i = 0; i < 12; ++i) s.state.projects.push_back(Project{.id = "m" + std::to_string(i)});
       }},
      {"project ids swapped", [](Store& s) { std::swap(s.state.projects[0].id, s.state.projects[1].id); }},
  };
  for (const Case& c : cases) {
    Store store = sample();
    store.state.sessions.reserve(16);  // so that in-place edits keep every address
    store.state.projects.reserve(16);
    IndexCache cache;
    cache.get(store);
    // A failed ASSERT inside a change returns from that lambda only; the checks below still run
    // for the case.
    c.change(store);
    // The first call built once, so this one must bring the count to two. Both listings read the
    // same changed store, which makes the fresh grouping the yardstick for the cached one.
    const Index& after = cache.get(store);
    EXPECT_EQ(cache.builds(), 2u) << c.name;
    EXPECT_EQ(listing(after, store), listing(build_index(store), store)) << c.name;
    cache.get(store);
    EXPECT_EQ(cache.builds(), 2u) << c.name << ": regrouped again without a change";
  }
}

// Changes of the projects alone, one after another on one cache: each
// index is the one a fresh grouping gives.
TEST(SidebarIndex, ProjectsChangedAloneGroupLikeAFreshGrouping) {
  Store store = sample();
  IndexCache cache;
  cache.get(store);
  // Fetches from the cache once per step, so each step adds at most one build; the fresh index
  // beside it does not touch the cache's count.
  auto same_as_fresh = [&](const char* step) {
    EXPECT_EQ(listing(cache.get(store), store), listing(build_index(store), store)) << step;
  };
  store.state.projects.erase(store.state.projects.begin() + 1);  // "c" now belongs to nobody
  same_as_fresh("q removed");
  store.state.projects.push_back(Project{.id = "q", .name = "q"});
  same_as_fresh("q back at the end");
  // The returning q must find c again, although no session changed while q was away.
  ASSERT_EQ(cache.get(store).of(store.state.projects.back()).groups.size(), 1u);
  EXPECT_EQ(cache.get(store).of(store.state.projects.back()).groups[0].session->id, "c");
  store.state.projects[0].session_order = {"a", "b"};
  same_as_fresh("p's saved order");
  for (int i = 0; i < 40; ++i) store.state.projects.push_back(Project{.id = "n" + std::to_string(i)});
  same_as_fresh("forty added, the list moved");
  // One build for the first call and one for each of the four steps; the two lookups between the
  // steps found nothing changed and added none.
  EXPECT_EQ(cache.builds(), 5u);
}

// Long ids are compared to their last byte, and an id's text moved to
// another buffer counts as a change too.
TEST(SidebarIndex, LongIdsChangedInPlaceOrMovedRegroup) {
  Store store = sample();
  // Forty characters are too long for a string's inline buffer in the common standard libraries,
  // so the text lives on the heap and can change buffers without changing content.
  const std::string long_id(40, 'q');
  store.state.projects[1].id = long_id;
  store.state.sessions[2].project_id = long_id;
  IndexCache cache;
  cache.get(store);
  // Only the last of the forty characters differs, with length and buffer unchanged, so a
  // comparison that stopped early would miss it.
  store.state.projects[1].id.back() = 'z';
  const Index& changed = cache.get(store);
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_TRUE(changed.of(store.state.projects[1]).groups.empty()) << "its session names the old id";
  store.state.projects[1].id = long_id;
  cache.get(store);
  EXPECT_EQ(cache.builds(), 3u);
  std::string moved = long_id;
  // Move assignment hands over the heap buffer of the other string, where a copy could have
  // written into the existing one and kept its address.
  store.state.projects[1].id = std::move(moved);  // the same text in another buffer
  const Index& again = cache.get(store);
  EXPECT_EQ(cache.builds(), 4u);
  ASSERT_EQ(again.of(store.state.projects[1]).groups.size(), 1u);
  EXPECT_EQ(again.of(store.state.projects[1]).groups[0].session->id, "c");
}

TEST(SidebarIndex, ChangesTheGroupingDoesNotReadKeepTheIndex) {
  Store store = sample();
  IndexCache cache;
  cache.get(store);
  // These edits touch a session, a project and the settings in turn, none of which the rows are
  // grouped by, so the count has to stay at one.
  store.state.sessions[0].name = "renamed";
  store.state.projects[0].name = "another name";
  store.state.settings.default_worktree = false;
  cache.get(store);
  EXPECT_EQ(cache.builds(), 1u);
}

// The visible list keeps the store's order, a then b, while the groups of the same project put the
// newer b first. Code that takes positions from one must not use them in the other.
TEST(SidebarIndex, VisibleSessionsInStoreOrder) {
  Store store = sample();
  const Index index = build_index(store);
  auto ids = [&](const Project& p) {
    std::vector<std::string> out;
    for (const Session* s : index.of(p).visible) out.push_back(s->id);
    return out;
  };
  EXPECT_EQ(ids(store.state.projects[0]), (std::vector<std::string>{"a", "b"}));  // "d" is hidden
  EXPECT_EQ(ids(store.state.projects[1]), (std::vector<std::string>{"c"}));
  EXPECT_EQ(ids(store.state.projects[2]), (std::vector<std::string>{"e"}));  // a hidden project's own rows
}

// A block is drawn when its end lies past the view's top and its start lies before the bottom,
// both strictly: 50 + 50 = 100 only touches the top, 51 + 50 = 101 reaches in. A span of 0 means
// unmeasured and is drawn wherever it is, since drawing is how it gets a height.
TEST(SidebarBlocks, InViewTable) {
  struct Case {
    float span, at;
    bool drawn;
  };
  // The view runs from 100 to 400.
  const Case cases[] = {
      {0, -5000, true},   // never measured
      {50, 0, false},     // ends above the view
      {50, 50, false},    // ends at its top
      {50, 51, true},     // reaches into it
      {50, 200, true},    // inside
      {1000, 0, true},    // taller than the view
      {50, 399, true},    // starts just above its bottom
      {50, 400, false},   // starts at its bottom
      {50, 900, false},   // below
  };
  for (const Case& c : cases) EXPECT_EQ(block_in_view(c.span, c.at, 100, 400), c.drawn) << c.span << " at " << c.at;
}

// Heights belong to projects, not to positions. The number passed with the list stays 1 for the
// first list and becomes 2 with the regrouped one.
TEST(SidebarBlocks, HeightsFollowTheirProjectsAcrossRegrouping) {
  Store store = sample();
  const std::vector<const Project*> first = {&store.state.projects[0], &store.state.projects[1]};
  BlockHeights heights;
  EXPECT_EQ(heights.aligned(first, 1), (std::vector<float>{0, 0}));
  // Passes the project, its position in the current list, its height and its shape number, which
  // the estimates further down are looked up by.
  heights.measured(*first[0], 0, 40, 1);
  heights.measured(*first[1], 1, 70, 2);
  EXPECT_EQ(heights.aligned(first, 1), (std::vector<float>{40, 70}));
  const std::vector<const Project*> swapped = {&store.state.projects[1], &store.state.projects[2],
                                               &store.state.projects[0]};
  // The 70 and 40 move with their projects to positions 0 and 2, and the project new to the list
  // starts at 0, meaning unmeasured.
  EXPECT_EQ(heights.aligned(swapped, 2), (std::vector<float>{70, 0, 40}));
  // Position 1 held another project before the regrouping. This block also has shape 1, so its 30
  // replaces the 40 as the estimate for that shape, while the first project keeps its own 40.
  heights.measured(*swapped[1], 1, 30, 1);
  EXPECT_EQ(heights.aligned(swapped, 2), (std::vector<float>{70, 30, 40}));
  // A block never drawn is taken to be as tall as the last one of its shape.
  EXPECT_EQ(heights.estimate(1), 30);
  EXPECT_EQ(heights.estimate(2), 70);
  // A shape not yet measured has no estimate and gives 0.
  EXPECT_EQ(heights.estimate(3), 0);
}

// Blocks of one shape have one height: open or shut, and the counts of
// groups, terminals and hidden sessions each tell two blocks apart.
TEST(SidebarBlocks, AShapeTellsEveryCountApart) {
  Session a, b, c;
  ProjectRows rows;
  rows.groups = {{&a, {}}, {&b, {&c}}};
  // Set by hand to match the one terminal in the second group, since no grouping runs here to
  // count it.
  rows.terminals = 1;
  const auto base = shape_of(rows, true);
  EXPECT_NE(base, shape_of(rows, false));
  ProjectRows more_groups = rows;
  more_groups.groups.push_back({&c, {}});
  ProjectRows more_terminals = rows;  // as grouped: the terminals are counted with the groups
  more_terminals.groups[0].terminals.push_back(&c);
  more_terminals.terminals = 2;
  ProjectRows hidden = rows;
  hidden.hidden.push_back(&c);
  // Each variant is compared in the open state, like the base, so the count it changes is the only
  // thing that can set the shapes apart.
  for (const ProjectRows* other : {&more_groups, &more_terminals, &hidden}) EXPECT_NE(shape_of(*other, true), base);
  ProjectRows same = rows;
  same.records = 9;  // the records alone do not change what is drawn
  EXPECT_EQ(shape_of(same, true), base);
}

}  // namespace
}  // namespace tarnwick::sidebar
