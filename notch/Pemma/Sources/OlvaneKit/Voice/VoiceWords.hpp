#pragma once
// Word-list helpers the voice parser's files share.

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pemma::VoiceWords {

using Words = std::vector<std::string>;

/// `text` split on the space character, empty pieces dropped.
inline Words split(std::string_view text) {
  Words out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = std::min(text.find(' ', i), text.size());
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

/// `words[from, to)` joined with single spaces.
inline std::string join(std::span<const std::string> words, std::size_t from = 0, std::size_t to = std::string::npos) {
  to = std::min(to, words.size());
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

template <typename Set>
bool in(const Set& set, std::string_view word) {
  return std::find(std::begin(set), std::end(set), word) != std::end(set);
}

inline bool contains(std::span<const std::string> words, std::string_view word) { return in(words, word); }

}  // namespace pemma::VoiceWords
