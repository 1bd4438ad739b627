#pragma once
// Agent memory: short facts agents save for later sessions, per project and
// globally. The plain record; the file operations on memory.jsonl sit beside it.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick_kb::memory {

/// One fact.
struct Entry {
  std::string id;  ///< lower-case v4 UUID
  std::int64_t at = 0;  ///< seconds since the epoch
  std::optional<std::string> session;
  std::optional<std::string> project_id;  ///< a global fact: the project whose agent saved it
  std::string text;  ///< cleaned: at most 2000 characters, no line breaks
  bool operator==(const Entry&) const = default;
};

}  // namespace tarnwick_kb::memory
