/*
 * Each call works under one process-wide mutex and hands out copies, so a caller never keeps a
 * pointer into the environment's own storage.
 */
#include <platform/environment.hpp>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace platform::environment {

namespace {

std::mutex& lock() {
  static auto* const one = new std::mutex;  // read by threads up to the process's end
  return *one;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  std::lock_guard guard(lock());
  const char* value = std::getenv(key.c_str());
  if (!value) return std::nullopt;
  // Copied while the guard is still held, since a later set or unset may invalidate the pointer.
  return std::string(value);
}

std::optional<std::string> non_empty(std::string_view name) {
  auto value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void set(std::string_view name, std::string_view value) {
  const std::string key(name), text(value);
  std::lock_guard guard(lock());
  ::setenv(key.c_str(), text.c_str(), 1);
}

void unset(std::string_view name) {
  const std::string key(name);
  std::lock_guard guard(lock());
  ::unsetenv(key.c_str());
}

std::vector<std::string> entries() {
  std::vector<std::string> out;
  std::lock_guard guard(lock());
  // environ itself may be null, after clearenv for instance; otherwise a null entry ends it.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace platform::environment
