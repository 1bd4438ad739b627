// The explorer's dialogs in headless frames over real folders: which names
// the name dialog takes, the lists of the confirmations, what Enter, Escape
// and a click outside do, and that the dialogs that carry their own root
// act on it after the shown folder changed.

#include <tarnwick_app/workspace/explorer/explorer.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <tarnwick_core/lang/lang.hpp>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace tarnwick::explorer {
namespace {

namespace fs = std::filesystem;
namespace undo = tarnwick_core::undo;

TEST(ExplorerDialogNames, WhatTheNameDialogTakes) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"a.txt", true},
      {".env", true},
      {" spaced out ", true},  // used as typed, spaces included
      {"ñandú.md", true},
      {"", false},
      {"   ", false},
      {"\t", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/", false},
      {std::string("a\0b", 3), false},
      {".tarnwick-tmp-0123456789abcdef0123456789abcdef", false},
      {".tarnwick-tmp-", false},
      {".tarnwick-tm", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_name(c.name), c.ok) << "[" << c.name << "]";
    EXPECT_EQ(name_ok(NameDialog{NameDialog::Kind::NewFile, "src", c.name}), c.ok) << "[" << c.name << "]";
  }
  // A rename needs a name other than the item's own; the letter case counts.
  EXPECT_FALSE(name_ok(NameDialog{NameDialog::Kind::Rename, "src/Notes.md", "Notes.md"}));
  EXPECT_TRUE(name_ok(NameDialog{NameDialog::Kind::Rename, "src/Notes.md", "notes.md"}));
  EXPECT_FALSE(name_ok(NameDialog{NameDialog::Kind::Rename, "src/Notes.md", " "}));
}

TEST(ExplorerDialogNames, ConfirmationsListFiveAndThenAnEllipsis) {
  auto paths = [](int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) out.push_back("f" + std::to_string(i));
    return out;
  };
  EXPECT_EQ(listed_lines(paths(1)), (std::vector<std::string>{"f0"}));
  EXPECT_EQ(listed_lines(paths(5)), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
  EXPECT_EQ(listed_lines(paths(6)), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "…"}));
  EXPECT_EQ(listed_lines(paths(9)).size(), 6u);
  EXPECT_EQ(listed_lines({std::string("bad\xff")}), (std::vector<std::string>{"bad\xEF\xBF\xBD"}));
}

class ExplorerDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("XDG_DATA_HOME");
    saved_data_ = data ? std::optional<std::string>(data) : std::nullopt;
    a_ = fs::canonical(tmp_.path()) / "a";
    b_ = fs::canonical(tmp_.path()) / "b";
    fs::create_directories(a_);
    fs::create_directories(b_);
    fs::create_directories(tmp_.path() / "data");
    setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    ImGui::GetIO().DisplaySize = ImVec2(1000, 700);
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  }
  void TearDown() override {
    if (saved_data_) setenv("XDG_DATA_HOME", saved_data_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }
  // One frame: the explorer of `shown` in the left part, its dialog over all.
  void frame(const fs::path& shown) {
    imgui_.frame(1.0f / 60, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(400, 700));
      explorer_.show(Target{shown, false}, log_, state_);
      explorer_.host_dialog(log_);
    });
  }
  // Frames until no operation runs (a minute at most).
  void settle(const fs::path& shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
      frame(shown);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (explorer_.busy() && std::chrono::steady_clock::now() < end);
    EXPECT_FALSE(explorer_.busy());
  }
  // A key pressed in one frame and let go in the next.
  void key(int k, const fs::path& shown) {
    ImGui::GetIO().KeysDown[k] = true;
    frame(shown);
    ImGui::GetIO().KeysDown[k] = false;
    frame(shown);
  }
  // A left click at `at`, pressed in one frame and released in the next.
  void click(ImVec2 at, const fs::path& shown) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(shown);
    io.MouseDown[0] = true;
    frame(shown);
    io.MouseDown[0] = false;
    frame(shown);
  }
  // Clicks the dialog's button `label`, found by walking the pointer over
  // the dialog, from the bottom where the buttons are, until it is hovered.
  bool press(const char* label, const fs::path& shown) {
    // A dialog that fits its content is laid out in its second frame.
    frame(shown);
    frame(shown);
    ImGuiWindow* modal = ImGui::FindWindowByName("explorer-dialog");
    if (!modal) return false;
    const ImGuiID id = ImHashStr(label, 0, modal->ID);
    for (float y = modal->Pos.y + modal->Size.y - 2; y > modal->Pos.y; y -= 4)
      for (float x = modal->Pos.x + 2; x < modal->Pos.x + modal->Size.x; x += 8) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame(shown);
        if (GImGui->HoveredId == id) {
          click(ImVec2(x, y), shown);
          return true;
        }
      }
    return false;
  }
  tw_test::TempHome tmp_;
  tw_test::HeadlessImGui imgui_;
  tarnwick_core::lang::OverrideGuard en_{tarnwick_core::lang::Lang::En};
  std::optional<std::string> saved_data_;
  fs::path a_, b_;
  undo::UndoLog log_;
  tarnwick_core::explorer_state::ExplorerState state_;
  Explorer explorer_{*start_lanes()};
};

