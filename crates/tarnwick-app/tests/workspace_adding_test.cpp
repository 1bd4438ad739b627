// Adding folders as projects in headless frames: a git folder at once (a
// worktree's ".git" file too), a plain folder through the Add folder dialog,
// repositories inside that are projects already, the duplicate refusal, and
// finishing with one save.

#include <fstream>

#include <tarnwick_app/workspace/dialogs.hpp>

#include "git_repo.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using tw_test::git;
using tw_test::repo;

class Adding : public WorkspaceFrame {
 protected:
  const tarnwick_core::model::Project* project_named(const std::string& name) const {
    for (const auto& p : ws_->store.state.projects) {
      if (p.name == name) return &p;
    }
    return nullptr;
  }
  template <typename T>
  T* open_dialog() {
    return ws_->dialog ? std::get_if<T>(&*ws_->dialog) : nullptr;
  }
};

TEST_F(Adding, AGitFolderBecomesAProjectAndOpensTheForm) {
  const fs::path folder = tmp_.path() / "work" / "api";
  repo(folder, "trunk");
  ws_->add_folder(folder);
  EXPECT_TRUE(ws_->adding_pending());
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  const auto* added = project_named("api");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->default_branch, "trunk");
  EXPECT_EQ(stored().projects.size(), 2u);  // saved at once
  auto* form = open_dialog<new_session::NewSessionDialog>();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->form.project_id, added->id);
  EXPECT_FALSE(ws_->notice);
}

TEST_F(Adding, TheSameFolderTwiceIsRefusedBeforeAnyJob) {
  ws_->add_folder(tmp_.path().string() + "/");  // p1's folder, with a trailing separator
  EXPECT_FALSE(ws_->adding_pending());
  EXPECT_EQ(ws_->notice, "That project is already in the list.");
  EXPECT_EQ(ws_->store.state.projects.size(), 1u);
}

TEST_F(Adding, APlainFolderOffersItselfAndTheRepositoriesInside) {
  const fs::path top = tmp_.path() / "top";
  repo(top / "one", "main");
  repo(top / "two", "main");
  fs::create_directories(top / "notes");
  ws_->add_folder(top);
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  auto* d = open_dialog<add_folder::AddFolderDialog>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "top");
  ASSERT_EQ(d->repos.size(), 2u);
  EXPECT_EQ(d->ticks, (std::vector<bool>{false, false}));
  EXPECT_TRUE(d->selected().empty());
  add_folder::select_all(*d);
  EXPECT_EQ(d->selected().size(), 2u);
  ws_->run_add_folder(d->selected());
  ws_->dialog.reset();
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  EXPECT_TRUE(project_named("one"));
  EXPECT_TRUE(project_named("two"));
  EXPECT_FALSE(ws_->dialog);  // two projects from one request: no form
  EXPECT_EQ(stored().projects.size(), 3u);
}

// The picker and the scan leave the window free: a dialog opened meanwhile
// makes the Add folder dialog wait for it, and the picked folder is not lost.
TEST_F(Adding, AScanThatEndsOverAnotherDialogWaitsForIt) {
  const fs::path top = tmp_.path() / "shelf";
  repo(top / "one", "main");
  ws_->add_folder(top);
  ws_->open_palette();
  ASSERT_TRUE(ws_->dialog);
  for (int i = 0; i < 100; ++i) {
    ws_->poll_adding();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::holds_alternative<palette::Palette>(*ws_->dialog));
  EXPECT_TRUE(ws_->adding_pending());
  ws_->dialog.reset();
  ws_->poll_adding();
  auto* d = open_dialog<add_folder::AddFolderDialog>();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "shelf");
  EXPECT_EQ(d->repos.size(), 1u);
  EXPECT_FALSE(ws_->adding_pending());
}

// A folder that went away after the pick, and a file picked in place of a
// folder: the status line says so, and nothing is added or opened.
TEST_F(Adding, AFolderThatCannotBeReadIsSaidAndAddsNothing) {
  const fs::path file = tmp_.path() / "notes.txt";
  std::ofstream(file) << "x";
  for (const fs::path& picked : {tmp_.path() / "gone", file}) {
    ws_->notice.reset();
    ws_->add_folder(picked);
    ASSERT_TRUE(until([&] { return !ws_->adding_pending(); })) << picked;
    EXPECT_EQ(ws_->notice, "Could not read the folder.") << picked;
    EXPECT_FALSE(ws_->dialog) << picked;
    EXPECT_EQ(ws_->store.state.projects.size(), 1u) << picked;
  }
}

