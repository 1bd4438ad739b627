#pragma once
// One channel of a recording: 16 kHz mono blocks from a capture thread go
// into a live buffer (for the live transcript) and, on the channel's own
// writer thread, into a 16-bit WAV file. Both channels of a recording share
// one origin in time: sample n of either file is n / 16000 s after it, the
// first block being put after the silence it came late by (10 s at most).
// A capture thread never waits for the disk: the writer's queue holds at
// most 30 s, past which blocks are left out of the file (not out of the
// live buffer) and that is logged once. The writer takes the blocks half a
// second at a time, in one write. A write the disk refuses (full, gone)
// ends the file where it was complete: nothing more is written, and the
// owner hears it once, so the recording stops instead of running on empty.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <OlvaneKit/Notes/LiveTranscript.hpp>

namespace pemma {

/// Nanoseconds of the monotonic clock.
std::uint64_t uptimeNanoseconds();

class ChannelRecorder {
 public:
  /// The longest leading silence, and the most audio the writer may hold.
  static constexpr double LONGEST_LEAD = 10;
  static constexpr std::size_t WRITER_LIMIT = 30 * 16000;
  /// The writer wakes once this much waits (or for a close).
  static constexpr std::size_t WRITER_BATCH = 16000 / 2;

  /// Creates the file (owner-only) and the writer thread named `label`.
  /// `failed` runs once, on the writer thread, with the system's reason when
  /// a write to the file fails.
  static std::expected<std::unique_ptr<ChannelRecorder>, std::string> create(
      const std::filesystem::path& file, const std::string& label, std::uint64_t origin,
      std::function<std::uint64_t()> clock = uptimeNanoseconds, std::function<void(const std::string&)> log = {},
      std::function<void(const std::string&)> failed = {});
  ~ChannelRecorder();

  /// A block of 16 kHz mono samples (any thread; never waits for the disk).
  void append(std::span<const float> block);
  /// The live buffer's due chunk, cut under the lock.
  std::optional<NoteLive::Chunk> cutLive();
  /// Samples appended since the origin, leading silence included.
  std::int64_t total() const;
  /// Completes the file on the writer after what was queued, then `done`
  /// (on the writer thread).
  void close(std::function<void()> done);
  /// The same, waiting for it.
  void closeNow();

  /// Holds the writer back (tests of the queue's limit).
  void pauseWriterForTest(bool paused);

 private:
  ChannelRecorder() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pemma
