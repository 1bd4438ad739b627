#pragma once
// Shows a file or folder selected in the desktop's file manager on a worker
// of its own ("pemma-reveal"): the file manager's D-Bus call, or xdg-open of
// the folder holding it, may take seconds and never holds the frame thread.
// A failure is written to lk.log.

#include <filesystem>

namespace pemma {

void revealInFileManager(const std::filesystem::path& path);

}  // namespace pemma
