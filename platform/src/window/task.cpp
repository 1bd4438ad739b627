#include <platform/window/task.hpp>

#include <cstdio>
#include <exception>

#include <platform/lang.hpp>

namespace platform::window::task {

std::string no_result_text() {
  return std::string(platform::lang::tr("The background job ended without a result.",
                                        "El trabajo en segundo plano terminó sin resultado."));
}

std::string thread_name(std::string_view label) { return worker::short_name("tarnwick-" + std::string(label)); }

namespace detail {

void report_abort(std::string_view label) {
  std::string what = "unknown error";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "tarnwick: the background job %.*s was aborted: %s\n", static_cast<int>(label.size()),
               label.data(), what.c_str());
}

}  // namespace detail

}  // namespace platform::window::task
