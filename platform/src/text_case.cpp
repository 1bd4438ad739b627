// The Unicode half of platform::text, in a file of its own: the static hook
// program links the trimming helpers without utf8proc.
#include <platform/text.hpp>

#include <utf8proc.h>

#include <platform/utf8.hpp>

namespace platform::text {

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = utf8::next(text, i).value_or(U'\uFFFD');
    utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  }
  return out;
}

}  // namespace platform::text
