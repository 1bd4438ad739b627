// Project icons and badges: real PNG, ICO and SVG files decoded by
// gdk-pixbuf (scaled to fit; bitmaps never enlarged), broken, oversized and
// non-regular files refused; icons arriving as textures in frames and a
// broken one logged once; the badge's initial in full upper case as
// Python's str.upper() gives it, and its colour, grey in the mono theme.

#include <tarnwick_app/workspace/sidebar/project_icons.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "imgui_headless.hpp"
#include "temp_home.hpp"
#include <platform/process.hpp>
#include <platform/window/png_io.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick::sidebar {
namespace {

namespace fs = std::filesystem;
namespace decode = platform::desktop::image_decode;

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be decoded at once.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A PNG of one colour.
std::string png(int width, int height, std::array<std::uint8_t, 4> colour) {
  // The pixel buffer starts empty and grows by four bytes a pixel, row after row.
  platform::window::png_io::Image image{std::uint32_t(width), std::uint32_t(height), {}};
  for (int i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), colour.begin(), colour.end());
  const std::vector<std::uint8_t> bytes = platform::window::png_io::encode(image);
  return std::string(bytes.begin(), bytes.end());
}

// Low byte first, as ICO files store numbers: 40 becomes 28 00 00 00 in hex. PNG needs the
// opposite order, see be32 below.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

// A 16 × 16 icon file of one colour: a 32-bit bitmap entry, as Windows writes them.
std::string ico(std::array<std::uint8_t, 4> rgba) {
  // The bitmap is built before the directory in front of it, because the directory entry holds the
  // bitmap's size.
  const int side = 16;
  std::string image;
  // The bitmap header's own length: three 4-byte fields, two 2-byte fields and six more 4-byte
  // fields make 40.
  put32(image, 40);
  put32(image, side);
  put32(image, 2 * side);  // the colour rows and the mask rows
  put16(image, 1);
  put16(image, 32);
  for (int i = 0; i < 6; ++i) put32(image, 0);
  // Pixels are stored blue, green, red, alpha, hence the swapped indexes. Rows of one colour make
  // their order in the file irrelevant.
  for (int i = 0; i < side * side; ++i) image += {char(rgba[2]), char(rgba[1]), char(rgba[0]), char(rgba[3])};
  image.append(std::size_t(side) * 4, '\0');  // the mask: 16 bits a row, padded to 32
  std::string out;
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  out += {char(side), char(side), 0, 0};
  put16(out, 1);
  put16(out, 32);
  // For this icon 40 + 16 × 16 × 4 + 64 = 1128 bytes.
  put32(out, std::uint32_t(image.size()));
  // Where the bitmap starts: 6 bytes of file header and one 16-byte entry come before it. A second
  // entry would move it.
  put32(out, 22);
  return out + image;
}

// The checksum that ends each PNG chunk. Without a right one a decoder could refuse the file for
// damage before it looks at the claimed size.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The start of a PNG that claims a picture of width × height: its header and a
// first data chunk.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length written for this chunk is 13: two 4-byte sizes and five single bytes. The chunk's
  // name is left out of the length but is covered by the checksum.
  const std::string header = "IHDR" + be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  const std::string data = "IDAT" + std::string(64, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + header + be32(crc32(header)) + be32(64) + data +
         be32(crc32(data));
}

// Twice as wide as high and filled to its edges, so the first pixel is green at any scale.
const std::string SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="32" viewBox="0 0 64 32">)"
    R"(<rect width="64" height="32" fill="#00ff00"/></svg>)";

// One pixel stands for the whole picture, as each test image has a single colour.
struct Decoded {
  int width = 0, height = 0;
  std::array<std::uint8_t, 4> first{};
};

// GoogleTest builds a new fixture object for each test, so files written by one test go to a
// different TempHome object than those of the next.
class IconFiles : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path path = home_.path() / name;
    write(path, bytes);
    return path;
  }
  tw_test::TempHome home_;
};

