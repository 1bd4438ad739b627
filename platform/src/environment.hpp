#pragma once
// The process's environment, read and changed through one lock. The C
// library's getenv walks the variables without a lock while setenv may move
// them, so a thread reading while another changes one can read freed memory.
// Every read and change of ours goes through here; a change is made on the
// main thread at start-up (the login shell's PATH) or by a test.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::environment {

/// The variable's value; none when it is unset.
std::optional<std::string> get(std::string_view name);
/// The variable's value when it is set and not empty.
std::optional<std::string> non_empty(std::string_view name);
/// Sets the variable (replacing its value).
void set(std::string_view name, std::string_view value);
/// Removes the variable.
void unset(std::string_view name);
/// Every "NAME=value" entry, copied at one moment.
std::vector<std::string> entries();

}  // namespace platform::environment
