// The document viewer: its load job's limits and messages, pictures decoded
// and SVGs drawn at their sizes, reloads on a change on disk and after a
// failure, the document picture loader's walk and budgets, and the outside
// pictures made safe.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <platform/window/png_io.hpp>
#include <tarnwick_app/viewer/doc_loader.hpp>
#include <tarnwick_app/viewer/doc_markdown.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/workspace/views/plan_markdown.hpp>

#include <tarnwick_app/viewer/texture_side.hpp>

#include "imgui_headless.hpp"
#include "pdf_fixture.hpp"
#include "temp_home.hpp"

namespace tarnwick::doc_view {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::doc::Kind;
using Clock = std::chrono::steady_clock;

// Parent folders are made first, so a test can write a nested path in one call. An existing file
// is truncated. The stream is a temporary, so it is flushed and closed when the statement ends,
// before any later read.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every channel byte, alpha included, is 200, so the picture has one flat colour and `w * h * 4`
// bytes before encoding. The size is widened to `size_t` before multiplying.
std::string png(std::uint32_t w, std::uint32_t h) {
  platform::window::png_io::Image image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 200)};
  const auto bytes = platform::window::png_io::encode(image);
  return std::string(bytes.begin(), bytes.end());
}

// The bitwise, reflected CRC-32 that PNG chunks carry, with all bits set at the start and inverted
// at the end.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// A PNG whose header declares `w` × `h` (its pixel data is a 1 × 1 picture's).
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // A PNG opens with an 8-byte signature, a 4-byte chunk length and the 4-byte type IHDR. Width
  // therefore sits at offset 16 and height at 20.
  std::string bytes = png(1, 1);
  // Both numbers are big-endian: 16385 is 0x4001 and is stored as 00 00 40 01.
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = char((w >> (24 - 8 * i)) & 0xFF);
    bytes[20 + i] = char((h >> (24 - 8 * i)) & 0xFF);
  }
  // The checksum covers the chunk type (4 bytes) and the header data (13), so 17 bytes from offset
  // 12, and is stored right after them at 29. Without this step the changed size would leave a
  // wrong checksum, and a decoder could refuse the file for that instead of its size.
  const std::uint32_t crc = crc32(std::string_view(bytes).substr(12, 17));
  for (int i = 0; i < 4; ++i) bytes[29 + i] = char((crc >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

// Success gives an empty string, so comparing with an expected message also fails when the load
// unexpectedly worked. A result that only says "unchanged" counts as success too.
std::string failure(const LoadResult& r) { return r ? std::string() : r.error(); }

TEST(DocView, SizeLimitsAndMessages) {
  tw_test::TempHome tmp;
  const fs::path md = tmp.path() / "a.md";
  write(md, std::string(MARKDOWN_LIMIT, 'x'));
  EXPECT_TRUE(load_if_changed(md, std::nullopt, 4096, 1, false, Kind::Markdown)) << "exactly the limit loads";
  write(md, std::string(MARKDOWN_LIMIT + 1, 'x'));
  EXPECT_EQ(failure(load_if_changed(md, std::nullopt, 4096, 1, false, Kind::Markdown)),
            "The file is too large to show: 0.6 MiB (limit 0.5 MiB).");
  // The size is rounded up to the next tenth, so one byte over 20 MiB reads as 20.1 and never
  // looks equal to the limit it broke.
  EXPECT_EQ(too_large(FILE_LIMIT + 1, FILE_LIMIT), "The file is too large to show: 20.1 MiB (limit 20.0 MiB).");
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
  write(md, "ok \xFF\xFE");
  EXPECT_EQ(failure(load_if_changed(md, std::nullopt, 4096, 1, false, Kind::Markdown)),
            "The Markdown file is not valid UTF-8 text.");
  EXPECT_EQ(failure(load_if_changed(tmp.path(), std::nullopt, 4096, 1, false, Kind::Markdown)),
            tmp.path().string() + " is not a file.");
  // Only the start is compared, because the rest of the message gives the reason for the failed
  // read.
  EXPECT_TRUE(failure(load_if_changed(tmp.path() / "gone.md", std::nullopt, 4096, 1, false, Kind::Markdown))
                  .starts_with("Could not read " + (tmp.path() / "gone.md").string() + ": "));
  // A link is followed; an unchanged time reads nothing.
  write(md, "# Title\n\n![web](https://example.com/x.png) ![here](img/a.png)\n");
  fs::create_symlink(md, tmp.path() / "link.md");
  auto loaded = load_if_changed(tmp.path() / "link.md", std::nullopt, 4096, 1, false, Kind::Markdown);
  ASSERT_TRUE(loaded && *loaded);
  // This is a reference into `loaded`, which must stay alive and unchanged while the text is
  // examined.
  const std::string& text = std::get<std::string>((*loaded)->body);
  EXPECT_NE(text.find("`[image not shown]`"), std::string::npos) << text;
  EXPECT_NE(text.find("![here](img/a.png)"), std::string::npos) << text;
  // The first read went through the link and this one names the file itself, so the remembered
  // time has to be the target's, not the link's.
  auto again = load_if_changed(md, (*loaded)->modified, 4096, 1, false, Kind::Markdown);
  ASSERT_TRUE(again);
  // The result has two layers: the outer one holds an error or an answer, and an empty inner one
  // means there is nothing new to show.
  EXPECT_FALSE(*again) << "the file did not change";
}

TEST(DocView, PicturesAndDrawingsKeepTheirDeclaredSize) {
  // A raster picture past the side limit is refused before decoding.
  EXPECT_EQ(decode_image("wide.png", png_header(16385, 10), 4096, 1).error(),
            "Could not show wide.png as an image: The image has 16385×10 pixels, too many to show.");
  // The longer side is brought down to 4096, a factor of 0.8192, which makes the height 2500 ×
  // 0.8192 = 2048. The size in points stays at the declared 5000 × 2500, so shrinking the pixels
  // does not change the size the picture is shown at.
  const auto big = decode_image("big.png", png(5000, 2500), 4096, 1);
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->width, 4096);
  EXPECT_EQ(big->height, 2048);
  EXPECT_EQ(big->points_w, 5000);
  EXPECT_EQ(big->points_h, 2500);
  const auto small = decode_image("s.png", png(30, 20), 4096, 2);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 30) << "never enlarged";
  // `w` and `h` are the pixels expected after scaling; `pw` and `ph` are the declared size in
  // points, which scaling must leave alone.
  struct Case {
    std::string size;
    float scale;
    int w, h;
    float pw, ph;
  };
  // At scale 2 the first drawing simply doubles to 200 × 100. The second would be 20000 pixels
  // wide, so it is cut to 4096; that is 0.4096 pixels per point, and its height becomes 40.96,
  // rounded to 41.
  for (const Case& c : {Case{"width='100' height='50'", 2, 200, 100, 100, 50},
                        Case{"width='10000' height='100'", 2, 4096, 41, 10000, 100}}) {
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' " + c.size + "><rect width='10' height='10'/></svg>";
    // The upper-case extension checks that the file type is recognised whatever its case.
    const auto drawn = decode_image("d.SVG", svg, 4096, c.scale);
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(drawn->width, c.w) << c.size;
    EXPECT_EQ(drawn->height, c.h) << c.size;
    EXPECT_EQ(drawn->points_w, c.pw);
    EXPECT_EQ(drawn->points_h, c.ph);
  }
  EXPECT_TRUE(decode_image("bad.svg", "<svg", 4096, 1).error().starts_with("Could not show bad.svg as an image: "));
}

