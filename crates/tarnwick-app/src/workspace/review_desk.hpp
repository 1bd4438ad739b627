#pragma once
// What the workspace keeps of the review: the loader of its jobs and the
// window's state.

#include <tarnwick_app/review/review_loader.hpp>
#include <tarnwick_app/review/review_window.hpp>

namespace tarnwick::app {

struct ReviewDesk {
  review_loader::ReviewLoader loader;
  review_window::ReviewWindow window;
};

}  // namespace tarnwick::app
