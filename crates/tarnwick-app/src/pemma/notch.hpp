#pragma once
// The frame's side of the notch link: once per frame it starts, stops or
// restarts Pemma as the notch setting and the language say, hands it a feed
// built from the Workspace when that changed, and carries out at most one
// of Pemma's requests (bring a session or project forward, start a session,
// type a text into an agent's pane).

#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/status/table_journal.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/features.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::pemma {

/// The projects the notch shows and their sessions: the projects that are
/// not hidden, in stored order, each with its session rows in the order the
/// sidebar shows them (each top session, then its terminals). The pointers
/// point into `store`.
auto feed_rows(const tarnwick_core::store::Store& store)
    -> std::vector<std::pair<const tarnwick_core::model::Project*, std::vector<const tarnwick_core::model::Session*>>>;

/// The Workspace's per-session tables a feed is made from, borrowed for one call.
struct FeedTables {
  const std::map<std::string, app::Status>& statuses;  ///< run states
  const std::map<std::string, tarnwick_core::agent_state::AgentState>& agent_states;
  const std::map<std::string, bool>& branch_changes;   ///< idle sessions: whether the branch has changes
  const std::map<std::string, std::uint64_t>& alert_times;  ///< each session's latest needs-you alert
  const titles::Titles& titles;                        ///< the agents' own titles, for the shown names
  /// A number that moves with every change of the tables above
  /// (`Workspace::table_changes`); none: unknown, and every update compares.
  std::optional<std::uint64_t> generation = std::nullopt;
  /// Which sessions the changes counted by `generation` touched; none: not known.
  const status::TableJournal* journal = nullptr;
};

/// The Workspace's tables, with their generation.
auto feed_tables(const app::Workspace& ws) -> FeedTables;

/// The feed of `feed_rows`: each session under its shown name, its mark and
/// label from its run state, agent state and changes flag, in `lang`.
auto build_feed(const tarnwick_core::store::Store& store, const FeedTables& tables, tarnwick_core::lang::Lang lang)
    -> FeedUpdate;

/// The feed kept from frame to frame: each frame brings it up to date in
/// place, without allocating for what did not change, and says whether
/// anything did. When neither the store's generation nor the tables' moved
/// (nor the language), nothing is looked at; the sidebar's order is worked
/// out again only when the projects or sessions it depends on changed.
class FeedBuilder {
 public:
  /// Brings the feed up to date (as `build_feed`); true when it changed, and
  /// on the first call.
  bool update(const tarnwick_core::store::Store& store, const FeedTables& tables, tarnwick_core::lang::Lang lang);
  const FeedUpdate& feed() const { return feed_; }

 private:
  /// What the feed was last brought up to date from: the same again means
  /// that nothing the feed reads changed.
  struct Seen {
    const tarnwick_core::store::Store* store = nullptr;
    std::uint64_t store_generation = 0;
    const void* projects = nullptr;  ///< where the records lie, which the rows point into
    const void* sessions = nullptr;
    std::uint64_t tables = 0;
    tarnwick_core::lang::Lang lang = tarnwick_core::lang::Lang::En;
    bool operator==(const Seen&) const = default;
  };
  FeedUpdate feed_;
  std::optional<Seen> seen_;  ///< none: the tables came without a generation, or nothing was built yet
  bool built_ = false;
  std::optional<std::uint64_t> rows_key_;
  std::vector<std::pair<const tarnwick_core::model::Project*, std::vector<const tarnwick_core::model::Session*>>> rows_;
  std::vector<std::string_view> colors_;
  /// Where each session of `rows_` sits: project and place in it.
  std::unordered_multimap<std::string_view, std::pair<std::size_t, std::size_t>> where_;
};

/// Why a text from the notch may not be typed into `session` now, checked on
/// the frame: Shell, Unsafe, NoTerminal (not a pane of Tarnwick's own) or
/// Stopped; none when the typing job may go. The job checks once more, in
/// the pane itself, that the agent still runs there (`agent_in_pane`).
auto send_refusal(const tarnwick_core::model::Session& session, std::string_view text,
                  std::optional<app::Status> status) -> std::optional<link::SendRefusal>;

/// Whether the agent runs in the tmux session `tmux_name`'s pane, so a text
/// pasted there goes to the agent: its foreground program is not a shell
/// (`link::shell_in_pane`, with the user's $SHELL). When the agent has
/// ended, the pane is the launch script's interactive shell, which would run
/// the text as a command. A tmux failure is its error.
auto agent_in_pane(std::string_view tmux_name) -> std::expected<bool, std::string>;

/// The Workspace's notch link.
class PemmaNotch : public app::NotchLink {
 public:
  /// `app` overrides where the program is looked for (tests); else
  /// `find_app` with TARNWICK_PEMMA_APP and this program's own folder.
  explicit PemmaNotch(std::optional<std::filesystem::path> app = std::nullopt) : app_(std::move(app)) {}
  void sync(app::Workspace& ws, bool closing) override;
  void stop() override;
  Pemma& pemma() { return pemma_; }
  /// The running link's key (none while the notch is off).
  auto key() const -> std::optional<link::LinkKey> { return pemma_.key(); }
  /// The notch's last reported hook installation: installed, and the error.
  auto hooks_status() const -> const std::optional<link::HooksStatus>& { return hooks_status_; }

 private:
  void start(app::Workspace& ws, tarnwick_core::lang::Lang lang);
  void carry_out(app::Workspace& ws, link::PemmaRequest request);
  void send(app::Workspace& ws, const link::Send& request);
  void collect_sends();

  struct Typing {
    std::optional<std::string> id;
    platform::window::task::Task<std::optional<link::SendRefusal>> task;
  };
  std::optional<std::filesystem::path> app_;
  Pemma pemma_;
  bool tried_ = false;  ///< started once: a child that quit is not started again
  std::optional<tarnwick_core::lang::Lang> lang_;
  std::optional<link::HooksStatus> hooks_status_;
  FeedBuilder feed_;
  bool shown_running_ = false;
  std::vector<Typing> typing_;
  /// The sessions the running notch shows, for the desktop notifications'
  /// seam (shared, so the seam outlives no one).
  std::shared_ptr<std::set<std::string>> shown_ = std::make_shared<std::set<std::string>>();
};

}  // namespace tarnwick::pemma