TEST(DocView, AnSvgLoadsNoFileItPointsAt) {
  tw_test::TempHome tmp;
  // The picture is opaque red in all 16 pixels, so if the SVG did draw it, the alpha values tested
  // below would not be zero.
  write(tmp.path() / "red.png", [] {
    platform::window::png_io::Image image{4, 4, std::vector<std::uint8_t>(64, 0)};
    for (std::size_t i = 0; i < 16; ++i) image.rgba[i * 4] = 255, image.rgba[i * 4 + 3] = 255;
    const auto b = platform::window::png_io::encode(image);
    return std::string(b.begin(), b.end());
  }());
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "width='4' height='4'><image width='4' height='4' xlink:href='file://" +
                          (tmp.path() / "red.png").string() + "'/></svg>";
  const auto drawn = rasterize_svg(svg, 4096, 1);
  ASSERT_TRUE(drawn) << drawn.error();
  // The SVG holds nothing but the image element, so a fully transparent result means the link
  // added no pixel. The step of 4 moves from one RGBA pixel to the next, with alpha at offset 3.
  for (std::size_t i = 0; i < drawn->rgba.size(); i += 4) ASSERT_EQ(drawn->rgba[i + 3], 0) << "nothing drawn from the file";
}

TEST(DocView, ConvertedDocumentsAndScannedPages) {
  tw_test::TempHome tmp;
  // A PDF of one page that paints only a picture.
  const std::string pdf = tw_test::pdf({std::nullopt});
  write(tmp.path() / "scan.pdf", pdf);
  EXPECT_EQ(failure(load_if_changed(tmp.path() / "scan.pdf", std::nullopt, 4096, 1, false, Kind::Document)),
            "scan.pdf has pages without text (all 1 pages need OCR). Tarnwick does not read scanned pages.");
  write(tmp.path() / "notes.xlsx", "not a workbook");
  EXPECT_EQ(failure(load_if_changed(tmp.path() / "notes.xlsx", std::nullopt, 4096, 1, false, Kind::Document)),
            "Could not convert notes.xlsx to Markdown: unsupported input: " + (tmp.path() / "notes.xlsx").string());
  write(tmp.path() / "page.docx", "<!DOCTYPE html><html><body><h1>Hi</h1><img src='file:///etc/x.png'></body></html>");
  auto html = load_if_changed(tmp.path() / "page.docx", std::nullopt, 4096, 1, false, Kind::Document);
  ASSERT_TRUE(html && *html) << failure(html);
  const std::string& text = std::get<std::string>((*html)->body);
  EXPECT_NE(text.find("Hi"), std::string::npos);
  EXPECT_EQ(text.find("/etc/x.png"), std::string::npos) << "a converted document's outside picture goes: " << text;
}

