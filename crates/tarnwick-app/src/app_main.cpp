#include "app_main.hpp"

#include "app.hpp"

namespace tarnwick::app_main {

int run(int, char**) { return app::run({}); }

}  // namespace tarnwick::app_main
