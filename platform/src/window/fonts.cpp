#include <platform/window/fonts.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <imgui_internal.h>

#include <deque>
#include <set>

#include <platform/lang.hpp>
#include <platform/window/wake.hpp>

namespace platform::window::fonts {
namespace {

using platform::lang::tr;

// Latin and its extensions (Spanish, the other European languages), Greek,
// Cyrillic, general punctuation (the ellipsis, dashes), currency signs,
// arrows, the minus sign, "almost equal" (a price) and technical symbols:
// what names of projects, files, mails and
// messages hold. A face adds only what it has.
const ImWchar RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
                          0x2190, 0x21FF, 0x2212, 0x2212, 0x2248, 0x2248, 0x2300, 0x23FF, 0};
// The symbols merged after a face, which Inter and JetBrains Mono lack:
// geometric shapes (○ ● ◐ ◓), the warning sign, check and cross marks, and
// the stars agent command lines spin (✢ ✻ ✽). Characters beyond all of these
// come from the faces fontconfig finds when they first appear (`want`).
const ImWchar SYMBOL_RANGES[] = {0x25A0, 0x25FF, 0x26A0, 0x26A0, 0x2713, 0x2717, 0x2720, 0x274B, 0};
// The monospace font also has box drawing and blocks, for the code views
// (the terminal pane draws them as shapes).
const ImWchar MONO_RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
                               0x2190, 0x21FF, 0x2212, 0x2212, 0x2248, 0x2248, 0x2300, 0x23FF, 0x2500, 0x259F, 0};
// The symbol faces, merged in this order after a font's own face.
// The large display font only ever draws the product word.
const ImWchar WORD_RANGES[] = {0x0061, 0x007A, 0};
// What the first frames' texts draw: ASCII and the guillemets, the em dash,
// the bullet and the ellipsis of the English texts (the ellipsis also ends
// a text cut to its width, drawn without passing the text hook), and with
// the Spanish texts all of Latin-1 (accents, ñ, ¿ ¡) and the dashes, quotes,
// bullet and ellipsis of general punctuation. Every glyph costs its hinting
// and every face its loading, and a full atlas holds some eight thousand
// glyphs from a dozen faces, so the rest of the ranges and the symbol faces
// come with a second build once the window shows (`adopt`); a character of
// those a text draws before then is grown from the font's own face.
const ImWchar FIRST_RANGES[] = {0x0020, 0x007E, 0x00AB, 0x00AB, 0x00BB, 0x00BB, 0x2014, 0x2014,
                                0x2022, 0x2022, 0x2026, 0x2026, 0};
const ImWchar FIRST_SPANISH_RANGES[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2010, 0x2027, 0};
// The monospace font's, the same, told apart by their addresses.
const ImWchar FIRST_MONO_RANGES[] = {0x0020, 0x007E, 0x00AB, 0x00AB, 0x00BB, 0x00BB, 0x2014, 0x2014,
                                     0x2022, 0x2022, 0x2026, 0x2026, 0};
const ImWchar FIRST_SPANISH_MONO_RANGES[] = {0x0020, 0x007E, 0x00A0, 0x00FF, 0x2010, 0x2027, 0};
// The marks of document text (bold, italic, both) draw no text of the empty
// window: ASCII, which every font has, and what a document shows before the
// full fonts come grows them from their own faces.
const ImWchar FIRST_STYLED_RANGES[] = {0x0020, 0x007E, 0};

// Under the splash only its word is drawn, in the display font: the other
// fonts hold what ImGui needs of every font (the space, the dot of its
// ellipsis and the question mark it falls back to), so that building them
// costs little more than loading their faces.
const ImWchar SPLASH_RANGES[] = {0x0020, 0x0020, 0x002E, 0x002E, 0x003F, 0x003F, 0};
const ImWchar SPLASH_MONO_RANGES[] = {0x0020, 0x0020, 0x002E, 0x002E, 0x003F, 0x003F, 0};

