// The office's software pictures: parsing and cropping art, the one
// blending rule, the art set's sizes and palettes, the baked floor's bands
// and prop order, the people's sheets and faces, and the hashes of pictures
// a developer has looked at.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <platform/window/png_io.hpp>

#include <tarnwick_app/office/office_art.hpp>
#include <tarnwick_app/office/office_people.hpp>
#include <tarnwick_app/office/office_pixels.hpp>
#include <tarnwick_core/office/office.hpp>

namespace tarnwick::office_pixels {
namespace {

using tarnwick_core::office::Look;

/// The picture as a PNG in <build>/screenshots/, to be looked at.
void write_png(const Sprite& s, const std::string& name) {
  // The pixels go over byte for byte with no conversion, so a Colour must stay four bytes in the
  // channel order the encoder takes.
  platform::window::png_io::Image image{std::uint32_t(s.width), std::uint32_t(s.height), std::vector<std::uint8_t>(s.pixels.size() * 4)};
  std::memcpy(image.rgba.data(), s.pixels.data(), image.rgba.size());
  const auto png = platform::window::png_io::encode(image);
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// Only the pixel bytes are hashed, not the width and height, so two sprites with the same pixels
// in another shape get the same hash.
std::uint64_t hash_of(const Sprite& s) { return tarnwick_core::office::fnv1a64({reinterpret_cast<const char*>(s.pixels.data()), s.pixels.size() * 4}); }

TEST(OfficeSprite, ParseUsesTheFirstPaletteEntryAndDotsAreClear) {
  const std::array<std::string_view, 2> rows = {"..", "O."};
  // 'O' is listed twice on purpose: the dark first entry has to win over the white second one.
  const std::array<std::pair<char, Colour>, 2> palette = {{{'O', hex(0x1a1420)}, {'O', hex(0xffffff)}}};
  const Sprite s = Sprite::parse(rows, palette);
  EXPECT_EQ(s.width, 2u);
  EXPECT_EQ(s.height, 2u);
  EXPECT_EQ(s.pixels, (std::vector<Colour>{0, 0, hex(0x1a1420), 0}));
}

TEST(OfficeSprite, CropCopiesAndPadsWithClear) {
  Sprite s = Sprite::blank(16, 16);
  // i runs from 0 to 255, so red alone gives each pixel its own value and a crop taken from the
  // wrong place cannot match.
  for (std::size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = rgba(std::uint8_t(i), std::uint8_t(i >> 8), 0);
  const Sprite a = Sprite::crop(s, 2, 0, 12, 14);
  ASSERT_EQ(a.width, 12u);
  for (std::size_t y = 0; y < 14; ++y)
    for (std::size_t x = 0; x < 12; ++x) EXPECT_EQ(a.at(x, y), s.at(x + 2, y));
  // The source ends at column and row 15, so only 6 of the 8 columns and rows hold copies (10 to
  // 15); 6 and 7 lie past the edge and must be clear.
  const Sprite b = Sprite::crop(s, 10, 10, 8, 8);
  EXPECT_EQ(b.at(5, 5), s.at(15, 15));
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(b.at(6, k), 0u);
    EXPECT_EQ(b.at(7, k), 0u);
    EXPECT_EQ(b.at(k, 6), 0u);
    EXPECT_EQ(b.at(k, 7), 0u);
  }
}

TEST(OfficeSprite, BlitClipsAndBlendsPremultipliedRoundingToNearest) {
  Sprite target = Sprite::blank(4, 4);
  Sprite source{std::vector<Colour>(4, hex(0xff0000)), 2, 2};
  // At offset -1, -1 only the source's bottom right pixel still falls on the target, at its pixel
  // 0.
  blit(target, source, -1, -1);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(target.pixels[i], i == 0 ? hex(0xff0000) : 0u) << i;

  Sprite white{std::vector<Colour>(1, hex(0xffffff)), 1, 1};
  // The source colour is already multiplied by its alpha, so it is added whole: 40 + 255 * (255 -
  // 50) / 255 = 245. Multiplying by alpha again would give about 213.
  blit(white, Sprite{{rgba(40, 40, 40, 50)}, 1, 1}, 0, 0);
  EXPECT_EQ(white.pixels[0], rgba(245, 245, 245, 255));
  blit(white, Sprite{{0}, 1, 1}, 0, 0);
  EXPECT_EQ(white.pixels[0], rgba(245, 245, 245, 255)) << "a clear pixel leaves the target alone";
  blit(white, source, 3, 3);  // entirely outside
  EXPECT_EQ(white.pixels[0], rgba(245, 245, 245, 255));
}

TEST(OfficeSprite, DimmingDesaturatesAndDarkens) {
  EXPECT_EQ(dimmed(rgba(255, 255, 255, 255)), rgba(153, 153, 153, 255));
  // The numbers fit a blend halfway to the channels' mean, then 0.6 of that: the mean is 85, red
  // goes to 170 and then 102, green and blue to about 42 and then 25.
  EXPECT_EQ(dimmed(rgba(255, 0, 0, 255)), rgba(102, 25, 25, 255));
  EXPECT_EQ(alpha(dimmed(rgba(10, 10, 10, 50))), 50);
}

TEST(OfficeArt, EverySpriteHasItsSizeAndOnlyPaletteColours) {
  const auto& art = *office_art::ART_SPRITES;
  struct Size {
    const Sprite* s;
    std::size_t w, h;
  };
  std::vector<Size> sizes = {{&art.tile_floor, 16, 16}, {&art.outside, 16, 16}, {&art.desk, 48, 32},
                             {&art.chair, 16, 16},      {&art.monitor, 24, 20}};
  for (const auto& s : art.wood_floor) sizes.push_back({&s, 16, 16});
  for (const auto& s : art.carpet) sizes.push_back({&s, 16, 16});
  for (const auto& s : art.wall) sizes.push_back({&s, 16, 16});
  for (const auto& s : art.lamp) sizes.push_back({&s, 12, 16});
  for (const auto& b : art.bubbles) sizes.push_back({&b, 13, 14});
  // Sizes are matched to art.props by position, so a prop added or moved there needs the same
  // change here.
  const std::array<std::pair<std::size_t, std::size_t>, 14> props = {
      {{32, 32}, {16, 16}, {16, 16}, {32, 16}, {16, 20}, {16, 30}, {32, 24}, {32, 18}, {16, 36}, {16, 36}, {32, 32},
       {48, 24}, {16, 30}, {16, 16}}};
  for (std::size_t k = 0; k < 14; ++k) sizes.push_back({&art.props[k], props[k].first, props[k].second});
  // Zero is the clear pixel, which is in no palette check of its own and must pass for each
  // sprite.
  std::set<Colour> shared{0};
  for (const auto& [c, colour] : office_art::palette()) shared.insert(colour);
  EXPECT_EQ(office_art::palette().size(), 70u);
  for (const Size& s : sizes) {
    EXPECT_EQ(s.s->width, s.w);
    EXPECT_EQ(s.s->height, s.h);
    EXPECT_EQ(s.s->pixels.size(), s.w * s.h);
  }
  // These four are accepted on top of the shared palette. The loop below allows them in every
  // sprite of the list, not just in the bubbles.
  std::set<Colour> bubble_glyphs = {hex(0xd97706), hex(0x2563eb), hex(0xdc2626), hex(0x71717a)};
  for (const Size& s : sizes)
    for (Colour c : s.s->pixels) EXPECT_TRUE(shared.contains(c) || bubble_glyphs.contains(c)) << std::hex << c;
  EXPECT_EQ(art.screens.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    // Each screen is held to its own palette, so a colour borrowed from another screen fails here
    // even if the shared palette has it.
    std::set<Colour> own{0};
    for (const auto& [ch, colour] : office_art::screen_palette(i)) own.insert(colour);
    for (const Sprite& f : art.screens[i]) {
      EXPECT_EQ(f.width, 16u);
      EXPECT_EQ(f.height, 10u);
      for (Colour c : f.pixels) EXPECT_TRUE(own.contains(c)) << i;
    }
  }
  EXPECT_EQ(art.props[9], mirrored(art.props[8]));
  EXPECT_EQ(art.bubbles[1].at(4, 2), hex(0x2563eb)) << "the question mark's first stroke";
  EXPECT_EQ(art.screens[5][0].at(10, 1), hex(0xe8fff0)) << "the check mark";
}

TEST(OfficeBake, BandsTileVariantsAndProps) {
  using tarnwick_core::office_plan::FloorPlan;
  FloorPlan small;
  small.width = 3, small.height = 2;
  // Tiles and solid are flat arrays of width * height entries, 3 * 2 = 6 here; both must be
  // resized along with the plan, as the tall plan below does.
  small.tiles.assign(6, tarnwick_core::office_plan::ROOM_FLOOR);
  small.solid.assign(6, false);
  auto bands = bake(small);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].sprite.width, 48u);
  EXPECT_EQ(bands[0].sprite.height, 32u);
  const auto& art = *office_art::ART_SPRITES;
  // Row 8 of the tile lies below the wall's shadow.
  EXPECT_EQ(bands[0].sprite.at(8, 8), art.wood_floor[0].at(8, 8));
  // x = 24 is the middle of the second tile, which takes the next wood variant, so neighbouring
  // tiles differ.
  EXPECT_EQ(bands[0].sprite.at(16 + 8, 8), art.wood_floor[1].at(8, 8));

