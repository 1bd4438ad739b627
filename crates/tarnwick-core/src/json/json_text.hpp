#pragma once
// JSON texts beside the writer: the compact form of a written document (for
// one-line protocols) and the shortest form of a 64-bit float.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick_core::json {

/// `json` without any white space outside its strings: the writer's pretty
/// document as one line.
std::string compact(std::string_view json);

/// Shortest decimal text that reads back to the same f64 ("0.98", "1.0",
/// "1e20"), in the layout `format_f32` uses; "null" when not finite.
std::string format_f64(double v);

}  // namespace tarnwick_core::json
