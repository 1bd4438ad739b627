#pragma once
// The weekly recap as a picture to share: a fixed 1080 × 1920 layout (the
// mascot, the wordmark, the week, the time spent, the figures, the lines
// and the boxed rows) drawn once with the island's renderer into an
// off-screen GL framebuffer and read back; PNG bytes for Copy and Save.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <OlvaneKit/Recap/WeeklySummary.hpp>
#include <platform/window/png_io.hpp>

struct ImDrawList;

namespace pemma {

inline constexpr int RECAP_IMAGE_WIDTH = 1080;
inline constexpr int RECAP_IMAGE_HEIGHT = 1920;
inline constexpr const char* RECAP_IMAGE_FILE = "olvane-weekly-recap.png";

/// One boxed row of the picture: its label and value (a pair of boxes for
/// the permissions).
struct RecapImageRow {
  std::string label;
  std::string value;
  std::string secondLabel;  ///< the permissions' second box, else empty
  std::string secondValue;
  bool operator==(const RecapImageRow&) const = default;
};

/// The figures' row: the figures with their labels, in order.
std::vector<std::pair<std::string, std::string>> recapImageFigures(const WeeklySummary& summary);
/// The boxed rows in order; the top project only when not `hideProjects`.
std::vector<RecapImageRow> recapImageRows(const WeeklySummary& summary, bool hideProjects);

/// Draws the picture's layout into `dl` (origin at the picture's top left);
/// the mascot's canvas is drawn only with a GL context.
void drawRecapImage(ImDrawList* dl, const WeeklySummary& summary, bool hideProjects);

/// Renders the picture with the current GL context (the caller's, inside
/// an ImGui frame whose fonts are uploaded); fails without one.
std::expected<platform::window::png_io::Image, std::string> renderRecapImage(const WeeklySummary& summary,
                                                                             bool hideProjects);

}  // namespace pemma
