// The interface fonts as the window loads them from the installed packages.

#include <platform/window/fonts.hpp>

#include <platform/lang.hpp>

#include <imgui.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace platform::window::fonts {
namespace {

// Every character the interface's own texts use is drawn from a real glyph,
// not the "?" that stands in for a missing one: Inter's letters, punctuation,
// currency and minus, and the symbols merged in from DejaVu Sans.
TEST(Fonts, TheInterfacesCharactersHaveGlyphsInEveryTextSize) {
  Atlas built = build();
  ASSERT_FALSE(built.loaded.notice) << *built.loaded.notice;
  const ImWchar wanted[] = {u'a', u'ñ', u'¿', u'…', u'—', u'€', u'→', u'−', u'≈', u'○', u'◐', u'◓', u'⚠', u'✓', u'✕'};
  for (ImFont* font : {built.loaded.set.body, built.loaded.set.small, built.loaded.set.heading}) {
    ASSERT_NE(font, nullptr);
    for (ImWchar c : wanted) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << int(c);
  }
}

std::size_t heap_in_use() {
  struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks in use, and the mapped large ones
}

std::size_t file_size(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? std::size_t(st.st_size) : 0;
}

// A built atlas holds its glyphs and pixels, not copies of the font files
// it was built from: what it keeps on the heap stays below the files' own
// size (ImGui's copies, the symbols taken three times, are about twice that).
// Its fonts still have their glyphs, and a second build reads the files again.
TEST(Fonts, ABuiltAtlasKeepsNoCopyOfItsFontFiles) {
  std::size_t files = 0;
  for (const char* path : {INTER, INTER_SEMIBOLD, INTER_ITALIC, INTER_SEMIBOLD_ITALIC, MONO, SYMBOLS, MONO_SYMBOLS})
    files += file_size(path);
  ASSERT_GT(files, std::size_t(1) << 20) << "the font packages are installed";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first build" : "a build after the first let go of its pages");
    const std::size_t before = heap_in_use();
    Atlas built = build();
    const std::size_t kept = heap_in_use() - before;
    ASSERT_FALSE(built.loaded.notice) << *built.loaded.notice;
    EXPECT_LT(kept, files) << "the atlas keeps " << kept << " bytes against " << files << " bytes of font files";
    EXPECT_NE(built.loaded.set.body->FindGlyphNoFallback(u'✓'), nullptr);
    EXPECT_NE(built.loaded.set.mono->FindGlyphNoFallback(u'{'), nullptr);
    EXPECT_NE(built.loaded.set.bold_italic->FindGlyphNoFallback(u'ñ'), nullptr);
    ASSERT_NE(built.loaded.set.mono->ConfigData, nullptr) << "a font keeps its configuration (the editor's theme reads it)";
    EXPECT_EQ(built.loaded.set.mono->ConfigData->SizePixels, 13.0f);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    built.atlas->GetTexDataAsAlpha8(&pixels, &width, &height);
    ASSERT_NE(pixels, nullptr);
    std::size_t inked = 0;
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) inked += pixels[i] != 0;
    EXPECT_GT(inked, std::size_t(width) * std::size_t(height) / 20) << "the pixels are drawn glyphs";
  }
}

// A text font that cannot be read gives way to the built-in one, with a
// notice naming it.
TEST(Fonts, AMissingTextFontFallsBackWithANotice) {
  Atlas built = build("/nonexistent/font.otf", "/nonexistent/bold.otf", MONO);
  ASSERT_TRUE(built.loaded.notice);
  EXPECT_NE(built.loaded.notice->find("/nonexistent/font.otf"), std::string::npos);
  EXPECT_NE(built.loaded.set.body, nullptr);
}

// The glyph of `c` in `font`: its height in points and in the atlas's texels.
std::pair<float, float> heights(const ImFont* font, ImWchar c) {
  const ImFontGlyph* g = font->FindGlyphNoFallback(c);
  if (g == nullptr) return {0, 0};
  return {g->Y1 - g->Y0, (g->V1 - g->V0) * float(font->ContainerAtlas->TexHeight)};
}

