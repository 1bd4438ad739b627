#include <tarnwick_core/version.hpp>
