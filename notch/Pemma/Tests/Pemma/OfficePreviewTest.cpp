// Pemma's side of the office picture: the marker kept fresh at most every
// 0.5 s while the tile shows, "office.png" loaded whenever its modification
// time differs (a picture that does not decode is tried again), the last
// picture kept, the ticks ending once the tile is gone, and the fill crop;
// the pictures read on one named thread that stays until its owner goes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Pills/OfficePreview.hpp>
#include <platform/window/png_io.hpp>
#include "ScreenFrames.hpp"
#include "fifo_guard.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

void write_png(const fs::path& file, std::uint32_t w, std::uint32_t h) {
  platform::window::png_io::Image image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
  const auto png = platform::window::png_io::encode(image);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// Runs what the feed's worker posts back until its reading is over.
void settle(MainQueue& queue, const OfficeFeed& feed) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       feed.reading() && std::chrono::steady_clock::now() < end;) {
    queue.runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(feed.reading());
}

struct Env {
  explicit Env(const fs::path& folder) { setenv("TARNWICK_PEMMA_OFFICE", folder.c_str(), 1); }
  ~Env() { unsetenv("TARNWICK_PEMMA_OFFICE"); }
};

/// A shared office folder and a main queue on a clock the test moves.
struct OfficeRig {
  tw_test::TempHome home;
  fs::path folder = home.path() / "pemma-office";
  Env env{folder};
  double now;
  MainQueue queue{[this] { return now; }};
  explicit OfficeRig(double start) : now(start) { fs::create_directories(folder); }
};