// At the desktop's scale the fonts keep their sizes in points while their
// glyphs carry that many texels per point: built at a scale, and built at
// one and then asked for another (the window moved to a denser monitor).
TEST(Fonts, GlyphsAreRasterisedAtTheDesktopsScaleAndMeasuredInPoints) {
  Atlas plain = build();
  Atlas doubled = build(INTER, INTER_SEMIBOLD, MONO, 2.0f);
  for (auto pick : {&FontSet::body, &FontSet::mono, &FontSet::heading}) {
    const ImFont* one = plain.loaded.set.*pick;
    const ImFont* two = doubled.loaded.set.*pick;
    EXPECT_FLOAT_EQ(two->FontSize, one->FontSize);
    EXPECT_NEAR(two->CalcTextSizeA(two->FontSize, 1e9f, 0, "Straße").x, one->CalcTextSizeA(one->FontSize, 1e9f, 0, "Straße").x,
                one->FontSize * 0.5f);
    const auto [points, texels] = heights(two, 'F');
    EXPECT_NEAR(texels, 2.0f * points, 0.01f) << "a glyph of " << points << " points has " << texels << " texels";
    EXPECT_NEAR(points, heights(one, 'F').first, 1.0f);
  }

  ImGuiContext* context = ImGui::CreateContext(plain.atlas.get());
  ImGui::GetIO().DisplaySize = ImVec2(400, 300);
  set_scale(2.0f);
  EXPECT_TRUE(grow(*plain.atlas));
  EXPECT_FLOAT_EQ(scale(), 2.0f);
  const auto [points, texels] = heights(plain.loaded.set.body, 'F');
  EXPECT_FLOAT_EQ(plain.loaded.set.body->FontSize, 13.0f);
  EXPECT_NEAR(texels, 2.0f * points, 0.01f);
  EXPECT_FALSE(grow(*plain.atlas)) << "the same scale again builds nothing";
  ImGui::DestroyContext(context);
}

// A text drawn through a draw list with characters no font has yet (CJK,
// an emoji above U+FFFF, a symbol) makes the next `grow` add faces that
// have them, to every font: the frame after draws them, not the fallback.
TEST(Fonts, CharactersATextDrawsArriveWithTheNextGrowth) {
  Atlas built = build();
  ImGuiContext* context = ImGui::CreateContext(built.atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 300);
  const std::u32string wanted = U"设计🚀✈";
  for (char32_t c : wanted) ASSERT_EQ(built.loaded.set.body->FindGlyphNoFallback(ImWchar(c)), nullptr);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32_WHITE, "设计 🚀 ✈");
  ImGui::Render();
  EXPECT_TRUE(grow(*built.atlas));
  for (ImFont* font : {built.loaded.set.body, built.loaded.set.mono, built.loaded.set.small})
    for (char32_t c : wanted) EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << int(c);
  ImGui::DestroyContext(context);
}