  FloorPlan tall = small;
  // 40 rows are cut after 32: the first band is 32 * 16 = 512 pixels high, the second holds the
  // other 8 rows, 128 pixels.
  tall.height = 40;
  tall.tiles.assign(3 * 40, tarnwick_core::office_plan::CORRIDOR);
  tall.solid.assign(3 * 40, false);
  bands = bake(tall);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].rows, 32);
  EXPECT_EQ(bands[0].sprite.height, 512u);
  EXPECT_EQ(bands[1].first_row, 32);
  EXPECT_EQ(bands[1].sprite.height, 128u);
  EXPECT_TRUE(bake(FloorPlan{}).empty());

  const Prop shelf = decor_prop({3, 4, tarnwick_core::office_plan::BOOKSHELF});
  EXPECT_EQ(shelf.x, 48);
  EXPECT_EQ(shelf.y, 64);
  // Tuples compare from left to right, so the 5, for an item placed at row 4, outweighs the column
  // 3, and the last part only breaks ties.
  EXPECT_EQ(shelf.key, std::tuple(std::uint16_t(5), std::uint16_t(3), std::uint8_t(0)));
}

TEST(OfficeBake, TheBakedOfficeMatchesTheLookedAtPicture) {
  const std::vector<std::uint64_t> rooms = {3, 1, 5};
  const auto plan = tarnwick_core::office_plan::plan(rooms, 40);
  Sprite whole = Sprite::blank(std::size_t(plan.width) * 16, std::size_t(plan.height) * 16);
  // Each band's sprite starts at its own row 0, so it is moved down by its first row times 16
  // pixels to join the one above.
  for (const auto& band : bake(plan)) blit(whole, band.sprite, 0, band.first_row * 16);
  // The picture began clear, so a gap between bands or a tile left undrawn shows up as an alpha
  // below 255.
  for (Colour c : whole.pixels) ASSERT_EQ(alpha(c), 255) << "the floor covers every tile";
  // Written before the hash is compared, so a changed picture can be looked at before its printed
  // hash replaces the expected one.
  write_png(whole, "office-bake.png");
  EXPECT_EQ(hash_of(whole), 16381212265038242275u) << hash_of(whole);
}

}  // namespace
}  // namespace tarnwick::office_pixels

