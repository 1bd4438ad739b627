/*
 * Holds the outcome of a release check, tells the observers about it, and opens the update card
 * for a chosen release.
 */
#include "MacUpdater.hpp"

#include <cctype>

#include <OlvaneKit/Bus.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/store/version.hpp>

namespace pemma {

MacUpdater& MacUpdater::shared() {
  static MacUpdater updater;
  return updater;
}

std::string MacUpdater::currentVersion() { return tarnwick_core::version::VERSION; }

void MacUpdater::setFound(bool hintActive, std::optional<MacUpdateRelease> latest) {
  hintActive_ = hintActive;
  latest_ = std::move(latest);
  // Walks a copy, so an observer that calls `onChange` cannot invalidate this loop.
  for (const auto& fn : std::vector(observers_)) fn();
}

void MacUpdater::show(std::optional<MacUpdateRelease> release, Bus& bus) {
  if (!release) release = latest_;
  if (!release) return;
  // Stored before the post, so whoever handles it finds the release in `available`.
  available_ = release;
  bus.post(lumkin::hookExpand, IslandView::update);
}

std::optional<std::string> updateMenuTitle(const std::optional<MacUpdateRelease>& latest, std::string_view current) {
  if (!latest || !MacUpdate::isNewer(latest->version, current)) return std::nullopt;
  return (platform::lang::spanish() ? "Actualizar a " : "Update to ") + latest->version + "\u2026";
}

}  // namespace pemma
