#pragma once
// The card of sessions waiting for the user over the office: a header with
// the count, one clickable row per listed session (colour, mark, name, why
// and how long), and "+{} more" for those beyond the rows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <tarnwick_app/office/office_view/office_view.hpp>

namespace tarnwick::office_card {

/// The most rows the card lists.
inline constexpr std::size_t ROWS = 5;

/// One listed session. `kind`: 0 permission, 1 question, 2 error, 3 review.
struct Waiting {
  std::chrono::steady_clock::duration waited{};
  const office_view::Desk* desk = nullptr;
  std::uint8_t kind = 0;
};

/// The label of a kind ("Permission", "Question", "Error", "Review").
std::string kind_label(std::uint8_t kind);
/// The status mark of a kind: 1 for permission and question, 3 error, 2 review.
std::uint8_t kind_mark(std::uint8_t kind);

/// The card's content; the open action of a clicked row.
std::optional<office_view::OfficeAction> show(const office_view::OfficeView& view, const std::vector<Waiting>& entries,
                                              std::size_t hidden);

}  // namespace tarnwick::office_card
