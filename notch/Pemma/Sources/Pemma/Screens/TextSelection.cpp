/*
 * Lets the pointer select part of a wrapped text and paints the highlight behind it. Positions are
 * byte offsets into the UTF-8 text: wrappedLines splits it into rows, offsetAt turns a pointer
 * position into an offset through those rows, and selectableText uses both to move the selection
 * and fill its rectangles. The caller holds the TextSelection, whose owner tells which text it
 * belongs to, so several texts can share one. A drag advances only when selectableText is called
 * for its owner, with the size and wrap width the text is drawn with.
 */
#include "TextSelection.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

namespace pemma {

namespace {

/// The length of the UTF-8 sequence led by `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

/// The character at `at` (U+FFFD for a broken sequence) and its length.
std::pair<unsigned, std::size_t> characterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Cut to the bytes that remain, so a sequence broken off at the end of the text is not read past
  // it.
  const std::size_t n = std::min(sequenceLength(lead), text.size() - at);
  if (n == 1) return {lead < 0x80 ? lead : 0xFFFDu, 1};
  // Keeps the payload bits of the lead byte. For C3 A9, n is 2 and the mask 0x1F, leaving 3; the
  // next byte adds 0x29, which makes U+00E9.
  unsigned c = lead & (0xFFu >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    const auto more = static_cast<unsigned char>(text[at + i]);
    // Only the bytes before the offending one are consumed, so that one is read next as a lead of
    // its own.
    if ((more & 0xC0) != 0x80) return {0xFFFDu, i};
    c = (c << 6) | (more & 0x3F);
  }
  return {c, n};
}

float advance(ImFont* font, unsigned c, float scale) {
  return font->GetCharAdvance(ImWchar(c)) * scale;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

float widthOf(std::string_view text, std::size_t begin, std::size_t end, float size) {
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, text.data() + begin, text.data() + end).x;
}

}  // namespace

std::vector<TextLine> wrappedLines(std::string_view text, float size, float wrapWidth) {
  std::vector<TextLine> lines;
  ImFont* font = ImGui::GetFont();
  const float scale = size / font->FontSize;
  const char* const start = text.data();
  const char* const end = start + text.size();
  const char* s = start;
  const char* lineStart = s;
  const char* eol = nullptr;
  auto at = [&](const char* p) { return std::size_t(p - start); };
  while (s < end) {
    if (wrapWidth > 0) {
      // A null eol means the wrap point is unknown. It is cleared only where a new row starts, so
      // the measuring always begins at a row's first byte.
      if (eol == nullptr) {
        eol = font->CalcWordWrapPositionA(scale, s, end, wrapWidth);
        // Without this step the loop would never advance. A multi-byte character still stays
        // whole, because s moves by its full length before it is compared with eol again.
        if (eol == s) ++eol;  // too narrow for anything: one character a line
      }
      if (s >= eol) {
        lines.push_back({at(lineStart), at(s)});
        eol = nullptr;
        // If "ab cd" wraps after "ab", the rows are 0–2 and 3–5, and the blank at 2 belongs to
        // neither. Stopping after one break keeps further empty lines as rows.
        while (s < end) {  // a wrap skips the blanks after it, and one line break
          if (blank(*s)) ++s;
          else if (*s == '\n') {
            ++s;
            break;
          } else break;
        }
        lineStart = s;
        continue;
      }
    }
    const char* here = s;
    s += characterAt(text, at(s)).second;
    if (*here == '\n') {
      lines.push_back({at(lineStart), at(here)});
      lineStart = s;
      eol = nullptr;
    }
  }
  // Added even when empty, so there is at least one row, which offsetAt's clamp relies on. A text
  // ending in a newline gets an empty last row.
  lines.push_back({at(lineStart), at(end)});
  return lines;
}

