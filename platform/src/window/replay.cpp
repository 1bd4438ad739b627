#include "replay.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

namespace platform::window::replay {
namespace {

bool same_clip(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Appends to `out` the indices of `list` from `first_index` on, a run per
// command; false at a command that calls back (it cannot be put back). Every
// command is looked at: one open before that index may have taken more of
// them since, also one that ImGui went back to when a clip rectangle came
// back to what it was.
bool take_list(const ImDrawList& list, unsigned first_index, Drawn& out) {
  for (int c = 0; c < list.CmdBuffer.Size; ++c) {
    const ImDrawCmd& cmd = list.CmdBuffer[c];
    if (cmd.UserCallback != nullptr) return false;
    const unsigned begin = std::max(cmd.IdxOffset, first_index);
    const unsigned end = cmd.IdxOffset + cmd.ElemCount;
    if (begin >= end) continue;
    const ImDrawIdx* indices = list.IdxBuffer.Data + begin;
    const int count = int(end - begin);
    const auto [low, high] = std::minmax_element(indices, indices + count);
    const unsigned first_vertex = cmd.VtxOffset + *low;
    const int vertices = int(*high - *low) + 1;
    out.runs.push_back({.clip = cmd.ClipRect, .texture = cmd.TextureId, .vertices = vertices, .indices = count});
    out.vertices.insert(out.vertices.end(), list.VtxBuffer.Data + first_vertex, list.VtxBuffer.Data + first_vertex + vertices);
    const std::size_t at = out.indices.size();
    out.indices.resize(at + std::size_t(count));
    stamp::counted(out.indices.data() + at, indices, count, ImDrawIdx(-*low));  // from the run's first vertex
  }
  return true;
}

// A child window's list and then its own children's, as ImGui orders them
// on the screen (a child hidden or not begun this frame is not drawn).
bool take_window(const ImGuiWindow& window, Drawn& out) {
  if (!window.Active || window.Hidden) return true;
  if (!take_list(*window.DrawList, 0, out)) return false;
  for (const ImGuiWindow* child : window.DC.ChildWindows) {
    if (!take_window(*child, out)) return false;
  }
  return true;
}

}  // namespace

bool Drawn::operator==(const Drawn& other) const {
  if (runs.size() != other.runs.size() || vertices.size() != other.vertices.size() ||
      indices.size() != other.indices.size()) {
    return false;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run &a = runs[i], &b = other.runs[i];
    if (!same_clip(a.clip, b.clip) || a.texture != b.texture || a.vertices != b.vertices || a.indices != b.indices) return false;
  }
  // Bit for bit (an empty vector may hold no memory at all, which memcmp may not be given).
  auto same_bytes = [](const auto& a, const auto& b) {
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
  };
  return same_bytes(vertices, other.vertices) && same_bytes(indices, other.indices);
}

Mark mark() {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImDrawList& list = *window->DrawList;
  Mark m{.commands = list.CmdBuffer.Size,
         .indices = list.IdxBuffer.Size,
         .vertices = list.VtxBuffer.Size,
         .children = window->DC.ChildWindows.Size,
         .next_vertex = list._VtxCurrentIdx,
         .header = list._CmdHeader};
  if (m.commands >= 1) m.last = list.CmdBuffer[m.commands - 1];
  if (m.commands >= 2) m.before_last = list.CmdBuffer[m.commands - 2];
  return m;
}

namespace {

// The list as it stood at `m`. Drawing only appends, except to the last
// command at the mark and, when that one was empty and a clip rectangle came
// back to the one before it, to the command before it.
void undo_list(ImDrawList& list, const Mark& m) {
  list.CmdBuffer.resize(m.commands);
  if (m.commands >= 1) list.CmdBuffer[m.commands - 1] = m.last;
  if (m.commands >= 2) list.CmdBuffer[m.commands - 2] = m.before_last;
  list.IdxBuffer.resize(m.indices);
  list.VtxBuffer.resize(m.vertices);
  list._VtxCurrentIdx = m.next_vertex;
  list._CmdHeader = m.header;
  list._VtxWritePtr = list.VtxBuffer.Data + list.VtxBuffer.Size;
  list._IdxWritePtr = list.IdxBuffer.Data + list.IdxBuffer.Size;
}

// A child window's list, emptied with its own children's: ImGui leaves an
// empty list off the screen.
void empty_window(ImGuiWindow& window) {
  ImDrawList& list = *window.DrawList;
  list.CmdBuffer.resize(0);
  list.IdxBuffer.resize(0);
  list.VtxBuffer.resize(0);
  list._VtxCurrentIdx = 0;
  list._VtxWritePtr = list.VtxBuffer.Data;
  list._IdxWritePtr = list.IdxBuffer.Data;
  for (ImGuiWindow* child : window.DC.ChildWindows) empty_window(*child);
}

}  // namespace

std::optional<Drawn> take_since(const Mark& since) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  Drawn drawn;
  if (!take_list(*window->DrawList, unsigned(since.indices), drawn)) return std::nullopt;
  for (int i = since.children; i < window->DC.ChildWindows.Size; ++i) {
    if (!take_window(*window->DC.ChildWindows[i], drawn)) return std::nullopt;
  }
  undo_list(*window->DrawList, since);
  for (int i = since.children; i < window->DC.ChildWindows.Size; ++i) empty_window(*window->DC.ChildWindows[i]);
  return drawn;
}

void put(const Drawn& drawn) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImDrawVert* vertices = drawn.vertices.data();
  const ImDrawIdx* indices = drawn.indices.data();
  for (const Drawn::Run& run : drawn.runs) {
    draw->PushClipRect(ImVec2(run.clip.x, run.clip.y), ImVec2(run.clip.z, run.clip.w), false);
    draw->PushTextureID(run.texture);
    draw->PrimReserve(run.indices, run.vertices);
    std::memcpy(draw->_VtxWritePtr, vertices, std::size_t(run.vertices) * sizeof(ImDrawVert));
    draw->_IdxWritePtr = stamp::counted(draw->_IdxWritePtr, indices, run.indices, ImDrawIdx(draw->_VtxCurrentIdx));
    draw->_VtxWritePtr += run.vertices;
    draw->_VtxCurrentIdx += unsigned(run.vertices);
    draw->PopTextureID();
    draw->PopClipRect();
    vertices += run.vertices;
    indices += run.indices;
  }
}

