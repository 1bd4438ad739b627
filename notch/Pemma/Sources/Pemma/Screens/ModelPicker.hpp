#pragma once
// The model picker over the chat prompt, opening above its model chip: a strip of provider chips (the
// providers that may answer now, and always the one in use) above the model
// list of the provider in use, 260 points high whatever it holds. A chip
// switches the provider and keeps the picker open; a model row stores that
// model and closes it.

#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>

#include <vector>

struct ImVec2;

namespace pemma {

class AppState;
class Bus;

inline constexpr float MODEL_PICKER_WIDTH = 300;
inline constexpr float MODEL_LIST_HEIGHT = 260;

/// The chips of the strip, in declaration order.
std::vector<ChatProvider> pickerProviders(ChatProvider inUse, const ChatModels& models);

/// On showing, and when the provider in use changes while shown: a local
/// provider's list and error are dropped so its server is asked again; then
/// the list is loaded if needed.
void reloadModelList(ChatModels& models, ChatProvider provider);

/// What the list area shows for a provider (the first that holds).
enum class ModelListShows { loading, error, rows, nothing };
ModelListShows modelListShows(const ChatModels& models, ChatProvider provider);

/// A chip: switches the provider (the mascot's surprise, "pop"); false and
/// nothing done for the provider in use.
bool chooseProvider(AppState& state, Bus& bus, ChatProvider provider);

/// A model row: stores a non-empty id in the field of the provider in use
/// ("blip"); always closes the picker.
void chooseModel(ChatModels& models, const AppState& state, const ModelRow& row, bool& isPresented);

/// The panel's height for the chips' lines at `MODEL_PICKER_WIDTH`.
float modelPickerHeight(ChatProvider inUse, const ChatModels& models);

/// Draws the panel with its top-right corner at `topRight`; follows the
/// provider in use (`seen` holds the one it last loaded for).
void drawModelPicker(ImVec2 topRight, AppState& state, Bus& bus, ChatModels& models, bool& isPresented,
                     std::optional<ChatProvider>& seen);

}  // namespace pemma
