/*
 * Draws the voice page of the settings dialog and runs the background jobs it depends on. Each
 * frame first takes the results of finished jobs into the section, starts those the current
 * settings call for, and then draws the rows from that state. Jobs work on copies of the service
 * functions and hand back values, so the section itself is touched by the drawing code alone. Row
 * choices go into the settings form, while the API key goes straight to the keyring through its
 * own job. The key's state steers the rest: it can decide the shown engine, and a change to it
 * discards the loaded lists.
 */
#include <tarnwick_app/voice/settings_section.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/voice/api_key.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::voice::settings_section {

namespace {

using platform::lang::tr;
using platform::window::task::Task;
using tarnwick_core::settings::VoiceReadMode;
using settings_dialog::segmented_clicked;

// Gives ImGui calls a string with a terminating null, which a string_view doesn't promise.
std::string str(std::string_view s) { return std::string(s); }
void gap() { ImGui::Dummy(ImVec2(0, 8)); }

// The format is chosen at run time, so the compiler can't check it: both translations have to keep
// the {} or the reason is lost.
std::string thread_failed(const platform::window::task::SpawnError& e) {
  return fmt::format(fmt::runtime(tr("Could not start the background job: {}", "No se pudo iniciar el trabajo en segundo plano: {}")),
                     e.text());
}

// The text goes through "%s" because an error may contain percent signs, which TextWrapped would
// otherwise read as a format.
void red(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.u32());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void plain_id(const std::optional<std::string>& id) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.u32());
  ImGui::TextUnformatted(saved_id_text(id).c_str());
  ImGui::PopStyleColor();
}

// On writes true, Off writes null.
void on_off(std::string_view caption, std::optional<bool>& value) {
  control_ui::muted(caption);
  // The On and Off labels recur on several rows, so the caption keeps their ImGui IDs apart. It is
  // passed as a begin/end pair because a string_view need not end in a null.
  ImGui::PushID(caption.data(), caption.data() + caption.size());
  segmented_clicked<std::optional<bool>>({{true, str(tr("On", "Activado"))}, {std::nullopt, str(tr("Off", "Desactivado"))}},
                                         value);
  ImGui::PopID();
}

// Runs keyring work off the drawing thread; `step` collects the answer. When the thread can't
// start, the error is set and `key_state` stays as it was. Callers make sure no key job is
// running, since a new one takes the place of `key_task`.
void start_key_job(VoiceSection& v, std::function<std::expected<KeyState, std::string>()> job) {
  auto started = Task<std::expected<KeyState, std::string>>::spawn("voice-key", std::move(job));
  if (!started) v.key_error = thread_failed(started.error());
  else v.key_task = std::move(*started);
}

void check_key(VoiceSection& v) {
  // Copies the getter into the job, so the thread holds no reference to the section.
  start_key_job(v, [get = v.services.get_key]() -> std::expected<KeyState, std::string> {
    auto key = get();
    if (!key) return std::unexpected(key.error());
    // Two levels: an error above means the keyring could not be read, an empty optional here means
    // it holds no key. The key's text stays in the job and just the state goes back.
    return *key ? KeyState::Saved : KeyState::Missing;
  });
}

// One combo row: `id` is what gets stored, `label` is what the user reads.
struct Entry {
  std::string id, label;
};

