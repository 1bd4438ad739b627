// The status exchange by changes: the difference of two reports, the
// frame's batch kept until the sessions it names change, and a Workspace
// that applies each report's changes ending where one that applies every
// whole report ends (records, wheel watch, checkpoints).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "workspace_fixture.hpp"
#include <tarnwick_core/checkpoint/checkpoint_worker.hpp>

namespace tarnwick::app {
namespace {

using namespace frame_test;
using status::Halt;
using status::StatusDelta;
using status::StatusReport;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::tmux_name_for;

TEST(StatusDiff, NamesWhatAppearedChangedAndWent) {
  StatusReport before;
  before.polled = {"ta", "tb", "tc"};
  before.alive = {"ta", "tb"};
  before.states = {{"a", AgentState::Busy}, {"b", AgentState::Idle}};
  before.halts = {{"a", Halt{Halt::Kind::Trust, {}}}};
  before.changes = {{"b", true}};
  before.turn_keys = {{"a", "t1"}};
  before.wheel = {"a"};
  StatusReport after = before;
  after.alive = {"tb", "tc"};
  after.states = {{"b", AgentState::Permission}, {"c", AgentState::Busy}};
  after.halts = {{"a", Halt{Halt::Kind::Error, "quota"}}};
  after.changes = {{"b", true}};
  after.turn_keys = {{"a", "t1"}, {"c", "t9"}};
  after.wheel = {"a"};
  const StatusDelta d = status::diff(before, after);
  EXPECT_EQ(d.changed.alive, (std::set<std::string>{"tc"}));
  EXPECT_EQ(d.gone_alive, (std::set<std::string>{"ta"}));
  EXPECT_EQ(d.changed.states, (std::map<std::string, AgentState>{{"b", AgentState::Permission}, {"c", AgentState::Busy}}));
  EXPECT_EQ(d.gone_states, (std::set<std::string>{"a"}));
  EXPECT_EQ(d.changed.halts, (std::map<std::string, Halt>{{"a", Halt{Halt::Kind::Error, "quota"}}}));
  EXPECT_TRUE(d.gone_halts.empty());
  EXPECT_TRUE(d.changed.changes.empty());  // the same answer is no change
  EXPECT_TRUE(d.gone_changes.empty());
  EXPECT_EQ(d.changed.turn_keys, (std::map<std::string, std::string>{{"c", "t9"}}));
  EXPECT_TRUE(d.changed.polled.empty());
  EXPECT_EQ(d.changed.wheel, (std::set<std::string>{"a"}));  // the wheel goes whole
  EXPECT_EQ(status::diff(after, after), (StatusDelta{.changed = {.wheel = {"a"}}}));
}

class StatusByChanges : public WorkspaceFrame {
 protected:
  // What a report leaves in the Workspace.
  struct Records {
    std::map<std::string, Status> statuses;
    std::map<std::string, AgentState> states;
    std::map<std::string, Halt> halts;
    std::map<std::string, bool> changes;
    std::map<std::string, std::string> turn_keys;
    std::map<std::string, std::uint8_t> wheel_counts;
    std::set<std::string> wheel_lost;
    std::vector<std::string> checkpointed;
    bool operator==(const Records&) const = default;
  };
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->store.state.sessions[1].agent_session_id = "conversation-b";
    ws_->checkpoints.jobs = jobs_;
  }
  Records records() {
    Records r{ws_->statuses, ws_->agent_states, ws_->agent_halts, ws_->branch_changes, ws_->judge_lane.keys,
              ws_->wheel_watch.counts, ws_->wheel_watch.lost, {}};
    while (auto job = jobs_->channel.try_recv()) r.checkpointed.push_back(job->session_id);
    return r;
  }
  void forget() {
    ws_->statuses.clear();
    ws_->agent_states.clear();
    ws_->agent_halts.clear();
    ws_->branch_changes.clear();
    ws_->judge_lane.keys.clear();
    ws_->wheel_watch = {};
    records();
  }
  StatusReport report(std::set<std::string> alive_ids, std::map<std::string, AgentState> states) {
    StatusReport r;
    for (const auto& request : ws_->status_batch.requests()) r.polled.push_back(request.tmux_name);
    for (const auto& id : alive_ids) r.alive.insert(tmux_name_for(id));
    r.states = std::move(states);
    return r;
  }
  std::shared_ptr<tarnwick_core::checkpoints::Jobs> jobs_ = std::make_shared<tarnwick_core::checkpoints::Jobs>();
};

TEST_F(StatusByChanges, ApplyingTheChangesEndsWhereApplyingEveryWholeReportEnds) {
  ASSERT_FALSE(ws_->status_batch.next(ws_->store).repeat);
  std::vector<StatusReport> reports;
  reports.push_back(report({A, B}, {{A, AgentState::Idle}, {B, AgentState::Busy}}));
  reports.push_back(report({A, B}, {{A, AgentState::Busy}, {B, AgentState::Busy}}));  // A starts a turn
  reports.back().halts[B] = Halt{Halt::Kind::Trust, {}};
  reports.back().changes[A] = false;
  reports.back().turn_keys[A] = "turn-2";
  reports.back().wheel = {A};
  reports.push_back(reports.back());  // nothing changed
  reports.push_back(reports.back());  // the third report in a row with A's wheel
  reports.push_back(report({A}, {{A, AgentState::Permission}}));  // B's tmux session went
  reports.push_back(report({A, B}, {{A, AgentState::Busy}, {B, AgentState::Busy}}));  // B back and busy
  reports.push_back(report({}, {}));  // nothing alive
  std::vector<Records> whole;
  for (const StatusReport& r : reports) {
    ws_->apply_report(r);
    whole.push_back(records());
  }
  forget();
  ws_->apply_update(StatusUpdate(reports[0]));
  EXPECT_EQ(records(), whole[0]);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    ws_->apply_update(StatusUpdate(status::diff(reports[i - 1], reports[i])));
    EXPECT_EQ(records(), whole[i]) << "report " << i;
  }
  EXPECT_EQ(whole[0].checkpointed, (std::vector<std::string>{A}));  // A's first state is not busy
  EXPECT_TRUE(whole[1].checkpointed.empty());                        // A starts a turn
  EXPECT_EQ(whole[3].wheel_lost, (std::set<std::string>{A}));
  EXPECT_EQ(whole[4].statuses.at(B), Status::Resumable);
  EXPECT_EQ(whole[4].checkpointed, (std::vector<std::string>{A}));  // A's turn ends on a question
  EXPECT_TRUE(whole[5].checkpointed.empty());                        // both busy again
}

