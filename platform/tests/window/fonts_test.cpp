// The interface fonts as the window loads them from the installed packages.

#include <platform/window/fonts.hpp>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cstddef>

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

}  // namespace
}  // namespace platform::window::fonts