TEST_F(IconFiles, EachKindIsDecodedToFitBitmapsNeverEnlarged) {
  struct Case {
    std::string name, bytes;
    int max_side;
    Decoded expected;
  };
  // The longer side is brought down to max_side and the ratio kept: 64 × 32 at 28 gives 28 × 14.
  // The 10 × 20 bitmap already fits and stays as it is, while the SVG grows to 128 × 64 when 128
  // is asked for.
  const std::vector<Case> cases = {
      {"wide.png", png(64, 32, {255, 0, 0, 255}), 28, {28, 14, {255, 0, 0, 255}}},
      {"small.png", png(10, 20, {0, 0, 255, 128}), 28, {10, 20, {0, 0, 255, 128}}},
      {"favicon.ico", ico({200, 100, 50, 255}), 28, {16, 16, {200, 100, 50, 255}}},
      {"logo.svg", SVG, 28, {28, 14, {0, 255, 0, 255}}},
      {"logo-large.svg", SVG, 128, {128, 64, {0, 255, 0, 255}}},  // drawn at the size asked
  };
  for (const Case& c : cases) {
    auto image = decode::decode_file(file(c.name, c.bytes), c.max_side);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->width, c.expected.width) << c.name;
    EXPECT_EQ(image->height, c.expected.height) << c.name;
    // Four bytes a pixel with no padding after a row: 28 × 14 must give 1568 bytes.
    ASSERT_EQ(image->rgba.size(), std::size_t(image->width) * std::size_t(image->height) * 4) << c.name;
    const std::array<std::uint8_t, 4> first{image->rgba[0], image->rgba[1], image->rgba[2], image->rgba[3]};
    // Each channel may be off by two, which leaves room for rounding while scaling.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(first[k], c.expected.first[k], 2) << c.name << " channel " << k;
  }
}

TEST_F(IconFiles, BrokenOversizedAndOtherFilesAreRefused) {
  // Opening a pipe for reading normally blocks until a writer comes, so a decoder that did so
  // before checking the file's kind would hang here.
  const fs::path fifo = home_.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(home_.path() / "folder.png");
  // A right signature followed by rubbish gets past a check of the first eight bytes alone.
  const std::string bad_header = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x');
  struct Case {
    fs::path path;
    std::string says;
  };
  // huge.png is a few dozen bytes on disk but claims 400 million pixels, so it must be refused for
  // its claimed size. big.svg is one byte over the file limit, just past the border.
  const std::vector<Case> cases = {
      {file("broken.png", "this is not a picture"), ""},
      {file("bad-header.png", bad_header), ""},
      {file("empty.ico", ""), ""},
      {file("huge.png", png_header(20000, 20000)), "too large"},
      {file("big.svg", std::string(decode::MAX_FILE_BYTES + 1, ' ')), "larger than 4 MiB"},
      {home_.path() / "missing.png", "No such file"},
      {fifo, "not a regular file"},
      {home_.path() / "folder.png", "not a regular file"},
  };
  for (const Case& c : cases) {
    auto image = decode::decode_file(c.path, 28);
    // An ASSERT, because a result that holds a picture has no error to read in the lines below.
    ASSERT_FALSE(image) << c.path;
    EXPECT_FALSE(image.error().empty()) << c.path;
    EXPECT_NE(image.error().find(c.says), std::string::npos) << c.path << ": " << image.error();
  }
}

// Textures without a GL context: each upload gets the next number and its size is kept.
struct FakeTextures {
  // Static because upload has no object to keep it in. It outlives a test, so ScopedBackend
  // empties it at the start.
  static inline std::vector<std::pair<int, int>> uploaded;
  static ImTextureID upload(int width, int height, const unsigned char*) {
    uploaded.emplace_back(width, height);
    // The number is taken after the entry is added, so the first texture is 1 and none is 0.
    return reinterpret_cast<ImTextureID>(std::intptr_t(uploaded.size()));
  }
  static void release(ImTextureID) {}
};

// Pairs the fake textures with the real file decoder, and takes both away again at the end of the
// scope so that later tests do not inherit them.
struct ScopedBackend {
  ScopedBackend() {
    FakeTextures::uploaded.clear();
    set_icon_backend({FakeTextures::upload, FakeTextures::release, decode::decode_file});
  }
  ~ScopedBackend() { set_icon_backend({}); }
};