TEST(OfficePreview, TheFeedTouchesTheMarkerAndLoadsNewPictures) {
  tw_test::TempHome home;
  const fs::path folder = home.path() / "pemma-office";
  fs::create_directories(folder);
  double now = 100;
  MainQueue queue([&] { return now; });
  int loads = 0, releases = 0;
  bool decodable = true;
  OfficeFeed feed(
      queue,
      [&](const std::vector<std::uint8_t>& bytes, const OfficePicture*) -> std::optional<OfficePicture> {
        auto image = platform::window::png_io::decode(bytes);
        if (!image || !decodable) return std::nullopt;
        ++loads;
        return OfficePicture{reinterpret_cast<ImTextureID>(std::intptr_t(loads)), int(image->width), int(image->height)};
      },
      [&](ImTextureID) { ++releases; });
  {
    Env none(folder);
    unsetenv("TARNWICK_PEMMA_OFFICE");
    feed.start();
    EXPECT_FALSE(feed.running()) << "no office folder: no preview";
  }
  Env env(folder);
  feed.start();
  ASSERT_TRUE(feed.running());
  settle(queue, feed);
  EXPECT_TRUE(fs::exists(folder / "wanted")) << "the first tick creates the marker";
  EXPECT_FALSE(feed.image()) << "no picture yet";

  write_png(folder / "office.png", 44, 14);
  now += 0.2;
  feed.shown();
  queue.runReady();
  settle(queue, feed);
  ASSERT_TRUE(feed.image());
  EXPECT_EQ(feed.image()->width, 44);
  EXPECT_EQ(loads, 1);
  now += 0.2;
  feed.shown();
  queue.runReady();
  settle(queue, feed);
  EXPECT_EQ(loads, 1) << "the same modification time is not loaded again";

  // A newer picture that does not decode yet is tried on every tick.
  decodable = false;
  write_png(folder / "office.png", 22, 7);
  fs::last_write_time(folder / "office.png", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  for (int i = 0; i < 2; ++i) {
    now += 0.2;
    feed.shown();
    queue.runReady();
    settle(queue, feed);
  }
  EXPECT_EQ(feed.image()->width, 44) << "the last picture stays";
  decodable = true;
  now += 0.2;
  feed.shown();
  queue.runReady();
  settle(queue, feed);
  EXPECT_EQ(feed.image()->width, 22);
  EXPECT_EQ(releases, 1) << "the old texture was freed";

  // Off screen: the next tick ends the feed; the picture stays.
  now += 0.2;
  queue.runReady();
  EXPECT_FALSE(feed.running());
  EXPECT_TRUE(feed.image());
}

TEST(OfficePreview, TheMarkerIsTouchedAtMostEveryHalfSecond) {
  tw_test::TempHome home;
  const fs::path folder = home.path();
  Env env(folder);
  double now = 10;
  MainQueue queue([&] { return now; });
  OfficeFeed feed(queue, [](const std::vector<std::uint8_t>&, const OfficePicture*) { return std::nullopt; }, [](ImTextureID) {});
  feed.start();
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(folder / "wanted", old);
  now += 0.2;
  feed.shown();
  queue.runReady();
  EXPECT_EQ(fs::last_write_time(folder / "wanted"), old) << "0.2 s after the last touch";
  now += 0.2;
  feed.shown();
  queue.runReady();
  EXPECT_EQ(fs::last_write_time(folder / "wanted"), old) << "0.4 s";
  now += 0.2;
  feed.shown();
  queue.runReady();
  EXPECT_GT(fs::last_write_time(folder / "wanted"), old) << "0.6 s: touched again";
  settle(queue, feed);
}

// Any program of the user may put something else in the picture's place: a
// named pipe nobody writes to, a link to a picture elsewhere, a picture
// padded past the size limit. None is waited on or shown; the island's
// thread goes on.
TEST(OfficePreview, APipeALinkOrAHugeFileInThePicturesPlaceIsNotRead) {
  tw_test::TempHome home;
  const fs::path folder = home.path() / "pemma-office", office = folder / "office.png";
  fs::create_directories(folder);
  write_png(home.path() / "elsewhere.png", 4, 4);
  Env env(folder);
  double now = 100;
  MainQueue queue([&] { return now; });
  int loads = 0;
  OfficeFeed feed(
      queue,
      [&](const std::vector<std::uint8_t>& bytes, const OfficePicture*) -> std::optional<OfficePicture> {
        auto image = platform::window::png_io::decode(bytes);
        if (!image) return std::nullopt;
        ++loads;
        return OfficePicture{reinterpret_cast<ImTextureID>(std::intptr_t(loads)), int(image->width), int(image->height)};
      },
      [](ImTextureID) {});
  const auto step = [&] {
    now += 0.6;
    feed.shown();
    queue.runReady();
    settle(queue, feed);
  };
  struct Case {
    const char* what;
    fs::path at;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a named pipe", office, [&] { ASSERT_TRUE(tw_test::make_fifo(office)); }},
      {"a link to a picture", office, [&] { fs::create_symlink(home.path() / "elsewhere.png", office); }},
      {"a picture past the limit", office,
       [&] {
         write_png(office, 4, 4);
         std::ofstream(office, std::ios::binary | std::ios::app) << std::string(PICTURE_LIMIT, '\0');
       }},
      {"a named pipe as the marker", folder / "wanted", [&] { ASSERT_TRUE(tw_test::make_fifo(folder / "wanted")); }},
  };
  feed.start();
  settle(queue, feed);
  for (const Case& c : cases) {
    fs::remove(c.at);
    c.plant();
    EXPECT_TRUE(tw_test::finishes(c.at, [&] { step(); })) << c.what << " held the island's thread";
    EXPECT_EQ(loads, 0) << c.what;
    EXPECT_TRUE(feed.running()) << c.what;
    fs::remove(c.at);
  }
  write_png(office, 4, 4);
  step();
  EXPECT_EQ(loads, 1) << "a plain picture still loads";
}

// The highest alpha the picture `texture` was drawn with in the last frame.
int pictureAlpha(ImTextureID texture) {
  int alpha = -1;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer)
      if (cmd.TextureId == texture)
        for (unsigned k = 0; k < cmd.ElemCount; ++k)
          alpha = std::max(alpha, int(list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + k] + cmd.VtxOffset].col >> IM_COL32_A_SHIFT));
  }
  return alpha;
}