// A name longer than its row is cut inside the row (with an ellipsis), and
// the pointer on the row shows it whole; a short name is drawn as it is.
TEST_F(ExplorerDialogs, ALongNameEndsInAnEllipsisAndItsRowShowsItWhole) {
  const std::string long_name = "Überarbeitung des Zahlungsdienstes für alle Mandanten und Rechnungsläufe.md";
  std::ofstream(a_ / long_name) << "x";
  std::ofstream(a_ / "kurz.md") << "x";
  // The two files reach the tree through its watcher, which a loaded
  // machine may hear late: frames are drawn until the rows show.
  // (The test font's "g" reads as a gap: the runs are matched on words without one.)
  auto cut = tw_test::drawn_run("Überarbeitun");
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !(cut && tw_test::drew("kurz.md")) && std::chrono::steady_clock::now() < end;) {
    settle(a_);
    frame(a_);
    cut = tw_test::drawn_run("Überarbeitun");
  }
  ASSERT_TRUE(cut) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("Rechnungsläufe.md")) << "drawn whole past the row";
  EXPECT_TRUE(tw_test::drew("kurz.md")) << "a short name stays whole";
  ImGui::GetIO().MousePos = ImVec2(cut->at.x + 40, cut->at.y + 4);
  for (int i = 0; i < 3; ++i) frame(a_);
  EXPECT_TRUE(tw_test::drew("Rechnungsläufe.md")) << "no tooltip with the whole name\n" << tw_test::drawn_text();
}

TEST_F(ExplorerDialogs, EnterConfirmsOnlyTheNameDialog) {
  std::ofstream(a_ / "keep.txt") << "keep";
  frame(a_);
  settle(a_);
  // A confirmation ignores Enter; Escape cancels it with nothing done.
  explorer_.open_dialog(ConfirmTrash{{"keep.txt"}});
  frame(a_);
  key(GLFW_KEY_ENTER, a_);
  settle(a_);
  EXPECT_TRUE(explorer_.dialog().has_value());
  EXPECT_TRUE(fs::exists(a_ / "keep.txt"));
  key(GLFW_KEY_ESCAPE, a_);
  EXPECT_FALSE(explorer_.dialog().has_value());
  settle(a_);
  EXPECT_TRUE(fs::exists(a_ / "keep.txt"));

  // A click outside the dialog cancels too.
  explorer_.open_dialog(ConfirmTrash{{"keep.txt"}});
  frame(a_);
  frame(a_);
  click(ImVec2(5, 690), a_);
  EXPECT_FALSE(explorer_.dialog().has_value());
  settle(a_);
  EXPECT_TRUE(fs::exists(a_ / "keep.txt"));

  // The name dialog: Enter with a name that is not valid does nothing;
  // with a valid one it creates the item.
  explorer_.open_dialog(NameDialog{NameDialog::Kind::NewFolder, "", "   "});
  frame(a_);
  frame(a_);
  key(GLFW_KEY_ENTER, a_);
  frame(a_);
  EXPECT_TRUE(explorer_.dialog().has_value());
  explorer_.open_dialog(NameDialog{NameDialog::Kind::NewFolder, "", "made"});
  frame(a_);
  frame(a_);
  key(GLFW_KEY_ENTER, a_);
  settle(a_);
  EXPECT_FALSE(explorer_.dialog().has_value());
  EXPECT_TRUE(fs::is_directory(a_ / "made"));
}

TEST_F(ExplorerDialogs, TheTrashConfirmationMovesTheItemsToTheTrash) {
  std::ofstream(a_ / "old.txt") << "old";
  frame(a_);
  settle(a_);
  explorer_.open_dialog(ConfirmTrash{{"old.txt"}});
  frame(a_);
  ASSERT_TRUE(press("Move to Trash", a_));
  settle(a_);
  EXPECT_FALSE(fs::exists(a_ / "old.txt"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "data" / "Trash" / "files" / "old.txt"));
  ASSERT_EQ(log_.entries.size(), 1u);
}

