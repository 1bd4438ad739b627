/*
 * Runs the slow work of the usage window on named tasks and brings the results back on the thread
 * that calls `poll`. Each request copies its job into a task and keeps the task in a field; `poll`
 * later moves the finished result, or its error text, into the public fields the window reads. The
 * tasks capture copies and never the loader, so those fields need no lock as long as one thread
 * makes all the calls. Without regular calls to `poll`, finished work never shows and `busy` stays
 * true.
 */
#include <tarnwick_app/usage/usage_loader.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>

namespace tarnwick::usage_loader {

namespace {

using platform::lang::tr;
namespace prs = tarnwick_core::usage::prs;
namespace scan_ns = tarnwick_core::usage::scan;

// `tr` picks the text at run time, hence fmt::runtime. Both translations must hold exactly the one
// placeholder.
std::string start_failure(std::string_view en, std::string_view es, const std::string& e) {
  return fmt::format(fmt::runtime(tr(en, es)), e);
}

}  // namespace

Jobs Jobs::real() {
  return Jobs{
      .scan = [](const scan_ns::Progress& progress) { return scan_ns::run_default(progress); },
      .prices = [](const fs::path& user_file) { return tarnwick_core::usage::pricing::load_prices(user_file); },
      .prs = [](prs::Bound from, prs::Bound to) { return prs::merged_prs(from, to); },
  };
}

void UsageLoader::request_scan() {
  // A request during a scan is dropped, not queued.
  if (scan) return;
  auto progress = platform::channel::make_channel<Progress>();
  auto job = jobs_.scan;
  // The job lets go of the progress channel before its result is sent.
  auto task = platform::window::task::Task<ScanOutcome>::spawn_named(
      "usage-scan", [job, sink = progress]() mutable -> ScanOutcome {
        auto result = job([&](std::uint64_t done, std::uint64_t total) { sink->send({done, total}); });
        sink.reset();
        return result;
      });
  if (!task) {
    scan_error = start_failure("Could not start the scan: {}", "No se pudo iniciar el escaneo: {}", task.error().text());
    return;
  }
  scan = RunningScan{std::move(*task), std::move(progress), 0, 0};
}

void UsageLoader::load_prices_once() {
  // `prices` also holds a failure's text, so a failed load is not tried again by later calls.
  if (prices || prices_task) return;
  auto job = jobs_.prices;
  fs::path user_file = prices_dir / "precios.json";
  auto task = platform::window::task::Task<PricesOutcome>::spawn_named("usage-prices", [job, user_file] { return job(user_file); });
  if (!task) {
    prices = start_failure("Could not start loading the prices: {}", "No se pudo iniciar la carga: {}", task.error().text());
    return;
  }
  prices_task = std::move(*task);
}

// Each end carries its own offset because the two can differ when the clocks change within the
// week.
std::pair<prs::Bound, prs::Bound> week_bounds(Date monday, const tarnwick_core::usage::aggregate::LocalZone& zone) {
  auto [start, start_offset] = zone.start_of(monday);
  auto [end, end_offset] = zone.end_of(monday + std::chrono::days(6));
  return {prs::Bound{start, start_offset}, prs::Bound{end, end_offset}};
}

void UsageLoader::request_prs(Date monday) {
  // Set before the task starts, as `poll` compares results with it. Fetches of earlier weeks are
  // not cancelled; they stay in `prs_tasks` until they end.
  prs_week = monday;
  prs.reset();
  const auto bounds = week_bounds(monday, tarnwick_core::usage::aggregate::LocalZone());
  const auto from = bounds.first, to = bounds.second;
  auto job = jobs_.prs;
  auto task = platform::window::task::Task<std::pair<Date, PrsOutcome>>::spawn_named(
      "usage-prs", [job, from, to, monday]() -> std::pair<Date, PrsOutcome> {
        auto r = job(from, to);
        if (!r) return {monday, std::unexpected(r.error().text())};
        return {monday, std::move(*r)};
      });
  if (!task) {
    prs = std::unexpected(start_failure("Could not start gh: {}", "No se pudo iniciar gh: {}", task.error().text()));
    return;
  }
  prs_tasks.push_back(std::move(*task));
}

void UsageLoader::poll() {
  if (scan) {
    // Empties the channel and keeps only the newest pair, so progress never lags behind.
    std::optional<Progress> last;
    while (auto pair = scan->progress->try_recv()) last = *pair;
    if (last) std::tie(scan->done, scan->total) = *last;
    if (auto polled = scan->task.poll()) {
      scan.reset();
      // The layers are peeled one by one: the task itself failed, then the job returned an error,
      // then there is a result. On either failure `files` and `generation` keep the last good
      // scan.
      if (!*polled) {
        scan_error = polled->error().text();
      } else if (!**polled) {
        scan_error = (*polled)->error();
      } else {
        ScanResult& result = ***polled;
        files = std::move(result.files);
        skipped = std::move(result.skipped);
        ++generation;
        scan_error.reset();
      }
    }
  }
  if (prices_task) {
    if (auto polled = prices_task->poll()) {
      prices_task.reset();
      if (!*polled) prices = polled->error().text();
      else if (!**polled) prices = (*polled)->error();
      else prices = std::move(***polled);
    }
  }
  std::vector<platform::window::task::Task<std::pair<Date, PrsOutcome>>> kept;
  for (auto& task : prs_tasks) {
    auto polled = task.poll();
    if (!polled) {
      kept.push_back(std::move(task));
      continue;
    }
    if (!*polled) {
      if (prs_week) prs = std::unexpected(polled->error().text());
      continue;
    }
    auto& [week, result] = **polled;
    // After a quick switch from one week to another, the first week's late answer no longer
    // matches and is dropped.
    if (prs_week && *prs_week == week) prs = std::move(result);
  }
  prs_tasks = std::move(kept);
}

// The pointer leads into the `prices` field, so it holds only while that field keeps its table.
std::variant<const Prices*, std::string> UsageLoader::prices_status() const {
  if (!prices) return std::string(tr("loading OpenRouter prices…", "cargando precios de OpenRouter…"));
  if (const Prices* table = std::get_if<Prices>(&*prices)) return table;
  return std::get<std::string>(*prices);
}

}  // namespace tarnwick::usage_loader
