#include <tarnwick_core/store/writer.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tarnwick_core;
using namespace tarnwick_core::store;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "writer-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

State named(const std::string& name) {
  State state;
  model::Project p;
  p.id = "p1";
  p.name = name;
  p.path = "/tmp";
  state.projects.push_back(p);
  return state;
}

std::string stored_name(const fs::path& path) {
  auto state = read_state(path);
  return state && !state->projects.empty() ? state->projects[0].name : "(none)";
}

// Waits for a condition with a generous limit; false when it never held.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The nice value of this process's thread named `name` (field 19 of its
// stat), if one lives.
std::optional<int> nice_of_thread(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    std::getline(comm, seen);
    if (seen != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 19 && (fields >> field); ++index) {
      if (index == 19) return std::stoi(field);
    }
  }
  return std::nullopt;
}

class StateWriterTest : public ::testing::Test {
 protected:
  fs::path state_file() const { return tmp.path / "state" / "state.json"; }
  TempDir tmp;
};

}  // namespace

TEST_F(StateWriterTest, SavesReturnAtOnceAndABurstEndsAsItsNewestSnapshot) {
  StateWriter writer(state_file(), State{});
  {
    // Every write of the process waits while this is held: the disk is stuck.
    std::unique_lock stuck(WRITE_LOCK);
    writer.save(named("first"), false, 1);
    ASSERT_TRUE(eventually([&] { return writer.writing(); }));
    writer.save(named("second"), false, 2);
    writer.save(named("third"), false, 4);
    EXPECT_FALSE(writer.idle());
    EXPECT_FALSE(fs::exists(state_file()));
  }
  writer.flush();
  EXPECT_TRUE(writer.idle());
  EXPECT_EQ(stored_name(state_file()), "third");
  EXPECT_TRUE(writer.take_failures().empty());
}

TEST_F(StateWriterTest, AFailedWriteReachesTheOwnerWithEverySaveItStoodFor) {
  fs::create_directories(tmp.path);
  std::ofstream(tmp.path / "state") << "a file where the state folder belongs";
  std::atomic<int> woken{0};
  StateWriter writer(state_file(), State{}, [&] { ++woken; });
  {
    std::unique_lock stuck(WRITE_LOCK);
    writer.save(named("first"), false, 1);
    ASSERT_TRUE(eventually([&] { return writer.writing(); }));
    writer.save(named("second"), false, 2);
    writer.save(named("third"), true, 8);
  }
  writer.flush();
  std::vector<SaveFailure> failures = writer.take_failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].kinds, 1u);
  EXPECT_EQ(failures[1].kinds, 2u | 8u);
  EXPECT_EQ(failures[1].error.kind, StoreErrorKind::Io);
  EXPECT_EQ(failures[1].error.path, tmp.path / "state");
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(writer.take_failures().empty());
}

TEST_F(StateWriterTest, TheLastSaveIsWrittenBeforeTheWriterGoes) {
  {
    StateWriter writer(state_file(), State{});
    for (int i = 0; i < 20; ++i) writer.save(named("save " + std::to_string(i)), false, 1);
  }
  EXPECT_EQ(stored_name(state_file()), "save 19");
}

TEST_F(StateWriterTest, WhatDidNotChangeIsWrittenAsItStoodAndChangesAddUp) {
  State current = named("project");
  model::Session s;
  s.id = "s1";
  s.project_id = "p1";
  s.name = "kept";
  s.tmux_name = model::tmux_name_for("s1");
  current.sessions.push_back(s);
  StateWriter writer(state_file(), current);
  State next = current;
  {
    std::unique_lock stuck(WRITE_LOCK);
    next.layout.selected = "s1";
    writer.save(next, false, 1);
    ASSERT_TRUE(eventually([&] { return writer.writing(); }));
    next.sessions[0].name = "renamed";
    writer.save(next, false, 2);
    next.ui.sidebar_visible = false;
    writer.save(next, false, 4);
  }
  writer.flush();
  auto stored = read_state(state_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, next);
  // A later save of one member keeps the others as they were last saved.
  next.layout.selected.reset();
  writer.save(next, false, 1);
  writer.flush();
  stored = read_state(state_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, next);
}

// A failed write is not lost: the next save writes it along with its own
// change, and one that is still unwritten when the writer goes is tried
// once more then.
TEST_F(StateWriterTest, AFailedWriteIsWrittenByTheNextSaveOrAtTheEnd) {
  fs::create_directories(tmp.path);
  auto block = [&] { std::ofstream(tmp.path / "state") << "a file where the state folder belongs"; };
  auto unblock = [&] { fs::remove(tmp.path / "state"); };
  State next = named("first");
  {
    StateWriter writer(state_file(), State{});
    block();
    writer.save(next, false, 1);
    writer.flush();
    ASSERT_EQ(writer.take_failures().size(), 1u);
    unblock();
    next.layout.selected = "s1";  // a change of another member only
    writer.save(next, false, 2);
    writer.flush();
    EXPECT_TRUE(writer.take_failures().empty());
    auto stored = read_state(state_file());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, next);

    fs::remove_all(tmp.path / "state");
    block();
    next.projects[0].name = "second";
    writer.save(next, false, 1);
    writer.flush();
    ASSERT_EQ(writer.take_failures().size(), 1u);
    unblock();
  }
  EXPECT_EQ(stored_name(state_file()), "second");
}