// The combo of a loaded list: the saved entry's label closed, a click stores its id.
void id_combo(const char* widget, const std::vector<Entry>& entries, std::optional<std::string>& saved,
              const std::string& unmatched) {
  // `unmatched` survives the loop when nothing is saved or the saved id is not in the list, so a
  // stale choice stays visible and is kept until the user picks another.
  std::string closed = unmatched;
  for (const auto& e : entries)
    if (saved == e.id) closed = e.label;
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  if (ImGui::BeginCombo((std::string("###") + widget).c_str(), closed.c_str())) {
    for (const auto& e : entries) {
      // Keyed by id, because two entries may carry the same label and would otherwise clash as
      // ImGui items.
      ImGui::PushID(e.id.c_str());
      if (ImGui::Selectable(e.label.c_str(), saved == e.id)) saved = e.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// A list row: spinner while loading, the error with Retry, or the combo.
// True when Retry was clicked.
template <typename T>
bool list_field(const char* widget, bool loading, const std::optional<std::expected<std::vector<T>, std::string>>& result,
                std::optional<std::string>& saved, const std::function<Entry(const T&)>& entry, const std::string& unmatched) {
  // Loading is tested before the result, so a reload hides the previous error or list. With no
  // result and no job, just the saved id is drawn, without the spinner.
  if (loading || !result) {
    plain_id(saved);
    if (loading) {
      ImGui::SameLine();
      ImGui::TextUnformatted("…");
    }
    return false;
  }
  if (!*result) {
    plain_id(saved);
    red(result->error());
    // The voice and model rows can both show Retry at once; the widget name separates the two
    // buttons.
    ImGui::PushID(widget);
    const bool retry = ImGui::Button(str(tr("Retry", "Reintentar")).c_str());
    ImGui::PopID();
    return retry;
  }
  std::vector<Entry> entries;
  for (const auto& item : **result) entries.push_back(entry(item));
  id_combo(widget, entries, saved, unmatched);
  return false;
}

// A saved locale missing from the list is marked but not cleared: with "es-ES" saved and only
// "en-US" listed, the closed combo reads "es-ES (not available)" and the form still holds "es-ES".
void locale_field(const VoiceSection& v, std::optional<std::string>& locale) {
  std::string closed = str(tr("Not picked", "Sin elegir"));
  if (locale)
    closed = std::find(v.locales.begin(), v.locales.end(), *locale) != v.locales.end()
                 ? *locale
                 : fmt::format(fmt::runtime(tr("{} (not available)", "{} (no disponible)")), *locale);
  ImGui::BeginDisabled(v.locales.empty());
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  if (ImGui::BeginCombo("###voice_locale", closed.c_str())) {
    for (const auto& l : v.locales)
      if (ImGui::Selectable(l.c_str(), locale == l)) locale = l;
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void key_row(VoiceSection& v) {
  // One key job at a time: both buttons are disabled while a check, save or delete runs.
  const bool busy = v.key_task.has_value();
  // Leaves 140 pixels for the two buttons but keeps the field at 60 or more: 500 available gives
  // 360, while 150 would give 10 and is raised to 60.
  ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - 140));
  ImGui::InputTextWithHint("###voice_key", str(tr("paste the key", "pega la key")).c_str(), &v.key_input,
                           ImGuiInputTextFlags_Password);
  ImGui::SameLine();
  ImGui::BeginDisabled(busy || tarnwick_core::agent_text::trim(v.key_input).empty());
  if (ImGui::Button(str(tr("Save key", "Guardar key")).c_str())) {
    // Empties the field as the job starts, so the typed key doesn't stay on the page even when
    // saving fails. The exchanged string lives until the end of this statement, long enough for
    // the trimmed part to be copied.
    std::string key(tarnwick_core::agent_text::trim(std::exchange(v.key_input, std::string())));
    if (!key.empty())
      start_key_job(v, [set = v.services.set_key, key = std::move(key)]() -> std::expected<KeyState, std::string> {
        if (auto stored = set(key); !stored) return std::unexpected(stored.error());
        // A successful store counts as Saved without reading the keyring again; `step` then
        // reloads the lists.
        return KeyState::Saved;
      });
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(busy);
  if (ImGui::Button(str(tr("Delete", "Borrar")).c_str()))
    start_key_job(v, [del = v.services.delete_key]() -> std::expected<KeyState, std::string> {
      if (auto gone = del(); !gone) return std::unexpected(gone.error());
      return KeyState::Missing;
    });
  ImGui::EndDisabled();
}

}  // namespace

// The values are positional, so their order has to match the members of Services.
Services Services::real() {
  return Services{get_api_key, set_api_key, delete_api_key, reader::fetch_voices, reader::fetch_models,
                  reader::fetch_mac_voices};
}

// Starts no job; the first `step` with voice on does. Sorting sets the order in which the language
// combo lists the locales.
VoiceSection make_section(std::vector<std::string> locales, Services services) {
  VoiceSection v;
  std::sort(locales.begin(), locales.end());
  v.locales = std::move(locales);
  v.services = std::move(services);
  return v;
}

std::string saved_id_text(const std::optional<std::string>& id) {
  return id ? *id : str(tr("Not picked", "Sin elegir"));
}

// An explicit setting wins; without one the key decides. No setting and a saved key gives
// ElevenLabs, no setting and no key gives the system voice. While the key is unchecked the result
// is empty, so no engine is highlighted and no list is loaded.
std::optional<VoiceEngine> shown_engine(const std::optional<VoiceEngine>& setting, KeyState key) {
  if (setting) return setting;
  if (key == KeyState::Saved) return VoiceEngine::Elevenlabs;
  if (key == KeyState::Missing) return VoiceEngine::Mac;
  return std::nullopt;
}

// Called by `step` for the automatic load and by Retry for later ones. Voices and models come from
// one job, so a retry of either fetches both.
void VoiceSection::load_lists() {
  // Set before the spawn, so that a failed start or a failed load isn't repeated on every frame.
  lists_asked = true;
  lists_error.reset();
  auto job = Task<std::expected<Lists, std::string>>::spawn(
      "voice-lists", [s = services]() -> std::expected<Lists, std::string> {
        // The key is read from the keyring again here, as the section keeps only its state. It may
        // have gone since the last check, hence the NoKey error.
        auto key = s.get_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(reader::ReaderError{.kind = reader::ReaderError::Kind::NoKey}.text());
        // The two lists fail separately: if the models can't be fetched, the voices still arrive
        // and just the model row shows an error.
        Lists l{std::vector<Voice>{}, std::vector<Model>{}};
        if (auto voices = s.fetch_voices(**key)) l.voices = std::move(*voices);
        else l.voices = std::unexpected(voices.error().text());
        if (auto models = s.fetch_models(**key)) l.models = std::move(*models);
        else l.models = std::unexpected(models.error().text());
        return l;
      });
  if (!job) lists_error = thread_failed(job.error());
  else lists_task = std::move(*job);
}

void VoiceSection::load_mac_voices() {
  // Marks the automatic load as used, even if the thread can't start; after that, Retry is the way
  // to load again.
  mac_asked = true;
  auto job = Task<std::expected<std::vector<reader::MacVoice>, std::string>>::spawn(
      "voice-mac-list", [fetch = services.fetch_mac_voices]() -> std::expected<std::vector<reader::MacVoice>, std::string> {
        auto voices = fetch();
        if (!voices) return std::unexpected(voices.error().text());
        return *voices;
      });
  // A failed start is stored as the list's result, so the row shows it with Retry like any other
  // failure.
  if (!job) mac_voices = std::unexpected(thread_failed(job.error()));
  else mac_task = std::move(*job);
}

// Shape: the Keychain job, the lists job, the system voice job taken; then
// the one automatic key check and the lists the shown engine needs.
void step(VoiceSection& v, const settings_dialog::SettingsForm& f) {
  if (v.key_task) {
    // Three layers to unwrap: no value while the job runs, then an error of the task itself, then
    // the job's own error or answer.
    if (auto polled = v.key_task->poll()) {
      v.key_task.reset();
      if (!*polled) {
        // Both failures leave `key_state` alone, so a failed save doesn't change what is known
        // about the stored key, and a failed first check stays Unchecked.
        v.key_error = polled->error().text();
      } else if (!**polled) {
        v.key_error = (**polled).error();
      } else {
        v.key_state = ***polled;
        v.key_error.reset();
        // Lists fetched with the previous key may belong to another account. Dropping the running
        // task too keeps its late answer from being taken, and clearing `lists_asked` lets the
        // code below load again in this same call if a key is saved.
        v.lists.reset();
        v.lists_error.reset();
        v.lists_task.reset();
        v.lists_asked = false;
      }
    }
  }
  if (v.lists_task) {
    if (auto polled = v.lists_task->poll()) {
      v.lists_task.reset();
      if (!*polled) v.lists_error = polled->error().text();
      else if (!**polled) v.lists_error = (**polled).error();
      else v.lists = std::move(***polled);
    }
  }
  if (v.mac_task) {
    if (auto polled = v.mac_task->poll()) {
      v.mac_task.reset();
      if (!*polled) v.mac_voices = std::unexpected(polled->error().text());
      else v.mac_voices = std::move(**polled);
    }
  }
  // Placed after the polling, so jobs already running are still collected when voice is turned
  // off, but none is started. An unset value counts as off.
  if (f.voice_enabled != true) return;
  // With the system voice picked, the keyring isn't read. The flag makes this check happen once,
  // so a failing keyring isn't asked again on each frame.
  if (f.voice_engine != VoiceEngine::Mac && !v.key_check_started && !v.key_task) {
    v.key_check_started = true;
    check_key(v);
  }
  const auto engine = shown_engine(f.voice_engine, v.key_state);
  if (engine == VoiceEngine::Elevenlabs) {
    if (v.key_state == KeyState::Saved && !v.key_task && !v.lists_task && !v.lists_asked) v.load_lists();
  } else if (engine == VoiceEngine::Mac) {
    if (!v.mac_asked && !v.mac_task) v.load_mac_voices();
  }
}

// Shape: the rows top to bottom; the page ends after the first while voice is off.
void show(VoiceSection& v, settings_dialog::SettingsForm& f, bool force_limit) {
  // Read before the switch below can change it, so this frame keeps one layout and a click takes
  // effect on the next.
  const bool enabled = f.voice_enabled == true;
  // Runs before any row is drawn, so a result that has just arrived shows in this frame.
  step(v, f);
  ImGui::PushID("voice_page");
  control_ui::section_title(tr("Voice", "Voz"));
  on_off(tr("Dictation and read-aloud", "Dictado y lectura en voz alta"), f.voice_enabled);
  fly_section::hint(tr("Off: no microphone, no reading and no call to ElevenLabs.",
                       "Desactivado: sin micrófono, sin lectura y sin llamadas a ElevenLabs."));
  gap();
  if (!enabled) {
    // The early return has to pop the page ID as well, or ImGui's ID stack is left unbalanced.
    ImGui::PopID();
    return;
  }
  gap();
  control_ui::section_title(tr("Speak", "Hablar"));
  control_ui::muted(tr("Dictation language", "Idioma del dictado"));
  locale_field(v, f.voice_locale);
  if (v.locales.empty())
    fly_section::hint(tr("No language with on-device dictation is available.", "No hay ningún idioma con dictado en el equipo."));
  gap();
  on_off(tr("Send after dictation", "Enviar tras el dictado"), f.voice_auto_send);
  fly_section::hint(tr("Never applies to a shell tab.", "Nunca aplica a una pestaña de shell."));
  gap();
  gap();
  control_ui::section_title(tr("Listen", "Escuchar"));
  control_ui::muted(tr("Who reads", "Quién lee"));
  const auto engine = shown_engine(f.voice_engine, v.key_state);
  // The control works on a copy, so an engine merely deduced from the key isn't written to the
  // settings; a click is what stores it.
  std::optional<VoiceEngine> picked = engine;
  ImGui::PushID("who_reads");
  if (segmented_clicked<std::optional<VoiceEngine>>(
          {{VoiceEngine::Mac, str(tr("System voice", "Voz del sistema"))}, {VoiceEngine::Elevenlabs, "ElevenLabs"}}, picked))
    f.voice_engine = picked;
  ImGui::PopID();
  // With no engine picked, the Account rows stay hidden until a key is found, so the progress or
  // error of the first check is shown here.
  if (v.key_state == KeyState::Unchecked && f.voice_engine != VoiceEngine::Mac) {
    if (v.key_task || !v.key_error) control_ui::muted(tr("Checking the keyring…", "Comprobando el llavero…"));
    else red(*v.key_error);
  }
  fly_section::hint(tr("The system voice needs no account. ElevenLabs sends the text to ElevenLabs.",
                       "La voz del sistema no necesita cuenta. ElevenLabs envía el texto a ElevenLabs."));
  gap();
  on_off(tr("Read each new reply aloud", "Leer en voz alta cada respuesta nueva"), f.voice_auto_read);
  gap();
  // The limit matters for automatic readings that spend ElevenLabs characters, and a deduced
  // engine counts as well. `force_limit` shows the field whatever the settings are.
  if (force_limit || (engine == VoiceEngine::Elevenlabs && f.voice_auto_read == true)) {
    control_ui::muted(tr("Auto-read limit", "Límite de la lectura automática"));
    ImGui::SetNextItemWidth(110);
    ImGui::InputTextWithHint("###voice_limit", str(tr("no setting", "sin ajuste")).c_str(), &f.auto_read_limit);
    ImGui::SameLine();
    fly_section::hint(tr("characters per reading", "caracteres por lectura"));
    fly_section::hint(tr("Each reading spends ElevenLabs characters.", "Cada lectura gasta caracteres de ElevenLabs."));
    gap();
  }
  control_ui::muted(tr("Reading", "Lectura"));
  ImGui::PushID("reading_mode");
  // Full is stored as no value, Summary as an explicit one.
  segmented_clicked<std::optional<VoiceReadMode>>(
      {{std::nullopt, str(tr("Full", "Completa"))}, {VoiceReadMode::Summary, str(tr("Summary", "Resumen"))}},
      f.voice_read_mode);
  ImGui::PopID();
  fly_section::hint(
      engine == VoiceEngine::Mac
          ? tr("Summary: the reply goes first to Anthropic (Claude Code session) or OpenAI (Codex session) through your "
               "CLI, and spends your account usage. Then the system voice reads the summary.",
               "Resumen: la respuesta va primero a Anthropic (sesión de Claude Code) o a OpenAI (sesión de Codex) por tu "
               "CLI, y gasta uso de tu cuenta. Después, la voz del sistema lee el resumen.")
          : tr("Summary: the reply goes first to Anthropic (Claude Code session) or OpenAI (Codex session) through your "
               "CLI, and spends your account usage. Then the summary goes to ElevenLabs.",
               "Resumen: la respuesta va primero a Anthropic (sesión de Claude Code) o a OpenAI (sesión de Codex) por tu "
               "CLI, y gasta uso de tu cuenta. Después, el resumen va a ElevenLabs."));
  gap();
  if (engine == VoiceEngine::Elevenlabs && v.key_state == KeyState::Saved) {
    const bool loading = v.lists_task.has_value();
    using VoicesResult = std::optional<std::expected<std::vector<Voice>, std::string>>;
    using ModelsResult = std::optional<std::expected<std::vector<Model>, std::string>>;
    // An error of the whole job is given to both rows, whereas an error inside the lists stays
    // with its own row. No value means there is nothing to show yet.
    VoicesResult voices = v.lists ? VoicesResult(v.lists->voices)
                          : v.lists_error ? VoicesResult(std::unexpected(*v.lists_error)) : std::nullopt;
    ModelsResult models = v.lists ? ModelsResult(v.lists->models)
                          : v.lists_error ? ModelsResult(std::unexpected(*v.lists_error)) : std::nullopt;
    control_ui::muted(tr("Reading voice", "Voz de lectura"));
    bool retry = list_field<Voice>("voice_id", loading, voices, f.voice_id, [](const Voice& x) {
      // A voice without a name falls back to its id. A name "Ana" with category "cloned" reads
      // "Ana (cloned)".
      std::string label = x.name.value_or(x.voice_id);
      if (x.category) label += " (" + *x.category + ")";
      return Entry{x.voice_id, label};
    }, saved_id_text(f.voice_id));
    gap();
    control_ui::muted(tr("Model", "Modelo"));
    // `|=` always evaluates the call, so the model row is drawn even when the voice row's Retry
    // was clicked; `||` would skip it.
    retry |= list_field<Model>("voice_model", loading, models, f.voice_model, [](const Model& m) {
      return Entry{m.model_id, m.name.value_or(m.model_id)};
    }, saved_id_text(f.voice_model));
    gap();
    if (retry) v.load_lists();
  } else if (engine == VoiceEngine::Elevenlabs && v.key_state == KeyState::Missing) {
    fly_section::hint(tr("Save the API key in Account to pick the voice and the model.",
                         "Guarda la API key en Cuenta para elegir la voz y el modelo."));
  } else if (engine == VoiceEngine::Mac) {
    control_ui::muted(tr("System voice", "Voz del sistema"));
    // System voices are saved by name, so one that is gone can still be named, as in "Monica (not
    // installed)".
    const std::string unmatched =
        f.voice_mac_voice ? fmt::format(fmt::runtime(tr("{} (not installed)", "{} (no instalada)")), *f.voice_mac_voice)
                          : str(tr("Not picked", "Sin elegir"));
    if (list_field<reader::MacVoice>("voice_mac", v.mac_task.has_value(), v.mac_voices, f.voice_mac_voice,
                                     [](const reader::MacVoice& m) { return Entry{m.name, m.name + " · " + m.locale}; },
                                     unmatched))
      v.load_mac_voices();
    gap();
  }
  // Same rule as `shown_engine` giving ElevenLabs, but read from the form after the click above,
  // so picking an engine shows or hides this block at once. Without a saved key, ElevenLabs has to
  // be picked before one can be entered.
  if (f.voice_engine == VoiceEngine::Elevenlabs || (!f.voice_engine && v.key_state == KeyState::Saved)) {
    gap();
    control_ui::section_title(tr("Account", "Cuenta"));
    control_ui::muted(tr("ElevenLabs API key", "API key de ElevenLabs"));
    key_row(v);
    // Checked after `key_row`, so a job started by a click there shows as working in the same
    // frame.
    if (v.key_task) control_ui::muted(tr("Working…", "Un momento…"));
    else if (v.key_state == KeyState::Saved) control_ui::muted(tr("A key is saved", "Hay una key guardada"));
    else if (v.key_state == KeyState::Missing) control_ui::muted(tr("No key saved", "No hay key guardada"));
    // Drawn beside the state line: after a failed delete, the page shows both that a key is saved
    // and why it could not be removed.
    if (v.key_error) red(*v.key_error);
    fly_section::hint(tr("Saved at once in the system keyring, never in the settings file. A restricted key needs Text "
                         "to Speech, Voices (read) and Models (read).",
                         "Se guarda al instante en el llavero del sistema, nunca en el archivo de ajustes. Una key "
                         "restringida necesita Text to Speech, Voices (lectura) y Models (lectura)."));
    fly_section::hint(tr("The text of each reading goes to ElevenLabs, which keeps it in the account history.",
                         "El texto de cada lectura va a ElevenLabs, que lo guarda en el historial de la cuenta."));
    gap();
  }
  ImGui::PopID();
}

}  // namespace tarnwick::voice::settings_section
