#pragma once
// Text the user can select with the mouse and copy: where ImGui's wrapping
// breaks a text into lines, which byte a point falls on, and the selection
// a press, a drag or a double-click makes, drawn as a highlight behind it.

#include <imgui.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

/// One drawn line of a wrapped text: bytes [begin, end) of the text, the
/// line break and the blanks a wrap skips not included.
struct TextLine {
  std::size_t begin = 0, end = 0;
  bool operator==(const TextLine&) const = default;
};

/// The lines the current font draws `text` in at `size` points, wrapped at
/// `wrapWidth` (none at 0), as ImGui's text drawing breaks them.
std::vector<TextLine> wrappedLines(std::string_view text, float size, float wrapWidth);

/// The byte offset nearest `local` (from the text's top-left): the line
/// under it (the first above, the last below), then the character edge
/// nearest its x. Always a character boundary.
std::size_t offsetAt(std::string_view text, float size, float wrapWidth, ImVec2 local);

/// The word around `offset`: the run of non-blank characters it touches,
/// or the run of blanks when it falls between them.
std::pair<std::size_t, std::size_t> wordAt(std::string_view text, std::size_t offset);

/// A selection in one of several texts, kept across frames.
struct TextSelection {
  std::string owner;  ///< the text it is in (a message id); empty: none
  std::size_t anchor = 0, caret = 0;
  bool dragging = false;

  /// [begin, end) of the selected bytes.
  std::pair<std::size_t, std::size_t> range() const {
    return anchor < caret ? std::pair{anchor, caret} : std::pair{caret, anchor};
  }
  bool empty() const { return owner.empty() || anchor == caret; }
  void clear() { *this = {}; }
};

/// The selected part of `text` when `selection` is in `owner`; empty otherwise.
std::string selectedText(const TextSelection& selection, std::string_view owner, std::string_view text);

/// The mouse over a selectable text drawn at `at`, for this frame: a press
/// inside [boxA, boxB] starts a selection (a double-click takes the word),
/// a drag started there moves its end, a release ends the drag. Draws the
/// highlight of the part selected in this text in `highlight` (before the
/// text is drawn over it). True when this frame's press was on this text.
bool selectableText(ImDrawList* dl, TextSelection& selection, std::string_view owner, std::string_view text, ImVec2 at,
                    float size, float wrapWidth, ImVec2 boxA, ImVec2 boxB, ImU32 highlight);

}  // namespace pemma
