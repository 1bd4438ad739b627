// The "Unsaved changes" question through the Workspace's frame, in headless
// frames: opening another file, opening a document in the viewer and
// closing the editor each wait while the editor holds unsaved text; Cancel
// keeps the text, Discard drops it and carries the request out, Save writes
// the file first.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <tarnwick_core/lang/lang.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

// Reads in binary so the comparison is byte for byte; a file that can not be opened gives an empty
// string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EditorQuestion : public WorkspaceFrame {
 protected:
  // The editor on a.txt of session A, with text typed and not saved.
  void open_dirty() {
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before the editor opens the file. Writing a.txt again on every pass also undoes what an
    // earlier Save left in it.
    std::ofstream(tmp_.path() / "a.txt") << "first\n";
    std::ofstream(tmp_.path() / "b.txt") << "second\n";
    std::ofstream(tmp_.path() / "c.md") << "# doc\n";
    ws_->select_session(A);
    ws_->open_editor_at(tmp_.path() / "a.txt");
    // The buffer is used only once the state is Ready, which can take several frames. A failed
    // ASSERT here leaves this helper, not the test that called it.
    ASSERT_TRUE(until([&] {
      return ws_->editor && std::holds_alternative<editor_view::Ready>(ws_->editor->state());
    }));
    *ws_->editor->buffer() += "typed\n";
    ASSERT_TRUE(ws_->editor->dirty());
  }
  // Presses the question's button `label`.
  bool answer(const char* label) {
    // The question's window may not exist yet when the request has just been made, so frames run
    // until it does.
    if (!until([&] { return ImGui::FindWindowByName("editor-question") != nullptr; })) return false;
    ImGuiWindow* w = ImGui::FindWindowByName("editor-question");
    // The button is found by its ImGui id, the hash of its label seeded with the window's id; a
    // button drawn inside a PushID scope would not match.
    if (!hover_over(w, ImHashStr(label, 0, w->ID), 300, 420, ImVec2(8, 4))) return false;
    click();
    return true;
  }
  tarnwick_core::lang::OverrideGuard en_{tarnwick_core::lang::Lang::En};
};

// One request that the question can hold back. `carried_out` is polled between frames, so it must
// stay false until the request has taken effect.
struct Ask {
  const char* what;
  std::function<void(Workspace&, const fs::path&)> ask;
  std::function<bool(Workspace&, const fs::path&)> carried_out;
};

const Ask ASKS[] = {
    {"open another file",
     [](Workspace& ws, const fs::path& dir) { ws.open_editor_at(dir / "b.txt"); },
     [](Workspace& ws, const fs::path& dir) { return ws.editor && ws.editor->path() == dir / "b.txt"; }},
    {"open a document in the viewer",
     [](Workspace& ws, const fs::path& dir) { ws.open_doc(dir / "c.md"); },
     [](Workspace& ws, const fs::path&) { return !ws.editor && ws.doc_viewer.has_value(); }},
    {"close the editor",
     [](Workspace& ws, const fs::path&) { ws.ask_editor(Workspace::EditorAsk{Workspace::EditorAsk::CloseEditor{}}); },
     [](Workspace& ws, const fs::path&) { return !ws.editor; }},
};

TEST_F(EditorQuestion, CancelKeepsTheTextAndTheEditor) {
  for (const Ask& ask : ASKS) {
    SCOPED_TRACE(ask.what);
    // Drops the dirty editor of the pass before; otherwise opening a.txt would itself meet unsaved
    // text.
    ws_->editor.reset();
    open_dirty();
    ask.ask(*ws_, tmp_.path());
    frame();
    ASSERT_TRUE(ws_->editor_ask.has_value());
    EXPECT_EQ(ws_->editor->path(), tmp_.path() / "a.txt");
    ASSERT_TRUE(answer("Cancel"));
    EXPECT_FALSE(ws_->editor_ask.has_value());
    ASSERT_TRUE(ws_->editor);
    EXPECT_EQ(ws_->editor->path(), tmp_.path() / "a.txt");
    EXPECT_TRUE(ws_->editor->dirty());
    EXPECT_EQ(read(tmp_.path() / "a.txt"), "first\n");
  }
}

TEST_F(EditorQuestion, DiscardDropsTheTextAndCarriesTheRequestOut) {
  for (const Ask& ask : ASKS) {
    SCOPED_TRACE(ask.what);
    ws_->editor.reset();
    ws_->doc_viewer.reset();
    open_dirty();
    ask.ask(*ws_, tmp_.path());
    frame();
    ASSERT_TRUE(answer("Discard"));
    EXPECT_TRUE(until([&] { return ask.carried_out(*ws_, tmp_.path()); }));
    EXPECT_EQ(read(tmp_.path() / "a.txt"), "first\n");
  }
}

TEST_F(EditorQuestion, SaveWritesTheFileBeforeTheRequest) {
  for (const Ask& ask : ASKS) {
    SCOPED_TRACE(ask.what);
    ws_->editor.reset();
    ws_->doc_viewer.reset();
    open_dirty();
    ask.ask(*ws_, tmp_.path());
    frame();
    ASSERT_TRUE(answer("Save"));
    // Waits for the question to be gone as well as for the request's result, before the file is
    // read.
    EXPECT_TRUE(until([&] { return ask.carried_out(*ws_, tmp_.path()) && !ws_->editor_ask; }));
    EXPECT_EQ(read(tmp_.path() / "a.txt"), "first\ntyped\n");
  }
}

TEST_F(EditorQuestion, NothingUnsavedAsksNothing) {
  for (const Ask& ask : ASKS) {
    SCOPED_TRACE(ask.what);
    ws_->editor.reset();
    ws_->doc_viewer.reset();
    open_dirty();
    // Dirty follows the content, not the act of typing: putting back the loaded text, "first\n",
    // makes the editor clean again.
    ws_->editor->buffer()->assign("first\n");
    ASSERT_FALSE(ws_->editor->dirty());
    ask.ask(*ws_, tmp_.path());
    // Checked before any further frame, so the request itself must not have raised the question.
    EXPECT_FALSE(ws_->editor_ask.has_value());
    EXPECT_TRUE(until([&] { return ask.carried_out(*ws_, tmp_.path()); }));
  }
}

}  // namespace
}  // namespace tarnwick::app::frame_test
