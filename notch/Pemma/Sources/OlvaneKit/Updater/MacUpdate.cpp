#include "MacUpdate.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace pemma {

namespace {

/// The numbers of a dotted version, each field's leading digits.
std::vector<long> versionNumbers(std::string_view v) {
  std::vector<long> numbers;
  while (true) {
    long n = 0;
    std::size_t i = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) && n < 1'000'000'000) n = n * 10 + (v[i++] - '0');
    numbers.push_back(n);
    const auto dot = v.find('.');
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return numbers;
}

}  // namespace

bool MacUpdate::isNewer(std::string_view version, std::string_view than) {
  const auto a = versionNumbers(version), b = versionNumbers(than);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string_view MacUpdate::releaseRepository() { return PEMMA_RELEASE_REPOSITORY; }

}  // namespace pemma