// A job's write asked for after a window save can reach the file before the
// writer writes that save. The window's change is not lost for it: what the
// writer has not yet put on disk goes onto the file as the job left it, and
// both are there once the writer has gone (a normal quit).
TEST_F(StateWriterTest, AChangeMadeWhileAJobWritesIsOnDiskAfterQuitting) {
  State window = named("first");
  ASSERT_TRUE(write_snapshot(state_file(), window, false, take_write_ticket()));
  // The writer's thread is held in its failure report, between two saves.
  std::atomic<bool> held{false}, hold{true};
  {
    StateWriter writer(state_file(), window, [&] {
      held = true;
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    fs::create_directories(temp_path(state_file()) / "x");  // the first write cannot make its temporary file
    window.ui.sidebar_visible = !window.ui.sidebar_visible;
    writer.save(window, false, 1);
    ASSERT_TRUE(eventually([&] { return held.load(); }));
    fs::remove_all(temp_path(state_file()));
    window.layout.selected = "s1";  // the change made while the job writes
    writer.save(window, false, 2);
    auto job = apply_to_file(
        state_file(),
        [](State& s) -> std::expected<void, StoreError> {
          s.projects[0].name = "renamed by the job";
          return {};
        },
        false);
    ASSERT_TRUE(job) << job.error().text();
    hold = false;
    writer.flush();
    EXPECT_TRUE(writer.take_failures().size() == 1u);
  }
  auto stored = read_state(state_file());
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->layout.selected, std::optional<std::string>("s1"));
  EXPECT_EQ(stored->ui.sidebar_visible, window.ui.sidebar_visible);
  EXPECT_EQ(stored->projects[0].name, "renamed by the job");
}

// Saves that change rows of the lists in place, in one burst and one by one,
// among saves that grow or shrink them: the file holds the bytes the store
// writes for the last state, whichever way each save went across.
TEST_F(StateWriterTest, RowsChangedInPlaceAndWholeListsAddUpToTheSameBytes) {
  State current = named("project");
  for (int i = 0; i < 6; ++i) {
    model::Session s;
    s.id = "s" + std::to_string(i);
    s.project_id = "p1";
    s.name = "session " + std::to_string(i);
    s.tmux_name = model::tmux_name_for(s.id);
    current.sessions.push_back(s);
  }
  StateWriter writer(state_file(), current);
  State next = current;
  auto row = [](State& st, std::size_t i, const std::string& name) { st.sessions[i].name = name; };
  // (what the step does, whether the writer is held while it saves)
  const std::vector<std::pair<std::function<void(State&)>, bool>> steps = {
      {[&](State& st) { row(st, 1, "one"); }, true},
      {[&](State& st) { row(st, 4, "four"); st.projects[0].name = "renamed"; }, true},
      {[&](State& st) { st.sessions.pop_back(); }, true},
      {[&](State& st) { row(st, 0, "zero"); row(st, 4, "four again"); }, true},
      {[&](State& st) { row(st, 2, "two"); }, false},
      {[&](State& st) { st.sessions.push_back(st.sessions.front()); st.sessions.back().id = "s9"; }, false},
      {[&](State& st) { row(st, 5, "last"); row(st, 1, "one again"); }, false},
      // Rows taken out of or put into the middle: those after the place are
      // the kept ones shifted, and a row changed beside them is not taken for one.
      {[&](State& st) { st.sessions.erase(st.sessions.begin() + 1); row(st, 3, "moved and changed"); }, true},
      {[&](State& st) { st.sessions.insert(st.sessions.begin() + 2, st.sessions[0]); st.sessions[2].id = "s7"; }, true},
      {[&](State& st) { st.sessions.erase(st.sessions.begin(), st.sessions.begin() + 2); }, false},
      {[&](State& st) { st.sessions.insert(st.sessions.begin(), 2, st.sessions.back()); row(st, 0, "new first"); }, false},
  };
  {
    std::unique_lock stuck(WRITE_LOCK, std::defer_lock);
    for (const auto& [step, held] : steps) {
      if (held && !stuck.owns_lock()) stuck.lock();
      if (!held && stuck.owns_lock()) {
        stuck.unlock();
        writer.flush();
      }
      step(next);
      writer.save(next, false, 1);
      if (!held) writer.flush();
    }
  }
  writer.flush();
  const fs::path direct = tmp.path / "direct" / "state.json";
  Store store{direct, next};
  ASSERT_TRUE(store.write_state(false));
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(state_file()), bytes(direct));
  auto stored = read_state(state_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, next);
}