TEST_F(StatusByChanges, ASessionRemovedSinceTheBatchKeepsNoRecords) {
  ws_->status_batch.next(ws_->store);
  const StatusReport first = report({A, B}, {{A, AgentState::Idle}, {B, AgentState::Idle}});
  ws_->apply_report(first);
  ASSERT_TRUE(ws_->store.remove_session(B));
  ws_->statuses.erase(B);
  ws_->agent_states.erase(B);
  ws_->apply_update(StatusUpdate(status::diff(first, report({A}, {{A, AgentState::Idle}}))));
  EXPECT_FALSE(ws_->statuses.contains(B));
  EXPECT_EQ(ws_->statuses.at(A), Status::Active);
}

// The batch goes whole when anything a request carries changed, and as a
// repeat of the last one otherwise.
TEST_F(StatusByChanges, TheBatchIsARepeatUntilItsSessionsChange) {
  struct Case {
    const char* what;
    void (*change)(tarnwick_core::store::Store&);
  };
  const Case cases[] = {
      {"nothing", [](tarnwick_core::store::Store&) {}},
      {"a conversation id", [](tarnwick_core::store::Store& s) { s.state.sessions[0].agent_session_id = "c1"; }},
      {"the tmux name", [](tarnwick_core::store::Store& s) { s.state.sessions[0].tmux_name = "tarnwick-other"; }},
      {"the folder", [](tarnwick_core::store::Store& s) { s.state.sessions[0].cwd = "/elsewhere"; }},
      {"the agent", [](tarnwick_core::store::Store& s) { s.state.sessions[0].agent = Agent::Codex; }},
      {"the default branch", [](tarnwick_core::store::Store& s) { s.state.projects[0].default_branch = "main"; }},
      {"a session gone remote",
       [](tarnwick_core::store::Store& s) { s.state.sessions[1].remote = tarnwick_core::model::Remote{.host_id = "h"}; }},
      {"a session removed", [](tarnwick_core::store::Store& s) { s.state.sessions.pop_back(); }},
      {"a session added",
       [](tarnwick_core::store::Store& s) {
         Session added = s.state.sessions[0];
         added.id = "cccccccc-3333-4333-8333-333333333333";
         added.tmux_name = tarnwick_core::model::tmux_name_for(added.id);
         s.state.sessions.push_back(added);
       }},
  };
  for (const Case& c : cases) {
    tarnwick_core::store::Store store = ws_->store;
    status::BatchCache cache;
    const status::StatusBatch first = cache.next(store);
    EXPECT_FALSE(first.repeat);
    ASSERT_TRUE(first.requests);
    EXPECT_EQ(first.requests->size(), 2u);
    // The thread's list is the frame's own, not a copy of it.
    EXPECT_EQ(first.requests.get(), &cache.requests()) << c.what;
    const std::vector<StatusRequest> as_sent = *first.requests;
    c.change(store);
    store.touch();  // a change made on the state directly says so, as the window's do
    const status::StatusBatch second = cache.next(store);
    const bool changed = std::string_view(c.what) != "nothing";
    EXPECT_EQ(second.repeat, !changed) << c.what;
    if (changed) {
      ASSERT_TRUE(second.requests) << c.what;
      EXPECT_EQ(*second.requests, cache.requests()) << c.what;
      EXPECT_NE(*second.requests, as_sent) << c.what;
      EXPECT_TRUE(cache.next(store).repeat) << c.what;
    } else {
      EXPECT_FALSE(second.requests);
    }
    // A new batch leaves the list the thread may still read as it was sent.
    EXPECT_EQ(*first.requests, as_sent) << c.what;
  }
}

