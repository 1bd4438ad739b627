#include <platform/utf8.hpp>

#include <cstdint>
#include <cstring>

namespace platform::utf8 {

std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
  unsigned c = at(0);
  if (c < 0x80) return 1;
  unsigned b1 = at(1);
  if (c >= 0xC2 && c <= 0xDF) return cont(b1) ? 2 : 0;
  // The allowed range of the second byte rules out overlong forms (E0, F0),
  // surrogates (ED) and code points above U+10FFFF (F4).
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

namespace {

// The length of the longest valid UTF-8 start of `s`.
std::size_t valid_prefix(std::string_view s) {
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const char* p = s.data();
  std::size_t i = 0;
  while (i < s.size()) {
    // Long transcripts are mostly ASCII: skip it 64 bytes at a time, then
    // sixteen.
    while (i + 64 <= s.size()) {
      std::uint64_t w[8];
      std::memcpy(w, p + i, 64);
      if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & HIGH) break;
      i += 64;
    }
    while (i + 16 <= s.size()) {
      std::uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if ((a | b) & HIGH) break;
      i += 16;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = sequence_length(s, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

}  // namespace

bool valid(std::string_view s) { return valid_prefix(s) == s.size(); }

std::string lossy(std::string_view s) {
  // Valid stretches are copied whole; only a byte that starts no sequence
  // is replaced. A valid text (the usual case) is one copy.
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t skip = valid_prefix(s.substr(i));
    i += skip;
    if (i >= s.size()) break;
    if (out.empty()) out.reserve(s.size() + 2);
    out.append(s.substr(copied, i - copied));
    out += "\xEF\xBF\xBD";
    copied = ++i;
  }
  out.append(s.substr(copied));
  return out;
}

std::optional<char32_t> next(std::string_view s, std::size_t& i) {
  std::size_t n = sequence_length(s, i);
  if (n == 0) {
    ++i;
    return std::nullopt;
  }
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t cp = n == 1 ? b(0) : b(0) & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  i += n;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

}  // namespace platform::utf8
