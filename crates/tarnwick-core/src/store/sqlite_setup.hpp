#pragma once
// SQLite's process-wide settings, made before this process's first database
// opens (SQLite takes them only before it starts). Every open in this library
// calls `prepare` first, whichever runs first.

namespace tarnwick_core::sqlite_setup {

/// Turns off SQLite's count of the memory it holds. That count is one
/// process-wide total kept under one lock, taken on every allocation: the
/// session search's threads, each on its own connection, waited on it for
/// most of their time. Nothing here reads the count. Safe to call from any
/// thread, any number of times; a call after SQLite has started changes
/// nothing.
void prepare();

}  // namespace tarnwick_core::sqlite_setup
