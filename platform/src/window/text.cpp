#include <platform/window/text.hpp>

#include <imgui_internal.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace platform::window::text {
namespace {

struct KeyView {
  std::string_view text;
  float wrap = 0;
  const ImFont* font = nullptr;
  float size = 0;
};

struct Key {
  std::string text;
  float wrap = 0;
  const ImFont* font = nullptr;
  float size = 0;
  operator KeyView() const { return {text, wrap, font, size}; }
};

struct Hash {
  using is_transparent = void;
  std::size_t operator()(const KeyView& k) const {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    h ^= std::hash<float>{}(k.wrap) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<const void*>{}(k.font) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<float>{}(k.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
  std::size_t operator()(const Key& k) const { return (*this)(KeyView(k)); }
};

struct Equal {
  using is_transparent = void;
  static bool same(const KeyView& a, const KeyView& b) {
    return a.wrap == b.wrap && a.font == b.font && a.size == b.size && a.text == b.text;
  }
  bool operator()(const KeyView& a, const KeyView& b) const { return same(a, b); }
  bool operator()(const Key& a, const KeyView& b) const { return same(a, b); }
  bool operator()(const KeyView& a, const Key& b) const { return same(a, b); }
  bool operator()(const Key& a, const Key& b) const { return same(a, b); }
};

std::unordered_map<Key, ImVec2, Hash, Equal>& sizes() {
  static std::unordered_map<Key, ImVec2, Hash, Equal> map;
  return map;
}

}  // namespace

ImVec2 measured(std::string_view text, float wrap_width) {
  const KeyView key{text, wrap_width, ImGui::GetFont(), ImGui::GetFontSize()};
  auto& map = sizes();
  if (auto found = map.find(key); found != map.end()) return found->second;
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
  if (map.size() >= LIMIT) map.clear();
  map.emplace(Key{std::string(text), key.wrap, key.font, key.size}, size);
  return size;
}

// As ImGui's TextEx lays out a text of up to 2,000 bytes or a wrapped one;
// a longer unwrapped text goes to ImGui, which clips it line by line.
void unformatted(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float wrap_pos_x = window->DC.TextWrapPos;
  const bool wrap_enabled = wrap_pos_x >= 0.0f;
  if (text.size() > 2000 && !wrap_enabled) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return;
  }
  if (text.empty()) text = "";
  const ImVec2 text_pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_width = wrap_enabled ? ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos_x) : 0.0f;
  const ImVec2 size = measured(text, wrap_width);
  const ImRect bb(text_pos, ImVec2(text_pos.x + size.x, text_pos.y + size.y));
  ImGui::ItemSize(size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;
  ImGui::RenderTextWrapped(bb.Min, text.data(), text.data() + text.size(), wrap_width);
}

std::size_t remembered() { return sizes().size(); }

}  // namespace platform::window::text
