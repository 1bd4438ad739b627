/*
 * Keeps the record of a repair run by moving session ids between its containers and setting the
 * phase from what is left in them. start_run turns the pending ids into a run, finish_update
 * splits it into ids to relaunch now and ids to ask about, and reload_settled, confirm and
 * postpone work those two groups down to Done. While the record is Hidden, finish_update, confirm
 * and postpone change nothing, so an update that ends after close cannot reopen the run.
 */
#include <tarnwick_app/terminal/wheel_fix.hpp>

#include <algorithm>

namespace tarnwick::wheel_fix {

namespace {
bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}
}  // namespace

std::vector<std::string> WheelAlert::reloading_ids() const {
  std::vector<std::string> out;
  for (const std::string& id : sessions) {
    if (reloading.contains(id)) out.push_back(id);
  }
  return out;
}

void WheelAlert::reload_settled(const std::string& id, bool succeeded) {
  auto it = reloading.find(id);
  if (it == reloading.end()) return;
  ReloadOrigin origin = it->second;
  reloading.erase(it);
  if (succeeded) {
    relaunched.insert(id);
  } else {
    // The counter went up when the relaunch began, so a failure takes it back: two automatic
    // relaunches with one failure end as reloaded_auto 1 and reload_failed 1.
    reload_failed += 1;
    uint32_t& counter = origin == ReloadOrigin::Auto ? reloaded_auto : reloaded_confirmed;
    if (counter > 0) counter -= 1;
  }
  // Waits for the last relaunch in flight, then returns to the sessions still unanswered, if there
  // are any.
  if (reloading.empty() && phase == Phase::Reloading) phase = to_confirm.empty() ? Phase::Done : Phase::NeedsConfirm;
}

void WheelAlert::postpone(const std::string& id) {
  if (phase != Phase::NeedsConfirm) return;
  auto it = std::find(to_confirm.begin(), to_confirm.end(), id);
  if (it == to_confirm.end()) return;
  to_confirm.erase(it);
  postponed += 1;
  if (to_confirm.empty()) phase = Phase::Done;
}

void WheelAlert::report_lost(const std::string& id) {
  // Erasing makes one relaunch count as lost once; a further report finds the id in handled and is
  // dropped.
  if (relaunched.erase(id) > 0) {
    lost_again.push_back(id);
    return;
  }
  if (handled.contains(id) || contains(pending, id)) return;
  if (phase == Phase::Updating) {
    handled.insert(id);
    sessions.push_back(id);
  } else {
    pending.push_back(id);
  }
}

bool WheelAlert::start_run() {
  if (phase != Phase::Hidden || pending.empty()) return false;
  // Membership is per run.
  handled.clear();
  relaunched.clear();
  to_confirm.clear();
  reloading.clear();
  for (std::string& id : pending) {
    // The copy into handled must come first, because the next line moves the string out of id.
    handled.insert(id);
    sessions.push_back(std::move(id));
  }
  pending.clear();
  reloaded_auto = reloaded_confirmed = postponed = reload_failed = 0;
  phase = Phase::Updating;
  return true;
}

std::vector<std::string> WheelAlert::finish_update(bool succeeded, const std::set<std::string>& idle) {
  std::vector<std::string> now;
  if (!succeeded) {
    if (phase == Phase::Updating) phase = Phase::Failed;
    return now;
  }
  if (phase != Phase::Updating) return now;
  for (const std::string& id : sessions) {
    if (idle.contains(id)) {
      reloading[id] = ReloadOrigin::Auto;
      now.push_back(id);
    } else {
      to_confirm.push_back(id);
    }
  }
  reloaded_auto += uint32_t(now.size());
  phase = !now.empty() ? Phase::Reloading : !to_confirm.empty() ? Phase::NeedsConfirm : Phase::Done;
  return now;
}

bool WheelAlert::confirm(const std::string& id) {
  if (phase != Phase::NeedsConfirm) return false;
  auto it = std::find(to_confirm.begin(), to_confirm.end(), id);
  if (it == to_confirm.end()) return false;
  to_confirm.erase(it);
  reloading[id] = ReloadOrigin::Confirmed;
  reloaded_confirmed += 1;
  phase = Phase::Reloading;
  return true;
}

uint32_t WheelAlert::take_lost_again() {
  uint32_t count = uint32_t(lost_again.size());
  lost_again.clear();
  phase = Phase::StillLost;
  return count;
}

void WheelAlert::close() {
  phase = Phase::Hidden;
  sessions.clear();
}

}  // namespace tarnwick::wheel_fix
