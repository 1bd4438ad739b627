#include <tarnwick_core/project/naming.hpp>

#include <sys/types.h>
#include <unistd.h>
#include <utf8proc.h>

#include <array>
#include <climits>

#include <platform/process.hpp>

namespace tarnwick_core::naming {

namespace {

struct Fold {
  char32_t accented;
  char base;
};

// The accented letters that keep their base letter; every other non-ASCII
// letter (ã, å, æ, ø, ...) becomes a separator.
constexpr std::array<Fold, 22> FOLDS = {{
    {U'à', 'a'}, {U'á', 'a'}, {U'â', 'a'}, {U'ä', 'a'}, {U'ç', 'c'}, {U'è', 'e'},
    {U'é', 'e'}, {U'ê', 'e'}, {U'ë', 'e'}, {U'ì', 'i'}, {U'í', 'i'}, {U'î', 'i'},
    {U'ï', 'i'}, {U'ñ', 'n'}, {U'ò', 'o'}, {U'ó', 'o'}, {U'ô', 'o'}, {U'ö', 'o'},
    {U'ù', 'u'}, {U'ú', 'u'}, {U'û', 'u'}, {U'ü', 'u'},
}};

char base_letter(char32_t c) {
  for (const Fold& f : FOLDS)
    if (f.accented == c) return f.base;
  return 0;
}

void append_lowered(std::string& out, char32_t c) {
  char ascii = 0;
  if (c < 0x80) {
    char b = static_cast<char>(c);
    if (b >= 'a' && b <= 'z') ascii = b;
    else if (b >= '0' && b <= '9') ascii = b;
  } else {
    ascii = base_letter(c);
  }
  if (ascii) {
    out.push_back(ascii);
  } else if (!out.empty() && out.back() != '-') {
    out.push_back('-');
  }
}

}  // namespace

std::string slug(std::string_view text) {
  std::string out;
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes, left, &cp);
    if (n <= 0) {  // a stray byte counts as a separator
      n = 1;
      cp = 0xFFFD;
    }
    bytes += n;
    left -= n;
    if (cp == 0x130) {  // İ lower-cases to i and a combining dot
      append_lowered(out, U'i');
      append_lowered(out, 0x307);
      continue;
    }
    append_lowered(out, static_cast<char32_t>(utf8proc_tolower(cp)));
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

bool kill_group(std::uint32_t pgid) {
  if (pgid <= 1 || pgid > static_cast<std::uint32_t>(INT_MAX)) return false;
  auto id = static_cast<pid_t>(pgid);
  // Only a process that leads its own group: our children are started that way.
  if (getpgid(id) != id) return false;
  return platform::process::kill_group(id);
}

}  // namespace tarnwick_core::naming
