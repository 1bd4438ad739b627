#include "replay.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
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
         same(window_size, other.window_size) && font_size == other.font_size;
}

namespace {

// A child window begun this frame, then its own children (also one ImGui
// hides for being out of sight: it was begun all the same).
void begun_windows(ImGuiWindow& window, std::vector<ImGuiWindow*>& out) {
  if (!window.Active) return;
  out.push_back(&window);
  for (ImGuiWindow* child : window.DC.ChildWindows) begun_windows(*child, out);
}

// The child windows of pieces put back in this frame. ImGui finds the window
// under the pointer at the start of a frame among those shown in the frame
// before, and moves the focus off a window that was not; so at the start of
// the next frame, before it looks, they are marked as shown in this one.
// Kept for one context at a time (the frame thread's).
struct Revived {
  ImGuiContext* context = nullptr;
  std::vector<ImGuiWindow*> windows;
};

Revived& revived() {
  static Revived r;
  return r;
}

void revive(ImGuiContext* context, ImGuiContextHook*) {
  Revived& r = revived();
  if (r.context != context) return;
  for (ImGuiWindow* window : r.windows) {
    window->Active = true;
    window->LastFrameActive = context->FrameCount;  // not yet counted up: the frame just ended
  }
  r.windows.clear();
}

void context_ends(ImGuiContext* context, ImGuiContextHook*) {
  Revived& r = revived();
  if (r.context != context) return;
  r.windows.clear();
  r.context = nullptr;
}

void revive_at_next_frame(ImGuiContext& g, const std::vector<ImGuiWindow*>& windows) {
  Revived& r = revived();
  if (r.context != &g) {
    r.windows.clear();
    r.context = &g;
  }
  const bool hooked = std::any_of(g.Hooks.begin(), g.Hooks.end(), [](const ImGuiContextHook& h) { return h.Callback == revive; });
  if (!hooked) {
    ImGuiContextHook start;
    start.Type = ImGuiContextHookType_NewFramePre;
    start.Callback = revive;
    ImGui::AddContextHook(&g, &start);
    ImGuiContextHook end;
    end.Type = ImGuiContextHookType_Shutdown;
    end.Callback = context_ends;
    ImGui::AddContextHook(&g, &end);
  }
  r.windows.insert(r.windows.end(), windows.begin(), windows.end());
}

}  // namespace

bool quiet() {
  const ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  // ImGui counts no motion when the pointer comes into the window or leaves
  // it (a position that was or is none): its positions are compared here,
  // this frame's with the last frame's.
  struct Pointer {
    const ImGuiContext* context = nullptr;
    int frame = -1;
    ImVec2 now{}, before{};
    bool follows = false;  ///< `before` is the frame before's
  };
  static Pointer pointer;
  if (pointer.context != &g || pointer.frame != g.FrameCount) {
    pointer.follows = pointer.context == &g && pointer.frame == g.FrameCount - 1;
    pointer.before = pointer.now;
    pointer.now = io.MousePos;
    pointer.context = &g;
    pointer.frame = g.FrameCount;
  }
  if (!pointer.follows || pointer.now.x != pointer.before.x || pointer.now.y != pointer.before.y) return false;
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0 || io.MouseWheel != 0 || io.MouseWheelH != 0) return false;
  if (!io.InputQueueCharacters.empty() || io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return false;
  for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b) {
    if (io.MouseDown[b] || io.MouseReleased[b]) return false;
  }
  return std::none_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool down) { return down; }) &&
         std::none_of(std::begin(io.NavInputs), std::end(io.NavInputs), [](float v) { return v > 0; });
}

bool Replay::busy(const ImGuiWindow& window) const {
  const ImGuiContext& g = *GImGui;
  auto ours = [&](const ImGuiWindow* w) {
    return w != nullptr && (w == &window || std::find(windows_.begin(), windows_.end(), w) != windows_.end());
  };
  if (g.ActiveId != 0 && ours(g.ActiveIdWindow)) return true;
  if (g.ActiveIdPreviousFrame != 0 && ours(g.ActiveIdPreviousFrameWindow)) return true;
  for (const ImGuiWindow* child : windows_) {
    if (child->ScrollTarget.x != FLT_MAX || child->ScrollTarget.y != FLT_MAX) return true;  // applied when it is begun
  }
  const bool nav_waits = g.NavAnyRequest || g.NavMoveSubmitted || g.NavInitRequest || g.NavActivateId != 0 ||
                         g.NavActivateInputId != 0 || g.NavActivateDownId != 0;
  return nav_waits && ours(g.NavWindow);
}

Replay::Shown Replay::show(bool may_put_back, std::uint64_t layout, const std::function<void()>& body) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (context_ != &g) {
    forget();  // the kept windows are another context's
    context_ = &g;
  }
  const bool shown_before = last_frame_ == g.FrameCount - 1;
  last_frame_ = g.FrameCount;
  const bool same_fonts = stamp::same_making(window->DrawList, making_);
  if (!may_put_back) {
    forget();
    body();
    return {};
  }
  const Place place{layout, window->DC.CursorPos, window->Pos, window->Size, g.FontSize};
  const double now = ImGui::GetTime();
  const double age = now - drawn_at_;
  if (shown_before && kept_ && steady_ && same_fonts && place == place_ && put_frames_ < limits_.frames &&
      age < limits_.seconds && !busy(*window)) {
    put(*kept_);
    ImGuiWindowTempData& dc = window->DC;
    dc.CursorPos = after_.cursor;
    dc.CursorPosPrevLine = after_.prev_line;
    dc.CursorMaxPos = ImMax(dc.CursorMaxPos, after_.max);
    dc.IdealMaxPos = ImMax(dc.IdealMaxPos, after_.ideal);
    dc.CurrLineSize = after_.line_size;
    dc.PrevLineSize = after_.prev_line_size;
    dc.CurrLineTextBaseOffset = after_.line_base;
    dc.PrevLineTextBaseOffset = after_.prev_line_base;
    revive_at_next_frame(g, windows_);
    ++put_frames_;
    return {.drawn = false, .fresh_for = std::max(limits_.idle - age, 0.0)};
  }
  // Drawn anew, and put back at once: the frame's lists are then the same
  // as those of a frame that puts it back, and a window that shows only
  // frames that differ shows neither again.
  const Mark before = mark();
  const int windows_before = g.WindowsActiveCount;
  body();
  const ImGuiWindowTempData& dc = window->DC;
  after_ = {dc.CursorPos,    dc.CursorPosPrevLine, dc.CursorMaxPos,           dc.IdealMaxPos,
            dc.CurrLineSize, dc.PrevLineSize,      dc.CurrLineTextBaseOffset, dc.PrevLineTextBaseOffset};
  std::vector<ImGuiWindow*> windows;
  for (int i = before.children; i < window->DC.ChildWindows.Size; ++i) begun_windows(*window->DC.ChildWindows[i], windows);
  // A tooltip or pop-up the drawing began is drawn by ImGui in its own
  // window, which only a frame that draws the piece begins.
  const bool children_only = g.WindowsActiveCount - windows_before <= int(windows.size());
  std::optional<Drawn> drawn = take_since(before);
  if (drawn) put(*drawn);
  if (!children_only) drawn.reset();
  steady_ = drawn && kept_ && same_fonts && place == place_ && *drawn == *kept_;
  kept_ = std::move(drawn);
  windows_ = std::move(windows);
  place_ = place;
  drawn_at_ = now;
  put_frames_ = 0;
  return {};
}

void Replay::forget() {
  kept_.reset();
  windows_.clear();
  steady_ = false;
  put_frames_ = 0;
}

}  // namespace platform::window::replay
