#pragma once
// Which sessions each change of the Workspace's status tables touched (run
// states, agent states, branch changes, alert times, titles), so that what
// is made from the tables is made again for those sessions only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::status {

/// The last changes, each under the count of changes it brought the tables to.
struct TableJournal {
  struct Entry {
    std::uint64_t count = 0;
    std::optional<std::vector<std::string>> ids;  ///< none: any session may have changed
  };
  static constexpr std::size_t KEPT = 64;
  std::deque<Entry> kept;  ///< oldest first, at most KEPT
};

/// Notes the change that brought the tables to `count`.
void note(TableJournal& journal, std::uint64_t count, std::optional<std::vector<std::string>> ids);

/// The sessions the changes after the count `since`, up to `now`, touched
/// (an id may come more than once); none when one of them may have touched
/// every session or when they are not all kept.
std::optional<std::vector<std::string_view>> touched_since(const TableJournal& journal, std::uint64_t since,
                                                            std::uint64_t now);

}  // namespace tarnwick::status
