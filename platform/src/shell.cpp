/*
 * Quotes text for a shell: it's becomes 'it'\''s' (close, escaped quote, reopen).
 */
#include <platform/shell.hpp>

namespace platform::shell {

std::string quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

}  // namespace platform::shell
