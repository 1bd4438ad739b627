/*
 * Gives the island's screens their shared drawing: colours, glows, cards, text measured and cut to
 * fit, chips, capsule buttons and key reading. It can also record what was drawn: while
 * keepDrawnTexts is on, the text functions and cardBackground add to file-level lists that the
 * take functions empty, drawnWindows reads the texts of ImGui's windows from the finished frame,
 * and saveDrawnRecord writes a record as JSON. The shared state has no lock and the drawing needs
 * a current ImGui context, so keep these calls on the thread that draws.
 */
#include "IslandControls.hpp"

#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <imgui_internal.h>

#include <platform/window/drawn_text.hpp>
#include <platform/window/fonts.hpp>

namespace pemma {

namespace {

ImFont* font() { return ImGui::GetFont(); }

bool keeping = false;
std::vector<DrawnText> kept;
std::vector<DrawnBox> keptCards;

void keep(ImVec2 at, float size, ImU32 color, std::string_view text) {
  if (!keeping || text.empty()) return;
  // The width is that of one unwrapped line in the regular face, whatever face or wrapping the
  // caller draws with.
  const float w = font()->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x;
  kept.push_back({at.x, at.y, w, size, color, std::string(text)});
}

/// The semibold face when the island's fonts are this context's.
ImFont* semiboldFace() {
  ImFont* face = platform::window::fonts::current().heading;
  // A face from another context's atlas would point into the wrong texture, so it counts as
  // missing.
  return face != nullptr && face->ContainerAtlas == ImGui::GetIO().Fonts ? face : nullptr;
}

ImFont* monoFace() {
  ImFont* face = platform::window::fonts::current().mono;
  return face != nullptr && face->ContainerAtlas == ImGui::GetIO().Fonts ? face : font();
}

/// The face a weight is drawn in, and whether it is drawn twice.
std::pair<ImFont*, bool> faceOf(Weight weight) {
  if (weight == Weight::regular) return {font(), false};
  if (weight == Weight::semibold)
    if (ImFont* face = semiboldFace()) return {face, false};
  // Without a semibold face, the regular one drawn twice gives the weight. textWidth and drawText
  // both ask here, so what is measured matches what is drawn.
  return {font(), true};
}

constexpr float BUTTON_TEXT = 12.5f;

}  // namespace

ImU32 hexColor(std::string_view text, float alpha) {
  const RgbColor c = colorFromHex(text);
  auto byte = [](float v) { return int(v * 255 + 0.5f); };
  // Adding 0.5 rounds to the nearest step, so an alpha of 0.5 gives 128. Nothing clamps it here:
  // it must stay within 0 to 1 to fit its byte.
  return IM_COL32(byte(c.red), byte(c.green), byte(c.blue), int(alpha * 255 + 0.5f));
}

ImU32 washColor(Wash wash) {
  switch (wash) {
    case Wash::red: return hexColor("#DC2626", 0.55f);
    case Wash::green: return hexColor("#16A34A", 0.5f);
    case Wash::pink: return hexColor("#F472B6", 0.55f);
    case Wash::amber: return hexColor("#D97706", 0.42f);
    case Wash::cyan: return hexColor("#22D3EE", 0.38f);
    case Wash::indigo: return hexColor("#D97706", 0.38f);
    case Wash::soft: return IM_COL32(255, 255, 255, 20);
    case Wash::none: break;
  }
  // Fully transparent, which cardBackground takes as no glow at all.
  return IM_COL32(0, 0, 0, 0);
}

void radialGlow(ImDrawList* dl, ImVec2 centre, float reach, ImU32 color, ImVec2 clipA, ImVec2 clipB) {
  if ((color >> IM_COL32_A_SHIFT) == 0) return;
  // A fan of triangles with the colour at the centre vertex and none at the rim.
  const ImU32 clear = color & ~IM_COL32_A_MASK;
  constexpr int segments = 48;
  // Pushed before the vertices are reserved, so that they fall into a draw command with this clip;
  // true narrows the clip already in force.
  dl->PushClipRect(clipA, clipB, true);
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // The reserve must match the writes exactly: 48 triangles of 3 fresh vertices and 3 indices, 144
  // of each.
  dl->PrimReserve(segments * 3, segments * 3);
  for (int i = 0; i < segments; ++i) {
    const float t0 = 6.2831853f * float(i) / segments, t1 = 6.2831853f * float(i + 1) / segments;
    // Read before the writes, because each PrimWriteVtx moves the current index on.
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    dl->PrimWriteVtx(centre, uv, color);
    dl->PrimWriteVtx({centre.x + reach * std::cos(t0), centre.y + reach * std::sin(t0)}, uv, clear);
    dl->PrimWriteVtx({centre.x + reach * std::cos(t1), centre.y + reach * std::sin(t1)}, uv, clear);
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(ImDrawIdx(base + 1));
    dl->PrimWriteIdx(ImDrawIdx(base + 2));
  }
  dl->PopClipRect();
}

void cardBackground(ImDrawList* dl, ImVec2 a, ImVec2 b, Wash wash) {
  if (keeping) keptCards.push_back({a.x, a.y, b.x - a.x, b.y - a.y});
  constexpr float radius = 20;
  dl->AddRectFilled(a, b, hexColor("#131316"), radius);
  const ImU32 tint = washColor(wash);
  if ((tint >> IM_COL32_A_SHIFT) != 0) {
    // The glow from the point 30% of the card's height below its bottom
    // edge, fading out at 70% of 280 points, kept inside the card.
    radialGlow(dl, {(a.x + b.x) / 2, b.y + (b.y - a.y) * 0.3f}, 280 * 0.7f, tint, {a.x + 4, a.y}, {b.x - 4, b.y - 2});
  }
  dl->AddRect(a, b, hexColor("#27272A"), radius, 0, 1);
}

std::string_view minusSign() {
  return ImGui::GetFont()->FindGlyphNoFallback(0x2212) != nullptr ? "\xE2\x88\x92" : "-";
}

float textWidth(std::string_view text, float size) {
  return font()->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x;
}

void keepDrawnTexts(bool on) {
  // Turning it on or off drops whatever was not taken yet. While it is on, the lists grow from
  // frame to frame until a take function empties them.
  keeping = on;
  kept.clear();
  keptCards.clear();
}

std::vector<DrawnText> takeDrawnTexts() { return std::exchange(kept, {}); }

std::vector<DrawnBox> takeDrawnCards() { return std::exchange(keptCards, {}); }

std::vector<DrawnWindow> drawnWindows() {
  std::vector<DrawnWindow> out;
  // Available between Render and the next NewFrame; at other times it is null and the result is
  // empty.
  const ImDrawData* data = ImGui::GetDrawData();
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  if (data == nullptr) return out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    ImDrawList* list = data->CmdLists[l];
    const ImGuiWindow* window = nullptr;
    for (const ImGuiWindow* w : g.Windows)
      if (w->DrawList == list) window = w;
    if (window == nullptr) continue;  // the background's or the foreground's list
    const ImGuiWindowFlags f = window->Flags;
    // The narrower kinds come first, because a submenu and a modal carry the popup flag too.
    const char* kind = (f & ImGuiWindowFlags_Tooltip) ? "tooltip"
                       : (f & ImGuiWindowFlags_ChildMenu) ? "menu"
                       : (f & ImGuiWindowFlags_Modal) ? "sheet"
                       : (f & ImGuiWindowFlags_Popup) ? "popup"
                       : (f & ImGuiWindowFlags_ChildWindow) ? "child"
                                                            : "window";
    DrawnWindow drawn{window->Name, kind, {window->Pos.x, window->Pos.y, window->Size.x, window->Size.y}, {}};
    // A temporary draw data holding this one list limits the text runs to this window.
    ImDrawData one;
    one.Valid = true;
    one.CmdLists = &list;
    one.CmdListsCount = 1;
    for (const auto& run : platform::window::drawn_text::runs(&one, true))
      drawn.texts.push_back({run.box.Min.x, run.box.Min.y, run.box.GetWidth(), run.box.GetHeight(), run.color, run.text});
    out.push_back(std::move(drawn));
  }
  return out;
}