// A path that is not UTF-8 cannot be written to the state file, and a
// project holding one would fail every later save: picked, it is refused
// before any job; ticked in the Add folder dialog, it fails alone and the
// others are added and saved.
TEST_F(Adding, AFolderWhosePathIsNotUtf8IsRefusedAndTheOthersAreSaved) {
  const fs::path top = tmp_.path() / "top";
  const fs::path odd = top / std::string("caf\xe9");
  repo(odd, "main");
  repo(top / "good", "main");
  ws_->add_folder(odd);
  EXPECT_FALSE(ws_->adding_pending());
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not add the project: The folder's path is not valid UTF-8")) << *ws_->notice;
  EXPECT_EQ(ws_->store.state.projects.size(), 1u);

  ws_->notice.reset();
  ws_->add_folder(top);
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  auto* d = open_dialog<add_folder::AddFolderDialog>();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->repos.size(), 2u);
  add_folder::select_all(*d);
  ws_->run_add_folder(d->selected());
  ws_->dialog.reset();
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  EXPECT_TRUE(project_named("good"));
  EXPECT_EQ(ws_->store.state.projects.size(), 2u);
  EXPECT_EQ(stored().projects.size(), 2u);  // the save went through
  ASSERT_TRUE(ws_->notice);
  EXPECT_NE(ws_->notice->find("not valid UTF-8"), std::string::npos) << *ws_->notice;
  EXPECT_EQ(ws_->notice->find("Could not save"), std::string::npos) << *ws_->notice;
}

// A worktree's ".git" is a file: the folder is a repository, added at once.
// While that job runs, "Add project" does nothing (no picker opens).
TEST_F(Adding, AGitFileCountsAndAddProjectWaitsForTheJob) {
  const fs::path main = tmp_.path() / "work" / "main";
  repo(main, "main");
  const fs::path linked = tmp_.path() / "work" / "linked";
  git(main, {"worktree", "add", "-q", "-b", "feature", linked.string()});
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  ws_->add_folder(linked);
  ASSERT_TRUE(ws_->adding_pending());
  ws_->add_project();
  EXPECT_FALSE(ws_->notice);
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  const auto* added = project_named("linked");
  ASSERT_TRUE(added) << ws_->notice.value_or("");
  EXPECT_TRUE(added->default_branch);
  EXPECT_EQ(ws_->store.state.projects.size(), 2u);
  EXPECT_TRUE(open_dialog<new_session::NewSessionDialog>()) << "the form, not a picker, followed";
}

// A repository inside that is a project already is listed but cannot be
// ticked, "Select all" included.
TEST_F(Adding, ARepositoryInsideThatIsAlreadyAProjectCannotBeTicked) {
  const fs::path top = tmp_.path() / "top";
  repo(top / "one", "main");
  repo(top / "two", "main");
  ws_->add_folder(top / "one");
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  ws_->dialog.reset();
  ws_->add_folder(top);
  ASSERT_TRUE(until([&] { return !ws_->adding_pending(); }));
  auto* d = open_dialog<add_folder::AddFolderDialog>();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->repos.size(), 2u);
  EXPECT_TRUE(d->repos[0].already);
  EXPECT_FALSE(d->repos[1].already);
  add_folder::select_all(*d);
  ASSERT_EQ(d->selected().size(), 1u);
  EXPECT_EQ(d->selected()[0].second, "two");
}

TEST_F(Adding, FinishingReportsEachFailureAndSavesTheRest) {
  std::vector<add_project::Built> results;
  results.emplace_back(add_project::build_plain_project(tmp_.path() / "missing", "missing"));
  results.emplace_back(std::unexpected(std::string("gone: Could not read the default branch: x")));
  fs::create_directories(tmp_.path() / "ok");
  results.emplace_back(add_project::build_plain_project(tmp_.path() / "ok", "ok"));
  ws_->finish_adding(std::move(results));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not add 2 repositories: missing: ")) << *ws_->notice;
  EXPECT_NE(ws_->notice->find("; gone: Could not read the default branch: x"), std::string::npos);
  EXPECT_TRUE(project_named("ok"));
  EXPECT_FALSE(project_named("missing"));
  EXPECT_EQ(stored().projects.size(), 2u);
  EXPECT_FALSE(ws_->dialog);
}

// The project is written off the frame: it stays, and a failed write is
// reported once the writer tried it.
TEST_F(Adding, AFailedSaveKeepsTheProjectAndIsReported) {
  fs::create_directories(tmp_.path() / "plain");
  break_the_store();
  std::vector<add_project::Built> one;
  one.emplace_back(add_project::build_plain_project(tmp_.path() / "plain", "plain"));
  ws_->finish_adding(std::move(one));
  EXPECT_TRUE(project_named("plain"));
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
}

TEST_F(Adding, EscapeClosesTheAddFolderDialogWithoutAdding) {
  const fs::path plain = tmp_.path() / "docs";
  fs::create_directories(plain);
  ws_->add_folder(plain);
  ASSERT_TRUE(until([&] { return ws_->dialog.has_value(); }));
  ASSERT_TRUE(open_dialog<add_folder::AddFolderDialog>());
  // Escape closes the dialog without adding anything.
  press_escape();
  EXPECT_FALSE(ws_->dialog);
  EXPECT_FALSE(project_named("docs"));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