// Asks for the icon in frames until it arrives, for ten seconds at most.
std::optional<IconTexture> arrived(tw_test::HeadlessImGui& ui, const fs::path& path) {
  std::optional<IconTexture> texture;
  // The steady clock keeps the limit right if the system time is changed during the wait.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < until;) {
    // The same request is repeated in each frame: it answers nothing while the file is being
    // decoded and the texture once that is ready. After ten seconds the caller gets an empty
    // result.
    ui.frame(0.016f, [&] { texture = icon_texture_at(path, 28); });
    if (texture) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return texture;
}

TEST_F(IconFiles, IconsArriveAsTexturesAndABrokenOneIsLoggedOnce) {
  const fs::path log = home_.path() / "tarnwick.log";
  // False when the process already had its log set up. The texture checks still run then, and only
  // the reading of the log is skipped.
  const bool ours = tarnwick_core::applog::init({log});
  tw_test::HeadlessImGui ui;
  // Declared after ui, so it is destroyed first and the backend is reset while the ImGui context
  // still exists.
  ScopedBackend textures;
  const fs::path broken = file("broken.png", "not a picture");
  const fs::path good = file("good.png", png(64, 32, {9, 9, 9, 255}));
  // The broken file is asked for first: the good one comes after it in the queue.
  std::optional<IconTexture> none;
  ui.frame(0.016f, [&] { none = icon_texture_at(broken, 28); });
  EXPECT_FALSE(none) << "nothing while it decodes";
  const std::optional<IconTexture> texture = arrived(ui, good);
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->width, 28);
  EXPECT_EQ(texture->height, 14);
  // Twenty further requests for the broken file must neither bring a texture nor add a line to the
  // log.
  for (int i = 0; i < 20; ++i) ui.frame(0.016f, [&] { none = icon_texture_at(broken, 28); });
  EXPECT_FALSE(none);
  EXPECT_EQ(FakeTextures::uploaded.size(), 1u) << "one texture, made once";
  if (!ours) GTEST_SKIP() << "another test of this process owns the log";
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string line = "Could not load the icon " + broken.string() + ": ";
  const std::size_t first = text.str().find(line);
  EXPECT_NE(first, std::string::npos) << text.str();
  // The second search starts one past the first match. Had there been none, first + 1 would wrap
  // to 0 and the search would simply cover the whole text again.
  EXPECT_EQ(text.str().find(line, first + 1), std::string::npos) << "logged once\n" << text.str();
}

// A project's icon: the chosen file while it is a regular file, else one
// found in its folder, else none; one entry per project id.
TEST(ProjectIconTable, TheChosenFileThenOneInTheFolder) {
  tw_test::TempHome home;
  const fs::path chosen = home.path() / "chosen.png", found = home.path() / "site" / "public" / "favicon.svg";
  fs::create_directories(found.parent_path());
  fs::create_directories(home.path() / "bare");
  std::ofstream(chosen) << "x";
  std::ofstream(found) << "x";
  auto project = [](std::string id, fs::path path, std::optional<fs::path> icon) {
    tarnwick_core::model::Project p;
    p.id = std::move(id);
    p.path = std::move(path);
    p.icon = std::move(icon);
    return p;
  };
  // The id a comes twice and the later project wins, so its chosen icon gives way to none. The
  // missing file of c falls back to the one in the site folder, while d has nothing to fall back
  // to. The files hold just an x: the table looks for them without decoding.
  const auto icons = project_icons({project("a", home.path() / "site", chosen), project("b", home.path() / "site", std::nullopt),
                                    project("c", home.path() / "site", home.path() / "gone.png"),
                                    project("d", home.path() / "bare", home.path()),  // a folder is no icon file
                                    project("a", home.path() / "bare", std::nullopt)});
  EXPECT_EQ(icons, (IconTable{{"a", std::nullopt}, {"b", found}, {"c", found}, {"d", std::nullopt}}));
}