std::size_t offsetAt(std::string_view text, float size, float wrapWidth, ImVec2 local) {
  const std::vector<TextLine> lines = wrappedLines(text, size, wrapWidth);
  const int row = std::clamp(int(std::floor(local.y / size)), 0, int(lines.size()) - 1);
  if (local.y < 0) return 0;
  if (local.y >= float(lines.size()) * size) return text.size();
  const TextLine line = lines[std::size_t(row)];
  ImFont* font = ImGui::GetFont();
  const float scale = size / font->FontSize;
  float x = 0;
  for (std::size_t i = line.begin; i < line.end;) {
    const auto [c, n] = characterAt(text, i);
    const float w = c == '\r' ? 0 : advance(font, c, scale);
    // The nearer edge of the character wins: with characters 8 wide, x = 11 is past the middle of
    // the first but before the second's at 12, giving offset 1.
    if (local.x < x + w / 2) return i;
    x += w;
    i += n;
  }
  return line.end;
}

std::pair<std::size_t, std::size_t> wordAt(std::string_view text, std::size_t offset) {
  if (text.empty()) return {0, 0};
  offset = std::min(offset, text.size() - 1);
  // Bytes other than space, tab and newline count as word, so a multi-byte character is never
  // split.
  auto kind = [&](std::size_t i) { return text[i] == '\n' ? 2 : blank(text[i]) ? 1 : 0; };
  // At the end of a word, the word before the offset.
  if (offset > 0 && kind(offset) != 0 && kind(offset - 1) == 0) --offset;
  const int want = kind(offset);
  if (want == 2) return {offset, offset + 1};
  std::size_t begin = offset, end = offset;
  while (begin > 0 && kind(begin - 1) == want) --begin;
  while (end < text.size() && kind(end) == want) ++end;
  return {begin, end};
}

std::string selectedText(const TextSelection& selection, std::string_view owner, std::string_view text) {
  if (selection.empty() || selection.owner != owner) return {};
  const auto [begin, end] = selection.range();
  // The text may have shrunk since the selection was made, and substr throws when it starts past
  // the end.
  if (begin >= text.size()) return {};
  return std::string(text.substr(begin, std::min(end, text.size()) - begin));
}

bool selectableText(ImDrawList* dl, TextSelection& selection, std::string_view owner, std::string_view text, ImVec2 at,
                    float size, float wrapWidth, ImVec2 boxA, ImVec2 boxB, ImU32 highlight) {
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 mouse = io.MousePos;
  const ImVec2 local{mouse.x - at.x, mouse.y - at.y};
  bool pressed = false;
  if (ImGui::IsMouseClicked(0) && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(boxA, boxB)) {
    pressed = true;
    const std::size_t offset = offsetAt(text, size, wrapWidth, local);
    selection.owner = std::string(owner);
    if (ImGui::IsMouseDoubleClicked(0)) {
      std::tie(selection.anchor, selection.caret) = wordAt(text, offset);
      // With dragging left on, the next frame with the button still down would move the caret and
      // undo the word selection.
      selection.dragging = false;
    } else {
      selection.anchor = selection.caret = offset;
      selection.dragging = true;
    }
  } else if (selection.dragging && selection.owner == owner) {
    // The box is not tested here, so a drag goes on outside it; positions above or below the text
    // give its start or end.
    if (ImGui::IsMouseDown(0)) selection.caret = offsetAt(text, size, wrapWidth, local);
    else selection.dragging = false;
  }
  if (selection.owner != owner || selection.empty()) return pressed;
  // The text may have changed under the selection: it stays inside it.
  selection.anchor = std::min(selection.anchor, text.size());
  selection.caret = std::min(selection.caret, text.size());
  const auto [begin, end] = selection.range();
  const std::vector<TextLine> lines = wrappedLines(text, size, wrapWidth);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const TextLine line = lines[row];
    const std::size_t from = std::max(begin, line.begin);
    const std::size_t to = std::min(end, line.end);
    // Marks a selected row end with a strip 0.3 of the size wide. In "ab\ncd" with 1–4 selected,
    // the first row paints "b" and the strip, the second only "c". An empty row inside the
    // selection shows the strip alone.
    const bool throughBreak = end > line.end && begin <= line.end && row + 1 < lines.size();
    if (from > to || (from == to && !throughBreak)) continue;
    const float x0 = widthOf(text, line.begin, from, size);
    const float x1 = widthOf(text, line.begin, to, size) + (throughBreak ? size * 0.3f : 0);
    const float y = at.y + float(row) * size;
    dl->AddRectFilled({at.x + x0, y}, {at.x + x1, y + size}, highlight);
  }
  return pressed;
}

}  // namespace pemma
