#include <tarnwick_core/store/sqlite_setup.hpp>

#include <sqlite3.h>

namespace tarnwick_core::sqlite_setup {

void prepare() {
  // A function-local static: made once, the other callers wait for it.
  [[maybe_unused]] static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace tarnwick_core::sqlite_setup