// A font source of a coverage short of the full one, and whether it is the monospace font's.
bool first_frame_ranges(const ImWchar* ranges) {
  return ranges == FIRST_RANGES || ranges == FIRST_SPANISH_RANGES || ranges == FIRST_MONO_RANGES ||
         ranges == FIRST_SPANISH_MONO_RANGES || ranges == FIRST_STYLED_RANGES || ranges == SPLASH_RANGES ||
         ranges == SPLASH_MONO_RANGES;
}
bool first_mono_ranges(const ImWchar* ranges) {
  return ranges == FIRST_MONO_RANGES || ranges == FIRST_SPANISH_MONO_RANGES || ranges == SPLASH_MONO_RANGES;
}

// The ranges of each kind of font for a coverage.
struct Ranges {
  const ImWchar* text;
  const ImWchar* mono;
  const ImWchar* styled;  ///< the marks of document text
  bool symbols;           ///< the symbol faces are merged in
};
Ranges ranges_for(Coverage coverage) {
  if (coverage == Coverage::Splash) return {SPLASH_RANGES, SPLASH_MONO_RANGES, SPLASH_RANGES, false};
  if (coverage == Coverage::FirstFrame && platform::lang::spanish())
    return {FIRST_SPANISH_RANGES, FIRST_SPANISH_MONO_RANGES, FIRST_STYLED_RANGES, false};
  if (coverage == Coverage::FirstFrame) return {FIRST_RANGES, FIRST_MONO_RANGES, FIRST_STYLED_RANGES, false};
  return {RANGES, MONO_RANGES, RANGES, true};
}

struct FileBytes {
  const char* data = nullptr;  ///< the whole file, mapped read-only for the life of the process
  std::size_t size = 0;
  std::string error;  ///< empty when read
};

FileBytes failure(int error) { return {nullptr, 0, std::strerror(error)}; }

// The files are mapped, not read: ImGui copies each font it is given from
// the page cache, so the mapping saves a second copy on the way to the first
// frame. A path loaded again (a second window in one process) reuses its
// mapping, which is never undone; its pages are given back once an atlas is
// built (`let_go_of_pages`) and come back from the page cache when read again.
std::mutex& mapped_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::pair<const char*, std::size_t>>& mapped_files() {
  static std::map<std::string, std::pair<const char*, std::size_t>> mapped;
  return mapped;
}

FileBytes read_file(const char* path) {
  auto& mapped = mapped_files();
  std::lock_guard guard(mapped_lock());
  if (auto it = mapped.find(path); it != mapped.end()) return {it->second.first, it->second.second, {}};
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return failure(error);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failure(EISDIR);
  }
  if (st.st_size <= 0) {
    ::close(fd);
    return {nullptr, 0, "the file is empty"};
  }
  auto size = static_cast<std::size_t>(st.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  int error = errno;
  ::close(fd);
  if (data == MAP_FAILED) return failure(error);
  mapped[path] = {static_cast<const char*>(data), size};
  return {static_cast<const char*>(data), size, {}};
}

// The mapped file behind each font source of an atlas, by its place in
// `ConfigData`: ImGui copies every face it is given and keeps the copies
// only to build the atlas again. The copies go once an atlas is built
// (about 8 MB: the symbol faces are merged into every font), and a build
// for characters that first appear later points the sources back at the
// mappings. A source without one (ImGui's built-in font) stops that.
struct Source {
  const char* data = nullptr;
  int size = 0;
};
// The mapping whose bytes a font source was copied from, or none.
Source source_of(const ImFontConfig& source) {
  std::lock_guard guard(mapped_lock());
  for (const auto& [path, file] : mapped_files()) {
    if (source.FontData && std::size_t(source.FontDataSize) == file.second &&
        std::memcmp(source.FontData, file.first, std::min<std::size_t>(file.second, 4096)) == 0) {
      return {file.first, int(file.second)};
    }
  }
  return {};
}

// The mapped pages of a file no atlas reads any more leave the resident set;
// the mapping stays, and a later read faults them back in from the file.
void let_go_of_pages(const FileBytes& file) {
  if (file.error.empty()) ::madvise(const_cast<char*>(file.data), file.size, MADV_DONTNEED);
}

// Adds a face straight from its mapping. Marked as the atlas's own, ImGui
// takes the bytes without copying them (a copy of every face, the symbols
// merged into each font, is some 8 MB while an atlas is built); then marked
// ours again, so that nothing frees the mapping.
ImFont* add_mapped(ImFontAtlas& atlas, const FileBytes& file, ImFontConfig config) {
  config.FontDataOwnedByAtlas = true;
  config.FontData = const_cast<char*>(file.data);
  config.FontDataSize = int(file.size);
  config.OversampleH = 2;
  config.OversampleV = 1;
  ImFont* font = atlas.AddFont(&config);
  atlas.ConfigData.back().FontDataOwnedByAtlas = false;
  return font;
}