namespace tarnwick::office_people {
namespace {

using office_pixels::Colour;
using office_pixels::rgba;
using tarnwick_core::office::Look;

TEST(OfficePeople, ShirtShadeRoundsHalvesAway) {
  // Three quarters of each channel: 50 gives 37.5, which rounds up to 38, while 255 below gives
  // 191.25 and so 191.
  EXPECT_EQ(shirt_shade(rgba(200, 100, 50)), rgba(150, 75, 38));
  EXPECT_EQ(shirt_shade(rgba(255, 255, 255)), rgba(191, 191, 191));
}

TEST(OfficePeople, SheetsAndFacesDependOnTheLookModuloItsRanges) {
  const Colour shirt = rgba(96, 165, 250);
  for (Look look : {Look{0, 0, 0}, Look{3, 4, 2}, Look{1, 2, 1}}) {
    // One full range is added to each field, 4 skins, 5 hairs and 3 styles, so the wrapped look
    // must draw exactly like the plain one.
    const Look wrapped{std::uint8_t(look.skin + 4), std::uint8_t(look.hair + 5), std::uint8_t(look.style + 3)};
    const Sheet a = sheet(look, shirt);
    EXPECT_EQ(a, sheet(wrapped, shirt));
    EXPECT_EQ(face(look), face(wrapped));
    for (const auto& pose : a) {
      EXPECT_EQ(pose.width, 16u);
      EXPECT_EQ(pose.height, 24u);
    }
    // Poses 12 to 15 are 8 to 11 facing the other way; a change to one side has to reach its
    // mirror.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(a[12 + i], office_pixels::mirrored(a[8 + i]));
    EXPECT_EQ(a[19], office_pixels::mirrored(a[18]));
    EXPECT_EQ(a[29], office_pixels::mirrored(a[28]));
    // A blank pose would pass the size and mirror checks above, so each one must also have at
    // least one pixel that is not clear.
    for (std::size_t i = 0; i < POSES; ++i) {
      bool drawn = false;
      for (Colour c : a[i].pixels) drawn = drawn || c != 0;
      EXPECT_TRUE(drawn) << "pose " << i;
    }
  }
  auto column_clear = [](const office_pixels::Sprite& s, std::size_t x) {
    for (std::size_t y = 0; y < s.height; ++y)
      if (s.at(x, y) != 0) return false;
    return true;
  };
  // The two looks differ only in style. Long hair reaches the outermost columns, 0 and 11 of 12,
  // and short hair leaves both clear.
  const auto long_hair = face_sprite({0, 0, 1}), short_hair = face_sprite({0, 0, 0});
  EXPECT_EQ(long_hair.width, 12u);
  EXPECT_EQ(long_hair.height, 14u);
  EXPECT_FALSE(column_clear(long_hair, 0));
  EXPECT_FALSE(column_clear(long_hair, 11));
  EXPECT_TRUE(column_clear(short_hair, 0));
  EXPECT_TRUE(column_clear(short_hair, 11));
}

TEST(OfficePeople, SeatedPosesShowTheChairOrSofaOverTheLowerBody) {
  const auto& art = *office_art::ART_SPRITES;
  const Sheet s = sheet({1, 1, 0}, rgba(52, 211, 153));
  // The chair sits 13 rows down in the pose, so its row 10 meets row 23, the last of the 24.
  for (std::size_t pose : {20u, 21u, 22u}) {
    // The chair's seat row (chair row 10) lands on pose row 23.
    EXPECT_EQ(s[pose].at(8, 23), art.chair.at(8, 10)) << pose;
  }
  // The sofa is 32 wide and the pose 16, so the pose shows its middle: sofa column 12 lands on
  // column 4, and row 12 on row 20, 8 rows lower.
  EXPECT_EQ(s[27].at(4, 20), art.props[7].at(12, 12)) << "the sofa back over the lower body";
}

}  // namespace
}  // namespace tarnwick::office_people
