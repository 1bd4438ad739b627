#include <tarnwick_core/store/version.hpp>
