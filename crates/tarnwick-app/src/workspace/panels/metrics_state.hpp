#pragma once
// What the Workspace keeps of the metrics panel on the right: whether it is
// shown and how wide, its block order and folds, the filter, the selected
// session's readings, the metrics lanes' exchanges and the panel's jobs.

#include <optional>
#include <string>

#include <tarnwick_app/workspace/panel_size.hpp>
#include <tarnwick_app/workspace/panels/agent_lane.hpp>
#include <tarnwick_app/workspace/panels/gh_lane.hpp>
#include <tarnwick_app/workspace/panels/git_lane.hpp>
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_app/workspace/panels/panel_jobs.hpp>
#include <tarnwick_app/workspace/panels/plan_lane.hpp>
#include <tarnwick_app/workspace/panels/tool_lanes.hpp>

namespace tarnwick::app {

/// The metrics panel's state.
struct MetricsPanel {
  bool shown = false;                    ///< the panel is open (kept in the interface state)
  SidePanel side;                        ///< its eased opening and width
  float width = 0;                       ///< pixels the panel takes this frame
  panel_blocks::Blocks blocks;           ///< the block order and folds
  std::string filter;                    ///< the filter text
  panel_data::Readings readings;         ///< the selected session's readings, as the lanes leave them
  std::string readings_of;               ///< the session those readings belong to
  std::optional<panel_blocks::Block> scroll;  ///< the block brought into view next
  git_lane::Exchange git;                ///< the git lane
  agent_lane::Exchange agent;            ///< the agent lane
  gh_lane::Exchange gh;                  ///< the GitHub lane
  plan_lane::Exchange plan;              ///< the plan lane
  mcp_lane::Exchange mcp;                ///< the connectors lane
  shell_lane::Exchange shell;            ///< the commands lane
  fleet_lane::Exchange fleet;            ///< the subagents lane
  std::optional<std::string> lane_error;  ///< a lane that ended, shown above the cards
  panel_jobs::Jobs jobs;                 ///< the open, reveal and /context jobs
};

}  // namespace tarnwick::app