TEST_F(ExplorerDialogs, AWarningLeftOpenActsOnItsOwnRootAfterTheSwitch) {
  frame(a_);
  settle(a_);
  // The check before the change found an agent at work in a; meanwhile b
  // is shown. Continuing creates the folder in a, not in b.
  explorer_.open_dialog(ActiveWarning{Pending{NewFolder{"made"}, a_}});
  frame(b_);
  frame(b_);
  ASSERT_TRUE(std::holds_alternative<ActiveWarning>(explorer_.dialog().value()));
  ASSERT_TRUE(press("Continue", b_));
  settle(b_);
  EXPECT_TRUE(fs::is_directory(a_ / "made"));
  EXPECT_FALSE(fs::exists(b_ / "made"));
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].root, a_);
}

TEST_F(ExplorerDialogs, DiscardingAFailedUndoDropsTheEntryOfItsOwnRoot) {
  auto fp = [](const fs::path& p) {
    std::ofstream(p) << "x";
    return undo::fingerprint(p).value();
  };
  log_.push(a_, undo::UndoOp{undo::CreatedOp{a_ / "x.txt", fp(a_ / "x.txt")}});
  log_.push(b_, undo::UndoOp{undo::CreatedOp{b_ / "y.txt", fp(b_ / "y.txt")}});
  frame(b_);
  settle(b_);
  explorer_.open_dialog(UndoFailed{a_, "a/x.txt changed after the operation; nothing was undone"});
  frame(b_);
  ASSERT_TRUE(press("Discard this undo entry", b_));
  frame(b_);
  ASSERT_EQ(log_.entries.size(), 1u);
  EXPECT_EQ(log_.entries[0].root, b_);
  EXPECT_TRUE(explorer_.undo_dirty);
  // No file was touched.
  EXPECT_TRUE(fs::exists(a_ / "x.txt"));
  EXPECT_TRUE(fs::exists(b_ / "y.txt"));
}

