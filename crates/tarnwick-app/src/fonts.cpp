#include "fonts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "session_lang.hpp"

namespace tarnwick::fonts {
namespace {

using tarnwick_core::session_lang::tr;

// Latin with Latin-1 (Spanish), general punctuation (the ellipsis, dashes)
// and arrows.
const ImWchar RANGES[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0};
// The large display font only ever draws the product word.
const ImWchar WORD_RANGES[] = {0x0061, 0x007A, 0};

struct FileBytes {
  std::vector<char> bytes;
  std::string error;  ///< empty when read
};

// One sized read rather than a character at a time: the three files are
// read before the first frame.
FileBytes read_file(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, std::strerror(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    FileBytes failed{{}, std::strerror(errno)};
    ::close(fd);
    return failed;
  }
  std::vector<char> bytes(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FileBytes failed{{}, std::strerror(errno)};
      ::close(fd);
      return failed;
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  if (bytes.empty()) return {{}, "the file is empty"};
  return {std::move(bytes), {}};
}

ImFont* add(ImGuiIO& io, const FileBytes& file, float size, const ImWchar* ranges = RANGES) {
  if (!file.error.empty()) {
    ImFontConfig config;
    config.SizePixels = size;
    return io.Fonts->AddFontDefault(&config);
  }
  ImFontConfig config;
  config.FontDataOwnedByAtlas = true;
  config.OversampleH = 2;
  config.OversampleV = 1;
  void* copy = IM_ALLOC(file.bytes.size());
  std::memcpy(copy, file.bytes.data(), file.bytes.size());
  return io.Fonts->AddFontFromMemoryTTF(copy, int(file.bytes.size()), size, &config, ranges);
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

Loaded load(ImGuiIO& io, const char* proportional, const char* semibold, const char* monospace) {
  // Read every file whole before building anything.
  FileBytes text = read_file(proportional);
  FileBytes bold = read_file(semibold);
  FileBytes mono = read_file(monospace);
  Loaded out;
  out.set.body = add(io, text, 13);  // the first font is ImGui's default
  out.set.small = add(io, text, 11);
  out.set.heading = add(io, bold.error.empty() ? bold : text, 15);
  out.set.mono = add(io, mono, 13);
  out.set.display = add(io, mono, 40, WORD_RANGES);
  std::vector<std::string> lines;
  if (!text.error.empty()) lines.push_back(notice_line(proportional, text.error));
  if (!mono.error.empty()) lines.push_back(notice_line(monospace, mono.error));
  if (!lines.empty()) out.notice = fmt::format("{}", fmt::join(lines, "\n"));
  current() = out.set;
  return out;
}

}  // namespace tarnwick::fonts
