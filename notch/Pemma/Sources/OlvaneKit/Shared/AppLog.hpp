#pragma once
// Pemma's plain-text logs: one time-stamped line per event, appended to a
// named file in the logs folder ("Lumkin" under the XDG state folder, the
// Mac's Library/Logs). Any thread may log; the lines are written in call
// order on one background thread. A file that has reached 1 MiB starts afresh.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pemma {

/// The time-stamp pattern every caller passes.
inline constexpr std::string_view LOG_TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";
/// A file of this many bytes or more is started afresh by its next line.
inline constexpr std::uintmax_t LOG_LIMIT_BYTES = 1'048'576;

/// `text` with every control character (below U+0020, and U+007F) written
/// as "\u" and four upper-case hexadecimal digits, so one call is one line.
std::string escapedForLog(std::string_view text);

/// `pattern` ("yyyy-MM-dd HH:mm:ss" style) as a strftime format.
std::string strftimePattern(std::string_view pattern);

/// The writer of one logs folder: a serial queue on its own thread.
class AppLogWriter {
 public:
  explicit AppLogWriter(std::filesystem::path folder);
  ~AppLogWriter();  ///< writes what is queued, then stops
  AppLogWriter(const AppLogWriter&) = delete;
  AppLogWriter& operator=(const AppLogWriter&) = delete;

  /// Queues one line for `file` in the folder, stamped with the time of the
  /// call; returns at once and never fails towards the caller.
  void append(std::string_view file, std::string_view text, std::string_view timestampFormat = LOG_TIME_FORMAT);

  /// Waits until every line queued before the call is written.
  void flush();

  const std::filesystem::path& folder() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The process's writer, on `platform::paths::logs("Lumkin")`, made at first use.
AppLogWriter& appLog();

/// Appends one line to `file` of the process's logs folder (any thread).
void appendAppLog(std::string_view file, std::string_view text, std::string_view timestampFormat = LOG_TIME_FORMAT);

}  // namespace pemma