TEST_F(ExplorerDialogs, TheImportConfirmationCopiesIntoItsFolder) {
  fs::create_directories(a_ / "docs");
  const fs::path outside = tmp_.path() / "outside.txt";
  std::ofstream(outside) << "from elsewhere";
  frame(a_);
  settle(a_);
  explorer_.open_dialog(ConfirmImport{{outside}, "docs"});
  frame(a_);
  ASSERT_TRUE(press("Copy", a_));
  settle(a_);
  std::ifstream in(a_ / "docs" / "outside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "from elsewhere");
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(ExplorerDialogs, AMenuActsOnlyOnTheSelectedRowsThatAreShown) {
  std::ofstream(a_ / "top.txt") << "top";
  fs::create_directories(a_ / "src");
  std::ofstream(a_ / "src" / "inner.txt") << "inner";
  state_.roots[a_] = {"src"};
  auto until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame(a_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  ASSERT_TRUE(until([&] { return explorer_.row_rect("src/inner.txt") && explorer_.row_rect("top.txt"); }));
  // Both files selected; the filter then hides the one in src.
  explorer_.selection.click("src/inner.txt");
  explorer_.selection.cmd_click("top.txt");
  explorer_.filter = "top";
  ASSERT_TRUE(until([&] { return explorer_.row_rect("top.txt") && !explorer_.row_rect("src/inner.txt"); }));
  // Duplicate from the row menu of the shown file.
  const ImRect r = *explorer_.row_rect("top.txt");
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(r.Min.x + 30, (r.Min.y + r.Max.y) / 2);
  frame(a_);
  io.MouseDown[1] = true;
  frame(a_);
  io.MouseDown[1] = false;
  frame(a_);
  frame(a_);
  ASSERT_FALSE(GImGui->OpenPopupStack.empty());
  ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
  ASSERT_NE(menu, nullptr);
  const ImGuiID id = ImHashStr("Duplicate", 0, menu->ID);
  bool clicked = false;
  for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y && !clicked; y += 3) {
    io.MousePos = ImVec2(menu->Pos.x + 20, y);
    frame(a_);
    if (GImGui->HoveredId == id) {
      click(io.MousePos, a_);
      clicked = true;
    }
  }
  ASSERT_TRUE(clicked);
  settle(a_);
  EXPECT_TRUE(fs::exists(a_ / "top copy.txt"));
  EXPECT_FALSE(fs::exists(a_ / "src" / "inner copy.txt"));
}

// Names that are not UTF-8 draw alike (each bad byte as U+FFFD, like a real
// U+FFFD beside them), yet each row's menu acts on its own file, named by
// its bytes: Rename moves the \xfd file and Move to Trash takes the \xff
// one, and the real U+FFFD file is left as it was.
TEST_F(ExplorerDialogs, RenameAndTrashActOnTheBytesOfANameThatIsNotUtf8) {
  const std::string fd_name = "bad\xfdname.txt", ff_name = "bad\xffname.txt", real_name = "bad\xEF\xBF\xBDname.txt";
  std::ofstream(a_ / fd_name, std::ios::binary) << "fd";
  std::ofstream(a_ / ff_name, std::ios::binary) << "ff";
  std::ofstream(a_ / real_name, std::ios::binary) << "real";
  auto until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame(a_);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  // The folder's names and contents, byte for byte.
  auto folder = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(a_)) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename().native()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  };
  // Opens the row menu of `row` with a right click and picks `label`.
  auto pick = [&](const std::string& row, const char* label) {
    const auto r = explorer_.row_rect(row);
    if (!r) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(r->Min.x + 30, (r->Min.y + r->Max.y) / 2);
    frame(a_);
    io.MouseDown[1] = true;
    frame(a_);
    io.MouseDown[1] = false;
    frame(a_);
    frame(a_);
    if (GImGui->OpenPopupStack.empty() || !GImGui->OpenPopupStack.back().Window) return false;
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    const ImGuiID id = ImHashStr(label, 0, menu->ID);
    for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y; y += 3) {
      io.MousePos = ImVec2(menu->Pos.x + 20, y);
      frame(a_);
      if (GImGui->HoveredId == id) {
        click(io.MousePos, a_);
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(until([&] { return explorer_.row_rect(fd_name) && explorer_.row_rect(ff_name) && explorer_.row_rect(real_name); }));
  // The three rows draw the same text.
  frame(a_);
  std::vector<std::string> rows;
  for (const std::string& text : tw_test::drawn_texts())
    if (text.find("name.txt") != std::string::npos) rows.push_back(text);
  ASSERT_EQ(rows.size(), 3u) << tw_test::drawn_text();
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [&](const std::string& t) { return t == rows[0]; }))
      << tw_test::drawn_text();

  // Rename… on the \xfd row: the field shows the name as drawn, all of it
  // selected; the new name typed over it renames that file and no other.
  ASSERT_TRUE(pick(fd_name, "Rename…"));
  ASSERT_TRUE(until([&] { return explorer_.dialog() && std::holds_alternative<NameDialog>(*explorer_.dialog()); }));
  EXPECT_EQ(std::get<NameDialog>(*explorer_.dialog()).at, fs::path(fd_name));
  EXPECT_EQ(std::get<NameDialog>(*explorer_.dialog()).name, real_name);
  frame(a_);
  frame(a_);
  ImGui::GetIO().AddInputCharactersUTF8("badrenamed.txt");
  frame(a_);
  key(GLFW_KEY_ENTER, a_);
  settle(a_);
  EXPECT_FALSE(explorer_.dialog().has_value());
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"badrenamed.txt", "fd"}, {ff_name, "ff"}, {real_name, "real"}}));

  // Move to Trash… on the \xff row takes that file, not the U+FFFD one.
  ASSERT_TRUE(until([&] { return explorer_.row_rect(ff_name) && !explorer_.row_rect(fd_name); }));
  ASSERT_TRUE(pick(ff_name, "Move to Trash…"));
  ASSERT_TRUE(until([&] { return explorer_.dialog() && std::holds_alternative<ConfirmTrash>(*explorer_.dialog()); }));
  EXPECT_EQ(std::get<ConfirmTrash>(*explorer_.dialog()).paths, (std::vector<fs::path>{ff_name}));
  ASSERT_TRUE(press("Move to Trash", a_));
  settle(a_);
  EXPECT_EQ(folder(), (std::map<std::string, std::string>{{"badrenamed.txt", "fd"}, {real_name, "real"}}));
  std::ifstream trashed(tmp_.path() / "data" / "Trash" / "files" / ff_name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(trashed), {}), "ff");
  EXPECT_FALSE(fs::exists(tmp_.path() / "data" / "Trash" / "files" / real_name));
}

}  // namespace
}  // namespace tarnwick::explorer
