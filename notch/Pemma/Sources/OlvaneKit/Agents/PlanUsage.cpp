/*
 * Reads rate-limit windows from JSON, folds them into the last known reading and decides when the
 * result is worth publishing. A status line passes through parse, merge and publishes inside
 * statusLineUpdate; the caller keeps the returned reading and passes it back as `current` next
 * time. encode and decode carry a reading to and from its stored text, and dominantPct with
 * levelColor turns it into a figure and a colour. The clock is passed in as `now` throughout.
 */
#include "PlanUsage.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace pemma {

namespace {

using nlohmann::json;

/// Seconds between 1970 and 1 January 2001 UTC, the stored form's epoch.
constexpr double referenceEpoch = 978'307'200;

// `object` must be a JSON object. A number written as a string counts as missing.
std::optional<double> numberAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<PlanWindow> parseWindow(const json& limits, const char* key, Instant now) {
  auto it = limits.find(key);
  if (it == limits.end() || !it->is_object()) return std::nullopt;
  auto pct = numberAt(*it, "used_percentage");
  // A share somewhat above 100 is accepted and capped below, so 104 becomes 100; a negative one or
  // one above 200 discards the window.
  if (!pct || *pct < 0 || *pct > 200) return std::nullopt;
  auto reset = numberAt(*it, "resets_at");
  if (!reset || *reset <= 0 || *reset > unixSeconds(now) + ClaudePlanGauge::maxResetAhead) return std::nullopt;
  return PlanWindow{std::min(*pct, 100.0), instantFromUnix(*reset)};
}

std::optional<PlanWindow> latest(const std::optional<PlanWindow>& old, const std::optional<PlanWindow>& fresh) {
  if (!old) return fresh;
  if (!fresh) return old;
  // Equal resets mean the same window, where usage only grows: 42 then 40 keeps 42. With a later
  // reset the window is new, so 3 replaces 95.
  if (old->resetsAt == fresh->resetsAt) return old->usedPct > fresh->usedPct ? old : fresh;
  return old->resetsAt > fresh->resetsAt ? old : fresh;
}

json encodeWindow(const PlanWindow& window) {
  // A reset at Unix time 978307260 is stored as 60; decodeWindow adds the same offset back.
  return {{"usedPct", window.usedPct}, {"resetsAt", unixSeconds(window.resetsAt) - referenceEpoch}};
}

/// A stored window: nothing for an absent or null member; false when malformed.
bool decodeWindow(const json& object, const char* key, std::optional<PlanWindow>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  auto pct = numberAt(*it, "usedPct");
  auto reset = numberAt(*it, "resetsAt");
  if (!pct || !reset) return false;
  out = PlanWindow{*pct, instantFromUnix(*reset + referenceEpoch)};
  return true;
}

}  // namespace

namespace ClaudePlanGauge {

std::optional<PlanUsage> parse(const json& payload, Instant now) {
  if (!payload.is_object()) return std::nullopt;
  auto limits = payload.find("rate_limits");
  if (limits == payload.end() || !limits->is_object()) return std::nullopt;
  PlanUsage usage{parseWindow(*limits, "five_hour", now), parseWindow(*limits, "seven_day", now), now};
  // One usable window is enough; the other stays empty and merge fills it from the last reading.
  if (!usage.fiveHour && !usage.sevenDay) return std::nullopt;
  return usage;
}

PlanUsage merge(const std::optional<PlanUsage>& last, const PlanUsage& with) {
  if (!last) return with;
  return PlanUsage{latest(last->fiveHour, with.fiveHour), latest(last->sevenDay, with.sevenDay), with.updatedAt};
}

std::optional<double> dominantPct(const PlanUsage& usage, Instant now) {
  auto live = [&](const std::optional<PlanWindow>& w) -> std::optional<double> {
    if (!w) return std::nullopt;
    // Past its reset the stored share belongs to a finished window, so 90 counts as 0 even before
    // a new reading arrives.
    return w->resetsAt <= now ? 0.0 : w->usedPct;
  };
  auto five = live(usage.fiveHour);
  auto seven = live(usage.sevenDay);
  if (five && seven) return std::max(*five, *seven);
  return five ? five : seven;
}

std::string_view levelColor(std::optional<double> pct) {
  if (!pct) return "#6B7079";
  // The limits belong to the higher level: exactly 50 is amber and exactly 80 is red.
  if (*pct < 50) return "#22C55E";
  if (*pct < 80) return "#F59E0B";
  return "#F4505E";
}

bool publishes(const std::optional<PlanUsage>& current, const PlanUsage& merged) {
  if (!current) return true;
  bool same = current->fiveHour == merged.fiveHour && current->sevenDay == merged.sevenDay;
  // With equal windows, a reading 10 seconds newer is held back and one 30 seconds newer goes out,
  // which refreshes updatedAt. A changed window goes out at once.
  return !(same && merged.updatedAt - current->updatedAt < secondsOf(republishAfter));
}

std::optional<PlanUsage> statusLineUpdate(const std::optional<PlanUsage>& current, const json& payload, Instant now) {
  auto reading = parse(payload, now);
  if (!reading) return std::nullopt;
  // Merged before the comparison, so a stale lower share turns back into the current one and does
  // not count as a change.
  PlanUsage merged = merge(current, *reading);
  if (!publishes(current, merged)) return std::nullopt;
  return merged;
}

std::string encode(const PlanUsage& usage) {
  json object = json::object();
  if (usage.fiveHour) object["fiveHour"] = encodeWindow(*usage.fiveHour);
  if (usage.sevenDay) object["sevenDay"] = encodeWindow(*usage.sevenDay);
  object["updatedAt"] = unixSeconds(usage.updatedAt) - referenceEpoch;
  return object.dump();
}

std::optional<PlanUsage> decode(std::string_view stored) {
  json object = json::parse(stored, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto updated = numberAt(object, "updatedAt");
  if (!updated) return std::nullopt;
  PlanUsage usage;
  usage.updatedAt = instantFromUnix(*updated + referenceEpoch);
  // An absent window is fine, but a malformed one rejects the whole stored reading, not just that
  // window.
  if (!decodeWindow(object, "fiveHour", usage.fiveHour) || !decodeWindow(object, "sevenDay", usage.sevenDay))
    return std::nullopt;
  return usage;
}

}  // namespace ClaudePlanGauge

bool olvaneHooksPresent(const json& inSettings) {
  // Every list on the way must hold objects only, as a typed reading of the
  // settings would demand.
  auto objects = [](const json& list) {
    return list.is_array() && std::all_of(list.begin(), list.end(), [](const json& v) { return v.is_object(); });
  };
  if (!inSettings.is_object()) return false;
  auto hooks = inSettings.find("hooks");
  if (hooks == inSettings.end() || !hooks->is_object()) return false;
  auto start = hooks->find("SessionStart");
  if (start == hooks->end() || !objects(*start)) return false;
  // One matching command in any group is enough. A group with a malformed entry list is passed
  // over, whereas a non-object in the outer list has already failed the whole check.
  return std::any_of(start->begin(), start->end(), [&](const json& group) {
    auto entries = group.find("hooks");
    if (entries == group.end() || !objects(*entries)) return false;
    return std::any_of(entries->begin(), entries->end(), [](const json& entry) {
      auto command = entry.find("command");
      // The type is tested first because get_ref throws on anything but a string.
      return command != entry.end() && command->is_string() &&
             command->get_ref<const std::string&>().find("/Pemma/") != std::string::npos;
    });
  });
}

}  // namespace pemma