ImFont* add(ImFontAtlas& atlas, const FileBytes& file, float size, const ImWchar* ranges) {
  if (!file.error.empty()) {
    ImFontConfig config;
    config.SizePixels = size;
    return atlas.AddFontDefault(&config);
  }
  ImFontConfig config;
  config.SizePixels = size;
  config.GlyphRanges = ranges;
  return add_mapped(atlas, file, config);
}

// Adds the symbols to the font added last; glyphs it already has stay.
void merge_symbols(ImFontAtlas& atlas, const FileBytes& file, float size, const ImWchar* ranges = SYMBOL_RANGES) {
  if (!file.error.empty()) return;
  ImFontConfig config;
  config.MergeMode = true;
  config.SizePixels = size;
  config.GlyphRanges = ranges;
  add_mapped(atlas, file, config);
}

std::string notice_line(const char* path, const std::string& error) {
  return fmt::format(fmt::runtime(tr("Could not read the font {}: {}. Using the built-in font.",
                                     "No se pudo leer la fuente {}: {}. Se usa la fuente integrada.")),
                     path, error);
}

std::mutex sources_lock;
std::map<const ImFontAtlas*, std::vector<Source>>& sources() {
  static std::map<const ImFontAtlas*, std::vector<Source>> by_atlas;
  return by_atlas;
}

// Frees ImGui's copies of the faces of a built atlas, noting the mapping
// each was copied from (found by its bytes among the mapped files).
void let_go_of_copies(ImFontAtlas& atlas) {
  std::vector<Source> kept;
  for (ImFontConfig& source : atlas.ConfigData) {
    Source from = source_of(source);
    kept.push_back(from);
    if (source.FontDataOwnedByAtlas) ImGui::MemFree(source.FontData);
    source.FontData = nullptr;
    source.FontDataSize = 0;
  }
  std::lock_guard guard(sources_lock);
  sources()[&atlas] = std::move(kept);
}

// Points the sources of `atlas` back at their mappings; false when one has none.
bool restore_sources(ImFontAtlas& atlas) {
  std::lock_guard guard(sources_lock);
  auto it = sources().find(&atlas);
  if (it == sources().end() || int(it->second.size()) != atlas.ConfigData.Size) return false;
  for (const Source& s : it->second) {
    if (!s.data) return false;
  }
  for (int i = 0; i < atlas.ConfigData.Size; ++i) {
    ImFontConfig& source = atlas.ConfigData[i];
    if (source.FontData == nullptr) {
      source.FontData = const_cast<char*>(it->second[size_t(i)].data);
      source.FontDataSize = it->second[size_t(i)].size;
      source.FontDataOwnedByAtlas = false;
    }
  }
  return true;
}

// Characters asked for by `want` and the glyph ranges of the faces added
// for them, which the atlas points into for as long as it lives.
struct Growth {
  /// by the atlas they were asked for (a second window's atlas asks again);
  /// a new atlas, which may lie where an old one was, starts with none
  std::set<std::pair<const ImFontAtlas*, char32_t>> asked;
  std::mutex asked_lock;
  std::vector<char32_t> pending;
  std::deque<std::vector<ImWchar>> ranges;
  unsigned generation = 0;
  std::optional<float> wanted_scale;  ///< a content scale the fonts are not rasterised for yet
  /// atlases of a coverage short of the full one whose full build is to come:
  /// `grow` takes a character of the full ranges from the faces the full
  /// build draws it with
  std::set<const ImFontAtlas*> partial;
  /// characters those faces were asked for, and whether they were handed
  /// on to fontconfig's faces since (the first faces lacked them)
  std::map<std::pair<const ImFontAtlas*, char32_t>, bool> own_tried;
};
Growth& growth() {
  static Growth g;
  return g;
}

