#pragma once
// Replies and errors of xcb come in malloc'd memory; this owns one.

#include <cstdlib>
#include <memory>

namespace platform::desktop {

template <typename T>
struct XcbFreed {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFreed<T>>;

}  // namespace platform::desktop
