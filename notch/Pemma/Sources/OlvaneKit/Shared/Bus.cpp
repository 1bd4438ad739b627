/*
 * Keeps a list of named observers and delivers a post to the matching ones in registration order.
 * The list has no lock, so observe, remove and post belong on the main thread; postFromAnyThread
 * queues its delivery there.
 */
#include "Bus.hpp"

#include <algorithm>
#include <memory>

#include "MainQueue.hpp"

namespace pemma {

Bus& Bus::shared() {
  static Bus bus;
  return bus;
}

int Bus::observe(std::string_view name, Observer fn) {
  int token = nextToken_++;
  entries_.push_back({token, std::string(name), std::make_shared<Observer>(std::move(fn))});
  return token;
}

void Bus::remove(int token) {
  std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
}

void Bus::post(std::string_view name, const BusObject& object) {
  // A snapshot with shared ownership: an observer may add or remove entries, itself included,
  // without invalidating this loop or freeing a function that is still running.
  std::vector<std::pair<int, std::shared_ptr<Observer>>> targets;
  for (const auto& e : entries_)
    if (e.name == name) targets.emplace_back(e.token, e.fn);
  for (const auto& [token, fn] : targets) {
    const int id = token;
    // Skip an observer that an earlier one removed.
    if (std::ranges::none_of(entries_, [id](const Entry& e) { return e.token == id; })) continue;
    (*fn)(object);
  }
}

void Bus::postFromAnyThread(std::string name, BusObject object) {
  MainQueue::main().post([name = std::move(name), object = std::move(object)] { Bus::shared().post(name, object); });
}

}  // namespace pemma
