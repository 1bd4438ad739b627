#include <platform/window/fonts.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <platform/lang.hpp>

namespace platform::window::fonts {
namespace {

using platform::lang::tr;

// Latin with Latin-1 (Spanish), general punctuation (the ellipsis, dashes),
// currency signs, arrows, the minus sign and "almost equal" (a price).
const ImWchar RANGES[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x20A0, 0x20CF, 0x2190, 0x2212, 0x2248, 0x2248, 0x2300, 0x23FF, 0};
// What the interface draws beyond those: ○ ● ◐ ◑ ◒ ◓ ⚠ ✓ ✕.
const ImWchar SYMBOL_RANGES[] = {0x25CB, 0x25CB, 0x25CF, 0x25CF, 0x25D0, 0x25D3, 0x26A0, 0x26A0, 0x2713, 0x2713, 0x2715, 0x2715, 0};
// The large display font only ever draws the product word.
const ImWchar WORD_RANGES[] = {0x0061, 0x007A, 0};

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
FileBytes read_file(const char* path) {
  static std::mutex lock;
  static std::map<std::string, std::pair<const char*, std::size_t>> mapped;
  std::lock_guard guard(lock);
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

// The mapped pages of a file no atlas reads any more leave the resident set;
// the mapping stays, and a later read faults them back in from the file.
void let_go_of_pages(const FileBytes& file) {
  if (file.error.empty()) ::madvise(const_cast<char*>(file.data), file.size, MADV_DONTNEED);
}

ImFont* add(ImFontAtlas& atlas, const FileBytes& file, float size, const ImWchar* ranges = RANGES) {
  if (!file.error.empty()) {
    ImFontConfig config;
    config.SizePixels = size;
    return atlas.AddFontDefault(&config);
  }
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // ImGui copies the bytes; the mapping is ours
  config.OversampleH = 2;
  config.OversampleV = 1;
  return atlas.AddFontFromMemoryTTF(const_cast<char*>(file.data), int(file.size), size, &config, ranges);
}

// Adds the symbols to the font added last; glyphs it already has stay.
void merge_symbols(ImFontAtlas& atlas, const FileBytes& file, float size) {
  if (!file.error.empty()) return;
  ImFontConfig config;
  config.MergeMode = true;
  config.FontDataOwnedByAtlas = false;
  config.OversampleH = 2;
  config.OversampleV = 1;
  atlas.AddFontFromMemoryTTF(const_cast<char*>(file.data), int(file.size), size, &config, SYMBOL_RANGES);
}

std::string notice_line(const char* path, const std::string& error) {
  return fmt::format(fmt::runtime(tr("Could not read the font {}: {}. Using the built-in font.",
                                     "No se pudo leer la fuente {}: {}. Se usa la fuente integrada.")),
                     path, error);
}

}  // namespace

FontSet& current() {
  static FontSet set;
  return set;
}

Atlas build(const char* proportional, const char* semibold, const char* monospace) {
  // Map every file whole before building anything.
  FileBytes text = read_file(proportional);
  FileBytes bold = read_file(semibold);
  FileBytes mono = read_file(monospace);
  FileBytes symbols = read_file(SYMBOLS);
  FileBytes italic = read_file(INTER_ITALIC);
  FileBytes bold_italic = read_file(INTER_SEMIBOLD_ITALIC);
  Atlas built{std::make_unique<ImFontAtlas>(), {}};
  ImFontAtlas& atlas = *built.atlas;
  Loaded& out = built.loaded;
  out.set.body = add(atlas, text, 13);  // the first font is ImGui's default
  merge_symbols(atlas, symbols, 13);
  out.set.small = add(atlas, text, 11);
  merge_symbols(atlas, symbols, 11);
  out.set.heading = add(atlas, bold.error.empty() ? bold : text, 15);
  merge_symbols(atlas, symbols, 15);
  out.set.mono = add(atlas, mono, 13);
  out.set.display = add(atlas, mono, 40, WORD_RANGES);
  // The marks of document text; a missing face falls back to the nearest one.
  out.set.bold = bold.error.empty() ? add(atlas, bold, 13) : out.set.body;
  out.set.italic = italic.error.empty() ? add(atlas, italic, 13) : out.set.body;
  out.set.bold_italic = bold_italic.error.empty() ? add(atlas, bold_italic, 13) : out.set.bold;
  std::vector<std::string> lines;
  if (!text.error.empty()) lines.push_back(notice_line(proportional, text.error));
  if (!mono.error.empty()) lines.push_back(notice_line(monospace, mono.error));
  if (!lines.empty()) out.notice = fmt::format("{}", fmt::join(lines, "\n"));
  // The renderer uploads one alpha channel; rasterising here keeps that off the window's thread.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
  // ImGui keeps its copy of every font it was given (the symbols three times)
  // only to build the atlas again, which nothing does: the copies go (about
  // 4 MB), the glyphs, the pixels and each font's configuration stay.
  for (ImFontConfig& source : atlas.ConfigData) {
    if (source.FontDataOwnedByAtlas) ImGui::MemFree(source.FontData);
    source.FontData = nullptr;
    source.FontDataSize = 0;
  }
  for (const FileBytes* file : {&text, &bold, &mono, &symbols, &italic, &bold_italic}) let_go_of_pages(*file);
  return built;
}

}  // namespace platform::window::fonts
