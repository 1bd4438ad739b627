#include "term_view.hpp"
