#pragma once
// How the cards move: their timing curves (ease-out, ease-in-out and damped
// springs), a cross-fade between two contents, a number that rolls to its
// new value, and the rows of a list that slide in, along and out when its
// sequence of ids changes. Everything takes the time in seconds from the
// caller, so tests drive it on a fixed clock; `fadeVertices` and
// `FadedContent` apply an opacity to what a card drew.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

/// A timing: an ease-out or ease-in-out curve over `seconds`, or a spring
/// whose undamped swing lasts `seconds` (its response), damped by
/// `damping` (the share of critical damping).
struct CardTiming {
  enum class Kind { easeOut, easeInOut, spring };
  Kind kind = Kind::easeOut;
  double seconds = 0.25;
  double damping = 1;
};

/// The detail's open and close (and the cross-fade it makes).
inline constexpr CardTiming DETAIL_SPRING{CardTiming::Kind::spring, 0.28, 0.82};
/// The Stripe payments when their sequence of ids changes.
inline constexpr CardTiming PAYMENTS_SPRING{CardTiming::Kind::spring, 0.38, 0.82};
/// The Stripe balance rolling to a new value.
inline constexpr CardTiming BALANCE_ROLL{CardTiming::Kind::easeOut, 1.2};
/// The Cal.com card opening a day or a booking, or going back.
inline constexpr CardTiming CALCOM_STEP{CardTiming::Kind::easeOut, 0.2};
/// The office picture appearing or going.
inline constexpr CardTiming OFFICE_FADE{CardTiming::Kind::easeOut, 0.25};
/// One way of the Resend dot's breath.
inline constexpr CardTiming RESEND_BREATH{CardTiming::Kind::easeInOut, 0.9};

/// The share of the way done `elapsed` seconds in: 0 before the start, 1
/// once finished; a spring under critical damping passes 1 on its way.
double cardProgress(const CardTiming& timing, double elapsed);
/// Whether the motion has come to rest `elapsed` seconds in (a spring:
/// within a thousandth of its end and staying there).
bool cardFinished(const CardTiming& timing, double elapsed);

/// A damped spring from 0 to 1, `t` seconds after it was let go.
double springProgress(double t, double response, double damping);

/// The opacity of a breathing dot `elapsed` seconds after it came on
/// screen: from `low` up to 1 and back, one way per `timing`, for ever.
double breathingOpacity(const CardTiming& timing, double elapsed, double low);

/// Which of a card's contents shows and which fades out: a new key fades
/// in while the old one fades out, over a timing given at the change. The
/// first key seen shows at once; a change that is not animated jumps.
struct Crossfade {
  int shown = -1;
  int leaving = -1;
  double since = 0;
  CardTiming timing;
  bool started = false;

  /// Makes `key` the content at `now` (nothing when it shows already).
  void show(int key, double now, bool animated, const CardTiming& timing);
  /// The opacity of the shown content at `now` (0…1).
  float incoming(double now) const;
  /// The content still fading out at `now`, with its opacity.
  std::optional<std::pair<int, float>> outgoing(double now) const;
  bool moving(double now) const;
};

/// A whole number that rolls to each new value over `timing`, counting
/// from where it stood; the first value shows at once.
struct NumberRoll {
  std::int64_t from = 0, to = 0;
  double since = 0;
  bool started = false;
  CardTiming timing = BALANCE_ROLL;

  /// The value at `now`, after the target became `target`.
  std::int64_t value(std::int64_t target, double now);
  bool moving(double now) const;
};

/// Where a row of an animated list is: its place counted in rows from
/// the list's top (fractional while it moves), its opacity, and whether it
/// is on its way out (its data is the one it had before).
struct RowSlot {
  std::string id;
  float place = 0;
  float opacity = 1;
  bool leaving = false;
};

/// A list whose rows are known by id. When the sequence of ids changes, a
/// row that stays moves from its old place to its new one, a new row comes
/// in from above the top edge fading in, and a row that went moves from its
/// place to the bottom edge (`rows` places down) fading out, all on one
/// timing. The first sequence shows at once.
class ListMotion {
 public:
  explicit ListMotion(CardTiming timing = PAYMENTS_SPRING, int rows = 3) : timing_(timing), rows_(rows) {}
  /// Takes the current ids at `now`; true when they changed.
  bool update(const std::vector<std::string>& ids, double now);
  /// Every row to draw at `now`: the current ones in order, then those
  /// leaving.
  std::vector<RowSlot> slots(double now) const;
  bool moving(double now) const;
  /// The ids before the last change.
  const std::vector<std::string>& before() const { return before_; }

 private:
  CardTiming timing_;
  int rows_;
  std::vector<std::string> ids_, before_;
  double since_ = 0;
  bool started_ = false;
};

/// Multiplies the opacity of the vertices `dl` holds from `firstVertex` on.
void fadeVertices(ImDrawList* dl, int firstVertex, float opacity);

/// Draws a content at an opacity: what is drawn into `dl` between its
/// making and its end is faded; a content on its way out (`inert`) takes
/// no clicks.
class FadedContent {
 public:
  FadedContent(ImDrawList* dl, float opacity, bool inert = false);
  ~FadedContent();
  FadedContent(const FadedContent&) = delete;
  FadedContent& operator=(const FadedContent&) = delete;

 private:
  ImDrawList* dl_;
  int first_;
  float opacity_;
  bool inert_;
};

}  // namespace pemma
