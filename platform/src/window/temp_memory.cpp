/*
 * Keeps type-erased values by id, in one map per ImGui context. Every lookup and removal goes
 * through current(), which makes the context's map on first use and hooks the context's shutdown
 * to erase it.
 */
#include <platform/window/temp_memory.hpp>

#include <imgui_internal.h>

#include <map>
#include <unordered_map>

namespace platform::window::temp_memory {
namespace {

using Store = std::unordered_map<ImGuiID, std::any>;

// One store per context; a context's store goes when the context shuts down.
std::map<ImGuiContext*, Store>& stores() {
  static std::map<ImGuiContext*, Store> all;
  return all;
}

void forget(ImGuiContext* context, ImGuiContextHook*) { stores().erase(context); }

Store& current() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  auto [it, made] = stores().try_emplace(context);
  // Only the call that makes the map adds the hook, so one map never gets two.
  if (made && context) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = forget;
    ImGui::AddContextHook(context, &hook);
  }
  return it->second;
}

}  // namespace

namespace detail {
std::any* slot(ImGuiID id, bool make) {
  Store& store = current();
  // unordered_map leaves elements in place when it rehashes, so this pointer holds until the entry
  // is erased.
  if (make) return &store[id];
  auto it = store.find(id);
  return it == store.end() ? nullptr : &it->second;
}
}  // namespace detail

void remove(ImGuiID id) { current().erase(id); }

ImGuiID key(const char* literal, const std::string& text) {
  const ImGuiID seed = ImHashStr(literal);
  return ImHashStr(text.c_str(), text.size(), seed);
}

}  // namespace platform::window::temp_memory