void saveDrawnRecord(const std::string& path, const DrawnRecord& record, std::string& written) {
  const auto texts = [](const std::vector<DrawnText>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const DrawnText& t : list)
      out.push_back({{"x", t.x}, {"y", t.y}, {"w", t.w}, {"size", t.size}, {"alpha", int((t.color >> IM_COL32_A_SHIFT) & 0xFF)},
                     {"color", fmt::format("#{:02X}{:02X}{:02X}", (t.color >> IM_COL32_R_SHIFT) & 0xFF,
                                           (t.color >> IM_COL32_G_SHIFT) & 0xFF, (t.color >> IM_COL32_B_SHIFT) & 0xFF)},
                     {"text", t.text}});
    return out;
  };
  const auto box = [](const DrawnBox& b) { return nlohmann::json{{"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}}; };
  nlohmann::json cards = nlohmann::json::array(), windows = nlohmann::json::array();
  for (const DrawnBox& c : record.cards) cards.push_back(box(c));
  for (const DrawnWindow& w : record.windows) {
    nlohmann::json one = box(w.box);
    one["name"] = w.name;
    one["kind"] = w.kind;
    one["texts"] = texts(w.texts);
    windows.push_back(std::move(one));
  }
  const nlohmann::json out{{"texts", texts(record.texts)}, {"cards", std::move(cards)}, {"windows", std::move(windows)}};
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default would
  // throw.
  std::string bytes = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // written holds the bytes of the last save that succeeded, so an unchanged record costs no disk
  // write and a failed one is tried again on the next call.
  if (bytes == written) return;
  // Writing beside the target and then renaming keeps a reader from finding a half-written file at
  // path.
  const std::string temporary = path + ".tmp";
  if (FILE* file = std::fopen(temporary.c_str(), "wb")) {
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write, and its result
    // catches errors in the last buffered bytes.
    if (std::fclose(file) == 0 && whole && std::rename(temporary.c_str(), path.c_str()) == 0) written = std::move(bytes);
  }
}

void drawText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float wrapWidth) {
  keep(at, size, color, text);
  dl->AddText(font(), size, at, color, text.data(), text.data() + text.size(), wrapWidth);
}

ImVec2 textSize(std::string_view text, float size, float wrapWidth) {
  return font()->CalcTextSizeA(size, 1e9f, wrapWidth, text.data(), text.data() + text.size());
}

std::string fitText(std::string_view text, float size, float width) { return fitText(text, size, width, Weight::regular); }

float textWidth(std::string_view text, float size, Weight weight) {
  const auto [face, twice] = faceOf(weight);
  return face->CalcTextSizeA(size, 1e9f, 0, text.data(), text.data() + text.size()).x + (twice ? 0.5f : 0.0f);
}

void drawText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, Weight weight) {
  const auto [face, twice] = faceOf(weight);
  // Kept once even when drawn twice; callers that thicken text with two drawText calls leave two
  // entries.
  keep(at, size, color, text);
  dl->AddText(face, size, at, color, text.data(), text.data() + text.size());
  if (twice) dl->AddText(face, size, {at.x + 0.5f, at.y}, color, text.data(), text.data() + text.size());
}

