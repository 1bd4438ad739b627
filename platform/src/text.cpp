/*
 * Trims and lowercases by ASCII bytes; the trimming functions return views into the caller's text,
 * valid only while that lives, and ascii_lower returns a copy.
 */
#include <platform/text.hpp>

namespace platform::text {

std::string_view trim(std::string_view text) { return trim(text, SPACE); }

std::string_view trim_start(std::string_view text) {
  const auto first = text.find_first_not_of(SPACE);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view trim_end(std::string_view text) {
  const auto last = text.find_last_not_of(SPACE);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  // A byte outside the set exists here, so the second search succeeds: "  ab " gives 2 and 3,
  // length 2.
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace platform::text