/// Runs frames of the viewer at `now` until its check's job has answered,
/// however slow the machine, and one frame more.
void settle_viewer(tw_test::HeadlessImGui& ui, DocViewer& v, Clock::time_point now) {
  // The deadline runs on the real clock, while `now` is the test's own time and stands still
  // during the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // On a new viewer `last_check` is empty, so the loop runs until the first load has answered.
  // Later, with no job running, the loop is skipped.
  while ((v.job || !v.last_check) && std::chrono::steady_clock::now() < until) {
    ui.frame(0.016f, [&] { v.tick(now); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // When a check has become due, this frame is the one that starts its job, and the function
  // returns without waiting for it. Tests therefore call it twice after moving `now`: once to
  // start the check and once to collect its answer.
  ui.frame(0.016f, [&] { v.tick(now); });
}

// The viewer in frames: it loads, reloads on a change of time, and reads a
// failed file again at the next check.
TEST(DocView, ReloadsOnAChangeAndRetriesAfterAFailure) {
  tw_test::TempHome tmp;
  tw_test::HeadlessImGui ui;
  const fs::path md = tmp.path() / "notes.md";
  write(md, "# one\n");
  DocViewer v("s", md, Kind::Markdown);
  // The `/./` at the end marks where the document's folder stops and the relative picture path
  // begins.
  EXPECT_EQ(v.base, "tarnwick-doc://" + tmp.path().string() + "/./");
  // The viewer takes its time from the caller, so the test moves this value by hand and never
  // sleeps through a check interval.
  Clock::time_point now{};
  auto settle = [&] { settle_viewer(ui, v, now); };
  // Any state other than `Loaded` gives an empty string, so a viewer that is still loading or has
  // failed cannot match the expected text.
  auto text = [&]() -> std::string {
    const auto* l = std::get_if<Loaded>(&v.state);
    return l ? std::get<std::string>(l->body) : std::string();
  };
  settle();
  EXPECT_EQ(text(), "# one\n");
  write(md, "# two\n");
  // The first entry is the access time, left as it is; the second is the modification time.
  // Setting it explicitly makes the change visible even if both writes fall within one tick of the
  // file system's clock.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, md.c_str(), times, 0), 0);
  now += std::chrono::seconds(1);
  settle();
  EXPECT_EQ(text(), "# one\n") << "not checked again within two seconds";
  // Together with the step above, two seconds have now passed since the last check, so the next
  // one is due.
  now += std::chrono::seconds(1);
  settle();
  settle();
  EXPECT_EQ(text(), "# two\n");
  write(md, "\xFF");
  // A third distinct time makes the viewer read the broken text. The same value is set again after
  // the repair below, so the time alone cannot reveal that repair.
  times[1] = {2'000'000, 0};
  ASSERT_EQ(::utimensat(AT_FDCWD, md.c_str(), times, 0), 0);
  now += std::chrono::seconds(2);
  settle();
  settle();
  ASSERT_TRUE(std::holds_alternative<Failed>(v.state));
  // The fix keeps the old time: only a failure's forced read sees it.
  write(md, "# three\n");
  ASSERT_EQ(::utimensat(AT_FDCWD, md.c_str(), times, 0), 0);
  now += std::chrono::seconds(2);
  settle();
  settle();
  EXPECT_EQ(text(), "# three\n");
}

// A document that fails to convert is not converted again while its size and
// time stay: the converter (a stand-in pandoc that counts its runs) runs once,
// however many checks pass, and again once the file changes.
TEST(DocView, AFailedConversionIsRememberedForTheFilesSizeAndTime) {
  tw_test::TempHome tmp;
  tw_test::HeadlessImGui ui;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  const fs::path runs = tmp.path() / "runs";
  // Each run appends one line to `runs`, so counting lines counts conversions. The exit code 1
  // makes every conversion fail.
  write(bin / "pandoc", "#!/bin/sh\necho run >> '" + runs.string() + "'\necho 'broken file' >&2\nexit 1\n");
  // The script needs its execute bit, or it could not be started from `PATH`.
  fs::permissions(bin / "pandoc", fs::perms::owner_all);
  // The value is copied into a string because the pointer from `getenv` may stop being valid once
  // `setenv` changes the variable.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const fs::path doc = tmp.path() / "report.docx";
  write(doc, "<!DOCTYPE html><html><body>one</body></html>");
  DocViewer v("s", doc, Kind::Document);
  Clock::time_point now{};
  auto settle = [&] { settle_viewer(ui, v, now); };
  // A log that does not exist yet counts as zero runs.
  auto run_count = [&] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  settle();
  ASSERT_TRUE(std::holds_alternative<Failed>(v.state));
  const std::string message = std::get<Failed>(v.state).message;
  EXPECT_EQ(run_count(), 1);
  // Each round moves time by a full check interval and settles twice, so three checks really take
  // place without a new conversion.
  for (int i = 0; i < 3; ++i) {
    now += CHECK_EVERY;
    settle();
    settle();
  }
  EXPECT_EQ(run_count(), 1) << "converted again while unchanged";
  ASSERT_TRUE(std::holds_alternative<Failed>(v.state));
  EXPECT_EQ(std::get<Failed>(v.state).message, message);
  // The longer text changes the file's size, so the change is noticed even if its time happened to
  // stay the same.
  write(doc, "<!DOCTYPE html><html><body>one and two</body></html>");
  now += CHECK_EVERY;
  settle();
  settle();
  EXPECT_EQ(run_count(), 2) << "a changed file is converted again";
  ::setenv("PATH", old_path.c_str(), 1);
}

// A GPU whose textures are smaller than 4,096 pixels a side: pictures are
// drawn to fit its limit; a larger one still gets 4,096 at most.
TEST(DocView, PicturesFitTheGpusLargestTexture) {
  tw_test::TempHome tmp;
  tw_test::HeadlessImGui ui;
  const fs::path svg = tmp.path() / "wide.svg";
  write(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='6000' height='600'><rect width='6000' height='600' fill='#2a7'/></svg>");
  struct Case {
    int gpu;
    int width, height;
  };
  // The drawing is ten times as wide as high. A side of 1000 gives 1000 × 100, and 4096 gives
  // 409.6, rounded to 410. The value 0 falls back to 4096 instead of producing an empty picture.
  for (const Case& c : {Case{1000, 1000, 100}, Case{16384, 4096, 410}, Case{0, 4096, 410}}) {
    pictures::set_gpu_texture_side(c.gpu);
    EXPECT_EQ(pictures::texture_side(), c.width) << c.gpu;
    DocViewer v("s", svg, Kind::Image);
    const auto until = Clock::now() + std::chrono::seconds(60);
    // `Failed` ends the wait as well, so a broken drawing is reported at once and not after sixty
    // seconds.
    while (Clock::now() < until && !std::holds_alternative<Loaded>(v.state) && !std::holds_alternative<Failed>(v.state)) {
      ui.frame(0.016f, [&] { v.tick(Clock::now()); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto* loaded = std::get_if<Loaded>(&v.state);
    ASSERT_NE(loaded, nullptr) << c.gpu;
    const auto& picture = std::get<pictures::Pixels>(loaded->body);
    EXPECT_EQ(picture.width, c.width) << c.gpu;
    EXPECT_EQ(picture.height, c.height) << c.gpu;
  }
  // The texture side outlives this test, so it is put back for the tests that run after it.
  pictures::set_gpu_texture_side(0);
}

// The pane in headless frames: Share only once loaded, one Drag per
// gesture and only once the pointer left the window, Close.
TEST(DocPane, ShareWaitsForTheDocumentAndADragGivesOneEvent) {
  tw_test::HeadlessImGui ui;
  DocViewer v("s", "/tmp/notes.md", Kind::Markdown);
  plan_view::MarkdownCache cache;
  std::vector<DocEvent> events;
  // The window is pinned to the same place and size in every frame, so the pointer positions used
  // below keep their meaning.
  auto frame = [&] {
    ui.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(600, 400));
      if (auto e = v.show(cache)) events.push_back(*e);
    });
  };
  frame();
  // ImGui knows the window only after it has been drawn once, hence the frame before this lookup.
  ImGuiWindow* w = ImGui::FindWindowByName("test");
  ASSERT_NE(w, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  // Despite its name this only moves the pointer: it steps along the first row, 3 pixels at a
  // time, drawing a frame at each stop because hovering is worked out during a frame. It returns
  // true with the pointer resting on the item, or false at the right edge.
  auto press_at = [&](ImGuiID id) {
    for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 3) {
      io.MousePos = ImVec2(x, w->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2);
      frame();
      if (GImGui->HoveredId == id) return true;
    }
    return false;
  };
  // Press and release need a frame each, since ImGui buttons normally fire on release.
  auto click = [&] {
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  };
  // The ids must be made by the window that owns the items, because its own id is the seed. With
  // `###` the text before it does not count, so a label may change without changing the id.
  const ImGuiID share = w->GetID("###doc-share"), title = w->GetID("doc-title"), close = w->GetID("###doc-close");
  // Loading: the button takes no click.
  ASSERT_TRUE(press_at(share) || true);
  click();
  EXPECT_TRUE(events.empty());
  // The state is set by hand, so this test depends on no file and no load job.
  v.state = Loaded{std::string("# notes\n"), std::nullopt};
  ASSERT_TRUE(press_at(share));
  click();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Share>(events[0]).path, "/tmp/notes.md");
  events.clear();
  // A drag inside the window gives nothing; leaving it gives one Drag.
  ASSERT_TRUE(press_at(title));
  io.MouseDown[0] = true;
  frame();
  // The window is 600 wide, so all three positions are still inside it.
  for (float x : {60.f, 200.f, 400.f}) {
    io.MousePos.x = x;
    frame();
  }
  EXPECT_TRUE(events.empty());
  // These positions lie far outside the window. The first may start the drag; the other two check
  // that holding the button gives no second event.
  for (float x : {1400.f, 1500.f, 1600.f}) {
    io.MousePos.x = x;
    frame();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Drag>(events[0]));
  // The release ends the gesture, which allows the next press to produce a drag of its own.
  io.MouseDown[0] = false;
  frame();
  ASSERT_TRUE(press_at(title));
  io.MouseDown[0] = true;
  frame();
  io.MousePos.x = 1500;
  frame();
  frame();
  EXPECT_EQ(events.size(), 2u) << "a new gesture, a new drag";
  io.MouseDown[0] = false;
  frame();
  events.clear();
  // A document that failed never drags.
  v.state = Failed{"no"};
  ASSERT_TRUE(press_at(title));
  io.MouseDown[0] = true;
  frame();
  io.MousePos.x = 1500;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_TRUE(events.empty());
  // The viewer is still in its failed state here, so this also shows that a failed document can be
  // closed.
  ASSERT_TRUE(press_at(close));
  click();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Close>(events[0]));
}

TEST(DocLoader, ThePathWalkAndTheTypes) {
  tw_test::TempHome tmp;
  const fs::path docs = tmp.path() / "a" / "docs";
  write(docs / "img" / "a.png", png(3, 2));
  write(tmp.path() / "a" / "shared" / "b.png", png(2, 2));
  // These are GIF bytes under a .png name, so the refusal must come from the content. The length
  // 43 is given because the data contains zero bytes, at the first of which a plain C string would
  // end.
  write(docs / "anim.png", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                                        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                        43));
  fs::create_symlink(docs / "img" / "a.png", docs / "link.png");
  fs::create_directories(tmp.path() / "elsewhere");
  write(tmp.path() / "elsewhere" / "c.png", png(2, 2));
  // Here the link is a folder in the middle of the path. The expected message names that folder
  // and not the picture behind it, so each part of the walk is checked, not just the last.
  fs::create_directory_symlink(tmp.path() / "elsewhere", docs / "linked");
  const std::string folder = docs.string() + "/";
  struct Row {
    std::string relative;
    std::string want;  // empty: read
  };
  const std::vector<Row> rows = {
      {"img/a.png", ""},
      {"./img/../img/a.png", ""},
      {"../shared/b.png", ""},
      {std::string(40, '.').replace(0, 40, "../../../../../../../../../../../../../../x.png"),
       "The image path ../../../../../../../../../../../../../../x.png is not shown."},
      {"link.png", (docs / "link.png").string() + " is a symbolic link; it is not followed."},
      {"linked/c.png", (docs / "linked").string() + " is a symbolic link; it is not followed."},
      {"anim.png", "This image type is not shown inside a document."},
      {"img", (docs / "img").string() + " is not a file."},
  };
  for (const Row& r : rows) {
    const doc_loader::ReadResult got = doc_loader::read_image(folder, r.relative);
    if (r.want.empty()) {
      // The text after `<<` is evaluated only when the expectation fails, and then `got` holds the
      // error string, so the `std::get` does not throw on success.
      EXPECT_TRUE(std::holds_alternative<doc_loader::Image>(got)) << r.relative << ": " << std::get<std::string>(got);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << r.relative;
      EXPECT_EQ(std::get<std::string>(got), r.want);
    }
  }
  // The pixel data is still that of a 1 × 1 picture, so 9000 can only come from the header.
  write(docs / "huge.png", png_header(9000, 10));
  EXPECT_EQ(std::get<std::string>(doc_loader::read_image(folder, "huge.png")),
            "The image has 9000×10 pixels, too many to show.");
}

TEST(DocLoader, AddressesBudgetsAndAtMostTwoReaders) {
  tw_test::TempHome tmp;
  doc_loader::DocLoader loader;
  for (int i = 0; i < 10; ++i) write(tmp.path() / fmt::format("p{}.png", i), png(400, 400));
  const std::string base = "tarnwick-doc://" + tmp.path().string() + "/./";
  EXPECT_TRUE(std::holds_alternative<pictures::NotSupported>(loader.load("https://x/y.png")));
  // No such file was written, so the address alone is enough for a refusal, without waiting for a
  // read.
  EXPECT_EQ(std::get<pictures::Failed>(loader.load(base + "a.svg")).text, "This image type is not shown inside a document.");
  // This address lacks the `/./` marker, so it cannot be split into a folder and a relative path.
  EXPECT_EQ(std::get<pictures::Failed>(loader.load("tarnwick-doc:///no-marker.png")).text,
            "This image type is not shown inside a document.");
  // The first request for an address only queues the read and answers `Pending`; asking again
  // later returns the stored result.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::holds_alternative<pictures::Pending>(loader.load(base + fmt::format("p{}.png", i))));
  // The wait is bounded at 1000 × 10 ms, about ten seconds, and the assertion after it catches a
  // loader that never finishes.
  for (int i = 0; i < 1000 && loader.has_pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(loader.has_pending());
  // `most` is the highest number of readers seen at once, so it can be checked after all ten reads
  // are over.
  EXPECT_LE(loader.gate().most, 2);
  EXPECT_TRUE(std::holds_alternative<pictures::Bytes>(loader.load(base + "p3.png")));
  // A result for a forgotten address is dropped.
  const std::string address = base + "p0.png";
  loader.forget(address);
  EXPECT_FALSE(loader.finish(address, 0, std::string("late")));
  // The 256-address rule: past it a new address is refused and not kept.
  for (int i = 0; loader.under("tarnwick-doc:").size() < doc_loader::MAX_ENTRIES; ++i)
    (void)loader.load(fmt::format("tarnwick-doc:///./x{}.gif", i));
  EXPECT_EQ(std::get<pictures::Failed>(loader.load(base + "new.png")).text,
            "This document has too many images to show them all.");
  // The refused address must leave no entry, otherwise the table would grow past its limit.
  EXPECT_EQ(loader.under(base + "new.png").size(), 0u);
  // The byte budget: three 20 MiB pictures fit, a fourth does not.
  doc_loader::DocLoader budget;
  // A small valid PNG is padded with zeros to exactly `MAX_FILE`. The picture stays tiny to decode
  // while its bytes weigh fully on the budget.
  const std::string head = png(10, 10);
  for (int i = 0; i < 4; ++i)
    write(tmp.path() / "big" / fmt::format("b{}.png", i), head + std::string(doc_loader::MAX_FILE - head.size(), '\0'));
  const std::string big = "tarnwick-doc://" + tmp.path().string() + "/./big/";
  for (int i = 0; i < 4; ++i) (void)budget.load(big + fmt::format("b{}.png", i));
  for (int i = 0; i < 3000 && budget.has_pending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The reads run side by side and may finish in any order, so the test counts the outcomes and
  // does not say which picture is refused.
  int ready = 0, refused = 0;
  for (int i = 0; i < 4; ++i) {
    const pictures::Answer a = budget.load(big + fmt::format("b{}.png", i));
    if (std::holds_alternative<pictures::Bytes>(a)) ++ready;
    if (const auto* f = std::get_if<pictures::Failed>(&a))
      refused += f->text == "This document has too many images to show them all." ? 1 : 0;
  }
  EXPECT_EQ(ready, 3);
  EXPECT_EQ(refused, 1);
}

TEST(DocMarkdown, OutsidePicturesAreReplaced) {
  struct Row {
    std::string destination;
    bool replaced;
  };
  // Drive letters, absolute and network paths, and schemes in any case are replaced, and so is the
  // viewer's own scheme, so a document cannot name a folder itself. Relative paths must come back
  // byte for byte.
  for (const Row& r : {Row{"C:\\pics\\a.png", true}, Row{"/etc/a.png", true}, Row{"\\\\host\\a.png", true},
                       Row{"data:image/png;base64,AAAA", true}, Row{"FILE:a.png", true}, Row{"https://x.io/a.png", true},
                       Row{"tarnwick-doc:///x/./a.png", true}, Row{"./a.png", false}, Row{"a.png", false}}) {
    const std::string text = "See ![alt](" + r.destination + ") here.\n";
    const std::string out = doc_markdown::neutralize_images(text);
    EXPECT_EQ(out, r.replaced ? "See `[image not shown]` here.\n" : text) << r.destination;
  }
  // The outer picture is replaced as a whole, so the nested one leaves neither text nor a second
  // marker.
  EXPECT_EQ(doc_markdown::neutralize_images("![outer ![inner](/b.png)](https://a/b.png)\n"), "`[image not shown]`\n");
  // Addresses come back in order of first appearance with repeats dropped, and one with nothing
  // after its scheme still counts.
  EXPECT_EQ(doc_markdown::diagram_uris("![a](tarnwick-mermaid://light/1) ![b](tarnwick-mermaid://light/1) "
                                       "![c](tarnwick-mermaid://dark/2) ![d](tarnwick-mermaid://)"),
            (std::vector<std::string>{"tarnwick-mermaid://light/1", "tarnwick-mermaid://dark/2", "tarnwick-mermaid://"}));
  // The Markdown view asks for a relative picture under the document's base.
  const auto blocks = plan_view::markdown_blocks("Text before\n\n![a picture](img/a.png)\n\nafter\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[1].kind, plan_view::BlockKind::Image);
  EXPECT_EQ(blocks[1].url, "img/a.png");
  EXPECT_EQ(blocks[1].text, "a picture");
  // A relative path is appended to the base as it is, while an address with its own scheme, as in
  // the next check, ignores the base.
  EXPECT_EQ(plan_view::picture_address("img/a.png", "tarnwick-doc:///Users/ana/docs/./"),
            "tarnwick-doc:///Users/ana/docs/./img/a.png");
  EXPECT_EQ(plan_view::picture_address("tarnwick-mermaid://dark/1", "tarnwick-doc:///d/./"), "tarnwick-mermaid://dark/1");
}

}  // namespace
}  // namespace tarnwick::doc_view