std::string fitText(std::string_view text, float size, float width, Weight weight) {
  if (textWidth(text, size, weight) <= width) return std::string(text);
  const std::size_t total = characterCount(text);
  std::size_t lo = 0, hi = total;
  while (lo < hi) {  // the longest prefix that fits with the ellipsis
    // Rounding up makes lo advance when hi is lo + 1; rounding down would loop for ever. With 10
    // characters of which 6 fit, mid goes 5, 8, 6, 7 and the search ends at 6. If not even one
    // fits, the ellipsis alone is returned, however narrow the width.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (textWidth(prefixCharacters(text, mid) + "…", size, weight) <= width) lo = mid;
    else hi = mid - 1;
  }
  return prefixCharacters(text, lo) + "…";
}

std::string fitTextMiddle(const std::string& text, float size, float width) {
  if (textWidth(text, size) <= width) return text;
  std::string head = text, tail;
  // Here a count of characters, hiding the keep function above. One is dropped per round and the
  // front gets the odd one: 7 left means 4 in front and 3 behind, so a file name keeps its ending.
  std::size_t keep = characterCount(text);
  while (keep > 1) {
    --keep;
    const std::size_t front = (keep + 1) / 2, back = keep / 2;
    head = prefixCharacters(text, front);
    // The last `back` characters.
    std::size_t start = text.size(), count = 0;
    while (start > 0 && count < back) {
      --start;
      // UTF-8 continuation bytes have the top bits 10 and are not counted, so start stops on the
      // first byte of a character.
      if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++count;
    }
    tail = text.substr(start);
    if (textWidth(head + "…" + tail, size) <= width) return head + "…" + tail;
  }
  return "…";
}

