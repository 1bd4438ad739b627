/*
 * Keeps the telemetry record on disk as JSON and changes its daily counts in memory. The record
 * specializations tie struct members to JSON keys, and to_text and from_text use them for both
 * directions. load_or_create reads the file or makes a new record, while save replaces the file as
 * a whole. prune, counters_mut and the counting methods change only the object, so a caller must
 * call save afterwards to keep the change.
 */
#include <tarnwick_core/telemetry/local.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <date/date.h>
#include <fmt/format.h>

#include <platform/files.hpp>
#include <tarnwick_core/json/json_record.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::json {

using telemetry::Counters;
using telemetry::Features;
using telemetry::local::LocalTelemetry;

// The quoted names are the keys in stored files, so renaming one makes the Required field missing
// in files already written.
template <>
struct record<Features> {
  static constexpr std::string_view name = "Features";
  static constexpr auto fields = std::tuple{
      field{"voice", member<&Features::voice>, Need::Required},
      field{"cloud", member<&Features::cloud>, Need::Required},
      field{"diff", member<&Features::diff>, Need::Required},
      field{"metrics_panel", member<&Features::metrics_panel>, Need::Required},
      field{"office", member<&Features::office>, Need::Required},
  };
};

template <>
struct record<Counters> {
  static constexpr std::string_view name = "Counters";
  static constexpr auto fields = std::tuple{
      field{"sessions", member<&Counters::sessions>, Need::Required},
      field{"features", member<&Counters::features>, Need::Required},
  };
};

template <>
struct record<LocalTelemetry> {
  static constexpr std::string_view name = "LocalTelemetry";
  static constexpr auto fields = std::tuple{
      field{"install_id", member<&LocalTelemetry::install_id>, Need::Required},
      field{"days", member<&LocalTelemetry::days>, Need::Required},
      field{"notice_seen", member<&LocalTelemetry::notice_seen>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::telemetry {

namespace fs = std::filesystem;

// An index above 4 is not refused: it lands on office like 4 does.
std::uint64_t& Features::at(std::size_t index) {
  switch (index) {
    case 0: return voice;
    case 1: return cloud;
    case 2: return diff;
    case 3: return metrics_panel;
    default: return office;
  }
}

std::string_view source_name(usage::event::Source source) {
  return source == usage::event::Source::Claude ? "claude" : "codex";
}

// The map makes a missing entry with 0 before the increment, so the first session of a source
// gives 1.
void Counters::count_session(usage::event::Source source) { ++sessions[std::string(source_name(source))]; }

std::string day_key(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // floor goes to the earlier day also before 1970: -1 second gives 1969-12-31, where a truncating
  // cast would give 1970-01-01.
  const auto day = floor<days>(sys_seconds{seconds{unix_seconds}});
  return date::format("%Y-%m-%d", day);
}

namespace local {

std::string to_text(const LocalTelemetry& t) {
  json::Writer w;
  json::write_record(w, t);
  return w.take();
}

std::expected<LocalTelemetry, std::string> from_text(std::string_view text) {
  json::Reader r(text);
  auto t = json::read_record<LocalTelemetry>(r);
  r.finish();
  // Errors are looked at once, after finish(), so a partly filled record is not handed out.
  if (!r.ok()) return std::unexpected(r.error().text());
  return t;
}

std::expected<LocalTelemetry, StoreError> LocalTelemetry::load_or_create(const fs::path& dir) {
  const fs::path path = dir / FILE_NAME;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file leads to a new install id. Other open errors are returned, or a passing
  // fault would replace the id and the counts.
  if (fd < 0 && errno == ENOENT) {
    LocalTelemetry fresh;
    fresh.install_id = agent_text::format_uuid(agent_text::new_uuid_v4());
    // Saved before it is returned, so the caller does not get an id that failed to reach the disk.
    if (auto saved = fresh.save(dir); !saved) return std::unexpected(saved.error());
    return fresh;
  }
  if (fd < 0) {
    std::error_code ec(errno, std::system_category());
    return std::unexpected(StoreError{ec, ec.message()});
  }
  std::string text;
  // The result is judged after the close, so the descriptor is released on failure too.
  auto read = platform::files::read_to_end(fd, text);
  ::close(fd);
  if (!read) return std::unexpected(StoreError{read.error(), read.error().message()});
  auto parsed = from_text(text);
  if (!parsed) return std::unexpected(StoreError{std::make_error_code(std::errc::invalid_argument), parsed.error()});
  return std::move(*parsed);
}

std::expected<void, StoreError> LocalTelemetry::save(const fs::path& dir) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(StoreError{ec, ec.message()});
  if (auto w = platform::files::replace_file(dir / FILE_NAME, to_text(*this)); !w)
    return std::unexpected(StoreError{w.error(), w.error().message()});
  return {};
}

// Zero-padded dates sort as text in date order, and lower_bound keeps the day itself: "2025-03-10"
// drops "2025-03-09" and keeps "2025-03-10".
void LocalTelemetry::prune(const std::string& day) { days.erase(days.begin(), days.lower_bound(day)); }

Counters& LocalTelemetry::counters_mut(const std::string& day) { return days[day]; }

}  // namespace local

}  // namespace tarnwick_core::telemetry
