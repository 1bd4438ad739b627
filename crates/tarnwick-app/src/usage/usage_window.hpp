#pragma once
// The usage window: a modal over the main window with all-time totals and
// one calendar week in detail (per day, hour, project and model), API-
// equivalent costs, and the week's merged pull requests. Its sums are built
// once per scan generation and week (the `Cache`); drawing alone never
// rebuilds them. Charts are in usage_charts.cpp, tables in usage_tables.cpp.

#include <imgui.h>

#include <cstdint>
#include <map>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <tarnwick_app/usage/usage_loader.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/usage/aggregate.hpp>
#include <tarnwick_core/usage/pricing.hpp>

namespace tarnwick::usage_window {

namespace fs = std::filesystem;
namespace agg = tarnwick_core::usage::aggregate;
using agg::Date;
using tarnwick_core::usage::event::FileUsage;
using tarnwick_core::usage::event::Tokens;
using tarnwick_core::usage::pricing::Prices;

/// Everything the body draws, built together.
struct Cache {
  agg::WeekReport report;
  std::uint64_t generation = 0;
  agg::Totals totals;
  agg::ByProject by_project;
  Date week;
};

/// What the frame hands the window, built from the loader every frame.
struct UsageView {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  ///< while a scan runs
  const std::optional<usage_loader::PrsOutcome>* prs = nullptr;     ///< absent while the week's fetch runs
  std::span<const FileUsage> files;
  std::span<const std::pair<fs::path, std::string>> skipped;
  std::uint64_t generation = 0;
  std::optional<std::string> error;
  const Prices* prices = nullptr;  ///< the table, when it loaded
  std::string prices_note;         ///< otherwise: loading, or the load's error
  bool prices_loading = false;     ///< the note says the prices are loading
};

/// What the header row asks for.
struct Header {
  enum class Kind { Stay, Close, Shift } kind = Kind::Stay;
  std::int64_t weeks = 0;
};

/// What `show` returns.
struct UsageOutcome {
  enum class Kind { Nothing, Closed, WeekChanged } kind = Kind::Nothing;
  Date week;
  std::optional<std::string> open_link;  ///< a pull request's address the user clicked
};

/// One card of a stat grid.
struct Stat {
  std::string label, value;
  std::optional<std::string> detail;
  ImU32 detail_color = 0;
  std::optional<std::string> tooltip;
  ImU32 value_color = 0;
};

/// The cost of a set of per-model token sums.
struct CostSum {
  std::vector<std::string> unpriced;  ///< models with tokens but no usable price, in the order met
  double total = 0;                   ///< US dollars over the priced models
  bool priced = false;                ///< at least one model was priced
  /// "$12.34", "$12.34 partial", "no price" or "no data".
  std::string display() const;
  /// The cost's hover text for a list of unpriced models.
  static std::string tooltip(const std::vector<std::string>& unpriced);
};

/// The window's state; the workspace owns one.
struct UsageWindow {
  bool open = false;
  Date week;
  Date current_week;
  std::vector<tarnwick_core::model::Project> projects;
  fs::path worktrees_root;
  std::optional<Cache> cache;

  /// Opens on the week of `today`: a fresh record when another week showed.
  void open_on(Date today, std::vector<tarnwick_core::model::Project> projects, fs::path worktrees_root);
  /// Rebuilds the cache when the generation or week changed and draws the
  /// window's content inside the modal the caller began; `close` is the
  /// modal's close request (Escape or a backdrop click) of this frame.
  UsageOutcome show(const UsageView& view, bool close);
  /// The cache check alone (start of `show`).
  void refresh_cache(const UsageView& view);
  /// Applies a header request after drawing (and a close by backdrop or Escape).
  UsageOutcome apply(Header header, bool close_requested);
};

/// Builds the cache for `week` from the files.
Cache build_cache(std::span<const FileUsage> files, std::uint64_t generation, Date week,
                  std::span<const tarnwick_core::model::Project> projects, const fs::path& worktrees_root);

// Texts and numbers, shared by the sections.
std::string format_tokens(std::uint64_t n);
CostSum sum_costs(const Prices* prices, const std::map<std::string, Tokens>& by_model);
std::string sums_tooltip(std::span<const CostSum> sums);
std::string week_range(Date monday);
std::string agent_time(std::uint64_t ms);
std::string peak_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& peak);
std::string top_day_text(const std::optional<Date>& day);
std::string skipped_label(std::size_t n);
std::string skipped_tooltip(std::span<const std::pair<fs::path, std::string>> skipped);
std::string weekday_abbrev(unsigned index);  ///< 0 = Monday
std::string month_abbrev(unsigned month);    ///< 1 = January
std::string dollars(double amount);          ///< "$3.20"

/// The stats of the all-time and week grids.
std::vector<Stat> all_time_stats(const agg::Totals& totals, const Prices* prices);
std::vector<Stat> week_stats(const agg::WeekReport& report, const Prices* prices);

// Drawing helpers.
void section_title(const char* text);
void no_data();
void stat_grid(std::span<const Stat> stats);
void legend(std::span<const std::pair<std::string, ImU32>> entries);

/// Everything below the status lines (usage_charts.cpp); the address of a
/// pull-request title clicked in this frame.
std::optional<std::string> body(const UsageView& view, const Cache& cache,
                                std::span<const tarnwick_core::model::Project> projects);

/// The model palette of a week: models by total, largest first, coloured by rank.
std::vector<std::pair<std::string, ImU32>> model_palette(const std::map<std::string, Tokens>& by_model);
/// The top of a chart's scale: 1, 2 or 5 times a power of ten (0 for no data).
double scale_top(double x);

// The tables (usage_tables.cpp).
struct ProjectRow {
  const std::string* name = nullptr;
  const agg::ProjectUsage* usage = nullptr;
  ImU32 colour = 0;
};
std::vector<ProjectRow> project_rows(std::span<const tarnwick_core::model::Project> projects, const agg::ByProject& by_project,
                                     const std::string& others_name);
void project_table(std::span<const ProjectRow> rows, const Prices* prices);
/// "67% / 33%", or "-" when both are 0.
std::string source_split(std::uint64_t claude, std::uint64_t codex);
void model_table(const std::map<std::string, Tokens>& by_model, std::span<const std::pair<std::string, ImU32>> palette,
                 const Prices* prices);
/// The pull-request section; the address of a title clicked in this frame.
std::optional<std::string> prs_section(const std::optional<usage_loader::PrsOutcome>* prs);
/// "Merged PRs (12)" / "Merged PRs (100 of 134)".
std::string prs_title(std::size_t rows, std::uint64_t total);

}  // namespace tarnwick::usage_window