// The first frame's atlas has ASCII and no more; the full one taken into it
// later keeps the atlas and every font where they were (the context and the
// font set hold them) and gives each font the rest of its ranges and the
// symbols. A character drawn meanwhile grows the first fonts, from the
// faces the full ones draw it with (a glyph beyond them from the face found
// for it); once the full fonts are in, what they lack is asked for again
// and the next growth adds it.
TEST(Fonts, TheFullFontsTakenAfterTheFirstFrameKeepEveryFontWhereItWas) {
  Atlas first = build(INTER, INTER_SEMIBOLD, MONO, 1.0f, Coverage::FirstFrame);
  ASSERT_FALSE(first.loaded.notice) << *first.loaded.notice;
  const FontSet set = first.loaded.set;
  const std::u32string later = U"ŵ€→✓─Ж";  // in the full ranges, not the first frame's
  for (char32_t c : later) EXPECT_EQ(set.body->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << int(c);
  for (char32_t c : std::u32string(U"…—•«»"))  // the first frames' punctuation
    EXPECT_NE(set.body->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << int(c);
  // The Spanish texts' letters only when the interface is Spanish: an
  // English first frame draws none of them.
  EXPECT_EQ(set.body->FindGlyphNoFallback(u'ñ'), nullptr) << "the English first fonts lack ñ";
  {
    platform::lang::set_spanish(true);
    Atlas spanish = build(INTER, INTER_SEMIBOLD, MONO, 1.0f, Coverage::FirstFrame);
    platform::lang::set_spanish(false);
    for (ImFont* font : {spanish.loaded.set.body, spanish.loaded.set.small, spanish.loaded.set.heading, spanish.loaded.set.mono})
      for (char32_t c : std::u32string(U"…—•«ñ¿áéíóú¡"))
        EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << "Spanish: U+" << std::hex << int(c);
  }
  // The marks of document text have ASCII only: a character beyond it
  // grows them from their own face.
  EXPECT_EQ(set.italic->FindGlyphNoFallback(u'é'), nullptr) << "the italic has ASCII only";
  ImGuiContext* context = ImGui::CreateContext(first.atlas.get());
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 300);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  const int first_height = h;
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32_WHITE, "Straße ✓ ŵ 设计");
  ImGui::GetForegroundDrawList()->AddText(set.italic, 13.0f, ImVec2(10, 30), IM_COL32_WHITE, "café");
  ImGui::Render();
  EXPECT_TRUE(wanting()) << "the frame asked for what its fonts lack";
  EXPECT_TRUE(grow(*first.atlas)) << "the first frame's fonts grow by what they draw";
  EXPECT_FALSE(wanting()) << "nothing asked for is left";
  ASSERT_NE(set.body->FindGlyphNoFallback(u'ß'), nullptr) << "Latin-1 grown from the font's own face";
  const float sharp_s = set.body->FindGlyphNoFallback(u'ß')->AdvanceX;
  ASSERT_NE(set.italic->FindGlyphNoFallback(u'é'), nullptr) << "the italic grown by what it draws";
  const float e_italic = set.italic->FindGlyphNoFallback(u'é')->AdvanceX;
  for (char32_t c : std::u32string(U"ŵ✓设"))
    EXPECT_NE(set.body->FindGlyphNoFallback(ImWchar(c)), nullptr) << "U+" << std::hex << int(c);
  // From the faces the full fonts take them from: the same advance after.
  const float w_circumflex = set.body->FindGlyphNoFallback(u'ŵ')->AdvanceX, check = set.body->FindGlyphNoFallback(u'✓')->AdvanceX;
  EXPECT_EQ(set.body->FindGlyphNoFallback(u'Ж'), nullptr) << "only what was drawn";

  const unsigned before = generation();
  ASSERT_TRUE(adopt(*first.atlas, build()));
  EXPECT_NE(generation(), before);
  EXPECT_EQ(io.Fonts, first.atlas.get());
  ASSERT_EQ(first.atlas->Fonts.Size, 8);
  for (ImFont* font : {set.body, set.small, set.heading, set.mono, set.bold, set.italic, set.bold_italic}) {
    EXPECT_EQ(font->ContainerAtlas, first.atlas.get());
    EXPECT_NE(std::find(first.atlas->Fonts.begin(), first.atlas->Fonts.end(), font), first.atlas->Fonts.end());
    for (char32_t c : later) {
      if (c == U'─' && font != set.mono) continue;  // box drawing is the monospace font's
      EXPECT_NE(font->FindGlyphNoFallback(ImWchar(c)), nullptr) << font->GetDebugName() << " U+" << std::hex << int(c);
    }
  }
  EXPECT_EQ(set.mono->FontSize, 13.0f);
  EXPECT_FLOAT_EQ(set.body->FindGlyphNoFallback(u'ŵ')->AdvanceX, w_circumflex);
  EXPECT_FLOAT_EQ(set.body->FindGlyphNoFallback(u'ß')->AdvanceX, sharp_s);
  EXPECT_FLOAT_EQ(set.body->FindGlyphNoFallback(u'✓')->AdvanceX, check);
  EXPECT_FLOAT_EQ(set.italic->FindGlyphNoFallback(u'é')->AdvanceX, e_italic) << "the italic's own face drew it";
  EXPECT_EQ(io.Fonts->TexID, ImTextureID{}) << "the texture is to be uploaded anew";
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  EXPECT_GT(h, first_height) << "the full atlas holds more glyphs";

  // What was drawn and the full fonts lack (the CJK) is added before the
  // next frame, so that frame does not draw it as the fallback glyph.
  EXPECT_EQ(set.body->FindGlyphNoFallback(u'设'), nullptr) << "the full fonts have no CJK of their own";
  EXPECT_TRUE(grow(*first.atlas)) << "what the full fonts lack of what was drawn is asked for at once";
  EXPECT_NE(set.body->FindGlyphNoFallback(u'设'), nullptr);
  EXPECT_NE(set.body->FindGlyphNoFallback(u'ŵ'), nullptr);
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddText(ImVec2(10, 10), IM_COL32_WHITE, "Straße ŵ 设计");
  ImGui::Render();
  EXPECT_FALSE(grow(*first.atlas)) << "nothing left to add once drawn again";

  EXPECT_FALSE(adopt(*first.atlas, Atlas{})) << "no atlas to take";
  ImGui::DestroyContext(context);
}

