#pragma once
// The running jobs of one window, each stamped with the window's generation
// when it started. A window that opens again (or gives up on what it asked)
// counts its generation up; the answers of older jobs are then dropped when
// they come, and only this generation's jobs count as running.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>

namespace platform::window::task {

template <typename T, typename Tag = std::monostate>
class TaskList {
 public:
  struct Entry {
    Task<T> task;
    std::uint64_t generation = 0;
    Tag tag{};
  };

  std::vector<Entry> entries;
  std::uint64_t generation = 0;

  /// Keeps `task` under the current generation.
  void add(Task<T> task, Tag tag = {}) { entries.push_back(Entry{std::move(task), generation, std::move(tag)}); }

  /// The values of the finished jobs of this generation, in start order. A
  /// job that ended without its value gives `lost(text)`; the value of an
  /// older generation's job goes to `dropped` and is not returned.
  template <typename Lost, typename Dropped>
  std::vector<T> take(Lost&& lost, Dropped&& dropped) {
    std::vector<T> out;
    for (auto it = entries.begin(); it != entries.end();) {
      auto polled = it->task.poll();
      if (!polled) {
        ++it;
        continue;
      }
      const bool current = it->generation == generation;
      T value = *polled ? std::move(**polled) : T(lost(polled->error().text()));
      it = entries.erase(it);
      if (current) out.push_back(std::move(value));
      else dropped(std::move(value));
    }
    return out;
  }
  template <typename Lost>
  std::vector<T> take(Lost&& lost) {
    return take(std::forward<Lost>(lost), [](T&&) {});
  }

  /// A job of this generation runs.
  bool busy() const {
    for (const Entry& e : entries)
      if (e.generation == generation) return true;
    return false;
  }
  /// A job of any generation runs.
  bool empty() const { return entries.empty(); }
  /// Some running job, of any generation, has a tag `test` accepts.
  template <typename Test>
  bool any(Test&& test) const {
    for (const Entry& e : entries)
      if (test(e.tag)) return true;
    return false;
  }
  /// Calls `f` with the tag of each job of this generation, in start order.
  template <typename F>
  void each_current(F&& f) const {
    for (const Entry& e : entries)
      if (e.generation == generation) f(e.tag);
  }
};

}  // namespace platform::window::task
