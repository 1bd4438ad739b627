/*
 * Holds the fixed tables behind the menu bar and the code that draws them, finds a command from a
 * key press and passes chosen commands on. Lookups use an enum value as a table index, so table
 * order and enum order must agree. AppMenu::draw walks the layout and sends a chosen command's id
 * through forward into the channel; take_commands later turns the ids back into commands with
 * from_id. System items skip the channel and come back as draw's return value. Keys are stored as
 * Mac chords and converted to Linux ones at each use.
 */
#include <tarnwick_app/shell/menu.hpp>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <variant>

#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>
#include <platform/window/wake.hpp>

namespace tarnwick::menu {
namespace {

using platform::window::keys::MacChord;
using enum AppCommand;

constexpr MacChord cmd(int key) { return MacChord{.key = key, .command = true}; }
constexpr MacChord cmd_shift(int key) { return MacChord{.key = key, .command = true, .shift = true}; }

struct ItemRow {
  ItemText kind;
  std::string_view en;
  std::string_view es;
};

// Rows must stand in ItemText order, because item_text uses the enum value as the index and never
// compares `kind`. A row too many does not compile, but a row too few leaves a blank one at the
// end.
constexpr std::array<ItemRow, 9> ITEMS = {{
    {ItemText::About, "About tarnwick", "Acerca de tarnwick"},
    {ItemText::Services, "Services", "Servicios"},
    {ItemText::Hide, "Hide tarnwick", "Ocultar tarnwick"},
    {ItemText::HideOthers, "Hide Others", "Ocultar otros"},
    {ItemText::ShowAll, "Show All", "Mostrar todo"},
    {ItemText::ToggleFullScreen, "Toggle Full Screen", "Pantalla completa"},
    {ItemText::Minimize, "Minimize", "Minimizar"},
    {ItemText::Zoom, "Zoom", "Zoom"},
    {ItemText::BringAllToFront, "Bring All to Front", "Traer todo al frente"},
}};

// One entry of a submenu: a command, a system item or a separator.
struct Separator {};
using Entry = std::variant<AppCommand, ItemText, Separator>;
constexpr Separator SEP{};

struct SubmenuRow {
  Submenu kind;
  std::string_view en;
  std::string_view es;
};
// Rows follow Submenu order, with App last; the order on screen comes from bar(), which puts App
// first. Moving a row here would give submenus each other's titles.
constexpr std::array<SubmenuRow, 6> SUBMENUS = {{
    {Submenu::File, "File", "Archivo"},
    {Submenu::Edit, "Edit", "Edición"},
    {Submenu::View, "View", "Visualización"},
    {Submenu::Window, "Window", "Ventana"},
    {Submenu::Help, "Help", "Ayuda"},
    {Submenu::App, "tarnwick", "tarnwick"},
}};

// The bar, submenu by submenu, in the order they appear.
const std::array<std::pair<Submenu, std::vector<Entry>>, 6>& bar() {
  // Built on the first call and shared by later ones, so the returned reference stays valid. The
  // type of an entry picks the variant's alternative: bare names are AppCommand values, names with
  // ItemText in front are system items. A new command shows in the bar only once it is listed
  // here, since draw does not read the `submenu` field of its row.
  static const std::array<std::pair<Submenu, std::vector<Entry>>, 6> layout = {{
      {Submenu::App,
       {ItemText::About, CheckUpdates, SEP, Settings, SEP, ItemText::Services, SEP, ItemText::Hide,
        ItemText::HideOthers, ItemText::ShowAll, SEP, Quit}},
      {Submenu::File, {ImportSession, ImportFromLink, ResumeConversation, SEP, CloseWindow}},
      {Submenu::Edit, {Undo, Redo, SEP, Cut, Copy, Paste, SelectAll}},
      {Submenu::View,
       {Reload, ForceReload, SEP, ZoomReset, ZoomIn, ZoomOut, SEP, ShowPalette, ShowUsage, ShowReview,
        ShowPrompts, ShowScheduledTasks, ShowKnowledgeBase, SEP, Dictation, ReadReply, SEP,
        ItemText::ToggleFullScreen}},
      {Submenu::Window, {ItemText::Minimize, ItemText::Zoom, SEP, ItemText::BringAllToFront}},
      {Submenu::Help,
       {RevealLog, CopyIncidentReport, RevealData, CleanBuildFiles, SEP, RestoreBackup, SEP, SendFeedback, SEP,
        ShowTerms, ShowPrivacy, ShowContact}},
  }};
  return layout;
}

// System items that this desktop can carry out; the others show disabled.
bool item_available(ItemText kind) {
  // The test names the exceptions, so a new ItemText counts as available unless it is added here.
  return kind != ItemText::Services && kind != ItemText::HideOthers && kind != ItemText::ShowAll;
}

}  // namespace

// Row N must describe the command with enum value N, as row() does not check `command`, and the
// six editing commands must stay last for is_editing_key. Ids travel through the channel and also
// form the ImGui ids in draw, so each must be unique. An empty `{}` key means no key equivalent.
const std::array<CommandRow, COMMAND_COUNT> ALL_COMMANDS = {{
    {Settings, "settings", "Settings…", "Ajustes…", cmd(GLFW_KEY_COMMA), Submenu::App},
    {CheckUpdates, "check_updates", "Check for Updates…", "Buscar actualizaciones…", {}, Submenu::App},
    {CloseWindow, "close_window", "Close Window", "Cerrar ventana", {}, Submenu::File},
    {Quit, "quit", "Quit tarnwick", "Salir de tarnwick", cmd(GLFW_KEY_Q), Submenu::App},
    {Reload, "reload", "Reload", "Recargar", cmd(GLFW_KEY_R), Submenu::View},
    {ForceReload, "force_reload", "Force Reload", "Force Reload", cmd_shift(GLFW_KEY_R), Submenu::View},
    {ZoomReset, "zoom_reset", "Actual Size", "Tamaño real", cmd(GLFW_KEY_0), Submenu::View},
    {ZoomIn, "zoom_in", "Zoom In", "Aumentar", cmd(GLFW_KEY_EQUAL), Submenu::View},
    {ZoomOut, "zoom_out", "Zoom Out", "Reducir", cmd(GLFW_KEY_MINUS), Submenu::View},
    {RevealLog, "reveal_log", "Reveal Log File", "Mostrar el archivo de log", {}, Submenu::Help},
    {CopyIncidentReport, "copy_incident_report", "Copy Incident Report", "Copiar informe de incidentes", {},
     Submenu::Help},
    {RevealData, "reveal_data", "Reveal Data Folder", "Mostrar la carpeta de datos", {}, Submenu::Help},
    {CleanBuildFiles, "clean_build_files", "Clean Build Files…", "Limpiar archivos de compilación…", {},
     Submenu::Help},
    {RestoreBackup, "restore_backup", "Restore from Backup…", "Restaurar desde un backup…", {}, Submenu::Help},
    {ShowUsage, "show_usage", "Token Usage", "Consumo de tokens", cmd_shift(GLFW_KEY_U), Submenu::View},
    {ShowReview, "show_review", "Review", "Revisión", cmd_shift(GLFW_KEY_D), Submenu::View},
    {ShowPalette, "show_palette", "Command Palette…", "Paleta de comandos…", cmd(GLFW_KEY_K), Submenu::View},
    {Dictation, "dictation", "Start or Stop Dictation", "Iniciar o detener el dictado", cmd_shift(GLFW_KEY_M),
     Submenu::View},
    {ReadReply, "read_reply", "Read or Stop the Reply", "Leer o detener la respuesta", cmd_shift(GLFW_KEY_L),
     Submenu::View},
    {ShowPrompts, "show_prompts", "Prompts", "Prompts", {}, Submenu::View},
    {ShowScheduledTasks, "show_scheduled_tasks", "Scheduled Tasks", "Tareas programadas", {}, Submenu::View},
    {ShowKnowledgeBase, "show_knowledge_base", "Knowledge Base", "Base de conocimiento", {}, Submenu::View},
    {ImportSession, "import_session", "Import Session…", "Importar sesión…", {}, Submenu::File},
    {ImportFromLink, "import_from_link", "Import from Link…", "Importar desde un enlace…", {}, Submenu::File},
    {ResumeConversation, "resume_conversation", "Resume Conversation…", "Reanudar conversación…", {},
     Submenu::File},
    {SendFeedback, "send_feedback", "Send Feedback…", "Enviar comentarios…", {}, Submenu::Help},
    {ShowTerms, "show_terms", "Terms of Use", "Términos de uso", {}, Submenu::Help},
    {ShowPrivacy, "show_privacy", "Privacy Policy", "Política de privacidad", {}, Submenu::Help},
    {ShowContact, "show_contact", "Contact", "Contacto", {}, Submenu::Help},
    {Undo, "undo", "Undo", "Deshacer", cmd(GLFW_KEY_Z), Submenu::Edit},
    {Redo, "redo", "Redo", "Rehacer", cmd_shift(GLFW_KEY_Z), Submenu::Edit},
    {Cut, "cut", "Cut", "Cortar", cmd(GLFW_KEY_X), Submenu::Edit},
    {Copy, "copy", "Copy", "Copiar", cmd(GLFW_KEY_C), Submenu::Edit},
    {Paste, "paste", "Paste", "Pegar", cmd(GLFW_KEY_V), Submenu::Edit},
    {SelectAll, "select_all", "Select All", "Seleccionar todo", cmd(GLFW_KEY_A), Submenu::Edit},
}};

// This list and WORKSPACE_ENABLED share no command. Five commands are in neither: Reload,
// ForceReload, Dictation, ReadReply and ShowKnowledgeBase, the same five that disabled_commands
// returns when no session is selected.
const std::array<AppCommand, 12> ALWAYS_ENABLED = {CloseWindow, Quit,   CheckUpdates, ShowTerms, ShowPrivacy, ShowContact,
                                                   Undo,        Redo,   Cut,          Copy,      Paste,       SelectAll};

const std::array<AppCommand, 18> WORKSPACE_ENABLED = {
    Settings,      ZoomReset,   ZoomIn,      ZoomOut,     RevealLog,          CopyIncidentReport,
    RevealData,    CleanBuildFiles, RestoreBackup, ShowUsage, ShowReview,     ShowPalette,
    ShowPrompts,   ShowScheduledTasks, ImportSession, ImportFromLink, ResumeConversation, SendFeedback};

const std::array<AppCommand, 2> RECOVERY_ENABLED = {RevealData, RestoreBackup};

// With no rows, unbuilt() answers none for every command and AppMenu::enabled rests on the stored
// flag alone. Adding a row means raising the array size both here and in the header.
const std::array<Unbuilt, 0> UNBUILT = {};

std::optional<std::string_view> unbuilt(AppCommand command, bool spanish) {
  for (const Unbuilt& u : UNBUILT) {
    if (u.command == command) return spanish ? u.es : u.en;
  }
  return std::nullopt;
}

// The index is in range for every named command, but nothing checks it: a value cast from a number
// of 35 or more would read past the table.
const CommandRow& row(AppCommand command) { return ALL_COMMANDS[std::size_t(command)]; }

std::optional<AppCommand> from_id(std::string_view id) {
  for (const CommandRow& r : ALL_COMMANDS) {
    if (r.id == id) return r.command;
  }
  return std::nullopt;
}

std::string_view label(AppCommand command, bool spanish) {
  const CommandRow& r = row(command);
  return spanish ? r.es : r.en;
}

// Asks for the language in force at each call, unlike AppMenu::draw, which passes the language
// stored in the menu.
std::string_view label(AppCommand command) { return label(command, platform::lang::spanish()); }

// The shortcut text in draw and the comparison in command_for_key both go through linux_chord, so
// the menu shows the same chord that a key press is tested against.
std::optional<platform::window::keys::Chord> chord(AppCommand command) {
  const CommandRow& r = row(command);
  if (!r.key) return std::nullopt;
  return platform::window::keys::linux_chord(*r.key);
}

std::string_view item_text(ItemText kind, bool spanish) {
  const ItemRow& r = ITEMS[std::size_t(kind)];
  return spanish ? r.es : r.en;
}

std::string_view submenu_title(Submenu kind, bool spanish) {
  const SubmenuRow& r = SUBMENUS[std::size_t(kind)];
  return spanish ? r.es : r.en;
}

bool is_editing_key(int key, const platform::window::keys::Mods& mods) {
  // Runs from Undo (index 29) to the last row, SelectAll (34). A command with a key placed after
  // SelectAll would be taken for an editing command too.
  for (std::size_t i = std::size_t(Undo); i < COMMAND_COUNT; ++i) {
    const CommandRow& r = ALL_COMMANDS[i];
    if (r.key && platform::window::keys::matches(platform::window::keys::linux_chord(*r.key), key, mods)) return true;
  }
  return false;
}

std::vector<AppCommand> disabled_commands(std::optional<SelectedSession> selected, bool voice_enabled,
                                          bool knowledge_base) {
  // Without a selection the two settings do not matter, and all five commands go. With a remote
  // session, voice off and the knowledge base on, the steps below give ForceReload, Dictation,
  // ReadReply; Reload is never listed while a session is selected.
  if (!selected) return {Reload, ForceReload, Dictation, ReadReply, ShowKnowledgeBase};
  std::vector<AppCommand> out;
  if (selected->remote) out.push_back(ForceReload);
  if (!voice_enabled) {
    out.push_back(Dictation);
    out.push_back(ReadReply);
  }
  if (!knowledge_base) out.push_back(ShowKnowledgeBase);
  return out;
}

// The language is read once here. For draw to follow a later change, `spanish` has to be assigned
// again.
AppMenu::AppMenu()
    : spanish(platform::lang::spanish()), channel_(platform::channel::make_channel<std::string>()) {}

// Checks neither the id nor the enabled state: take_commands drops unknown ids, but a caller other
// than draw must test enabled() itself. The id is queued before the wake request, so that a frame
// brought on by it finds the command waiting.
void AppMenu::forward(std::string_view id) {
  channel_->send(std::string(id));
  platform::window::wake::request();
}

std::vector<AppCommand> AppMenu::take_commands() {
  std::vector<AppCommand> out;
  // Receives until the channel gives nothing more, so a command chosen twice is returned twice and
  // an idle frame gets an empty list.
  while (auto id = channel_->try_recv()) {
    if (auto command = from_id(*id)) out.push_back(*command);
  }
  return out;
}

std::optional<AppCommand> AppMenu::command_for_key(int key, const platform::window::keys::Mods& mods) const {
  for (const CommandRow& r : ALL_COMMANDS) {
    // A disabled command is passed over, not matched, so its key press gives none. If two enabled
    // rows had the same chord, the earlier row would win.
    if (r.key && enabled(r.command) && platform::window::keys::matches(platform::window::keys::linux_chord(*r.key), key, mods)) return r.command;
  }
  return std::nullopt;
}

std::optional<ItemText> AppMenu::draw() {
  std::optional<ItemText> chosen;
  for (const auto& [kind, entries] : bar()) {
    std::string title(submenu_title(kind, spanish));
    // ImGui takes the identity from what follows "###", so a menu stays the same one when its
    // title changes language: "File###menu0" and "Archivo###menu0" are one menu.
    title += "###menu";
    title += std::to_string(int(kind));
    // EndMenu may be called only after a BeginMenu that returned true, so a closed menu skips it
    // along with its entries.
    if (!ImGui::BeginMenu(title.c_str())) continue;
    for (const Entry& entry : entries) {
      if (std::holds_alternative<Separator>(entry)) {
        ImGui::Separator();
      } else if (const AppCommand* command = std::get_if<AppCommand>(&entry)) {
        std::string text(label(*command, spanish));
        text += "###";
        text += row(*command).id;
        std::optional<platform::window::keys::Chord> key = chord(*command);
        // ImGui only displays this text and does not react to the key; presses are matched by
        // command_for_key.
        std::string shortcut = key ? platform::window::keys::hint(*key) : std::string();
        if (ImGui::MenuItem(text.c_str(), key ? shortcut.c_str() : nullptr, false, enabled(*command))) {
          forward(row(*command).id);
        }
        // Disabled items do not count as hovered unless the flag says so. The text is printed
        // through "%s" so that a percent sign in it is not read as a format.
        if (auto missing = unbuilt(*command, spanish); missing && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
          ImGui::SetTooltip("%s", std::string(*missing).c_str());
        }
      } else {
        ItemText item = std::get<ItemText>(entry);
        std::string text(item_text(item, spanish));
        // The "item" prefix keeps these ids apart from command ids: ItemText::Zoom becomes
        // "Zoom###item7".
        text += "###item";
        text += std::to_string(int(item));
        if (ImGui::MenuItem(text.c_str(), nullptr, false, item_available(item))) chosen = item;
      }
    }
    ImGui::EndMenu();
  }
  return chosen;
}

}  // namespace tarnwick::menu
