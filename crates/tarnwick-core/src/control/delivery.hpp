#pragma once
// What a session's computer-control set adds to one agent start: arguments,
// environment pairs, ready-made shell words, a rule text and files to write.
// The agent command lines apply it (`agent::with_control`).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick_core::control {

/// One file a delivery writes: where and its whole content.
struct DeliveredFile {
  std::filesystem::path path;
  std::string content;
  bool operator==(const DeliveredFile&) const = default;
};

/// An empty delivery has empty lists and no rule.
struct ControlDelivery {
  std::vector<std::string> args;                             ///< arguments, each shell-quoted when applied
  std::vector<std::pair<std::string, std::string>> env;      ///< (name, value) set for the agent process
  std::vector<std::string> raw_args;                         ///< already shell-ready, appended unchanged
  std::optional<std::string> rule;                           ///< the control rule given with the other rules
  std::vector<DeliveredFile> files;                          ///< files to write before the start
  std::optional<std::string> notice;                         ///< a chosen control this build left out
  bool operator==(const ControlDelivery&) const = default;
};

}  // namespace tarnwick_core::control
