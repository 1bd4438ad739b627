/*
 * Appends time-stamped lines to log files from one background thread, so callers do not wait for
 * the disk. append() queues a line with its time; the thread takes lines in order, writes each
 * outside the lock and then counts it as done. flush() compares that count with the number queued,
 * and the destructor lets the thread empty the queue before joining it. A file that has reached
 * the size limit is replaced by a new one that starts with the current line.
 */
#include "AppLog.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

#include <platform/files.hpp>
#include <platform/paths.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>

namespace pemma {

namespace fs = std::filesystem;

namespace {

struct Line {
  std::string file;
  std::string text;
  std::string format;
  // Taken when the line is handed over, so time spent in the queue does not shift its stamp.
  std::time_t when = 0;
};

struct Token {
  std::string_view pattern;
  std::string_view strftime;
};

// Case matters: "MM" is the month, "mm" the minutes. A literal percent sign is doubled so that
// strftime does not read it as a conversion.
constexpr std::array<Token, 7> TOKENS{{
    {"yyyy", "%Y"}, {"MM", "%m"}, {"dd", "%d"}, {"HH", "%H"}, {"mm", "%M"}, {"ss", "%S"}, {"%", "%%"},
}};

std::string stamp(std::time_t when, const std::string& format) {
  std::tm local{};
  localtime_r(&when, &local);
  std::array<char, 128> out{};
  std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &local);
  return std::string(out.data(), n);
}

/// Writes `bytes` as the whole new file, owner-only.
void writeFresh(const fs::path& path, const std::string& bytes) {
  (void)tarnwick_core::agent_state::write_atomic(path, bytes, mode_t(0600));
}

void appendBytes(const fs::path& path, const std::string& bytes) {
  // Without O_CREAT a missing file is not made here; write() sends that case to writeFresh().
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)platform::files::write_all(fd, bytes);
  ::close(fd);
}

}  // namespace

std::string escapedForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{:04X}", unsigned(byte));
    else out += c;
  }
  return out;
}

// "HH:mm" becomes "%H:%M"; characters that match no token are copied one at a time.
std::string strftimePattern(std::string_view pattern) {
  std::string out;
  while (!pattern.empty()) {
    bool matched = false;
    for (const auto& t : TOKENS) {
      if (pattern.starts_with(t.pattern)) {
        out += t.strftime;
        pattern.remove_prefix(t.pattern.size());
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += pattern.front();
      pattern.remove_prefix(1);
    }
  }
  return out;
}

struct AppLogWriter::Impl {
  fs::path folder;
  std::mutex lock;
  std::condition_variable ready;
  std::condition_variable written;
  std::deque<Line> lines;
  std::uint64_t queued = 0;   ///< lines handed over so far
  std::uint64_t done = 0;     ///< lines finished so far
  bool stopping = false;
  // Touched only on the writer thread.
  bool dirReady = false;
  std::map<std::string, std::string> formats;
  // Sizes as counted here, so the disk is asked only at the first append to a file that already
  // exists.
  std::map<std::string, std::uintmax_t> sizes;
  std::thread thread;

  void write(const Line& line) {
    if (!dirReady) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      ::chmod(folder.c_str(), 0700);
      dirReady = true;
    }
    const fs::path path = folder / line.file;
    auto [it, fresh] = formats.try_emplace(line.format);
    if (fresh) it->second = strftimePattern(line.format);
    const std::string bytes = stamp(line.when, it->second) + " " + escapedForLog(line.text) + "\n";
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    auto known = sizes.find(line.file);
    std::uintmax_t size = 0;
    if (!exists) {
      writeFresh(path, bytes);
      sizes[line.file] = bytes.size();
      return;
    }
    if (known != sizes.end()) {
      size = known->second;
    } else {
      size = fs::file_size(path, ec);
      if (ec) size = 0;
    }
    // Checked before the append, so a file may pass the limit by its last line.
    if (size >= LOG_LIMIT_BYTES) {
      fs::remove(path, ec);
      writeFresh(path, bytes);
      sizes[line.file] = bytes.size();
      return;
    }
    if (known == sizes.end()) ::chmod(path.c_str(), 0600);
    appendBytes(path, bytes);
    sizes[line.file] = size + bytes.size();
  }

  void run() {
    pthread_setname_np(pthread_self(), "tarnwick-applog");
    for (;;) {
      Line line;
      {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return stopping || !lines.empty(); });
        // Reached with an empty queue only when stopping; lines still waiting at that point are
        // written first.
        if (lines.empty()) return;
        line = std::move(lines.front());
        lines.pop_front();
      }
      write(line);
      {
        std::lock_guard guard(lock);
        // Counted after the write, as flush() takes this to mean the line has been dealt with.
        ++done;
      }
      written.notify_all();
    }
  }

  void push(Line line) {
    {
      std::lock_guard guard(lock);
      lines.push_back(std::move(line));
      ++queued;
    }
    ready.notify_one();
  }
};

AppLogWriter::AppLogWriter(fs::path folder) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  // Started last, once `folder` is set, because the thread reads it without the lock.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

AppLogWriter::~AppLogWriter() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->ready.notify_all();
  impl_->thread.join();
}

void AppLogWriter::append(std::string_view file, std::string_view text, std::string_view timestampFormat) {
  impl_->push({std::string(file), std::string(text), std::string(timestampFormat), std::time(nullptr)});
}

void AppLogWriter::flush() {
  std::unique_lock guard(impl_->lock);
  // Fixed on entry, so lines queued later do not prolong the wait: with 5 queued and 3 done it
  // returns once 5 are done.
  const std::uint64_t target = impl_->queued;
  impl_->written.wait(guard, [&] { return impl_->done >= target; });
}

const fs::path& AppLogWriter::folder() const { return impl_->folder; }

AppLogWriter& appLog() {
  static AppLogWriter writer(platform::paths::logs("Lumkin"));
  return writer;
}

void appendAppLog(std::string_view file, std::string_view text, std::string_view timestampFormat) {
  appLog().append(file, text, timestampFormat);
}

}  // namespace pemma
