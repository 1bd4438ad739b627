#pragma once
// Start-up reads the state before the window exists, for the language and
// the window's size; the Workspace built next takes that read instead of
// reading the file a second time.

#include <memory>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick::app {

/// Hands the state start-up read to the next `Workspace::load`, which takes
/// it (once); none makes that load read the file as usual.
void hand_loaded_state(std::shared_ptr<tarnwick_core::store::Store> store);

}  // namespace tarnwick::app