// The smaller of the two scales applies to both sides: 10 × 40 in a box of 14 is scaled by 0.35,
// which makes it 3.5 wide. A picture of size zero gives zero instead of a division by it.
TEST(ProjectBadge, TheIconFitsItsBox) {
  EXPECT_EQ(fitted(ImVec2(64, 32), ImVec2(14, 14)).x, 14);
  EXPECT_EQ(fitted(ImVec2(64, 32), ImVec2(14, 14)).y, 7);
  EXPECT_EQ(fitted(ImVec2(10, 40), ImVec2(14, 14)).x, 3.5f);
  EXPECT_EQ(fitted(ImVec2(0, 0), ImVec2(14, 14)).x, 0);
}

TEST(ProjectBadge, ColoursAndTheirGreysInTheMonoTheme) {
  EXPECT_EQ(display_color(ProjectColor::Blue, false), (theme::Rgba{96, 165, 250, 255}));
  EXPECT_EQ(display_color(ProjectColor::Blue, true), (theme::Rgba{66, 66, 66, 255}));
  EXPECT_EQ(display_color(ProjectColor::Lime, false), (theme::Rgba{163, 230, 53, 255}));
  // A project without a name still gets a badge, with a question mark in the project's colour.
  const InitialBadge badge = initial_badge("", ProjectColor::Red, false);
  EXPECT_EQ(badge.text, "?");
  EXPECT_EQ(badge.colour, (theme::Rgba{248, 113, 113, 255}));
}

TEST(ProjectBadge, UpperCaseAsPythonGivesIt) {
  // Full upper case can lengthen a text, as ß becomes SS, so a mapping of one character to one
  // would fail. The list also has letters outside the basic plane and scripts without case.
  const std::vector<std::string> names = {"straße", "ßeta", "web", "ǰob", "ﬁle", "ﬀ", "ŉ", "ΐ", "ᾳ", "ῼ", "istanbul",
                                          "ıi", "évian", "日本", "😀 emoji", "σς", "ǅ", "ꭰ", "\xF0\x9E\xA4\xA2", "x"};
  platform::process::Command python;
  // Prints two lines for each name, the whole in upper case and then its first character alone, in
  // the order of the arguments. The -I option keeps the user's Python settings out of the run.
  python.argv = {"python3", "-I", "-c", "import sys\nfor a in sys.argv[1:]: print(a.upper()); print(a[:1].upper())"};
  python.argv.insert(python.argv.end(), names.begin(), names.end());
  python.timeout = std::chrono::seconds(30);
  auto ran = platform::process::run(python);
  ASSERT_TRUE(ran && ran->ok()) << "python3 runs";
  std::istringstream lines(ran->out);
  // Must read two lines a name, in step with the script's output; otherwise all later names are
  // compared with the wrong answers.
  for (const std::string& name : names) {
    std::string whole, first;
    std::getline(lines, whole);
    std::getline(lines, first);
    EXPECT_EQ(upper_case(name), whole) << name;
    EXPECT_EQ(upper_initial(name), first) << name;
  }
}

}  // namespace
}  // namespace tarnwick::sidebar

namespace tarnwick::sidebar {
namespace {

// The frame's upper-case texts follow the text: a renamed project gets its
// own; a full cache starts again.
TEST(ProjectBadge, UpperCacheFollowsTheText) {
  UpperCache cache;
  EXPECT_EQ(cache.upper("straße"), "STRASSE");
  EXPECT_EQ(cache.initial("straße"), "S");
  EXPECT_EQ(cache.upper("ßeta"), "SSETA");
  EXPECT_EQ(cache.initial("ßeta"), "SS");
  EXPECT_EQ(cache.upper("straße"), "STRASSE") << "an earlier text keeps its answer";
  // The same string object is used for both names, so a cache that went by address instead of
  // content would still answer ALPHA.
  std::string name = "alpha";
  EXPECT_EQ(cache.upper(name), "ALPHA");
  name = "beta";
  EXPECT_EQ(cache.upper(name), "BETA") << "a renamed project";
  EXPECT_EQ(cache.initial(""), "?");
  // More different texts than the cache holds, so it is emptied on the way; each answer must be
  // right before and after that.
  for (std::size_t i = 0; i < UpperCache::LIMIT + 10; ++i) EXPECT_EQ(cache.upper("p" + std::to_string(i)), "P" + std::to_string(i));
  EXPECT_EQ(cache.upper("straße"), "STRASSE") << "after the cache started again";
}

}  // namespace
}  // namespace tarnwick::sidebar
