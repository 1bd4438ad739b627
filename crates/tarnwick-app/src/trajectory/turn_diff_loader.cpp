/*
 * Keeps the changes of one turn read in the background while frames are drawn. frame drives it: it
 * clears everything when there is no local session to read, collects a finished job through poll,
 * and starts another through request when none runs and the last result is too old or for another
 * wanted turn. load runs inside the job on copies of its inputs. The last result stays on display
 * until the next one replaces it.
 */
#include <tarnwick_app/trajectory/turn_diff_loader.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>

namespace tarnwick::turn_diff_loader {

namespace fs = std::filesystem;
namespace cp = tarnwick_core::checkpoint;
using turn_diff_view::Loaded;

std::expected<Loaded, std::string> load(std::optional<std::uint64_t> turn, const fs::path& state_dir,
                                        const std::string& session_id, const fs::path& worktree) {
  auto dir = cp::shadow_dir(state_dir, session_id);
  if (!dir) return std::unexpected(dir.error().text());
  const cp::Shadow shadow{*dir, worktree};
  auto listed = shadow.list();
  if (!listed) return std::unexpected(listed.error().text());
  Loaded out{std::nullopt, std::vector<turn_diff_view::FileDiff>{}, {}};
  for (const cp::Checkpoint& c : *listed) out.turns.push_back({c.commit, c.number, c.time});
  // Without checkpoints the result has no turn and an empty diff, which counts as success.
  if (out.turns.empty()) return out;
  // A wanted number that matches no checkpoint leaves the newest chosen, and the view falls back
  // the same way.
  std::size_t chosen = out.turns.size() - 1;
  if (turn) {
    for (std::size_t k = 0; k < out.turns.size(); ++k)
      if (out.turns[k].number == *turn) chosen = k;
  }
  out.turn = out.turns[chosen].number;
  // With three turns, index 0 is compared with the commit of index 1, while index 2 has no
  // successor and passes no end commit.
  const std::optional<std::string> to =
      chosen + 1 < out.turns.size() ? std::optional(out.turns[chosen + 1].commit) : std::nullopt;
  auto text = shadow.diff(out.turns[chosen].commit, to);
  // A failed diff stays inside the result instead of failing load, so the turns can still be
  // listed and another one picked.
  if (!text) out.diff = std::unexpected(text.error().text());
  else out.diff = turn_diff_view::split(*text);
  return out;
}

void TurnDiffLoader::reset() {
  pending.reset();
  wanted_turn.reset();
  requested_turn.reset();
  session_id.reset();
  result.reset();
  finished_at.reset();
}

void TurnDiffLoader::request(const fs::path& state_dir, const tarnwick_core::model::Session& s, Clock::time_point now) {
  const fs::path worktree = s.worktree ? s.worktree->path : s.cwd;
  auto job = platform::window::task::Task<std::expected<Loaded, std::string>>::spawn(
      "turn-diff-read", [turn = wanted_turn, state_dir, id = s.id, worktree] { return load(turn, state_dir, id, worktree); });
  // Recorded even if the start fails: together with finished_at this makes frame wait EVERY before
  // it tries again, not retry on the next frame.
  requested_turn = wanted_turn;
  if (!job) {
    result = fmt::format(fmt::runtime(platform::lang::tr("Could not start the read: {}", "No se pudo iniciar la lectura: {}")),
                         job.error().text());
    finished_at = now;
    return;
  }
  pending = std::move(*job);
}

void TurnDiffLoader::poll(Clock::time_point now) {
  if (!pending) return;
  auto polled = pending->poll();
  if (!polled) return;
  pending.reset();
  finished_at = now;
  // The outer expected says whether the task itself failed, the inner one whether load did.
  if (!*polled) result = polled->error().text();
  else if (!**polled) result = (**polled).error();
  else result = SharedLoaded(std::make_shared<const Loaded>(std::move(***polled)));
}

std::optional<turn_diff_view::TurnDiffTab> TurnDiffLoader::frame(bool shown, const tarnwick_core::model::Session* selected,
                                                                 const fs::path& state_dir, Clock::time_point now) {
  if (!shown) {
    reset();
    return std::nullopt;
  }
  if (!selected) {
    reset();
    return turn_diff_view::TurnDiffTab{std::nullopt, std::nullopt, turn_diff_view::NoSession{}};
  }
  if (selected->remote) {
    reset();
    return turn_diff_view::TurnDiffTab{std::nullopt, selected->id, turn_diff_view::Remote{}};
  }
  poll(now);
  // A result that poll just took for the previous session is dropped here, and the emptied
  // finished_at makes the new session's read start in this same frame.
  if (session_id != selected->id) {
    reset();
    session_id = selected->id;
  }
  if (!pending) {
    if (!finished_at || wanted_turn != requested_turn || now - *finished_at >= EVERY) {
      request(state_dir, *selected, now);
    } else {
      // Rounded up so the repaint does not come before the read is due: 1.2 ms left asks for 2 ms.
      app::request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(EVERY - (now - *finished_at)));
    }
  }
  turn_diff_view::TurnDiffTab tab{wanted_turn, selected->id, turn_diff_view::Reading{}};
  if (result) {
    if (const auto* loaded = std::get_if<SharedLoaded>(&*result)) tab.feed = *loaded;
    else tab.feed = turn_diff_view::Failed{std::get<std::string>(*result)};
  }
  return tab;
}

}  // namespace tarnwick::turn_diff_loader
