/*
 * Draws the popup where the chat's provider and model are chosen, and keeps its list in step with
 * the provider. Each frame, drawModelPicker compares the provider in use with the caller's seen
 * value and calls reloadModelList on a change, then lays out the provider chips and the model
 * list. Chip clicks go to chooseProvider and row clicks to chooseModel, which write to AppState
 * and ChatModels. The chip layout is computed by one shared helper, so the popup's height, the
 * divider and the drawn chips agree.
 */
#include "ModelPicker.hpp"

#include <imgui.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <cmath>

#include "IslandControls.hpp"

namespace pemma {

namespace {

// The height sum and the drawing code both use these, so a change here moves the two together.
constexpr float INSET = 14, SPACING = 12, CHIP_H = 26, CHIP_GAP = 6, CHIP_TEXT = 12;

// From left to right: 10 px padding, a 7 px dot, a 5 px gap, the name, 10 px padding. A name 40 px
// wide gives a chip of 72 px. The drawing below repeats these offsets.
float chipWidth(ChatProvider p) { return 10 + 7 + 5 + textWidth(info(p).displayName, CHIP_TEXT) + 10; }

/// Each chip's top-left inside the strip, flowing in rows of the width.
std::vector<ImVec2> chipPlaces(const std::vector<ChatProvider>& chips, float width) {
  std::vector<ImVec2> sizes;
  for (ChatProvider p : chips) sizes.push_back({chipWidth(p), CHIP_H});
  return chipFlowRows(width, sizes, CHIP_GAP).places;
}

float stripHeight(const std::vector<ChatProvider>& chips) {
  const auto places = chipPlaces(chips, MODEL_PICKER_WIDTH - 2 * INSET);
  // Chips flow downwards, so the last one is on the lowest row: placed at y 32, it makes the strip
  // 58 px high. With no chips the strip has no height.
  return places.empty() ? 0 : places.back().y + CHIP_H;
}

}  // namespace

std::vector<ChatProvider> pickerProviders(ChatProvider inUse, const ChatModels& models) {
  std::vector<ChatProvider> out;
  for (const ChatProviderInfo& row : CHAT_PROVIDERS) {
    const ChatProvider p = row.provider;
    // Local providers need a server address and subscription-only ones a subscription in use; the
    // rest are always listed. The provider in use passes either test, so the current choice keeps
    // its chip even after its setup is removed.
    bool shown = true;
    if (row.isLocal) shown = p == inUse || !models.serverURL(p).empty();
    else if (subscriptionOnly(p)) shown = p == inUse || models.usesSubscription(p);
    if (shown) out.push_back(p);
  }
  return out;
}

void reloadModelList(ChatModels& models, ChatProvider provider) {
  // A local provider's stored list and error are dropped so that its models are asked for again.
  // While a load is running they are left alone.
  if (info(provider).isLocal && !models.loading.contains(provider)) {
    models.fetched.erase(provider);
    models.errors.erase(provider);
  }
  models.fetchModelsIfNeeded(provider);
}

ModelListShows modelListShows(const ChatModels& models, ChatProvider provider) {
  // The order decides when several hold: a running load hides an old error, and an error hides
  // rows fetched earlier. It also guarantees the entry that the drawing code reads with at().
  if (models.loading.contains(provider)) return ModelListShows::loading;
  if (models.errors.contains(provider)) return ModelListShows::error;
  if (models.fetched.contains(provider)) return ModelListShows::rows;
  return ModelListShows::nothing;
}

bool chooseProvider(AppState& state, Bus& bus, ChatProvider provider) {
  // Pressing the current chip changes nothing and stays silent.
  if (state.chatProvider() == provider) return false;
  state.setChatProvider(provider);
  bus.post(lumkin::triggerEmote, BotEmote::surprised);
  SoundEngine::shared().play("pop");
  return true;
}

void chooseModel(ChatModels& models, const AppState& state, const ModelRow& row, bool& isPresented) {
  // The picker closes for any row, but a row with an empty id stores no model and plays no sound.
  isPresented = false;
  if (row.id.empty()) return;
  models.setModel(state.chatProvider(), row.id);
  SoundEngine::shared().play("blip");
}

float modelPickerHeight(ChatProvider inUse, const ChatModels& models) {
  // The parts are added in drawing order, with 1 px for the divider. A single row of chips gives
  // 14 + 26 + 12 + 1 + 12 + 14 = 79 px plus MODEL_LIST_HEIGHT.
  return INSET + stripHeight(pickerProviders(inUse, models)) + SPACING + 1 + SPACING + MODEL_LIST_HEIGHT + INSET;
}

void drawModelPicker(ImVec2 topRight, AppState& state, Bus& bus, ChatModels& models, bool& isPresented,
                     std::optional<ChatProvider>& seen) {
  // An empty seen differs from any provider, so the first frame loads as well. Without the
  // comparison, a local provider's list would be thrown away and fetched again on every frame.
  if (seen != state.chatProvider()) {
    seen = state.chatProvider();
    reloadModelList(models, *seen);
  }
  // Fixed for the whole strip, so a chip pressed halfway through the loop does not change the
  // highlight or layout of those still to be drawn.
  const ChatProvider inUse = state.chatProvider();
  const auto chips = pickerProviders(inUse, models);
  const float height = modelPickerHeight(inUse, models);
  const ImVec2 a{topRight.x - MODEL_PICKER_WIDTH, topRight.y};
  const ImVec2 b{topRight.x, topRight.y + height};
  // A window of its own, so that it lies over the chat's scrolling area and
  // takes the pointer there.
  ImGui::SetCursorScreenPos(a);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // Both style pushes last until the pops at the end, so no early return may be added in between.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::BeginChild("##model-picker", {MODEL_PICKER_WIDTH, height}, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, hexColor("#16171B"), 12);
  dl->AddRect(a, b, IM_COL32(255, 255, 255, 20), 12);
  ImGui::PushID("model-picker");

  // The provider strip.
  const ImVec2 strip{a.x + INSET, a.y + INSET};
  const auto places = chipPlaces(chips, MODEL_PICKER_WIDTH - 2 * INSET);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const ChatProvider p = chips[i];
    const ChatProviderInfo& row = info(p);
    const bool current = p == inUse;
    const ImVec2 ca{strip.x + places[i].x, strip.y + places[i].y};
    const ImVec2 cb{ca.x + chipWidth(p), ca.y + CHIP_H};
    dl->AddRectFilled(ca, cb, current ? hexColor(row.accentHex, 0.18f) : IM_COL32(255, 255, 255, 15), CHIP_H / 2);
    dl->AddRect(ca, cb, current ? hexColor(row.accentHex, 0.5f) : IM_COL32(255, 255, 255, 26), CHIP_H / 2);
    dl->AddCircleFilled({ca.x + 10 + 3.5f, ca.y + CHIP_H / 2}, 3.5f, hexColor(row.accentHex));
    drawText(dl, {ca.x + 10 + 7 + 5, ca.y + 6}, CHIP_TEXT, hexColor("#F5F6F8"), row.displayName);
    if (current) drawText(dl, {ca.x + 10 + 7 + 5.5f, ca.y + 6}, CHIP_TEXT, hexColor("#F5F6F8"), row.displayName);
    ImGui::SetCursorScreenPos(ca);
    // All chips use the same "##chip" label; the pushed index gives each its own ImGui id.
    ImGui::PushID(int(i));
    if (ImGui::InvisibleButton("##chip", {cb.x - ca.x, CHIP_H})) chooseProvider(state, bus, p);
    ImGui::PopID();
  }
  float y = strip.y + stripHeight(chips) + SPACING;
  dl->AddLine({a.x + INSET, y}, {b.x - INSET, y}, IM_COL32(255, 255, 255, 51));
  y += 1 + SPACING;

