#include "MacUpdater.hpp"

#include <cctype>

#include <OlvaneKit/Bus.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/store/version.hpp>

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

MacUpdater& MacUpdater::shared() {
  static MacUpdater updater;
  return updater;
}

std::string MacUpdater::currentVersion() { return tarnwick_core::version::VERSION; }

void MacUpdater::setFound(bool hintActive, std::optional<MacUpdateRelease> latest) {
  hintActive_ = hintActive;
  latest_ = std::move(latest);
  for (const auto& fn : std::vector(observers_)) fn();
}

void MacUpdater::show(std::optional<MacUpdateRelease> release, Bus& bus) {
  if (!release) release = latest_;
  if (!release) return;
  available_ = release;
  bus.post(lumkin::hookExpand, IslandView::update);
}

std::optional<std::string> updateMenuTitle(const std::optional<MacUpdateRelease>& latest, std::string_view current) {
  if (!latest || !MacUpdate::isNewer(latest->version, current)) return std::nullopt;
  return (platform::lang::spanish() ? "Actualizar a " : "Update to ") + latest->version + "\u2026";
}

}  // namespace pemma
