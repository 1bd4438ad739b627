/*
 * Turns an agent state into its look, and eye shapes and badges into text. makeTable() fills one
 * array slot per state, botStateCfg() builds that array on its first call and then hands out
 * references into it, and the easing curves drive tweens such as the one in blinkKeys(). Eye names
 * and table slots are both reached by casting an enum to an index, so the enumerators and the
 * arrays must keep matching order and length.
 */
#include "BotStates.hpp"

#include <fmt/format.h>

namespace pemma {

std::string_view rawValue(EyeShape shape) { return EYE_SHAPE_NAMES[static_cast<std::size_t>(shape)]; }

std::optional<EyeShape> eyeShapeNamed(std::string_view text) {
  for (std::size_t i = 0; i < EYE_SHAPE_NAMES.size(); ++i)
    if (EYE_SHAPE_NAMES[i] == text) return static_cast<EyeShape>(i);
  return std::nullopt;
}

std::string badgeString(const std::optional<BadgeType>& badge) {
  if (!badge) return "none";
  const char* prefix = "dot-";
  switch (badge->kind) {
    case BadgeType::Kind::dots: prefix = "dots-"; break;
    case BadgeType::Kind::bang: prefix = "bang-"; break;
    case BadgeType::Kind::question: prefix = "q-"; break;
    case BadgeType::Kind::dot: prefix = "dot-"; break;
    case BadgeType::Kind::arrow: prefix = "arrow-"; break;
  }
  const BotColor& c = badge->color;
  // A grey stores two components, so a white bang badge reads "bang-?" instead of listing three
  // numbers.
  if (c.components < 3) return std::string(prefix) + "?";
  // The cast cuts the fraction off instead of rounding: 0.231 * 255 = 58.905 gives 58. Alpha does
  // not enter the key.
  auto part = [](double v) { return static_cast<long long>(v * 255); };
  return fmt::format("{}{}.{}.{}", prefix, part(c.r), part(c.g), part(c.b));
}

double linear(double x) { return x; }
double easeOutCubic(double x) {
  double u = 1 - x;
  return 1 - u * u * u;
}
double easeInOutCubic(double x) {
  if (x < 0.5) return 4 * x * x * x;
  double u = 2 - 2 * x;
  return 1 - u * u * u / 2;
}
double easeOutBack(double x) {
  double u = x - 1;
  return 1 + 2.7 * u * u * u + 1.7 * u * u;
}

namespace {

std::array<BotStateCfg, 11> makeTable() {
  using K = BadgeType::Kind;
  auto row = [](BotColor color, double tint, EyeShape eye, std::optional<K> badge, double glowOpacity,
                std::string_view sound) {
    BotStateCfg c;
    c.color = color;
    c.tint = tint;
    c.eye = eye;
    if (badge) c.badge = BadgeType{*badge, color};
    c.badgeColor = badge ? color : BotColor::white();
    c.glow = color;
    c.glowOpacity = glowOpacity;
    if (!sound.empty()) c.sound = sound;
    return c;
  };
  std::array<BotStateCfg, 11> t;
  auto at = [&](BotState s) -> BotStateCfg& { return t[static_cast<std::size_t>(s)]; };
  at(BotState::idle) = row(BotColor::rgb(0.902, 0.914, 0.933), 0, EyeShape::pill, {}, 0.25, "");
  // row() has set the glow to the body colour. Assigning a row replaces the whole entry, so this
  // and the other single-field changes must come after their state's row.
  at(BotState::idle).glow = BotColor::rgb(1, 1, 1, 0.35);
  at(BotState::working) = row(BotColor::rgb(0.231, 0.62, 1), 0.72, EyeShape::pill, K::dots, 0.55, "work");
  at(BotState::thinking) = row(BotColor::rgb(0.545, 0.361, 0.965), 0.72, EyeShape::pill, K::dots, 0.5, "think");
  at(BotState::thinking).look = BotStateCfg::Point{0.55, 0.55};
  at(BotState::searching) = row(BotColor::rgb(0.388, 0.396, 0.949), 0.72, EyeShape::pill, K::dots, 0.55, "search");
  at(BotState::searching).scans = true;
  at(BotState::approval) = row(BotColor::rgb(0.961, 0.647, 0.141), 0.78, EyeShape::wide, K::bang, 0.6, "approval");
  at(BotState::approval).bounces = true;
  at(BotState::question) = row(BotColor::rgb(0.133, 0.827, 0.933), 0.75, EyeShape::pill, K::question, 0.55, "question");
  at(BotState::question).tilt = 0.17;
  at(BotState::error) = row(BotColor::rgb(0.957, 0.314, 0.369), 0.78, EyeShape::flat, K::dot, 0.55, "error");
  at(BotState::finished) = row(BotColor::rgb(0.204, 0.831, 0.6), 0.35, EyeShape::happy, K::dot, 0.5, "finish");
  at(BotState::ratelimit) = row(BotColor::rgb(0.984, 0.573, 0.235), 0.72, EyeShape::tired, K::dot, 0.45, "rate");
  at(BotState::ratelimit).sweat = true;
  at(BotState::sleeping) = row(BotColor::rgb(0.58, 0.635, 0.722), 0.32, EyeShape::closed, {}, 0.2, "sleep");
  at(BotState::sleeping).breathes = true;
  at(BotState::sleeping).zz = true;
  at(BotState::dizzy) = row(BotColor::rgb(0.957, 0.447, 0.714), 0.7, EyeShape::spiral, {}, 0.55, "dizzy");
  return t;
}

}  // namespace

const BotStateCfg& botStateCfg(BotState state) {
  // Built once, on the first call, so callers may hold the returned reference while the program
  // runs. The index below is not range-checked.
  static const std::array<BotStateCfg, 11> table = makeTable();
  return table[static_cast<std::size_t>(state)];
}

int botStatesCount() { return 11; }

const std::vector<TweenKey>& blinkKeys() {
  // Closes to 0.06, not to 0; the two segments together last 200 ms.
  static const std::vector<TweenKey> keys{{0.06, 70, easeInOutCubic}, {1, 130, easeOutCubic}};
  return keys;
}

}  // namespace pemma