  // The model list of the provider in use (a chip may have just changed it).
  const ChatProvider listed = state.chatProvider();
  // Catches a chip pressed in this very frame, so its list starts loading now and the code below
  // already shows the new provider.
  if (seen != listed) {
    seen = listed;
    reloadModelList(models, listed);
  }
  const ImVec2 la{a.x + INSET, y};
  const float listW = MODEL_PICKER_WIDTH - 2 * INSET;
  const std::string accent(info(listed).accentHex);
  switch (modelListShows(models, listed)) {
    case ModelListShows::loading: {
      // A small spinner: an arc turning once a second.
      const float t = float(ImGui::GetTime());
      const ImVec2 c{la.x + 6, la.y + 4 + 7};
      // The start angle advances 6.283 radians, one full turn, per second; the arc spans 4.5
      // radians, about 258 degrees.
      dl->PathArcTo(c, 5, t * 6.283f, t * 6.283f + 4.5f, 12);
      dl->PathStroke(hexColor("#8A8F98"), 0, 1.5f);
      drawText(dl, {la.x + 12 + 8, la.y + 4}, 12, hexColor("#8A8F98"), "Loading models…");
      break;
    }
    case ModelListShows::error:
      drawText(dl, {la.x, la.y + 4}, 11, hexColor("#8A8F98"), models.errors.at(listed), listW);
      break;
    case ModelListShows::rows: {
      const std::string chosen = models.pickerModel(listed);
      ImGui::SetCursorScreenPos(la);
      ImGui::BeginChild("##models", {listW, MODEL_LIST_HEIGHT}, false);
      ImDrawList* ldl = ImGui::GetWindowDrawList();
      const std::vector<ModelRow>& rows = models.fetched.at(listed);  // a tap stores a model, never a list
      constexpr float rowH = 6 + 14 + 6, gap = 2;
      ImGuiListClipper clipper;
      // Only the rows in view are submitted. The clipper works from a fixed step of 28 px (26 +
      // 2), so every row must be exactly that high.
      clipper.Begin(int(rows.size()), rowH + gap);
      while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
          const ModelRow& row = rows[std::size_t(i)];
          const ImVec2 ra = ImGui::GetCursorScreenPos();
          const bool on = row.id == chosen;
          ImGui::PushID(row.id.c_str());
          const bool tapped = ImGui::InvisibleButton("##row", {listW - 8, rowH});
          ImGui::PopID();
          // Puts the cursor exactly one step below the row's top, replacing ImGui's own item
          // spacing, which would break the clipper's arithmetic.
          ImGui::SetCursorScreenPos({ra.x, ra.y + rowH + gap});
          if (on) ldl->AddRectFilled(ra, {ra.x + listW - 8, ra.y + rowH}, hexColor(accent, 0.10f), 6);
          drawText(ldl, {ra.x + 8, ra.y + 6}, 12, on ? hexColor(accent) : hexColor("#C8CDD4"),
                   fitText(row.label, 12, listW - 8 - 16 - 20));
          if (on) {
            // The tick is centred 16 px in from the row's right edge, inside the 20 px that the
            // label's width limit leaves free.
            const float cx = ra.x + listW - 8 - 8 - 8, cy = ra.y + rowH / 2;
            ldl->AddLine({cx - 4, cy}, {cx - 1, cy + 3}, hexColor(accent), 1.6f);
            ldl->AddLine({cx - 1, cy + 3}, {cx + 5, cy - 4}, hexColor(accent), 1.6f);
          }
          // Handled after the row is drawn. Closing only clears isPresented, so the frame runs on
          // to its matching pops, and the highlight, read before the loop, does not move within
          // this frame.
          if (tapped) chooseModel(models, state, row, isPresented);
        }
      }
      ImGui::EndChild();
      break;
    }
    case ModelListShows::nothing: break;
  }
  ImGui::PopID();
  // EndChild has to run whatever BeginChild returned, which is why its result is not tested.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

}  // namespace pemma