// A new atlas, which may lie where an old one was, starts with no characters
// asked for and with its full coverage.
void forget_growth(const ImFontAtlas& atlas) {
  Growth& g = growth();
  std::lock_guard guard(g.asked_lock);
  std::erase_if(g.asked, [&atlas](const auto& asked) { return asked.first == &atlas; });
  std::erase_if(g.own_tried, [&atlas](const auto& tried) { return tried.first.first == &atlas; });
  g.partial.erase(&atlas);
}

bool partial(const ImFontAtlas& atlas) {
  Growth& g = growth();
  std::lock_guard guard(g.asked_lock);
  return g.partial.contains(&atlas);
}

// Exchanges two objects byte for byte. ImGui's atlases and fonts are plain
// members and ImVectors (a pointer and two counts), which stay valid
// wherever their bytes lie; what points back at its owner is set again
// after (see `adopt`).
template <typename T>
void exchange_bytes(T& a, T& b) {
  alignas(T) std::byte held[sizeof(T)];
  std::memcpy(held, static_cast<void*>(&a), sizeof(T));
  std::memcpy(static_cast<void*>(&a), static_cast<void*>(&b), sizeof(T));
  std::memcpy(static_cast<void*>(&b), held, sizeof(T));
}

// After the exchange: `atlas` holds the fonts that were `from`'s, which are
// now to be `to`'s (same places); they point back at `atlas`.
void repoint(ImFontAtlas& atlas, const std::vector<ImFont*>& from, const std::vector<ImFont*>& to) {
  auto moved = [&](ImFont* font) {
    for (std::size_t i = 0; i < from.size(); ++i)
      if (font == from[i]) return to[i];
    return font;
  };
  for (ImFont*& font : atlas.Fonts) font = moved(font);
  for (ImFontConfig& source : atlas.ConfigData) source.DstFont = moved(source.DstFont);
  for (ImFontAtlasCustomRect& rect : atlas.CustomRects) rect.Font = moved(rect.Font);
  for (ImFont* font : atlas.Fonts) font->ContainerAtlas = &atlas;
}

// The pixels per point `atlas` is rasterised for: each font's face is
// rasterised at its size in pixels while the font keeps its size in points.
float scale_of(const ImFontAtlas& atlas) {
  if (atlas.Fonts.empty() || atlas.Fonts[0]->ConfigData == nullptr || atlas.Fonts[0]->FontSize <= 0) return 1.0f;
  return atlas.Fonts[0]->ConfigData->SizePixels / atlas.Fonts[0]->FontSize;
}

// Turns the metrics of a freshly built atlas, rasterised at `scale` pixels
// per point, into points: texts lay out as at one pixel per point and their
// glyphs carry `scale` texels per point, one texel per pixel on the screen.
void in_points(ImFontAtlas& atlas, float scale) {
  if (scale == 1.0f) return;
  for (ImFont* font : atlas.Fonts) {
    font->FontSize /= scale;
    font->Ascent /= scale;
    font->Descent /= scale;
    for (ImFontGlyph& g : font->Glyphs) {
      g.X0 /= scale;
      g.Y0 /= scale;
      g.X1 /= scale;
      g.Y1 /= scale;
      g.AdvanceX /= scale;
    }
    font->BuildLookupTable();
  }
}

// Rasterises `atlas` again from its sources and keeps its metrics in points.
void rasterise(ImFontAtlas& atlas, float scale) {
  atlas.ClearTexData();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  in_points(atlas, scale);
}

