// The interface fonts as the window loads them from the installed packages.

#include <platform/window/fonts.hpp>

#include <gtest/gtest.h>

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
