// The feed folder's pictures decoded with libpng: 64 x 64 RGBA with straight
// alpha, the 12 x 14 face enlarged 4 times from (8, 4), the eight marks, and
// the writer writing each face once and only under a plain id.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <platform/window/png_io.hpp>
#include <tarnwick_app/office/office_people.hpp>
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/pemma/pictures.hpp>
#include "temp_home.hpp"

namespace tarnwick::pemma {
namespace {

namespace fs = std::filesystem;
namespace png_io = platform::window::png_io;
using tarnwick_core::office::Look;

// Reads raw bytes through stream buffer iterators, so no whitespace is skipped. A file that cannot
// be opened gives an empty vector, which goes to the decoder like any other input; callers check
// the returned expected before using the image.
auto decode_file(const fs::path& p) -> std::expected<png_io::Image, std::string> {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return png_io::decode(bytes);
}

// Looks only at alpha, the fourth byte of a pixel, and needs x below the image's width.
bool clear_column(const png_io::Image& im, std::uint32_t x) {
  for (std::uint32_t y = 0; y < im.height; ++y)
    if (im.at(x, y)[3] != 0) return false;
  return true;
}

TEST(OfficeFace, SizeStylesAndLooksModulo) {
  // The second look holds the highest skin and hair before they wrap, and the third the highest
  // style.
  for (Look look : {Look{0, 0, 0}, Look{3, 4, 1}, Look{1, 2, 2}}) {
    auto f = office_people::face(look);
    EXPECT_EQ(f.width, 12u);
    EXPECT_EQ(f.height, 14u);
    // Four skins, five hair colours and three styles: skin 3 + 4 = 7 comes back to 3. The casts
    // are needed because the sums are ints, which braces would refuse to narrow.
    EXPECT_EQ(f, office_people::face(Look{std::uint8_t(look.skin + 4), std::uint8_t(look.hair + 5),
                                          std::uint8_t(look.style + 3)}));
  }
  // Long hair reaches the face's edges; short hair leaves them clear.
  EXPECT_TRUE(clear_column(office_people::face({0, 0, 0}), 0));
  EXPECT_TRUE(clear_column(office_people::face({0, 0, 0}), 11));
  EXPECT_FALSE(clear_column(office_people::face({0, 0, 1}), 0));
  EXPECT_FALSE(clear_column(office_people::face({0, 0, 1}), 11));
  // Skin 1 is d9a066 where the quoted head has its skin (row 8, head column 5).
  auto f = office_people::face({1, 0, 0});
  EXPECT_EQ(std::vector<std::uint8_t>(f.at(3, 8), f.at(3, 8) + 4), (std::vector<std::uint8_t>{0xd9, 0xa0, 0x66, 255}));
  // Only the hair differs between these two looks, so the hair index must change pixels.
  EXPECT_NE(office_people::face({0, 0, 0}), office_people::face({0, 3, 0}));
}

TEST(FeedPictures, FaceIsTheOfficeFaceFourTimesFromEightFour) {
  Look look{2, 3, 1};
  auto small = office_people::face(look);
  auto big = png_io::decode(face_png(look));
  // Stops here on failure, since the lines below dereference the result.
  ASSERT_TRUE(big) << big.error();
  ASSERT_EQ(big->width, 64u);
  ASSERT_EQ(big->height, 64u);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      // 12 x 4 = 48 and 14 x 4 = 56, so the face covers x 8 to 55 and y 4 to 59, with equal
      // margins on opposite sides.
      bool inside = x >= 8 && x < 56 && y >= 4 && y < 60;
      std::vector<std::uint8_t> want(4, 0);
      // Integer division maps each 4 x 4 block to one source pixel: x 8 to 11 give column 0, x 52
      // to 55 give column 11. Outside the face all four bytes must be zero, not just alpha.
      if (inside) want.assign(small.at((x - 8) / 4, (y - 4) / 4), small.at((x - 8) / 4, (y - 4) / 4) + 4);
      ASSERT_EQ(std::vector<std::uint8_t>(big->at(x, y), big->at(x, y) + 4), want) << x << "," << y;
    }
}

TEST(FeedPictures, EnlargingMakesColoursStraight) {
  // 2 x 1 premultiplied: factor 32, 64 x 32 from (0, 16).
  png_io::Image source{2, 1, {100, 50, 0, 128, 10, 20, 30, 255}};
  auto out = enlarged(source);
  struct Case {
    std::uint32_t x, y;
    std::vector<std::uint8_t> want;
  };
  // Straight colour is value x 255 / alpha, rounded to nearest: 100 x 255 / 128 = 199.2 gives 199,
  // and 50 gives 99.6, so 100. The points are opposite corners of each enlarged pixel, then one
  // row above and one below the picture.
  for (const auto& c : {Case{0, 16, {199, 100, 0, 128}}, Case{31, 47, {199, 100, 0, 128}},
                        Case{32, 16, {10, 20, 30, 255}}, Case{63, 47, {10, 20, 30, 255}},
                        Case{0, 15, {0, 0, 0, 0}}, Case{40, 48, {0, 0, 0, 0}}})
    EXPECT_EQ(std::vector<std::uint8_t>(out.at(c.x, c.y), out.at(c.x, c.y) + 4), c.want) << c.x << "," << c.y;
  // A colour beyond its alpha (not a valid premultiplied pixel) is held at 255.
  png_io::Image odd{1, 1, {200, 0, 0, 100}};
  // 200 x 255 / 100 is 510, which would not fit in a byte.
  EXPECT_EQ(enlarged(odd).at(32, 32)[0], 255);
}

TEST(FeedPictures, WriterWritesEightMarksAndEachFaceOnce) {
  tw_test::TempHome dir;
  fs::path feed = dir.path() / "pemma-feed";
  write_marks(feed);
  // Equal pixel data collapses in the set, so its final size shows whether two marks look the
  // same.
  std::set<std::vector<std::uint8_t>> distinct;
  for (auto name : link::MARK_NAMES) {
    auto mark = decode_file(feed / "marks" / (std::string(name) + ".png"));
    ASSERT_TRUE(mark) << name << ": " << mark.error();
    EXPECT_EQ(mark->width, 64u);
    EXPECT_EQ(mark->height, 64u);
    EXPECT_FALSE(mark->rgba == std::vector<std::uint8_t>(mark->rgba.size(), 0)) << name;
    std::size_t clear = 0;
    // Starts at the first alpha byte and steps by whole pixels; each comparison adds 0 or 1.
    for (std::size_t i = 3; i < mark->rgba.size(); i += 4) clear += mark->rgba[i] == 0;
    EXPECT_GT(clear, 64u * 64 / 4) << name;  // a mark on a clear square
    distinct.insert(mark->rgba);
  }
  EXPECT_EQ(distinct.size(), link::MARK_NAMES.size());

  link::FeedSessions sessions;
  link::FeedProject p{"p", "p", "#000000", {}};
  p.sessions.push_back({"a", "a", "Codex", link::Mark::Working, "", "faces/a-1-2-0.png", std::nullopt, {1, 2, 0}});
  // Shares its face path and look with the session above, so the two must yield one file and one
  // entry in written.
  p.sessions.push_back({"b", "b", "Codex", link::Mark::Working, "", "faces/a-1-2-0.png", std::nullopt, {1, 2, 0}});
  p.sessions.push_back({"../x", "x", "Codex", link::Mark::Working, "", "", std::nullopt, {0, 0, 0}});
  sessions.projects.push_back(p);
  WrittenFaces written;
  write_faces(feed, sessions, written);
  EXPECT_EQ(written.size(), 1u);
  auto face = decode_file(feed / "faces/a-1-2-0.png");
  ASSERT_TRUE(face) << face.error();
  // Compares decoded pixels, so the test does not depend on how the PNG was compressed.
  EXPECT_EQ(face->rgba, png_io::decode(face_png({1, 2, 0}))->rgba);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(feed / "faces")) ++files;
  EXPECT_EQ(files, 1u);
  // Written once per writer: a face deleted by hand stays away.
  fs::remove(feed / "faces/a-1-2-0.png");
  // Passing the same written set is what makes this call skip the face.
  write_faces(feed, sessions, written);
  EXPECT_FALSE(fs::exists(feed / "faces/a-1-2-0.png"));
}

TEST(FeedPictures, AFaceThatCannotBeWrittenIsTriedWithTheNextFeed) {
  tw_test::TempHome dir;
  fs::path feed = dir.path() / "pemma-feed";
  fs::create_directories(feed);
  // A plain file with the folder's name makes creating the folder fail. The temporary stream
  // closes at the end of this statement, before the writer runs.
  std::ofstream(feed / "faces") << "a file where the folder goes";
  link::FeedSessions sessions;
  sessions.projects.push_back({"p", "p", "#000000", {{"a", "a", "Codex", link::Mark::Working, "", "faces/a-0-0-0.png", std::nullopt, {}}}});
  WrittenFaces written;
  write_faces(feed, sessions, written);
  // A failed face must stay out of written, or the next call would take it as done and never
  // retry.
  EXPECT_TRUE(written.empty());
  fs::remove(feed / "faces");
  write_faces(feed, sessions, written);
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(decode_file(feed / "faces/a-0-0-0.png"));
}

}  // namespace
}  // namespace tarnwick::pemma