// An arrangement save takes the layout, grid and interface state; a change
// elsewhere that it did not look at lands with the next save, also when the
// two saves meet in the queue, and the file ends as a direct write's bytes.
TEST_F(StateWriterTest, AnArrangementSaveTakesTheArrangementAndTheNextSaveTheRest) {
  State current = named("project");
  for (int i = 0; i < 4; ++i) {
    model::Session s;
    s.id = "s" + std::to_string(i);
    s.project_id = "p1";
    s.name = "session " + std::to_string(i);
    s.tmux_name = model::tmux_name_for(s.id);
    current.sessions.push_back(s);
  }
  StateWriter writer(state_file(), current);
  State next = current;
  // Alone: the arrangement reaches the file, the renamed row waits.
  next.sessions[1].name = "renamed";
  next.layout.selected = "s2";
  next.ui.sidebar_visible = false;
  next.grid.add("s3");
  writer.save_arrangement(next, 1);
  writer.flush();
  auto stored = read_state(state_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->layout, next.layout);
  EXPECT_EQ(stored->ui, next.ui);
  EXPECT_EQ(stored->grid, next.grid);
  EXPECT_EQ(stored->sessions, current.sessions);
  // Queued behind a save of everything, and before one: nothing is lost.
  {
    std::unique_lock stuck(WRITE_LOCK);
    next.sessions[3].pinned = true;
    writer.save(next, false, 2);
    ASSERT_TRUE(eventually([&] { return writer.writing(); }));
    next.layout.selected = "s0";
    writer.save_arrangement(next, 1);
    next.sessions[0].hidden = true;
    writer.save(next, false, 2);
    next.layout.selected = "s1";
    writer.save_arrangement(next, 1);
  }
  writer.flush();
  stored = read_state(state_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, next);
  const fs::path direct = tmp.path / "direct" / "state.json";
  Store store{direct, next};
  ASSERT_TRUE(store.write_state(false));
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(state_file()), bytes(direct));
}

// The write sizes its text buffer from the file it replaces; whatever that
// file held, the new file is the state's whole document.
TEST_F(StateWriterTest, AFileWrittenOverAShorterLongerOrEqualOneHoldsTheWholeState) {
  auto many = [](int count, const std::string& tag) {
    State st = named("project " + tag);
    for (int i = 0; i < count; ++i) {
      model::Session s;
      s.id = "s" + std::to_string(i);
      s.project_id = "p1";
      s.name = tag + " session " + std::to_string(i);
      s.tmux_name = model::tmux_name_for(s.id);
      st.sessions.push_back(std::move(s));
    }
    return st;
  };
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const State loaded = many(5000, "loaded");
  // (what the file held before, what is written over it)
  const std::vector<std::pair<std::optional<State>, State>> cases = {
      {std::nullopt, loaded},             // no file yet
      {State{}, loaded},                  // a nearly empty file, a 5,000-session state
      {loaded, loaded},                   // the loaded state saved again
      {loaded, many(5000, "longer name")}, // a little longer than the room's guess of an eighth
      {many(400, "x"), loaded},           // far longer than the old file
      {loaded, many(3, "few")},           // far shorter
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [before, after] = cases[i];
    const fs::path file = tmp.path / ("case" + std::to_string(i)) / "state.json";
    if (before) {
      Store old{file, *before};
      ASSERT_TRUE(old.write_state(false)) << i;
    }
    Store store{file, after};
    ASSERT_TRUE(store.write_state(false)) << i;
    auto expected = serialise(after);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(bytes(file), *expected) << "case " << i;
    // The room is for the state's own write only: a document written next
    // on this thread is its own size.
    auto small = serialise(State{});
    ASSERT_TRUE(small.has_value());
    EXPECT_LT(small->capacity(), 64u * 1024) << "case " << i;
  }
  // Through the writer thread: the loaded state, one row changed, saved over
  // its own file, is the bytes a direct write of it makes.
  const fs::path file = tmp.path / "thread" / "state.json";
  {
    Store first{file, loaded};
    ASSERT_TRUE(first.write_state(false));
  }
  State next = loaded;
  next.sessions[2500].name = "clicked";
  {
    StateWriter writer(file, loaded);
    writer.save(next, false, 1);
    writer.flush();
  }
  auto expected = serialise(next);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(bytes(file), *expected);
}

// The writer's thread runs below the priority of the thread that made it
// (the frame's): on a single busy processor a frame is not drawn in turns
// with a write of 5,000 sessions.
TEST_F(StateWriterTest, TheWriterThreadYieldsTheProcessorToTheFrame) {
  const int own = ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)));
  StateWriter writer(state_file(), named("first"));
  std::optional<int> nice;
  EXPECT_TRUE(eventually([&] {
    nice = nice_of_thread("tarnwick-state-");  // the name as the system keeps it (15 bytes)
    return nice && *nice == std::min(own + WRITER_NICE, 19);
  })) << "the writer's nice value is " << (nice ? std::to_string(*nice) : "unknown") << ", the frame's " << own;
  writer.save(named("second"), false, 1);
  writer.flush();
  EXPECT_EQ(stored_name(state_file()), "second");
}
