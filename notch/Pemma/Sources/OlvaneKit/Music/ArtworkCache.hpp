#pragma once
// The covers of the last items, by item id, at most `limit` of them: the
// one stored longest ago goes first. Reading a cover does not move it.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

template <typename Image>
class ArtworkCache {
 public:
  explicit ArtworkCache(std::size_t limit = 12) : limit_(limit) {}

  /// Stores `image` for `id` as the newest entry, dropping the oldest beyond the limit.
  void store(const std::string& id, Image image) {
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    order_.push_back(id);
    images_[id] = std::move(image);
    while (order_.size() > limit_) {
      images_.erase(order_.front());
      order_.erase(order_.begin());
    }
  }
  const Image* find(const std::string& id) const {
    auto it = images_.find(id);
    return it == images_.end() ? nullptr : &it->second;
  }
  /// The ids, stored longest ago first.
  const std::vector<std::string>& order() const { return order_; }

 private:
  std::size_t limit_;
  std::map<std::string, Image> images_;
  std::vector<std::string> order_;
};

}  // namespace pemma
