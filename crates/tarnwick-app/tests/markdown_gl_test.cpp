// The document viewer drawn for real under Xvfb: a Markdown file with every
// inline mark, links, each alert, a table, a relative picture and two
// Mermaid diagrams with labels of several words, in each theme (light
// Mono, dark Solar and Glass), saved as <build>/screenshots/markdown-*.png
// to be looked at.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "drawn_text.hpp"
#include "gl_window.hpp"
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/viewer/doc_loader.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>
#include <tarnwick_app/viewer/pictures.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;

// Writes one Markdown document and its picture into a temporary folder, draws it in a GL window
// once per theme and saves each result. SetUp points the process-wide font set and picture backend
// at that window and adds the loaders that fill in documents and diagrams. For each theme, shoot
// runs frames until the document is loaded and no picture is pending, then checks the text and
// pictures drawn. TearDown clears the shared state before the window goes.
const char* const DOCUMENT = R"(# Release notes

Text with **bold**, *italic*, ***both***, `inline code`, ~~struck out~~ and a
[link to the site](https://example.com/guide) beside [another file](other.md).

> [!NOTE]
> A note for readers who skim.

> [!TIP]
> A tip: **marks** work here too.

> [!IMPORTANT]
> Something that matters.

> [!WARNING]
> Something that needs care.

> [!CAUTION]
> Something that can go wrong.

> A plain quote, muted.

| Step | Owner | Done |
|:-----|:-----:|-----:|
| Build the **form** | Ana | yes |
| Style it with `theme` colours | Luis | no |

- [x] done item
- [ ] open item
  1. nested

![the picture](img/square.png)

```mermaid
flowchart LR
  A[Read the plan file] --> B(Draw two words)
  B -->|a long edge label| C{Is it valid?}
```

```mermaid
sequenceDiagram
  Ana->>Luis: Send the first draft
  Luis-->>Ana: Looks good to me
```
)";

class MarkdownGl : public tw_test::GlWindow {
 protected:
  // The view draws only the blocks in sight, so the window is tall enough for the text checks to
  // find the last ones too.
  MarkdownGl() : GlWindow(900, 1500) {}
  void SetUp() override {
    GlWindow::SetUp();
    // A skip or fatal failure in the base SetUp returns only from there, so this one has to stop
    // by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    platform::window::fonts::current() = atlas_.loaded.set;
    pictures::set_backend({platform::window::gl_render::upload_rgba, platform::window::gl_render::free_texture});
    if (!pictures::installed(doc_loader::IDENTITY)) pictures::install(doc_loader::DocLoader::shared());
    if (!pictures::installed(mermaid_loader::IDENTITY)) pictures::install(mermaid_loader::MermaidLoader::shared());
    std::string pattern = (fs::temp_directory_path() / "tw-markdown-gl-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the pattern is a mutable string.
    folder = mkdtemp(pattern.data());
    fs::create_directories(folder / "img");
    platform::window::png_io::Image square{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 0)};
    for (std::size_t i = 0; i < square.rgba.size(); i += 4) {
      square.rgba[i] = 40;
      // Green rises by 2 per column, from 120 at the left to 120 + 47 * 2 = 214 at the right, so
      // it fits a byte. Pixel 50 is in column 2 and gets 124.
      square.rgba[i + 1] = std::uint8_t(120 + (i / 4) % 48 * 2);
      square.rgba[i + 2] = 200;
      square.rgba[i + 3] = 255;
    }
    ASSERT_TRUE(platform::window::png_io::write_file(folder / "img" / "square.png", square));
    // The unnamed stream closes at the end of the statement, so the text is on disk before a
    // viewer reads it.
    std::ofstream(folder / "notes.md") << DOCUMENT;
    std::ofstream(folder / "other.md") << "# Other\n";
  }
  void TearDown() override {
    // Pictures are forgotten while the backend and the GL window still exist, so textures can
    // still be freed.
    pictures::forget_all();
    pictures::set_backend({});
    platform::window::fonts::current() = {};
    if (!folder.empty()) fs::remove_all(folder);
    GlWindow::TearDown();
  }

  // Draws the document until it and its pictures are in, then saves it.
  void shoot(theme::UiTheme look, const std::string& name) {
    theme::set(look);
    ImGui::GetStyle() = theme::visuals();
    doc_view::DocViewer viewer("s", folder / "notes.md", tarnwick_core::doc::Kind::Markdown);
    plan_view::MarkdownCache cache;
    auto draw = [&] {
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 1500));
        ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration);
        viewer.tick(std::chrono::steady_clock::now());
        viewer.show(cache);
        ImGui::End();
      });
    };
    const bool renderer = mermaid_loader::renderer_script().has_value();
    // At most 3000 rounds with 20 ms of sleep, about a minute plus drawing time.
    for (int i = 0; i < 3000; ++i) {
      draw();
      const bool loaded = std::holds_alternative<doc_view::Loaded>(viewer.state);
      // Nothing pending can also mean nothing asked for yet, so at least five frames are drawn
      // first.
      if (loaded && i > 3 && !pictures::has_pending()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop also ends when its rounds run out; this tells the two apart.
    ASSERT_TRUE(std::holds_alternative<doc_view::Loaded>(viewer.state));
    // The checks below read what was drawn after the pictures came in.
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_FALSE(pictures::has_pending()) << (renderer ? "" : "without the Mermaid renderer");
    EXPECT_GT(cache.drawn(), 10u);
    // The marks drawn as text without their signs, each alert under its
    // title, the table's cells, the list; the picture and both diagrams
    // (when the renderer is there) drawn as pictures.
    for (const char* shown : {"Release notes", "bold", "italic", "both", "inline code", "struck out", "link to the site",
                              "another file", "Note", "A note for readers who skim.", "Tip", "Important", "Warning",
                              "Caution", "Something that can go wrong.", "A plain quote, muted.", "Step", "Owner", "Ana",
                              "Luis", "theme", "done item", "open item", "nested"})
      EXPECT_TRUE(tw_test::drew(shown)) << name << ": " << shown << " in:\n" << tw_test::drawn_text();
    for (const char* hidden : {"**", "~~", "[!NOTE]", "](", "```"})
      EXPECT_FALSE(tw_test::drew(hidden)) << name << ": " << hidden << " in:\n" << tw_test::drawn_text();
    if (renderer) {
      EXPECT_FALSE(tw_test::drew("flowchart")) << name << ": the diagram drawn as its source";
      EXPECT_EQ(tw_test::drawn_pictures(), 3u) << name << ": the picture and the two diagrams";
    } else {
      // Without the renderer only the square is certain to be a picture.
      EXPECT_GE(tw_test::drawn_pictures(), 1u) << name << ": the picture";
    }
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }

  // Stays empty when SetUp returns early, and TearDown then removes nothing.
  fs::path folder;
};

TEST_F(MarkdownGl, EveryMarkAlertTableAndDiagram) {
  // A failed ASSERT leaves only that call of shoot, so the remaining themes are still drawn.
  shoot(theme::UiTheme::Mono, "markdown-light.png");
  shoot(theme::UiTheme::Solar, "markdown-dark.png");
  shoot(theme::UiTheme::Glass, "markdown-glass.png");
}

}  // namespace