// Unifont's faces (Unifont, Unifont Upper, Unifont CSUR, Unifont-JP) have
// a glyph for nearly every character, drawn as 16-pixel bitmaps turned into
// square outlines: at the interface's sizes they look coarse beside a face
// drawn for its script. Fontconfig's order sometimes puts them first (for
// Devanagari digits, Arabic punctuation and others a Noto face has),
// so they are taken only for a character no other face has, such as the
// emoji newer than Symbola's, which otherwise only the colour face has.
bool last_resort(FcPattern* face) {
  FcChar8* family = nullptr;
  for (int i = 0; FcPatternGetString(face, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
    if (std::string_view(reinterpret_cast<const char*>(family)).starts_with("Unifont")) return true;
  }
  return false;
}

bool in_ranges(const ImWchar* ranges, char32_t c) {
  for (; ranges && ranges[0] != 0; ranges += 2)
    if (c >= ranges[0] && c <= ranges[1]) return true;
  return false;
}

// A font of the first frame's coverage takes the characters of its full
// ranges from its own face and the symbols from the symbol faces, in the
// order the full build merges them, so that they look alike before and
// after the full fonts come. Gives the characters left to fontconfig's
// faces: those of no such range, and those the faces were asked for
// before and did not have.
std::vector<char32_t> add_from_own_faces(ImFontAtlas& atlas, const std::vector<char32_t>& chars, const std::vector<float>& pixels) {
  Growth& g = growth();
  std::vector<char32_t> rest;
  std::vector<ImWchar>& text = g.ranges.emplace_back();
  std::vector<ImWchar>& mono = g.ranges.emplace_back();
  std::vector<ImWchar>& symbols = g.ranges.emplace_back();
  for (char32_t c : chars) {
    bool tried = false;
    {
      std::lock_guard guard(g.asked_lock);
      auto [it, fresh] = g.own_tried.try_emplace({&atlas, c}, false);
      tried = !fresh;
      if (tried) it->second = true;
    }
    const bool own = in_ranges(RANGES, c) || in_ranges(MONO_RANGES, c), symbol = in_ranges(SYMBOL_RANGES, c);
    if (tried || (!own && !symbol)) {
      rest.push_back(c);
      continue;
    }
    if (in_ranges(RANGES, c)) text.insert(text.end(), {ImWchar(c), ImWchar(c)});
    if (in_ranges(MONO_RANGES, c)) mono.insert(mono.end(), {ImWchar(c), ImWchar(c)});
    if (symbol) symbols.insert(symbols.end(), {ImWchar(c), ImWchar(c)});
  }
  for (auto* r : {&text, &mono, &symbols}) r->push_back(0);
  // Each font's own face: its first source, read before any is added.
  struct Own {
    ImFont* font;
    Source face;
    bool monospace;
    float size;
  };
  std::vector<Own> owns;
  for (int i = 0; i < atlas.Fonts.Size; ++i) {
    for (const ImFontConfig& source : atlas.ConfigData) {
      if (source.DstFont != atlas.Fonts[i] || source.MergeMode) continue;
      if (source.FontData && first_frame_ranges(source.GlyphRanges))
        owns.push_back({atlas.Fonts[i], {static_cast<const char*>(source.FontData), source.FontDataSize},
                        first_mono_ranges(source.GlyphRanges), pixels[size_t(i)]});
      break;
    }
  }
  const FileBytes symbol_face = read_file(SYMBOLS), mono_symbol_face = read_file(MONO_SYMBOLS);
  for (const Own& own : owns) {
    ImFontConfig config;
    config.MergeMode = true;
    config.SizePixels = own.size;
    config.DstFont = own.font;
    const std::vector<ImWchar>& ranges = own.monospace ? mono : text;
    if (ranges.size() > 1) {
      config.GlyphRanges = ranges.data();
      add_mapped(atlas, FileBytes{own.face.data, std::size_t(own.face.size), {}}, config);
    }
    if (symbols.size() == 1) continue;
    config.GlyphRanges = symbols.data();
    for (const FileBytes* face : {own.monospace ? &mono_symbol_face : nullptr, &symbol_face})
      if (face && face->error.empty()) add_mapped(atlas, *face, config);
  }
  return rest;
}

}  // namespace

