/*
 * Hands the reveal to a worker through the main queue, logs both a failed reveal and a worker that
 * could not start, and returns without waiting.
 */
#include "RevealFolder.hpp"

#include <OlvaneKit/Shared/AppLog.hpp>
#include <platform/desktop/reveal.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

void revealInFileManager(const std::filesystem::path& path) {
  auto started = MainQueue::main().offMain("pemma-reveal", [path] {
    if (auto shown = platform::desktop::reveal::reveal(path); !shown) appendAppLog("lk.log", "Reveal: " + shown.error());
    return std::function<void()>();
  });
  if (!started) appendAppLog("lk.log", "Reveal: " + started.error().text());
}

}  // namespace pemma