// The window moved to a denser monitor while the full fonts were being
// rasterised at the old scale: once taken, the next growth rasterises them
// at the window's scale.
TEST(Fonts, FullFontsBegunAtAnOldScaleFollowTheWindowsScale) {
  Atlas first = build(INTER, INTER_SEMIBOLD, MONO, 1.0f, Coverage::FirstFrame);
  ImGuiContext* context = ImGui::CreateContext(first.atlas.get());
  ImGui::GetIO().DisplaySize = ImVec2(400, 300);
  set_scale(2.0f);
  ASSERT_TRUE(grow(*first.atlas));
  ASSERT_FLOAT_EQ(scale(), 2.0f);
  ASSERT_TRUE(adopt(*first.atlas, build(INTER, INTER_SEMIBOLD, MONO, 1.0f)));
  EXPECT_TRUE(grow(*first.atlas));
  EXPECT_FLOAT_EQ(scale(), 2.0f);
  const auto [points, texels] = heights(first.loaded.set.body, 'F');
  EXPECT_NEAR(texels, 2.0f * points, 0.01f);
  EXPECT_NE(first.loaded.set.body->FindGlyphNoFallback(u'ñ'), nullptr);
  ImGui::DestroyContext(context);
}

// Once uploaded the atlas lets its pixels go, and rasterises them again
// when the texture has to be made anew, with the same glyphs.
TEST(Fonts, PixelsLetGoAfterTheUploadComeBackAlike) {
  Atlas built = build();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  built.atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  const std::vector<unsigned char> drawn(pixels, pixels + std::size_t(w) * std::size_t(h));
  ASSERT_TRUE(drop_pixels(*built.atlas));
  EXPECT_EQ(built.atlas->TexPixelsAlpha8, nullptr);
  EXPECT_TRUE(built.atlas->IsBuilt()) << "the glyphs stay";
  EXPECT_NE(built.loaded.set.body->FindGlyphNoFallback(u'ñ'), nullptr);
  ASSERT_TRUE(ensure_pixels(*built.atlas));
  built.atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  ASSERT_EQ(std::size_t(w) * std::size_t(h), drawn.size());
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), pixels)) << "the same pixels";
  EXPECT_NE(built.loaded.set.body->FindGlyphNoFallback(u'ñ'), nullptr);
}