std::optional<std::pair<std::string, int>> face_for(char32_t c) {
  static FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, FcChar32(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(config, pattern, FcTrue, nullptr, &result);
  std::optional<std::pair<std::string, int>> found;
  std::optional<std::pair<std::string, int>> otherwise;  ///< the first last-resort face that has it
  for (int i = 0; sorted && i < sorted->nfont && !found; ++i) {
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, FcChar32(c))) continue;
    if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    // A face of bitmaps only (the colour emoji's, at one size of 109
    // pixels) gives ImGui's FreeType builder no size to rasterise at: its
    // glyphs would come out empty. Emoji come from a face with outlines.
    FcBool outline = FcFalse;
    if (FcPatternGetBool(sorted->fonts[i], FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
    FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
    const std::string path(reinterpret_cast<const char*>(file));
    // ImGui reads TrueType and OpenType faces; not Type 1 or bitmap ones.
    if (!path.ends_with(".ttf") && !path.ends_with(".otf") && !path.ends_with(".ttc")) continue;
    if (!last_resort(sorted->fonts[i])) {
      found = std::pair{path, index};
    } else if (!otherwise) {
      otherwise = std::pair{path, index};
    }
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcCharSetDestroy(wanted);
  FcPatternDestroy(pattern);
  return found ? found : otherwise;
}

void want(char32_t c) {
  Growth& g = growth();
  const ImFontAtlas* atlas = ImGui::GetCurrentContext() ? ImGui::GetIO().Fonts : nullptr;
  {
    std::lock_guard guard(g.asked_lock);
    if (c < 0x20 || !g.asked.insert({atlas, c}).second) return;
  }
  g.pending.push_back(c);
  wake::request();
}

void want_ascii() {
  for (char32_t c = 0x20; c < 0x7F; ++c) want(c);
}

unsigned generation() { return growth().generation; }

bool wanting() { return !growth().pending.empty(); }

void want_missing(const ImFont* font, const char* begin, const char* end) {
  if (font == nullptr || begin == nullptr) return;
  if (end == nullptr) end = begin + std::strlen(begin);
  for (const char* at = begin; at < end;) {
    unsigned int c = 0;
    const int used = ImTextCharFromUtf8(&c, at, end);
    at += used > 0 ? used : 1;
    // ASCII is in every font; a character is looked for once.
    if (c >= 0x80 && font->FindGlyphNoFallback(ImWchar(c)) == nullptr) want(char32_t(c));
  }
}

}  // namespace platform::window::fonts

// Every text a draw list draws, ImGui's widgets' and ours, passes through
// this hook first (the build adds it to ImGui's ImDrawList::AddText, see
// third_party/CMakeLists.txt), so a character no font has yet is asked for
// the first time it is drawn, as the terminal pane asks for the cells it
// draws.
extern void (*ImDrawListTextHook)(const ImFont* font, const char* text_begin, const char* text_end);

namespace platform::window::fonts {
namespace {
[[maybe_unused]] const bool texts_ask_for_faces = (ImDrawListTextHook = &want_missing, true);
}  // namespace

float scale() {
  if (ImGui::GetCurrentContext() == nullptr) return 1.0f;
  return scale_of(*ImGui::GetIO().Fonts);
}

void set_scale(float pixels_per_point) {
  if (!(pixels_per_point > 0.0f)) return;
  // Beyond these the desktop's setting is broken, not a screen's density.
  pixels_per_point = std::clamp(pixels_per_point, 0.5f, 4.0f);
  Growth& g = growth();
  if (pixels_per_point == (g.wanted_scale ? *g.wanted_scale : scale())) return;
  g.wanted_scale = pixels_per_point;
  wake::request();
}

bool grow(ImFontAtlas& atlas) {
  Growth& g = growth();
  const float was = scale_of(atlas);
  const bool rescale = g.wanted_scale && *g.wanted_scale != was;
  if ((g.pending.empty() && !rescale) || atlas.Locked || atlas.Fonts.empty()) return false;
  if (!restore_sources(atlas)) {
    g.pending.clear();
    g.wanted_scale.reset();
    return false;
  }
  const float now = rescale ? *g.wanted_scale : was;
  g.wanted_scale.reset();
  // Each source at its font's size in points times the new scale.
  if (rescale) {
    for (ImFontConfig& source : atlas.ConfigData) source.SizePixels = source.SizePixels / was * now;
  }
  std::vector<float> pixels;  // each font's size in pixels, read before a face is added
  for (const ImFont* font : atlas.Fonts) pixels.push_back(font->FontSize * now);
  std::vector<char32_t> wanted;
  wanted.swap(g.pending);
  const bool first_frames = partial(atlas);
  const std::size_t sources_before = std::size_t(atlas.ConfigData.Size);
  if (first_frames) wanted = add_from_own_faces(atlas, wanted, pixels);
  std::map<std::pair<std::string, int>, std::vector<char32_t>> faces;
  for (char32_t c : wanted) {
    if (auto face = face_for(c)) faces[*face].push_back(c);
  }
  if (faces.empty() && !rescale && std::size_t(atlas.ConfigData.Size) == sources_before) {
    let_go_of_copies(atlas);
    return false;
  }
  for (auto& [face, chars] : faces) {
    FileBytes file = read_file(face.first.c_str());
    if (!file.error.empty()) continue;
    std::vector<ImWchar>& ranges = g.ranges.emplace_back();
    for (char32_t c : chars) ranges.insert(ranges.end(), {ImWchar(c), ImWchar(c)});
    ranges.push_back(0);
    // Every font gets the face, at its own size, after the faces it has.
    const int fonts = atlas.Fonts.Size;
    for (int i = 0; i < fonts; ++i) {
      ImFontConfig config;
      config.MergeMode = true;
      config.FontNo = face.second;
      config.SizePixels = pixels[size_t(i)];
      config.GlyphRanges = ranges.data();
      config.DstFont = atlas.Fonts[i];
      add_mapped(atlas, file, config);  // a CJK face is many megabytes
    }
  }
  rasterise(atlas, now);
  let_go_of_copies(atlas);
  ++g.generation;
  if (first_frames) {
    // A character its own face lacks is asked of fontconfig's next.
    std::lock_guard guard(g.asked_lock);
    for (const auto& [key, handed_on] : g.own_tried)
      if (key.first == &atlas && !handed_on && atlas.Fonts[0]->FindGlyphNoFallback(ImWchar(key.second)) == nullptr &&
          std::find(g.pending.begin(), g.pending.end(), key.second) == g.pending.end())
        g.pending.push_back(key.second);
    if (!g.pending.empty()) wake::request();
  }
  return true;
}

FontSet& current() {
  static FontSet set;
  return set;
}

Atlas build(const char* proportional, const char* semibold, const char* monospace, float scale, Coverage coverage) {
  scale = std::clamp(scale > 0.0f ? scale : 1.0f, 0.5f, 4.0f);
  const Ranges ranges = ranges_for(coverage);
  const auto px = [scale](float points) { return points * scale; };
  // Map every file whole before building anything.
  FileBytes text = read_file(proportional);
  FileBytes bold = read_file(semibold);
  FileBytes mono = read_file(monospace);
  // Without the symbol faces `merge_symbols` merges nothing.
  const FileBytes none{nullptr, 0, "not merged at this coverage"};
  FileBytes symbols = ranges.symbols ? read_file(SYMBOLS) : none;
  FileBytes mono_symbols = ranges.symbols ? read_file(MONO_SYMBOLS) : none;
  FileBytes italic = read_file(INTER_ITALIC);
  FileBytes bold_italic = read_file(INTER_SEMIBOLD_ITALIC);
  Atlas built{std::unique_ptr<ImFontAtlas, Atlas::Delete>(new ImFontAtlas), {}};
  ImFontAtlas& atlas = *built.atlas;
  // As tall as its glyphs need, not the next power of two: the full atlas's
  // pixels, and the texture the driver keeps of them, are about a third smaller.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  forget_growth(atlas);
  if (coverage != Coverage::Full) {
    Growth& g = growth();
    std::lock_guard guard(g.asked_lock);
    g.partial.insert(&atlas);
  }
  Loaded& out = built.loaded;
  out.set.body = add(atlas, text, px(13), ranges.text);  // the first font is ImGui's default
  merge_symbols(atlas, symbols, px(13));
  out.set.small = add(atlas, text, px(11), ranges.text);
  merge_symbols(atlas, symbols, px(11));
  out.set.heading = add(atlas, bold.error.empty() ? bold : text, px(15), ranges.text);
  merge_symbols(atlas, symbols, px(15));
  out.set.mono = add(atlas, mono, px(13), ranges.mono);
  merge_symbols(atlas, mono_symbols, px(13));
  merge_symbols(atlas, symbols, px(13));
  out.set.display = add(atlas, mono, px(40), WORD_RANGES);
  // The marks of document text; a missing face falls back to the nearest one.
  auto styled = [&](const FileBytes& face, ImFont* instead) {
    if (!face.error.empty()) return instead;
    ImFont* font = add(atlas, face, px(13), ranges.styled);
    merge_symbols(atlas, symbols, px(13));
    return font;
  };
  out.set.bold = styled(bold, out.set.body);
  out.set.italic = styled(italic, out.set.body);
  out.set.bold_italic = styled(bold_italic, out.set.bold);
  std::vector<std::string> lines;
  if (!text.error.empty()) lines.push_back(notice_line(proportional, text.error));
  if (!mono.error.empty()) lines.push_back(notice_line(monospace, mono.error));
  if (!lines.empty()) out.notice = fmt::format("{}", fmt::join(lines, "\n"));
  // The renderer uploads one alpha channel; rasterising here keeps that off the window's thread.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  in_points(atlas, scale);
  let_go_of_copies(atlas);
  for (const FileBytes* file : {&text, &bold, &mono, &symbols, &mono_symbols, &italic, &bold_italic}) let_go_of_pages(*file);
  // The full build's FreeType faces, glyph buffers and packing data are
  // freed by now, some 1.2 MB the allocator would keep for later: given
  // back, what the window holds at rest is that much lower.
  if (coverage == Coverage::Full) ::malloc_trim(0);
  return built;
}

bool adopt(ImFontAtlas& in_use, Atlas fresh) {
  if (!fresh.atlas || fresh.atlas->Fonts.Size != in_use.Fonts.Size || in_use.Locked) {
    // From here on what the fonts lack comes from the faces fontconfig finds.
    Growth& g = growth();
    std::lock_guard guard(g.asked_lock);
    g.partial.erase(&in_use);
    wake::request();
    return false;
  }
  ImFontAtlas& other = *fresh.atlas;
  const float was = scale_of(in_use);  // the window's scale may have moved since `fresh` was begun
  // The characters drawn so far that no font had: the first frame's fonts
  // were grown with them, and the fresh fonts may lack some (a CJK name, an
  // emoji).
  std::vector<char32_t> drawn;
  {
    Growth& g = growth();
    std::lock_guard guard(g.asked_lock);
    for (const auto& [atlas, c] : g.asked)
      if (atlas == &in_use) drawn.push_back(c);
  }
  const std::vector<ImFont*> ours(in_use.Fonts.begin(), in_use.Fonts.end());
  const std::vector<ImFont*> theirs(other.Fonts.begin(), other.Fonts.end());
  for (std::size_t i = 0; i < ours.size(); ++i) exchange_bytes(*ours[i], *theirs[i]);
  exchange_bytes(in_use, other);
  repoint(in_use, theirs, ours);
  repoint(other, ours, theirs);
  {
    std::lock_guard guard(sources_lock);
    std::swap(sources()[&in_use], sources()[&other]);
  }
  forget_growth(in_use);
  Growth& g = growth();
  // What these fonts lack of it is asked for at once, so that the next
  // `grow`, before the next frame, adds it: no frame draws a name that was
  // shown whole with fallback glyphs in between.
  g.pending.clear();
  {
    std::lock_guard guard(g.asked_lock);
    for (char32_t c : drawn)
      if (in_use.Fonts[0]->FindGlyphNoFallback(ImWchar(c)) == nullptr && g.asked.insert({&in_use, c}).second)
        g.pending.push_back(c);
  }
  if (scale_of(in_use) != was && !g.wanted_scale) g.wanted_scale = was;  // the next `grow` rasterises them at it
  ++g.generation;
  wake::request();
  return true;
}

void Atlas::Delete::operator()(ImFontAtlas* atlas) const {
  if (atlas == nullptr) return;
  forget_growth(*atlas);
  {
    std::lock_guard guard(sources_lock);
    sources().erase(atlas);
  }
  delete atlas;
}

bool drop_pixels(ImFontAtlas& atlas) {
  if (atlas.TexPixelsAlpha8 == nullptr || atlas.Locked) return false;
  {
    std::lock_guard guard(sources_lock);
    auto it = sources().find(&atlas);
    if (it == sources().end() || int(it->second.size()) != atlas.ConfigData.Size) return false;
    for (const Source& s : it->second)
      if (!s.data) return false;
  }
  atlas.ClearTexData();
  return true;
}

bool ensure_pixels(ImFontAtlas& atlas) {
  if (atlas.TexPixelsAlpha8 != nullptr) return true;
  if (atlas.Locked || !restore_sources(atlas)) return false;
  rasterise(atlas, scale_of(atlas));
  let_go_of_copies(atlas);
  ++growth().generation;
  return atlas.TexPixelsAlpha8 != nullptr;
}

}  // namespace platform::window::fonts
