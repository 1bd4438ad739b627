/*
 * Keeps the record of first-run steps: its JSON form and the rules that move it forward. A status
 * is a bare name in JSON, except a failed one, which is an object holding its error text;
 * `read_status` and `write_status` handle that and are plugged into the field list of
 * `OnboardingState`. `record_check` stores what a check found, then asks `current` whether a step
 * is still open. The rest builds a run's shell command and judges the text of a sign-in check.
 */
#include <tarnwick_core/settings/onboarding.hpp>

#include <tarnwick_core/json/json_record.hpp>

#include <nlohmann/json.hpp>

namespace tarnwick_core::json {

using onboarding::OnboardingState;
using onboarding::StepStatus;

// The body of the failed status, {"failed": {"error": ...}}; the other
// statuses are bare names.
template <>
struct record<StepStatus> {
  static constexpr std::string_view name = "Failed";
  static constexpr auto fields = std::tuple{
      field{"error", member<&StepStatus::error>, Need::Required},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::onboarding {

namespace {

// Indexed by `StepStatus::Kind`, so the order must follow that enum: Pending 0, Done 1, Failed 2.
constexpr std::array<std::string_view, 3> STATUS_NAMES = {"pending", "done", "failed"};

void write_status(json::Writer& w, const StepStatus& s) {
  if (s.kind != StepStatus::Kind::Failed) {
    w.string(STATUS_NAMES[std::size_t(s.kind)]);
    return;
  }
  w.begin_object();
  w.key("failed");
  json::write_record(w, s);
  w.end_object();
}

// Takes a bare "pending" or "done", or an object with exactly one key; {"done": null} reads like
// "done". Errors are left in the reader, so the result counts only while `r.ok()` holds.
StepStatus read_status(json::Reader& r) {
  StepStatus s;
  if (r.peek() == json::Kind::String) {
    std::string name = r.read_string();
    if (name == "pending") s.kind = StepStatus::Kind::Pending;
    else if (name == "done") s.kind = StepStatus::Kind::Done;
    else if (name == "failed") r.fail("invalid type: unit variant, expected struct variant");
    else r.fail(json::unknown_variant(name, STATUS_NAMES));
    return s;
  }
  if (!r.begin_object("enum StepStatus")) return s;
  std::string name;
  if (!r.next_key(name)) {
    if (r.ok()) r.fail("invalid type: map, expected enum StepStatus");
    return s;
  }
  if (name == "failed") {
    s.kind = StepStatus::Kind::Failed;
    json::read_record_into(r, s);
  } else if (name == "pending" || name == "done") {
    s.kind = name == "done" ? StepStatus::Kind::Done : StepStatus::Kind::Pending;
    if (!r.take_null() && r.ok()) r.invalid_type("unit variant");
  } else {
    r.fail(json::unknown_variant(name, STATUS_NAMES));
    return s;
  }
  std::string extra;
  if (r.next_key(extra)) r.fail("invalid type: map, expected map with a single key");
  return s;
}

}  // namespace

}  // namespace tarnwick_core::onboarding

namespace tarnwick_core::json {

template <>
struct record<OnboardingState> {
  static constexpr std::string_view name = "OnboardingState";
  static constexpr auto fields = std::tuple{
      // a repeated step keeps the later status
      field{"steps", member<&OnboardingState::steps>, Need::Defaulted,
            Keyed{Enum<onboarding::Step>{onboarding::STEP_NAMES, "enum Step"},
                  via<onboarding::read_status, onboarding::write_status>}},
      field{"auto_mode", member<&OnboardingState::auto_mode>, Need::Defaulted},
      field{"finished", member<&OnboardingState::finished>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::onboarding {

// `Step(i)` needs STEP_NAMES and the enum to agree in order and length. With Install and AutoMode
// done but Login absent, the answer is Login.
auto OnboardingState::current() const -> std::optional<Step> {
  for (std::size_t i = 0; i < STEP_NAMES.size(); ++i) {
    auto it = steps.find(Step(i));
    if (it == steps.end() || it->second.kind != StepStatus::Kind::Done) return Step(i);
  }
  return std::nullopt;
}

void OnboardingState::record_check(Step step, bool negative) {
  StepStatus next;
  auto it = steps.find(step);
  if (!negative) {
    next.kind = StepStatus::Kind::Done;
  } else if (it != steps.end() && it->second.kind == StepStatus::Kind::Failed) {
    // A further negative check keeps the earlier failure with its text; a step that was Done falls
    // back to Pending.
    next = it->second;
  }
  steps[step] = next;
  // Must follow the store above, since `current` reads `steps`. `finished` is only set here, so a
  // later negative check leaves it true.
  if (!current()) finished = true;
}

void write_onboarding(json::Writer& w, const OnboardingState& s) { json::write_record(w, s); }
auto read_onboarding(json::Reader& r) -> OnboardingState { return json::read_record<OnboardingState>(r); }

platform::process::Command login_shell(const std::string& script) {
  platform::process::Command c;
  c.argv = {"bash", "-lc", script};
  return c;
}

bool parse_login_status(std::string_view text) {
  // Claude Code's own output, read once: nlohmann's parser is enough here.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  const auto member = doc.find("loggedIn");
  // `get<bool>` throws on another type, hence the test before it: the string "true" gives false.
  return member != doc.end() && member->is_boolean() && member->get<bool>();
}

}  // namespace tarnwick_core::onboarding
