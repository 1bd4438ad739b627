#pragma once
// The height of the mail open for reading in the overview's mail card. The
// card sets it (280 while a mail is read, none when reading ends) and then
// posts "lumkin.islandResize"; the island's size and its overview layer read
// it. Main thread only.

#include <optional>

namespace pemma {

struct MailLayout {
  static inline std::optional<double> detailHeight;
};

}  // namespace pemma