// The journal gives the sessions the changes since a count touched, and
// nothing it cannot vouch for: a change of every session, a change it did
// not see, or one it no longer keeps.
TEST(TableJournal, GivesTheSessionsTouchedSinceACountOrNothingItCannotVouchFor) {
  using Ids = std::vector<std::string>;
  status::TableJournal journal;
  status::note(journal, 1, Ids{"a"});
  status::note(journal, 2, Ids{"b", "c"});
  status::note(journal, 3, std::nullopt);
  status::note(journal, 4, Ids{"a"});
  struct Case {
    std::uint64_t since, now;
    std::optional<std::vector<std::string_view>> touched;
  };
  const Case cases[] = {
      {4, 4, std::vector<std::string_view>{}},
      {0, 2, std::vector<std::string_view>{"a", "b", "c"}},
      {1, 2, std::vector<std::string_view>{"b", "c"}},
      {3, 4, std::vector<std::string_view>{"a"}},
      {2, 4, std::nullopt},  // the change of every session lies between
      {0, 5, std::nullopt},  // a change the journal did not see
      {5, 4, std::nullopt},  // a count from elsewhere
  };
  for (const Case& c : cases) EXPECT_EQ(status::touched_since(journal, c.since, c.now), c.touched) << c.since << ".." << c.now;
  for (std::uint64_t n = 5; n < 5 + status::TableJournal::KEPT; ++n) status::note(journal, n, Ids{"x"});
  EXPECT_EQ(journal.kept.size(), status::TableJournal::KEPT);
  EXPECT_FALSE(status::touched_since(journal, 3, 4 + status::TableJournal::KEPT)) << "the fourth change is no longer kept";
  EXPECT_TRUE(status::touched_since(journal, 4, 4 + status::TableJournal::KEPT));
}

}  // namespace
}  // namespace tarnwick::app
