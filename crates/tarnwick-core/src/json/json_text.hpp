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

/// While it lives, the next `Writer` made on this thread starts with room
/// for `bytes`: a document about as long as one written before (the state
/// file) is then built in one buffer, not copied into ever larger ones.
class WriterRoom {
 public:
  explicit WriterRoom(std::size_t bytes);
  ~WriterRoom();
  WriterRoom(const WriterRoom&) = delete;
  WriterRoom& operator=(const WriterRoom&) = delete;
};

}  // namespace tarnwick_core::json