float agentWho(ImDrawList* dl, ImVec2 at, const AgentTask* task, std::string_view label) {
  constexpr float size = 12;
  float x = at.x;
  const float mid = at.y + size / 2;
  if (task != nullptr) {
    dl->AddCircleFilled({x + 4, mid}, 4, hexColor(task->color));
    x += 8 + 7;
    drawText(dl, {x, at.y}, size, hexColor("#F5F6F8"), task->name);
    drawText(dl, {x + 0.5f, at.y}, size, hexColor("#F5F6F8"), task->name);  // semibold
    x += textWidth(task->name, size) + 7;
  }
  drawText(dl, {x, at.y}, size, hexColor("#8E939C"), label);
  // The width used, not the end position: a name of 40 and a label of 30 give 15 + 47 + 30 = 92.
  return x + textWidth(label, size) - at.x;
}

ChipFlow chipFlowRows(float maxW, const std::vector<ImVec2>& sizes, float spacing) {
  ChipFlow flow;
  float x = 0, y = 0, rowHeight = 0;
  for (const ImVec2& size : sizes) {
    // x > 0 lets a chip wider than maxW have a row to itself without an empty row before it. With
    // maxW 100, spacing 6 and chips 40, 50 and 30 wide and 17 high, the first two sit at 0 and 46
    // and the third wraps to y = 23, for a size of 96 x 40.
    if (x > 0 && x + size.x > maxW) {
      y += rowHeight + spacing;
      x = 0;
      rowHeight = 0;
    }
    flow.places.push_back({x, y});
    rowHeight = std::max(rowHeight, size.y);
    x += size.x + spacing;
    flow.width = std::max(flow.width, x - spacing);
  }
  flow.width = std::max(flow.width, 0.0f);
  flow.height = sizes.empty() ? 0 : y + rowHeight;
  return flow;
}

ImVec2 chipFlowSize(std::optional<float> proposedWidth, const std::vector<ImVec2>& sizes, float spacing) {
  // With no width proposed, rows break at 10 points, so wider chips stack in one column.
  const ChipFlow flow = chipFlowRows(proposedWidth.value_or(10), sizes, spacing);
  return {flow.width, flow.height};
}

void drawMonoText(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float wrapWidth) {
  keep(at, size, color, text);
  dl->AddText(monoFace(), size, at, color, text.data(), text.data() + text.size(), wrapWidth);
}

float capsuleWidth(std::string_view title) { return textWidth(title, BUTTON_TEXT) + 26; }

bool capsuleButton(ImDrawList* dl, const char* id, ImVec2 at, std::string_view title, ButtonLook look, bool enabled,
                   float* width) {
  const ImVec2 size{capsuleWidth(title), BUTTON_TEXT + 14};
  if (width != nullptr) *width = size.x;
  ImGui::SetCursorScreenPos(at);
  ImGui::PushID(id);
  // The button is submitted before enabled is tested, so a disabled one still takes up its place
  // and the mouse.
  const bool clicked = ImGui::InvisibleButton("##capsule", size) && enabled;
  ImGui::PopID();
  const float alpha = enabled ? 1.0f : 0.4f;
  const bool primary = look == ButtonLook::primary;
  dl->AddRectFilled(at, {at.x + size.x, at.y + size.y},
                    primary ? hexColor("#F5F6F8", alpha) : IM_COL32(255, 255, 255, int(0.09f * alpha * 255)), size.y / 2);
  drawText(dl, {at.x + 13, at.y + 7}, BUTTON_TEXT, hexColor(primary ? "#0B0C0E" : "#F1F2F4", alpha), title);
  return clicked;
}

std::vector<int> digitsTyped() {
  std::vector<int> digits;
  const ImGuiIO& io = ImGui::GetIO();
  // Shift is let through, as some keyboard layouts need it for digits. The queue is read, not
  // emptied, so a text field can still receive the same characters.
  if (io.KeyCtrl || io.KeyAlt || io.KeySuper) return digits;
  for (ImWchar c : io.InputQueueCharacters)
    if (c >= ImWchar('1') && c <= ImWchar('9')) digits.push_back(int(c - '0'));
  return digits;
}

namespace {
int escapeTakenFrame = -1;  ///< the frame in which a screen last read Escape
}  // namespace

bool keyPressed(int imguiKey) {
  const int index = ImGui::GetKeyIndex(imguiKey);
  // false turns key repeat off, so holding a key down counts once.
  const bool pressed = index >= 0 && ImGui::IsKeyPressed(index, false);
  if (pressed && imguiKey == ImGuiKey_Escape) escapeTakenFrame = ImGui::GetFrameCount();
  return pressed;
}

// Ask only after the screens have read their keys in this frame; before that the answer is false
// even if Escape is down.
bool escapeTakenThisFrame() { return escapeTakenFrame == ImGui::GetFrameCount(); }

}  // namespace pemma