bool under_modal() {
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* current = g.CurrentWindow;
  for (int n = g.OpenPopupStack.Size - 1; n >= 0; --n) {
    const ImGuiWindow* popup = g.OpenPopupStack[n].Window;
    if (popup == nullptr || !(popup->Flags & ImGuiWindowFlags_Modal) || !popup->WasActive) continue;
    for (const ImGuiWindow* w = current; w; w = w->ParentWindow) {
      if (w == popup) return false;  // the window is the dialog or inside it
    }
    for (const ImGuiWindow* w = popup->ParentWindow; w; w = w->ParentWindow) {
      if (w == current) return false;  // the dialog is begun inside the window: drawing it is the window's work
    }
    return true;
  }
  return false;
}

bool Replay::Place::operator==(const Place& other) const {
  auto same = [](ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; };
  return layout == other.layout && same(cursor, other.cursor) && same(window_pos, other.window_pos) &&
         same(window_size, other.window_size);
}

Replay::Shown Replay::show(bool may_put_back, std::uint64_t layout, const std::function<void()>& body) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const bool same_fonts = stamp::same_making(window->DrawList, making_);
  if (!may_put_back) {
    forget();
    body();
    return {};
  }
  const Place place{layout, ImGui::GetCursorScreenPos(), window->Pos, window->Size};
  const double now = ImGui::GetTime();
  const double age = now - drawn_at_;
  if (kept_ && steady_ && same_fonts && place == place_ && put_frames_ < limits_.frames && age < limits_.seconds) {
    put(*kept_);
    ++put_frames_;
    return {.drawn = false, .fresh_for = std::max(limits_.idle - age, 0.0)};
  }
  // Drawn anew, and put back at once: the frame's lists are then the same
  // as those of a frame that puts it back, and a window that shows only
  // frames that differ shows neither again.
  const Mark before = mark();
  body();
  std::optional<Drawn> drawn = take_since(before);
  if (drawn) put(*drawn);
  steady_ = drawn && kept_ && same_fonts && place == place_ && *drawn == *kept_;
  kept_ = std::move(drawn);
  place_ = place;
  drawn_at_ = now;
  put_frames_ = 0;
  return {};
}

void Replay::forget() {
  kept_.reset();
  steady_ = false;
  put_frames_ = 0;
}

}  // namespace platform::window::replay
