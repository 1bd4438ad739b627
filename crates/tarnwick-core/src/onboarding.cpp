/*
 * Tracks the onboarding steps and stores them as JSON. record_check updates one step and uses
 * current to see whether any is left; the read and write functions carry the whole state, with a
 * status being either a plain string or an object with one key. Steps and statuses are named by
 * their enum value as an index, so the name tables must keep the enum order.
 */
#include <tarnwick_core/onboarding.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::onboarding {

namespace {

constexpr std::array<std::string_view, 3> FIELDS = {"steps", "auto_mode", "finished"};
constexpr json::StructSpec SPEC{"OnboardingState", FIELDS, 0, 0};
constexpr std::array<std::string_view, 3> STATUS_NAMES = {"pending", "done", "failed"};
constexpr std::array<std::string_view, 1> FAILED_FIELDS = {"error"};
constexpr json::StructSpec FAILED_SPEC{"Failed", FAILED_FIELDS, 1, 1};

void write_status(json::Writer& w, const StepStatus& s) {
  if (s.kind != StepStatus::Kind::Failed) {
    w.string(STATUS_NAMES[std::size_t(s.kind)]);
    return;
  }
  w.begin_object();
  w.key("failed");
  w.begin_object();
  w.key("error");
  w.string(s.error);
  w.end_object();
  w.end_object();
}

// Accepts "done", {"done": null} and {"failed": {"error": "..."}}. A bare "failed" is refused
// because it lacks the error text.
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
    // next_key also returns false after a read error, so the empty-object message is given only
    // while the reader is still ok.
    if (r.ok()) r.fail("invalid type: map, expected enum StepStatus");
    return s;
  }
  if (name == "failed") {
    s.kind = StepStatus::Kind::Failed;
    json::read_struct(r, FAILED_SPEC, [&](std::size_t) { s.error = r.read_string(); });
  } else if (name == "pending" || name == "done") {
    s.kind = name == "done" ? StepStatus::Kind::Done : StepStatus::Kind::Pending;
    if (!r.take_null() && r.ok()) r.invalid_type("unit variant");
  } else {
    r.fail(json::unknown_variant(name, STATUS_NAMES));
    return s;
  }
  std::string extra;
  // Asking once more finishes the object and catches a second key.
  if (r.next_key(extra)) r.fail("invalid type: map, expected map with a single key");
  return s;
}

}  // namespace

// A step with no entry counts as not done, so an empty map yields the first step.
auto OnboardingState::current() const -> std::optional<Step> {
  for (std::size_t i = 0; i < STEP_NAMES.size(); ++i) {
    auto it = steps.find(Step(i));
    if (it == steps.end() || it->second.kind != StepStatus::Kind::Done) return Step(i);
  }
  return std::nullopt;
}

// A negative check keeps an earlier failure with its error text, but takes a done step back to the
// default status. Once finished is set, a later negative check doesn't clear it.
void OnboardingState::record_check(Step step, bool negative) {
  StepStatus next;
  auto it = steps.find(step);
  if (!negative) {
    next.kind = StepStatus::Kind::Done;
  } else if (it != steps.end() && it->second.kind == StepStatus::Kind::Failed) {
    next = it->second;
  }
  steps[step] = next;
  if (!current()) finished = true;
}

void write_onboarding(json::Writer& w, const OnboardingState& s) {
  w.begin_object();
  w.key("steps");
  w.begin_object();
  for (const auto& [step, status] : s.steps) {
    w.key(STEP_NAMES[std::size_t(step)]);
    write_status(w, status);
  }
  w.end_object();
  w.key("auto_mode");
  w.boolean(s.auto_mode);
  w.key("finished");
  w.boolean(s.finished);
  w.end_object();
}

auto read_onboarding(json::Reader& r) -> OnboardingState {
  OnboardingState s;
  json::read_struct(r, SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: {
        s.steps.clear();
        if (!r.begin_object("a map")) return;
        std::string key;
        while (r.next_key(key)) {
          std::size_t k = 0;
          while (k < STEP_NAMES.size() && STEP_NAMES[k] != key) ++k;
          if (k == STEP_NAMES.size()) {
            r.fail(json::unknown_variant(key, STEP_NAMES));
            return;
          }
          s.steps[Step(k)] = read_status(r);  // a repeated step keeps the later status
        }
        break;
      }
      case 1: s.auto_mode = r.read_bool(); break;
      default: s.finished = r.read_bool(); break;
    }
  });
  // finished is taken as stored and not derived from the steps.
  return s;
}

}  // namespace tarnwick_core::onboarding
