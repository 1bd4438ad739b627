#pragma once
// The island screens' common pieces, drawn straight into a draw list: the
// card backdrop with its tint, the agent line, the two capsule buttons and
// hex colours. Text is always drawn as given, never formatted.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct AgentTask;

/// A colour text (colorFromHex: "#RRGGBB", "RRGGBB", …) at `alpha`; opaque
/// black when the text cannot be read.
ImU32 hexColor(std::string_view text, float alpha = 1);

/// The tint glowing up from a card's bottom edge.
enum class Wash { none, red, green, pink, amber, cyan, indigo, soft };

/// The colour of a wash (transparent for none).
ImU32 washColor(Wash wash);

/// A radial gradient from `color` at `centre` to nothing at `reach`,
/// clipped to [clipA, clipB].
void radialGlow(ImDrawList* dl, ImVec2 centre, float reach, ImU32 color, ImVec2 clipA, ImVec2 clipB);

/// The dark card with its border and, unless `none`, its tint.
void cardBackground(ImDrawList* dl, ImVec2 a, ImVec2 b, Wash wash);

/// U+2212 when the font has it, else "-".
std::string_view minusSign();

/// The system font at `size` points.
float textWidth(std::string_view text, float size);
void drawText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float wrapWidth = 0);
/// The size `drawText` gives `text` (wrapped at `wrapWidth` when given).
ImVec2 textSize(std::string_view text, float size, float wrapWidth = 0);
/// Text cut with "…" so that it fits `width` (whole characters only).
std::string fitText(std::string_view text, float size, float width);

/// The weights of the system font. Semibold is the island's semibold face
/// when it is loaded into this context; medium, and semibold without that
/// face, is the regular face drawn twice half a point apart.
enum class Weight { regular, medium, semibold };
float textWidth(std::string_view text, float size, Weight weight);
void drawText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, Weight weight);
std::string fitText(std::string_view text, float size, float width, Weight weight);
/// `text` cut in the middle with "…" to fit `width`, its start and end kept.
std::string fitTextMiddle(const std::string& text, float size, float width);

/// A text the island drew, as kept while `keepDrawnTexts` is on: where
/// (window coordinates), how wide and large, its colour and the text as drawn.
struct DrawnText {
  float x = 0, y = 0, w = 0, size = 0;
  ImU32 color = 0;
  std::string text;
};
/// A rectangle a frame drew, in window coordinates.
struct DrawnBox {
  float x = 0, y = 0, w = 0, h = 0;
};
/// An ImGui window of a rendered frame: the window's own, a child view, a
/// popup, a menu, a sheet or a tooltip ("window", "child", "popup", "menu",
/// "sheet", "tooltip"), its rectangle, and the texts shown whole in it (a
/// text cut at its edge or scrolled out of it is not shown).
struct DrawnWindow {
  std::string name;
  std::string kind;
  DrawnBox box;
  std::vector<DrawnText> texts;
};
/// What a window's frame showed, for a test to read: the texts `drawText`
/// drew, the cards' rectangles (`cardBackground`'s), and the ImGui windows.
struct DrawnRecord {
  std::vector<DrawnText> texts;
  std::vector<DrawnBox> cards;
  std::vector<DrawnWindow> windows;
};
/// Starts or stops keeping the texts `drawText` draws and the cards
/// `cardBackground` draws (off at start).
void keepDrawnTexts(bool on);
/// The texts kept since the last call, in drawing order; none while off.
std::vector<DrawnText> takeDrawnTexts();
/// The cards kept since the last call, in drawing order; none while off.
std::vector<DrawnBox> takeDrawnCards();
/// The windows of the current context's last rendered frame, in drawing order.
std::vector<DrawnWindow> drawnWindows();
/// Writes `record` to `path` as a JSON object ("texts", "cards",
/// "windows"; a text: "x", "y", "w", "size", "alpha", "color", "text"; a
/// box: "x", "y", "w", "h"; a window: "name", "kind", its box and its
/// "texts"), through a temporary file then renamed, unless they are the
/// bytes of `written`, the last ones written, which it then holds. A file
/// that cannot be written is tried again with the next frame's record.
void saveDrawnRecord(const std::string& path, const DrawnRecord& record, std::string& written);

/// Text in the monospaced face (the system face when the island's fonts
/// are not this context's), wrapped at `wrapWidth` when given.
void drawMonoText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float wrapWidth = 0);

/// The agent line: a dot and name for `task` when given, then `label`.
/// Returns its width.
float agentWho(ImDrawList* dl, ImVec2 at, const AgentTask* task, std::string_view label);

enum class ButtonLook { primary, secondary };

/// A capsule button at `at`; returns true on a click while enabled. `id`
/// must be unique among the screen's buttons; `width` gets its size.
bool capsuleButton(ImDrawList* dl, const char* id, ImVec2 at, std::string_view title, ButtonLook look,
                   bool enabled = true, float* width = nullptr);
/// The width a capsule button of `title` takes.
float capsuleWidth(std::string_view title);

/// Children placed one after another, left to right, a new row whenever
/// the next would pass `maxW` (the first of a row stays, however wide):
/// each child's top-left and the whole flow's size, the trailing gap of a
/// row not counted. Rows are `spacing` apart and as high as their tallest.
struct ChipFlow {
  float width = 0, height = 0;
  std::vector<ImVec2> places;
};
ChipFlow chipFlowRows(float maxW, const std::vector<ImVec2>& sizes, float spacing);
/// The flow's size for a proposed width; with none it wraps at 10 points.
ImVec2 chipFlowSize(std::optional<float> proposedWidth, const std::vector<ImVec2>& sizes, float spacing);

/// The digits 1 to 9 typed this frame, in the order they were typed; none
/// while Control, Alt or Super is held.
std::vector<int> digitsTyped();
/// True when the ImGui named key (ImGuiKey_Escape, ...) went down this frame.
/// A screen that asks for Escape and gets it has taken it (back, cancel).
bool keyPressed(int imguiKey);
/// Whether a screen took this frame's Escape through `keyPressed`.
bool escapeTakenThisFrame();

}  // namespace pemma