// A character a font lacks comes from the face drawn for its script or its
// symbols, as fontconfig ranks them; Unifont's square pixel glyphs only for
// a character no other installed face has (emoji newer than Symbola's,
// which otherwise only the colour face has), even where fontconfig ranks
// Unifont first, as for Devanagari digits.
TEST(Fonts, UnifontDrawsOnlyWhatNoOtherFaceHas) {
  struct Case {
    char32_t c;
    const char* from;  ///< a part of the face's file name
  };
  const Case cases[] = {
      {U'Ж', "/DejaVuSansMono.ttf"},  {U'─', "/DejaVuSansMono.ttf"},        {U'●', "/DejaVuSansMono.ttf"},
      {U'✻', "/DejaVuSansMono.ttf"},  {U'文', "/wqy-zenhei.ttc"},            {U'가', "/wqy-zenhei.ttc"},
      {U'🌲', "/Symbola"},            {U'🚀', "/Symbola"},                    {U'😀', "/DejaVuSans.ttf"},
      {U'०', "/noto/NotoSans"},       {U'۔', "/noto/NotoSans"},               {U'🧹', "/unifont/unifont_upper.otf"},
      {U'🫠', "/unifont/unifont_upper.otf"},
  };
  for (const Case& c : cases) {
    const auto face = face_for(c.c);
    ASSERT_TRUE(face) << "U+" << std::hex << int(c.c);
    EXPECT_NE(face->first.find(c.from), std::string::npos) << "U+" << std::hex << int(c.c) << " from " << face->first;
  }
}

// Every font of the set, each of its own face and size, draws the
// characters a text first asked for with glyphs of their own (whichever
// font's text asked), and the emoji and the ideograph about as tall as
// the font's capital: never the fallback, never a glyph rasterised for
// another size. At one pixel per point and at two.
TEST(Fonts, EveryFontDrawsNewCharactersAtItsOwnSize) {
  struct Case {
    const char* name;
    ImFont* FontSet::*font;
  };
  const Case cases[] = {{"small", &FontSet::small},   {"body", &FontSet::body},     {"heading", &FontSet::heading},
                        {"mono", &FontSet::mono},     {"bold", &FontSet::bold},     {"italic", &FontSet::italic},
                        {"bold_italic", &FontSet::bold_italic}, {"display", &FontSet::display}};
  const std::u32string wanted = U"🌲🧹文📄┌";
  for (const float at : {1.0f, 2.0f}) {
    Atlas built = build(INTER, INTER_SEMIBOLD, MONO, at);
    ImGuiContext* context = ImGui::CreateContext(built.atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
    // The heading's text asks first, the body's next frame: each asks for
    // what its own font lacks.
    for (ImFont* font : {built.loaded.set.heading, built.loaded.set.body}) {
      ImGui::NewFrame();
      ImGui::GetForegroundDrawList()->AddText(font, font->FontSize, ImVec2(10, 10), IM_COL32_WHITE,
                                              "Den Baum 🌲 🧹 文件 📄 ┌─┐");
      ImGui::Render();
      grow(*built.atlas);
    }
    for (const Case& c : cases) {
      const ImFont* font = built.loaded.set.*c.font;
      const ImFontGlyph* capital = font->FindGlyphNoFallback(font == built.loaded.set.display ? u't' : u'D');
      ASSERT_NE(capital, nullptr) << c.name;
      const float tall = capital->Y1 - capital->Y0;
      for (char32_t ch : wanted) {
        const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(ch));
        ASSERT_NE(g, nullptr) << c.name << " at " << at << ": U+" << std::hex << int(ch);
        if (ch == U'┌') continue;  // a corner, as tall as the line
        EXPECT_GT((g->Y1 - g->Y0) / tall, 0.85f)
            << c.name << " at " << at << ": U+" << std::hex << int(ch) << " " << (g->Y1 - g->Y0) << " to " << tall;
        EXPECT_LT((g->Y1 - g->Y0) / tall, 1.6f)
            << c.name << " at " << at << ": U+" << std::hex << int(ch) << " " << (g->Y1 - g->Y0) << " to " << tall;
      }
    }
    ImGui::DestroyContext(context);
  }
}

}  // namespace
}  // namespace platform::window::fonts