TEST(OfficePreview, TheFirstPictureFadesInAndLaterOnesReplaceItAtOnce) {
  OfficeRig rig(50);
  const fs::path& folder = rig.folder;
  double& now = rig.now;
  MainQueue& queue = rig.queue;
  std::intptr_t made = 0;
  OfficeFeed feed(
      queue, [&](const std::vector<std::uint8_t>&, const OfficePicture*) { return std::optional(OfficePicture{reinterpret_cast<ImTextureID>(++made), 40, 10}); },
      [](ImTextureID) {});
  pemma_test::ScreenFrames frames;
  auto tile = [&] {
    drawOfficePreview(ImGui::GetWindowDrawList(), {10, 10}, {230, 80}, feed);
    return 0;
  };
  write_png(folder / "office.png", 40, 10);
  frames.frame(tile);
  settle(queue, feed);
  ASSERT_TRUE(feed.image());
  const ImTextureID first = feed.image()->texture;
  const std::pair<double, std::pair<int, int>> cases[] = {
      // At first it is wholly transparent (so not drawn at all).
      {0, {-1, 0}}, {0.05, {40, 130}}, {0.125, {150, 200}}, {0.25, {255, 255}}, {1, {255, 255}}};
  const double arrived = now;
  for (const auto& [after, range] : cases) {
    now = arrived + after;
    frames.frame(tile);
    EXPECT_GE(pictureAlpha(first), range.first) << after;
    EXPECT_LE(pictureAlpha(first), range.second) << after;
  }
  // Tarnwick writes the next picture: it shows at once, in full.
  fs::last_write_time(folder / "office.png", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  now += 0.2;
  queue.runReady();
  settle(queue, feed);
  ASSERT_NE(feed.image()->texture, first);
  frames.frame(tile);
  EXPECT_EQ(pictureAlpha(feed.image()->texture), 255);
  feed.stop();
}

TEST(OfficePreview, ANewPictureOfTheSameSizeKeepsItsTextureAlive) {
  OfficeRig rig(10);
  const fs::path& folder = rig.folder;
  double& now = rig.now;
  MainQueue& queue = rig.queue;
  std::vector<ImTextureID> freed;
  std::intptr_t made = 0;
  // As the real loader does: the same size goes into the shown texture.
  OfficeFeed feed(
      queue,
      [&](const std::vector<std::uint8_t>& bytes, const OfficePicture* shown) -> std::optional<OfficePicture> {
        auto image = platform::window::png_io::decode(bytes);
        if (!image) return std::nullopt;
        if (shown && shown->width == int(image->width) && shown->height == int(image->height)) return *shown;
        return OfficePicture{reinterpret_cast<ImTextureID>(++made), int(image->width), int(image->height)};
      },
      [&](ImTextureID t) { freed.push_back(t); });
  auto next = [&](std::uint32_t w, std::uint32_t h, int seconds) {
    write_png(folder / "office.png", w, h);
    fs::last_write_time(folder / "office.png", fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    now += 0.2;
    feed.shown();
    if (!feed.running()) feed.start();
    else queue.runReady();
    settle(queue, feed);
  };
  next(44, 14, 1);
  ASSERT_TRUE(feed.image());
  const ImTextureID first = feed.image()->texture;
  next(44, 14, 2);
  EXPECT_EQ(feed.image()->texture, first);
  EXPECT_TRUE(freed.empty()) << "the texture on screen is never freed";
  next(22, 7, 3);
  EXPECT_NE(feed.image()->texture, first);
  EXPECT_EQ(freed, std::vector<ImTextureID>{first}) << "another size: a new texture, the old one freed";
  feed.stop();
}

TEST(OfficePreview, ThePictureFillsTheTileCutEvenly) {
  auto [a, b] = fillUv(440, 140, 220, 140);  // twice as wide as the tile
  EXPECT_FLOAT_EQ(a.x, 0.25f);
  EXPECT_FLOAT_EQ(b.x, 0.75f);
  EXPECT_FLOAT_EQ(a.y, 0);
  auto [c, d] = fillUv(100, 100, 200, 100);
  EXPECT_FLOAT_EQ(c.y, 0.25f);
  EXPECT_FLOAT_EQ(d.y, 0.75f);
}

TEST(OfficePreview, PicturesAreReadOnOneNamedThreadThatEndsWithItsOwner) {
  MainQueue queue;
  std::vector<pid_t> threads;
  std::vector<std::string> names;
  int posted = 0;
  std::atomic<bool> lastDone{false};
  {
    PictureThread reader(queue, "pemma-pictures");
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(reader.run([&]() -> std::function<void()> {
        threads.push_back(::gettid());
        std::ifstream comm("/proc/thread-self/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
        return [&] { ++posted; };
      }));
    // A job still running when the owner goes is finished first.
    ASSERT_TRUE(reader.run([&]() -> std::function<void()> {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      lastDone = true;
      return nullptr;
    }));
  }
  EXPECT_TRUE(lastDone) << "the owner's end waits for the job under way";
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_TRUE(std::ranges::all_of(threads, [&](pid_t t) { return t == threads[0]; })) << "one thread for every picture";
  EXPECT_NE(threads[0], ::gettid()) << "not the main thread";
  EXPECT_EQ(names, std::vector<std::string>(3, "pemma-pictures"));
  EXPECT_EQ(queue.runReady(), 3) << "what each job returns runs on the main queue";
  EXPECT_EQ(posted, 3);
}

}  // namespace
}  // namespace pemma
