#pragma once
// Libraries the window loads when a feature first needs them rather than
// linking them (libcurl, GLib and its clients): one soname opened after
// another, functions looked up in the one opened last and stored typed as
// the fields that receive them. The handles stay open for the life of the
// process; the first failure is kept as the user-facing text.

#include <dlfcn.h>

#include <string>

#include <fmt/format.h>

namespace platform::desktop::shared_lib {

struct Loader {
  void* handle = nullptr;
  const char* soname = nullptr;  ///< of `handle`
  std::string error;             ///< the first failure; nothing is done after it

  /// Opens `name` (RTLD_NOW | RTLD_LOCAL); fails with the loader's own text.
  bool open(const char* name) {
    if (!error.empty()) return false;
    soname = name;
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = why ? std::string(why) : fmt::format("{} could not be loaded", name);
    }
    return handle != nullptr;
  }

  /// Looks `name` up (in the library and the ones it depends on) into `fn`;
  /// fails with "<soname> has no <name>".
  template <typename Fn>
  void resolve(const char* name, Fn& fn) {
    if (!error.empty()) return;
    if (void* found = dlsym(handle, name)) fn = reinterpret_cast<Fn>(found);
    else error = fmt::format("{} has no {}", soname, name);
  }
};

}  // namespace platform::desktop::shared_lib
