#include "RevealFolder.hpp"

#include <OlvaneKit/AppLog.hpp>
#include <platform/desktop/reveal.hpp>
#include <platform/worker.hpp>

namespace pemma {

void revealInFileManager(const std::filesystem::path& path) {
  auto worker = platform::worker::Worker::start("pemma-reveal", [path] {
    if (auto shown = platform::desktop::reveal::reveal(path); !shown) appendAppLog("lk.log", "Reveal: " + shown.error());
  });
  if (worker) worker->detach();
  else appendAppLog("lk.log", "Reveal: " + worker.error().text());
}

}  // namespace pemma
