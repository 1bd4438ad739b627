#pragma once
// A dropped file's three screens: the drop zone (lit green while a file
// hovers), the upload bar filling in 2.4 seconds with the file's name and a
// percentage, and the choice of asking about the file or mailing it. They
// show AppState's fields; the drop handler drives the sequence.

#include <optional>
#include <string>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

class AppState;

/// The drop zone's border: its opacity and dash phase at `t` seconds.
struct UploadBorder {
  float alpha = 0;
  float dashPhase = 0;
  bool green = false;
};
UploadBorder uploadBorder(double t, bool fileOver);

/// The upload bar at `now` (seconds on the clock of `uploadStartTime`).
struct UploadBar {
  double eased = 0;  ///< 0 to 1, a quadratic ease-out of the time
  double fill = 0;   ///< points of `barWidth`
  int percent = 0;
  bool spark = false;
  bool finished = false;  ///< `uploadProgress` reached 0.999
};
UploadBar uploadBar(const AppState& state, double now, double barWidth);

/// "Uploading <name>" ("file" without one); the finished label is
/// "  <name>" ("File" without one).
std::string uploadingLabel(const AppState& state);
std::string uploadedLabel(const AppState& state);
/// "<name> is ready" ("file" without one).
std::string chooseTitle(const AppState& state);

/// The screens' clock, held still while the island is not showing them
/// expanded.
struct DropTimeline {
  double shown = 0;
  double at(double now, bool running) {
    if (running) shown = now;
    return shown;
  }
};

void drawUpload(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state, double t);
void drawUploading(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state, double now, float barLeft = 26,
                   float barWidth = 526, float barTop = 58);
/// "Ask a question" opens the prompt, "Send by email" the mail screen.
void drawChoose(ImDrawList* dl, ImVec2 a, ImVec2 b, AppState& state);

}  // namespace pemma
