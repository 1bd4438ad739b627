#pragma once
// The one object through which the usage window gets its data without ever
// blocking the frame: the usage scan with its progress, the price load (once
// per run), and the merged pull requests of the selected week. Jobs are
// tasks on threads named "usage-scan", "usage-prices" and "usage-prs".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_core/usage/aggregate.hpp>
#include <tarnwick_core/usage/pricing.hpp>
#include <tarnwick_core/usage/prs.hpp>
#include <tarnwick_core/usage/scan.hpp>

namespace tarnwick::usage_loader {

namespace fs = std::filesystem;
using tarnwick_core::usage::aggregate::Date;
using tarnwick_core::usage::pricing::Prices;
using tarnwick_core::usage::prs::PrsWeek;
using tarnwick_core::usage::scan::ScanResult;

using ScanOutcome = std::expected<ScanResult, std::string>;
using PricesOutcome = std::expected<Prices, std::string>;
using PrsOutcome = std::expected<PrsWeek, std::string>;
using Progress = std::pair<std::uint64_t, std::uint64_t>;

/// The bodies of the three jobs; the real ones by default, stand-ins in tests.
struct Jobs {
  std::function<ScanOutcome(const tarnwick_core::usage::scan::Progress&)> scan;
  std::function<PricesOutcome(const fs::path& user_file)> prices;
  std::function<std::expected<PrsWeek, tarnwick_core::usage::prs::PrsError>(tarnwick_core::usage::prs::Bound,
                                                                            tarnwick_core::usage::prs::Bound)>
      prs;
  static Jobs real();
};

/// The scan in flight.
struct RunningScan {
  platform::window::task::Task<ScanOutcome> task;
  platform::channel::SharedChannel<Progress> progress;
  std::uint64_t done = 0, total = 0;
};

class UsageLoader {
 public:
  explicit UsageLoader(fs::path prices_dir, Jobs jobs = Jobs::real()) : prices_dir(std::move(prices_dir)), jobs_(std::move(jobs)) {}

  /// Starts a scan unless one runs.
  void request_scan();
  /// Starts the price load when no table or error is known and none runs.
  void load_prices_once();
  /// Selects the week of `monday`, drops what was shown, starts its fetch.
  void request_prs(Date monday);
  /// Takes progress and finished results; never waits.
  void poll();
  /// A scan, a price load or a fetch is in flight.
  bool busy() const { return scan.has_value() || prices_task.has_value() || !prs_tasks.empty(); }
  /// The table, the load's error, or "loading OpenRouter prices…".
  std::variant<const Prices*, std::string> prices_status() const;

  std::optional<std::variant<Prices, std::string>> prices;
  std::optional<platform::window::task::Task<PricesOutcome>> prices_task;
  fs::path prices_dir;  ///< the state folder, where "precios.json" lies
  std::optional<RunningScan> scan;
  std::vector<tarnwick_core::usage::event::FileUsage> files;
  std::vector<std::pair<fs::path, std::string>> skipped;
  std::optional<std::string> scan_error;
  std::uint64_t generation = 0;
  std::vector<platform::window::task::Task<std::pair<Date, PrsOutcome>>> prs_tasks;
  std::optional<PrsOutcome> prs;
  std::optional<Date> prs_week;

 private:
  Jobs jobs_;
};

/// The first existing local moment of `monday` and the last existing local
/// 23:59:59 of the Sunday after it, each with its offset.
std::pair<tarnwick_core::usage::prs::Bound, tarnwick_core::usage::prs::Bound> week_bounds(
    Date monday, const tarnwick_core::usage::aggregate::LocalZone& zone);

}  // namespace tarnwick::usage_loader
