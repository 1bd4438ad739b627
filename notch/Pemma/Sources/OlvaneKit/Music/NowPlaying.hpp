#pragma once
// The rules of the now-playing lines: the clock text, what the progress
// line shows (the pointer's place while dragging), the remaining time, the
// speaker symbol of a volume, and where on a bar the pointer is.

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

/// "m:ss" below an hour, "h:mm:ss" from an hour; negative or not finite: "0:00".
std::string clockText(double seconds);

/// The filled part of the progress line: the drag's fraction while dragging,
/// else position ÷ duration within 0…1 (0 without a duration).
double shownFraction(double position, double duration, std::optional<double> dragFraction);

/// "-" and the time left at `fraction`; empty without a duration.
std::string remainingText(double duration, double fraction);

/// The speaker symbol's name for a volume in percent.
std::string_view volumeSymbol(int volume);

/// The pointer's place on a bar `width` wide (at least 1), within 0…1.
double barFraction(double x, double width);

/// The volume a bar fraction stands for, rounded, halves away from zero.
int volumeAt(double fraction);

/// The line under a track's title: artist and album, the empty ones left
/// out, joined with " · ".
std::string trackSubtitle(std::string_view artist, std::string_view album);

}  // namespace pemma
