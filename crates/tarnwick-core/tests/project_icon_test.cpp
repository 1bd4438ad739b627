/*
 * Checks the search for a project's icon on real folder trees, and the choice of a main colour
 * from raw RGBA pixels. Each icon test builds a tree under its own temporary folder, passes a
 * project pointing at it to effective_icon and compares the returned path. Several tests then
 * change the tree and ask again, so their steps depend on order. The colour tests need no files:
 * they pass byte lists straight to dominant_color.
 */
#include <tarnwick_core/project/project_icon.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <tarnwick_core/project/logo_color.hpp>
#include <tarnwick_core/model/model.hpp>

namespace fs = std::filesystem;
using tarnwick_core::logo_color::dominant_color;
using tarnwick_core::logo_color::Rgb;
using tarnwick_core::project_icon::effective_icon;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer rather than
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "icon-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // One byte is no valid picture, so these tests pass only while the search does not decode what
  // it finds.
  std::ofstream(p) << "x";
}

tarnwick_core::model::Project project_at(const fs::path& dir) {
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.path = dir;
  return p;
}

// Flattens RGBA pixels into one byte list, four bytes each; repeat appends the whole list again,
// so each pixel's count grows equally.
std::vector<std::uint8_t> pixels(std::initializer_list<std::array<std::uint8_t, 4>> list, int repeat = 1) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < repeat; ++i)
    for (const auto& px : list) out.insert(out.end(), px.begin(), px.end());
  return out;
}

}  // namespace

TEST(ProjectIcon, NamesComeBeforeFolders) {
  TempDir tmp;
  touch(tmp.path / "public" / "favicon.png");
  touch(tmp.path / "src" / "favicon.svg");
  // favicon.svg wins from src although favicon.png lies in public: a better name in any searched
  // folder beats a better folder.
  EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "src" / "favicon.svg");
}

TEST(ProjectIcon, FolderOrderDecidesBetweenSameNames) {
  TempDir tmp;
  touch(tmp.path / "web" / "logo.png");
  touch(tmp.path / "src" / "app" / "logo.png");
  touch(tmp.path / "logo.png");
  EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "logo.png");
  // With the root copy gone, src/app is next and still comes before web.
  fs::remove(tmp.path / "logo.png");
  EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "src" / "app" / "logo.png");
}

TEST(ProjectIcon, ChosenIconWinsWhileItExists) {
  TempDir tmp;
  touch(tmp.path / "favicon.ico");
  touch(tmp.path / "mine.png");
  auto p = project_at(tmp.path);
  p.icon = tmp.path / "mine.png";
  EXPECT_EQ(effective_icon(p), tmp.path / "mine.png");
  // A chosen icon whose file has vanished is no error; the search takes over again.
  fs::remove(tmp.path / "mine.png");
  EXPECT_EQ(effective_icon(p), tmp.path / "favicon.ico");
}

TEST(ProjectIcon, LinksAreFollowedFoldersAreNot) {
  TempDir tmp;
  fs::create_directories(tmp.path / "favicon.svg");  // a folder: skipped
  touch(tmp.path / "elsewhere.png");
  fs::create_directories(tmp.path / "assets");
  fs::create_symlink(tmp.path / "elsewhere.png", tmp.path / "assets" / "icon.png");
  // The result is the path of the link, not of its target.
  EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "assets" / "icon.png");
}

// A link that leads out of the project folder is not read: the search goes on.
TEST(ProjectIcon, ALinkOutOfTheProjectFolderIsSkipped) {
  TempDir tmp;
  touch(tmp.path / "outside" / "secret.png");
  fs::create_directories(tmp.path / "project" / "public");
  fs::create_symlink(tmp.path / "outside" / "secret.png", tmp.path / "project" / "favicon.svg");
  EXPECT_EQ(effective_icon(project_at(tmp.path / "project")), std::nullopt);
  touch(tmp.path / "project" / "public" / "logo.png");
  EXPECT_EQ(effective_icon(project_at(tmp.path / "project")), tmp.path / "project" / "public" / "logo.png");
}

TEST(ProjectIcon, NothingFound) {
  TempDir tmp;
  EXPECT_EQ(effective_icon(project_at(tmp.path)), std::nullopt);
  EXPECT_EQ(effective_icon(project_at(tmp.path / "missing")), std::nullopt);
}

TEST(LogoColor, TransparentOrGreyPicturesHaveNoColour) {
  EXPECT_EQ(dominant_color(pixels({{255, 0, 0, 127}}, 10)), std::nullopt);
  // Chroma is the largest channel minus the smallest: the first three give 0 and the last 100 - 53
  // = 47, one short of the 48 needed.
  EXPECT_EQ(dominant_color(pixels({{200, 200, 200, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {100, 60, 53, 255}})),
            std::nullopt);
  EXPECT_EQ(dominant_color({}), std::nullopt);
}

TEST(LogoColor, TiesGoToTheHigherBucket) {
  // Blue and red count five pixels each, and red wins although it comes second in the input.
  EXPECT_EQ(dominant_color(pixels({{0, 0, 255, 255}, {255, 0, 0, 255}}, 5)), (Rgb{255, 0, 0}));
}

TEST(LogoColor, AverageOfTheFullestBucketRoundedDown) {
  // The two reds share a bucket and outnumber the green. Their averages are 200.5, 10.5 and 11,
  // cut to 200, 10 and 11.
  auto px = pixels({{200, 10, 10, 255}, {201, 11, 12, 255}, {10, 200, 10, 255}});
  EXPECT_EQ(dominant_color(px), (Rgb{200, 10, 11}));
  // Exactly the thresholds count: alpha 128, chroma 48.
  EXPECT_EQ(dominant_color(pixels({{48, 0, 0, 128}})), (Rgb{48, 0, 0}));
  EXPECT_EQ(dominant_color(pixels({{47, 0, 0, 255}})), std::nullopt);
}

// A search folder that is a link to a folder inside the project, a candidate
// that is a link to a file inside it, a folder in a candidate's place and a
// folder that can be searched but not listed: the search sees what a lookup
// of each path sees.
TEST(ProjectIcon, LinkedFoldersFoldersInPlaceOfFilesAndUnlistedFolders) {
  TempDir tmp;
  touch(tmp.path / "real" / "icon.png");
  fs::create_directory_symlink(tmp.path / "real", tmp.path / "public");
  EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "public" / "icon.png");
  fs::create_directories(tmp.path / "favicon.svg");  // a folder, not a picture
  touch(tmp.path / "pictures" / "mark.svg");
  fs::create_directories(tmp.path / "src");
  // The link's own name, favicon.png, is what ranks, ahead of the icon.png found before; the
  // target's name mark.svg plays no part.
  fs::create_symlink(tmp.path / "pictures" / "mark.svg", tmp.path / "src" / "favicon.png");
  EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "src" / "favicon.png");
  EXPECT_EQ(effective_icon(project_at(tmp.path / "gone")), std::nullopt);
  if (::geteuid() != 0) {  // root lists any folder
    // Without read permission the folder cannot be listed, but its execute permission still lets
    // known paths inside be opened.
    fs::permissions(tmp.path, fs::perms::owner_read, fs::perm_options::remove);
    EXPECT_EQ(effective_icon(project_at(tmp.path)), tmp.path / "src" / "favicon.png");
    // Read permission must come back before TempDir is destroyed, since remove_all has to list the
    // folder.
    fs::permissions(tmp.path, fs::perms::owner_read, fs::perm_options::add);
  }
}
