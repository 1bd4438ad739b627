/*
 * Draws the Fly.io block in immediate mode and runs the slow account work behind it in jobs. On a
 * frame, show() first calls tick(), which moves finished results into the section's fields, then
 * starts follow-up work, and then draws from those fields; clicks either start another job or fill
 * the returned action. The jobs hold copies of the operations and shared flags, not the section,
 * so they do not touch its fields. A stored token is tested once its job has ended, because
 * test_after_read asks for it, and a successful test fills `tested`, which opens the region part.
 * Creating or deleting a machine first passes through `confirm`, which holds one open question at
 * a time.
 */
#include <tarnwick_app/settings/fly_section.hpp>

#include <imgui.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/panel_actions.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::fly_section {
namespace {

using platform::lang::tr;
namespace widgets = platform::window::widgets;

std::string str(std::string_view s) { return std::string(s); }

std::string start_failed(const std::string& why) {
  // fmt::runtime is needed because tr picks the text while the program runs, so fmt cannot check
  // the format at compile time. Both translations must therefore keep the same number of {} fields
  // as there are arguments.
  return fmt::format(fmt::runtime(tr("Could not start the background job: {}", "No se pudo iniciar el trabajo en segundo plano: {}")),
                     why);
}

// Starts a job on "tarnwick-<label>"; its start failure goes to `failed`.
template <typename T, typename F, typename OnFail>
std::optional<Job<T>> start(std::string_view label, F work, OnFail failed) {
  // `failed` runs before start returns, which is why callers may capture the section by reference
  // in it. `work` outlives the call, so it must own everything it uses.
  auto job = Job<T>::spawn(label, std::move(work));
  if (!job) {
    failed(start_failed(job.error().text()));
    return std::nullopt;
  }
  return std::move(*job);
}

// A finished job's value, or its failure text; nothing while it runs.
template <typename T>
std::optional<std::expected<T, std::string>> finished(std::optional<Job<T>>& job) {
  if (!job) return std::nullopt;
  auto polled = job->poll();
  if (!polled) return std::nullopt;
  // Clearing the job makes a result arrive once: the next call finds no job and returns nothing.
  // Two layers of failure are then flattened into one text: the task's own failure, and the error
  // that the work itself returned inside a completed task.
  job.reset();
  if (*polled) return std::move(**polled);
  return std::unexpected(polled->error().message);
}

// `wrap`: where the text wraps, in window coordinates; 0 is the page's edge.
void text_in(const theme::Rgba& colour, std::string_view text, float wrap = 0.0f) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(wrap);
  platform::window::text::unformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
void error_text(std::string_view text, float wrap = 0.0f) { text_in(theme::current().danger, text, wrap); }
void label(std::string_view text, float wrap = 0.0f) { text_in(theme::current().text, text, wrap); }

// A confirmation's frame: the group's border around it with 6 points of
// margin inside; the text in it wraps 6 points short of the page's edge.
constexpr float FRAME_MARGIN = 6;
// Returns the x where text inside the frame must wrap, for example 394 when the content region
// ends at 400. ImGui adds ItemSpacing.y after the dummy, so the dummy is only the rest of the
// margin: with a spacing of 4 it is 2 high, and 2 + 4 gives 6. Each call needs a matching
// end_frame, which closes the group and the indent.
float begin_frame() {
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(1, FRAME_MARGIN - ImGui::GetStyle().ItemSpacing.y));
  ImGui::Indent(FRAME_MARGIN);
  return ImGui::GetWindowContentRegionMax().x - FRAME_MARGIN;
}
void end_frame() {
  ImGui::Dummy(ImVec2(1, FRAME_MARGIN - ImGui::GetStyle().ItemSpacing.y));
  ImGui::Unindent(FRAME_MARGIN);
  ImGui::EndGroup();
  // The item rectangle is that of the group only after EndGroup, so the border is drawn here and
  // not in begin_frame. Its right side comes from the page's content edge and not from the group,
  // so the frame has the same width however short its text is.
  const ImVec2 min = ImGui::GetItemRectMin();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - 1;
  ImGui::GetWindowDrawList()->AddRect(min, ImVec2(right, ImGui::GetItemRectMax().y), ImGui::GetColorU32(ImGuiCol_Border),
                                      ImGui::GetStyle().FrameRounding);
}

// The result is false whenever `enabled` is false. Callers rely on this: they put a check such as
// "a region is chosen" in `enabled` and then dereference that value in the body without checking
// again.
bool plain_button(const std::string& text, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = widgets::button(text.c_str());
  ImGui::EndDisabled();
  return clicked && enabled;
}

// Filled with the text colour, its label in the background colour.
bool emphasised(const std::string& text, bool enabled) {
  const auto& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.times(0.85f).vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.text.times(0.7f).vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.panel.vec4());
  const bool clicked = plain_button(text, enabled);
  ImGui::PopStyleColor(4);
  return clicked;
}

void space() { ImGui::Dummy(ImVec2(1, 8)); }

std::string org_label(const fly::FlyctlOrg& org) { return fmt::format("{} ({})", org.name, org.slug); }

bool token_busy(const FlySection& s) { return s.token_job.has_value(); }
// An empty `token`, as it is before the first read of the store ends, compares unequal to Saved,
// so it counts as not saved.
bool saved(const FlySection& s) { return s.token == TokenState::Saved; }
bool connected(const FlySection& s) { return saved(s) && s.tested.has_value(); }

// Null when the value is absent or is a failure. The pointer leads into the variant, so it is dead
// as soon as something assigns that field, as connect() and use_org() do with `orgs`.
template <typename T>
const T* loaded(const Loaded<T>& value) { return std::get_if<T>(&value); }
template <typename T>
const std::string* failed_text(const Loaded<T>& value) { return std::get_if<std::string>(&value); }

}  // namespace

void hint(std::string_view text) {
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  // Only the alpha is scaled, so the hint keeps the theme's disabled colour but is fainter: an
  // alpha of 1.0 becomes 0.85.
  colour.w *= 0.85f;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0.0f);
  platform::window::text::unformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

std::string_view kind_name(JobKind kind) {
  // Indexed by the enum's value, so the order must match JobKind; a new kind without a name here
  // would read past the array.
  static constexpr std::string_view NAMES[] = {"Create", "Stop", "Start", "Delete"};
  return NAMES[std::size_t(kind)];
}

std::string kind_label(JobKind kind) {
  switch (kind) {
    case JobKind::Create: return str(tr("Creating", "Creando"));
    case JobKind::Stop: return str(tr("Stopping", "Deteniendo"));
    case JobKind::Start: return str(tr("Starting", "Encendiendo"));
    case JobKind::Delete: return str(tr("Deleting", "Eliminando"));
  }
  return {};
}

// The price row and the creation confirmation both take their text from here, so the price a user
// accepts is the one the page showed.
std::string price_text() {
  return str(tr("\u2248 US$29/month when on 24 h (Fly rates of 11-nov-2026, region iad)",
                "\u2248 US$29/mes encendida 24 h (tarifas de Fly del 11-nov-2026, regi\u00f3n iad)"));
}

// `closing` is raised first so that a cli_token job can stop, and cancel_connect then moves a
// running connection into `abandoned`, where the loop waits for it. The null check covers a
// section that was moved from.
FlySection::~FlySection() {
  if (closing) closing->store(true);
  cancel_connect();
  // One deadline is shared by all the abandoned jobs, so closing does not take 2 s for each. If
  // the first uses up the whole time, the others are polled once and left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (auto& job : abandoned) {
    while (!job.poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Collects what has finished, without waiting, and must run before the frame is drawn. The first
// read of the store comes last, after the finished jobs have been handled.
void FlySection::tick() {
  if (auto done = finished(token_job)) {
    if (*done) {
      // The very first read finds `token` empty and has no test to drop. Later the store has been
      // written or cleared, so a test result of the earlier token must not stay and make the
      // section look connected.
      if (token) {
        tested.reset();
        test_error.reset();
      }
      token = **done;
      token_error.reset();
    } else {
      // `token` keeps its former value: a failed save or delete says nothing new about what the
      // store holds.
      token_error = done->error();
    }
  }
  if (auto done = finished(test_job)) {
    if (*done) {
      tested = **done;
    } else {
      // A failed test ends the connected state, even when an earlier test of the same token had
      // succeeded.
      tested.reset();
      test_error = done->error();
    }
  }
  if (auto done = finished(regions_job)) {
    if (*done) regions = std::move(**done);
    else regions = done->error();
  }
  if (connecting) {
    if (auto polled = connecting->task.poll()) {
      // Three levels are opened here: whether the task has ended, whether the task itself
      // completed, and whether its work returned a list. Both kinds of failure end up as text in
      // `orgs`, which show() draws as an error.
      if (*polled) {
        if (**polled) orgs = std::move(***polled);
        else orgs = (*polled)->error();
      } else {
        orgs = polled->error().message;
      }
      connecting.reset();
    }
  }
  // Results of cancelled connections are thrown away here, so an organization list that arrives
  // late cannot replace `orgs`.
  std::erase_if(abandoned, [](auto& job) { return job.poll().has_value(); });
  if (!token_job && !token_read) {
    // Set before the start, so a job that fails to start is reported once and not tried again on
    // every frame.
    token_read = true;
    test_after_read = true;
    auto load = ops.load_token;
    token_job = start<TokenState>(
        "fly-token",
        [load]() -> std::expected<TokenState, std::string> {
          auto got = load();
          if (!got) return std::unexpected(got.error());
          return *got ? TokenState::Saved : TokenState::Missing;
        },
        [&](std::string why) { token_error = std::move(why); });
  }
}

// Asks flyctl for the organizations and starts the browser sign-in only when it reports no
// session; after the sign-in it asks once more. The outcome reaches `orgs` through tick(). An
// older attempt is cancelled first, so its result cannot mix with this one.
void FlySection::connect() {
  cancel_connect();
  orgs = std::monostate{};
  org.reset();
  // Each attempt gets new flags. They are shared because a cancelled job can go on after
  // `connecting` is reset and still needs its own cancel flag.
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  auto signing_flag = std::make_shared<std::atomic<bool>>(false);
  auto orgs_op = ops.cli_orgs;
  auto login_op = ops.cli_login;
  auto work = [orgs_op, login_op, cancel = cancel_flag, signing = signing_flag]() -> std::expected<std::vector<fly::FlyctlOrg>, std::string> {
    auto first = orgs_op(*cancel);
    if (first) return std::move(*first);
    if (!first.error().no_session) return std::unexpected(first.error().text);
    // Checked between the two operations so that a cancel during the first listing does not open a
    // sign-in afterwards.
    if (cancel->load()) return std::unexpected(str(tr("The connection to Fly.io was cancelled.", "Se cancel\u00f3 la conexi\u00f3n con Fly.io.")));
    // The flag is set before the wake request, so a frame drawn in answer to it already shows the
    // line about finishing the sign-in in the browser.
    signing->store(true);
    platform::window::wake::request();
    if (auto signed_in = login_op(*cancel); !signed_in) return std::unexpected(signed_in.error());
    auto again = orgs_op(*cancel);
    if (again) return std::move(*again);
    // A missing session after a completed sign-in is reported and not tried again, so the job
    // cannot loop through sign-ins. It needs its own text because OrgsError carries its text for
    // the other failures.
    if (again.error().no_session) {
      return std::unexpected(str(tr("flyctl still has no session. Try \u00abConnect to Fly.io\u00bb again.",
                                    "flyctl sigue sin sesi\u00f3n. Prueba otra vez \u00abConectar con Fly.io\u00bb.")));
    }
    return std::unexpected(again.error().text);
  };
  auto task = start<std::vector<fly::FlyctlOrg>>("fly-connect", std::move(work), [&](std::string why) { orgs = std::move(why); });
  if (!task) return;
  connecting = Connecting{std::move(*task), std::move(cancel_flag), std::move(signing_flag)};
}

// Does not wait: it raises the flag and parks the task in `abandoned`, so the page can offer a new
// connection at once. Calling it with no connection does nothing.
void FlySection::cancel_connect() {
  if (!connecting) return;
  connecting->cancel->store(true);
  abandoned.push_back(std::move(connecting->task));
  connecting.reset();
}

// The picked organization, the region and an open confirmation belong to the account being left,
// so they go at once, before the delete job has ended. The loaded region list is kept.
void FlySection::disconnect() {
  orgs = std::monostate{};
  org.reset();
  region.reset();
  confirm.reset();
  delete_token();
}

// Callers start this only while no token job runs, which the page ensures by disabling its
// buttons; otherwise the new job would take the place of the old one and its result would be lost.
// An empty `token_job` after the call means the start failed, and `token_error` says why.
void FlySection::save_token(std::function<std::expected<void, std::string>(const std::string&)> store, std::string text) {
  token_job = start<TokenState>(
      "fly-token",
      [store = std::move(store), text = std::move(text)]() -> std::expected<TokenState, std::string> {
        if (auto done = store(text); !done) return std::unexpected(done.error());
        return TokenState::Saved;
      },
      [&](std::string why) { token_error = std::move(why); });
}

void FlySection::delete_token() {
  // The test is dropped before the job starts, so the page stops showing a connection while the
  // token is being deleted.
  forget_test();
  auto remove = ops.delete_token;
  token_job = start<TokenState>(
      "fly-token",
      [remove]() -> std::expected<TokenState, std::string> {
        if (auto done = remove(); !done) return std::unexpected(done.error());
        return TokenState::Missing;
      },
      [&](std::string why) { token_error = std::move(why); });
}

// The job reads the token from the store itself, so what gets tested is what was saved, and the
// section does not keep the token's text. An earlier `tested` stays until the new result arrives,
// so a repeated test does not make the page flicker to disconnected.
void FlySection::test_token() {
  test_error.reset();
  auto load = ops.load_token;
  auto info = ops.token_info;
  test_job = start<fly::TokenInfo>(
      "fly-token-test",
      [load, info]() -> std::expected<fly::TokenInfo, std::string> {
        auto token_text = load();
        if (!token_text) return std::unexpected(token_text.error());
        if (!*token_text) return std::unexpected(fly_create::no_token_text());
        return info(**token_text);
      },
      [&](std::string why) { test_error = std::move(why); });
}

void FlySection::forget_test() {
  // Dropping the job matters as much as dropping the result: otherwise tick() could still take the
  // answer for the previous token and attach it to the next one.
  test_job.reset();
  tested.reset();
  test_error.reset();
}

void FlySection::load_regions() {
  auto list = ops.regions;
  regions_job = start<std::vector<fly::Region>>("fly-regions", [list] { return list(); },
                                                [&](std::string why) { regions = std::move(why); });
}

// Copies the trimmed text out before the field is cleared, then drops everything tied to the
// former account, including a connection in progress. Setting test_after_read lets show() test the
// new token once the save job has ended.
void FlySection::save_pasted() {
  std::string text(tarnwick_core::agent_text::trim(token_input));
  token_input.clear();
  cancel_connect();
  orgs = std::monostate{};
  org.reset();
  region.reset();
  confirm.reset();
  forget_test();
  test_after_read = true;
  save_token(ops.set_token, std::move(text));
}

// With no organizations there is nothing to use; with one, its slug is returned without a choice;
// with three, for example, the result is `org`, which is empty until the user picks one.
std::optional<std::string> FlySection::chosen_org() const {
  const auto* list = loaded(orgs);
  if (!list || list->empty()) return std::nullopt;
  if (list->size() == 1) return list->front().slug;
  return org;
}

// `slug` must not refer into `org` or `orgs`, since both are cleared before it is used; the picker
// passes its own copy. The job shares `closing`, not the section, so the flag stays valid and the
// destructor can tell the job to stop.
void FlySection::use_org(const std::string& slug) {
  org.reset();
  orgs = std::monostate{};
  forget_test();
  test_after_read = true;
  save_token([make = ops.cli_token, closing = closing](const std::string& text) { return make(text, *closing); }, slug);
}

namespace {

void token_row(FlySection& s, bool busy) {
  // Leaves 230 for the three buttons on the same line but never makes the field narrower than 80:
  // with 500 available it is 270, with 290 it stays at 80.
  ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 230));
  widgets::input_text_with_hint("##fly-token", str(tr("paste the token", "pega el token")).c_str(), &s.token_input,
                                ImGuiInputTextFlags_Password);
  ImGui::SameLine();
  const bool blank = tarnwick_core::agent_text::trim(s.token_input).empty();
  // ImGui takes a widget's identity from the part starting at ###, so changing the interface
  // language alters the label but not the button.
  if (plain_button(fmt::format("{}###fly-token-save", tr("Save", "Guardar")), !busy && !blank)) s.save_pasted();
  ImGui::SameLine();
  if (plain_button(fmt::format("{}###fly-token-delete", tr("Delete", "Borrar")), !busy)) s.delete_token();
  ImGui::SameLine();
  if (plain_button(fmt::format("{}###fly-token-test", tr("Test token", "Probar token")),
                   !busy && !s.test_job && s.token == TokenState::Saved))
    s.test_token();
}

void connected_row(FlySection& s, const std::string& line) {
  label(line);
  if (plain_button(fmt::format("{}###fly-disconnect", tr("Disconnect", "Desconectar")), !token_busy(s))) s.disconnect();
}

void connecting_row(FlySection& s, const std::string& line) {
  control_ui::muted(line);
  ImGui::SameLine();
  if (plain_button(fmt::format("{}###fly-cancel", tr("Cancel", "Cancelar")), true)) s.cancel_connect();
}

void cli_org_picker(FlySection& s) {
  const auto* list = loaded(s.orgs);
  if (!list) return;
  if (list->size() == 1) {
    label(org_label(list->front()));
  } else {
    std::string face = str(tr("Choose an organization", "Elige una organizaci\u00f3n"));
    for (const auto& o : *list)
      if (s.org == o.slug) face = org_label(o);
    ImGui::SetNextItemWidth(260);
    if (widgets::begin_combo("##fly-org", face.c_str())) {
      for (const auto& o : *list) {
        if (ImGui::Selectable(org_label(o).c_str(), s.org == o.slug)) s.org = o.slug;
      }
      ImGui::EndCombo();
    }
  }
  // Held by value because use_org clears `orgs` and `org`. After that call `list` is dangling too,
  // so the button has to stay the last thing drawn here.
  const auto slug = s.chosen_org();
  if (emphasised(fmt::format("{}###fly-use-org", tr("Use this organization", "Usar esta organizaci\u00f3n")),
                 !token_busy(s) && slug.has_value()))
    s.use_org(*slug);
}

std::string org_warning() {
  return str(tr("The token gives control of the whole Fly.io organization: all of its apps. Use a Fly.io organization only "
                "for tarnwick.",
                "El token da control de toda la organizaci\u00f3n de Fly.io: todas sus apps. Usa una organizaci\u00f3n de "
                "Fly.io solo para tarnwick."));
}

std::string disconnect_hint() {
  return str(tr("Deletes the token from the Keychain. It does not revoke the token in Fly.io.",
                "Borra el token del Llavero. No revoca el token en Fly.io."));
}

void region_field(FlySection& s) {
  const auto* list = loaded(s.regions);
  std::string face = str(tr("Choose a region", "Elige una regi\u00f3n"));
  // A chosen region is shown by its code alone until a loaded list supplies its name, so a choice
  // remains visible when a load fails.
  if (s.region) {
    face = *s.region;
    if (list)
      for (const auto& r : *list)
        if (r.code == *s.region) face = fmt::format("{} ({})", r.name, r.code);
  }
  ImGui::SetNextItemWidth(260);
  if (widgets::begin_combo("##fly-region", face.c_str())) {
    if (list) {
      for (const auto& r : *list) {
        if (ImGui::Selectable(fmt::format("{} ({})", r.name, r.code).c_str(), s.region == r.code)) s.region = r.code;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  const std::string load = std::holds_alternative<std::monostate>(s.regions)
                               ? fmt::format("{}###fly-regions", tr("Load regions", "Cargar regiones"))
                               : fmt::format("{}###fly-regions", tr("Reload", "Recargar"));
  // Reloading keeps the present list until the new result arrives, so the choices stay usable
  // meanwhile. If the start fails, `regions` is replaced at once and `list` is dangling, so it is
  // not used below.
  if (plain_button(load, !s.regions_job)) s.load_regions();
  if (s.regions_job) {
    ImGui::SameLine();
    control_ui::muted(tr("Loading\u2026", "Cargando\u2026"));
  }
}

void price_row() {
  control_ui::muted(price_text());
  ImGui::SameLine();
  const std::string link = fmt::format("{}###fly-prices", tr("Fly.io prices", "Precios de Fly.io"));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().accent.vec4());
  const bool clicked = widgets::small_button(link.c_str());
  ImGui::PopStyleColor();
  if (clicked) {
    if (auto job = platform::window::task::Task<std::optional<std::string>>::spawn(
            "open-url", [] { return panel_actions::open_url("https://fly.io/docs/about/pricing/"); });
        !job) {
      (void)job;
    }
  }
}

// `region` refers to the value inside `s.confirm`, so it is valid only until the confirmation is
// reset. Accepting needs a tested token, because the text must name the organization that will be
// charged.
std::optional<FlyAction> confirm_create(FlySection& s, const std::string& region) {
  std::optional<FlyAction> action;
  const float wrap = begin_frame();
  if (s.tested) {
    label(fmt::format(fmt::runtime(tr("tarnwick creates a machine in the Fly.io organization \u00ab{}\u00bb ({}), region {}. Price: {}. "
                                      "Fly.io charges your account while the machine exists.",
                                      "tarnwick crea una m\u00e1quina en la organizaci\u00f3n de Fly.io \u00ab{}\u00bb ({}), regi\u00f3n {}. "
                                      "Precio: {}. Fly.io cobra a tu cuenta mientras la m\u00e1quina exista.")),
                      s.tested->organization, s.tested->org_slug, region, price_text()),
          wrap);
  } else {
    error_text(tr("Test the token first: the confirmation names its organization.",
                  "Primero prueba el token: la confirmaci\u00f3n nombra su organizaci\u00f3n."),
               wrap);
  }
  if (emphasised(fmt::format("{}###fly-create-accept", tr("Create and accept the cost", "Crear y aceptar el costo")),
                 s.tested.has_value())) {
    // The action copies the region before the reset destroys it; swapping these two lines would
    // read a dead string.
    action = FlyAction{FlyAction::Kind::Create, {}, region, s.tested->org_slug};
    s.confirm.reset();
  }
  ImGui::SameLine();
  if (plain_button(fmt::format("{}###fly-create-cancel", tr("Cancel", "Cancelar")), true)) s.confirm.reset();
  end_frame();
  return action;
}

// `action` is handed back only when Delete is clicked. `app` must not refer into `s.confirm`: the
// Cancel button's identity is still built from it after a reset, which is why the callers pass the
// name from the record.
std::optional<FlyAction> confirm_delete(FlySection& s, const std::string& app, FlyAction action) {
  std::optional<FlyAction> chosen;
  const float wrap = begin_frame();
  error_text(fmt::format(fmt::runtime(tr("Delete the Fly.io app \u00ab{}\u00bb? Its machine, its volume and the data in the volume are "
                                         "deleted. This cannot be undone.",
                                         "\u00bfEliminar la app de Fly.io \u00ab{}\u00bb? Se eliminan su m\u00e1quina, su volumen y los "
                                         "datos del volumen. Esto no se puede deshacer.")),
                         app),
             wrap);
  if (emphasised(fmt::format("{}###fly-delete-yes-{}", tr("Delete", "Eliminar"), app), true)) {
    chosen = std::move(action);
    s.confirm.reset();
  }
  ImGui::SameLine();
  if (plain_button(fmt::format("{}###fly-delete-no-{}", tr("Cancel", "Cancelar"), app), true)) s.confirm.reset();
  end_frame();
  return chosen;
}

std::string in_use_refusal(const std::string& name) {
  return fmt::format(fmt::runtime(tr("The session \u00ab{}\u00bb uses this machine. Bring it back to this computer first.",
                                     "La sesi\u00f3n \u00ab{}\u00bb usa esta m\u00e1quina. Primero tr\u00e1ela a este ordenador.")),
                     name);
}

std::string wait_refusal() { return str(tr("Wait for the Fly.io job to end.", "Espera a que termine el trabajo de Fly.io.")); }

}  // namespace

// The work before the drawing has an order: tick() must deliver the token first, then the token
// test can start, and the region list is fetched only once a test has succeeded. The pushes of
// ids, wrap and style below must stay balanced on every path, so there is no early return.
std::optional<FlyAction> show(FlySection& s, const FlyRecords& records) {
  s.tick();
  if (s.test_after_read && !s.token_job) {
    // Cleared even when no token is saved, so one request gives at most one automatic test and a
    // failing test is not repeated on every frame.
    s.test_after_read = false;
    if (saved(s) && !s.test_job) s.test_token();
  }
  if (connected(s) && std::holds_alternative<std::monostate>(s.regions) && !s.regions_job && !s.regions_auto_loaded) {
    // The list is fetched by itself once per section; after that only the button loads it again.
    s.regions_auto_loaded = true;
    s.load_regions();
  }
  ImGui::PushID("fly-section");
  // Every line of the block wraps at the page's edge: the warnings are long.
  ImGui::PushTextWrapPos(0.0f);
  space();
  control_ui::section_title("Fly.io");
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
  control_ui::muted(tr("Fly.io account", "Cuenta de Fly.io"));
  // The order of these branches decides what is shown when several states hold. A tested token
  // comes first, then a running connection, then the organization picker, and only then a token
  // that is saved but not tested, for which the page shows the running test or offers Disconnect.
  if (connected(s)) {
    connected_row(s, fmt::format(fmt::runtime(tr("Connected: {} ({})", "Conectado: {} ({})")), s.tested->organization,
                                 s.tested->org_slug));
    hint(disconnect_hint());
  } else if (s.connecting) {
    connecting_row(s, s.connecting->signing_in->load()
                          ? str(tr("Finish the sign-in in the browser\u2026", "Termina el inicio de sesi\u00f3n en el navegador\u2026"))
                          : str(tr("Connecting\u2026", "Conectando\u2026")));
  } else if (const auto* list = loaded(s.orgs); list && !list->empty()) {
    cli_org_picker(s);
    control_ui::muted(org_warning());
    hint(tr("tarnwick creates a token of this organization, valid 1 year, and saves it in the Keychain.",
            "tarnwick crea un token de esta organizaci\u00f3n, v\u00e1lido 1 a\u00f1o, y lo guarda en el Llavero."));
  } else if (saved(s)) {
    if (s.test_job) {
      control_ui::muted(tr("Testing the token\u2026", "Probando el token\u2026"));
    } else {
      if (plain_button(fmt::format("{}###fly-disconnect", tr("Disconnect", "Desconectar")), !token_busy(s))) s.disconnect();
      hint(disconnect_hint());
    }
  } else {
    if (emphasised(fmt::format("{}###fly-connect", tr("Connect to Fly.io", "Conectar con Fly.io")), !token_busy(s))) s.connect();
  }
  ImGui::PopStyleVar();
  if (token_busy(s)) control_ui::muted(tr("Working\u2026", "Un momento\u2026"));
  if (s.token_error) error_text(*s.token_error);
  if (s.test_error) error_text(*s.test_error);
  if (const auto* why = failed_text(s.orgs)) error_text(*why);
  if (ImGui::CollapsingHeader(fmt::format("{}###fly-advanced", tr("Advanced", "Avanzado")).c_str())) {
    token_row(s, token_busy(s));
    if (token_busy(s)) control_ui::muted(tr("Working\u2026", "Un momento\u2026"));
    else if (s.token == TokenState::Saved) control_ui::muted(tr("Token saved", "Token guardado"));
    else if (s.token == TokenState::Missing) control_ui::muted(tr("No token saved", "No hay token guardado"));
    control_ui::muted(org_warning());
    hint(tr("Saved at once in the desktop's secret store, never in the settings file.",
            "Se guarda al instante en el almac\u00e9n de secretos del escritorio, nunca en el archivo de ajustes."));
    space();
  }
  if (connected(s)) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
    control_ui::muted(tr("Region", "Regi\u00f3n"));
    region_field(s);
    if (const auto* why = failed_text(s.regions)) error_text(*why);
    price_row();
    ImGui::PopStyleVar();
    space();
  }
  // Create.
  const bool job = s.status.job.has_value();
  // The first reason that applies is the one shown. With a job running and no region chosen, for
  // example, the hint is to wait for the job. No reason at all means that `s.region` holds a
  // value, which the button's body depends on.
  std::optional<std::string> refusal;
  if (job) refusal = wait_refusal();
  else if (!records.pending.empty()) refusal = str(tr("First delete the incomplete machine.", "Primero elimina la m\u00e1quina incompleta."));
  else if (!saved(s)) refusal = str(tr("Connect to Fly.io first.", "Primero conecta con Fly.io."));
  else if (!s.region) refusal = str(tr("Choose a region.", "Elige una regi\u00f3n."));
  if (emphasised(fmt::format("{}###fly-create", tr("Create my machine", "Crear mi m\u00e1quina")), !refusal && !s.confirm))
    s.confirm = Confirm{Confirm::Kind::Create, *s.region};
  if (refusal) hint(*refusal);
  if (s.status.notice) error_text(*s.status.notice);
  std::optional<FlyAction> action;
  if (s.confirm && s.confirm->kind == Confirm::Kind::Create) {
    // A confirmation opened earlier is closed when a reason against creating appears, so it cannot
    // be accepted in a state that would not have allowed opening it. Its region was copied at the
    // click, so a later choice in the list does not change what is being confirmed.
    if (refusal) s.confirm.reset();
    else if (auto a = confirm_create(s, s.confirm->value)) action = std::move(a);
  }
  if (s.status.job) {
    const JobLine& line = *s.status.job;
    control_ui::muted(line.step ? fmt::format("{} {}: {}\u2026", kind_label(line.kind), line.app, fly_create::step_text(*line.step))
                                : fmt::format("{} {}\u2026", kind_label(line.kind), line.app));
  }
  if (!job) {
    for (const st::FlyPending& p : records.pending) {
      // The rows use the same button names, so the app's name is pushed as an id to keep their
      // clicks apart; the hosts below use their own id the same way.
      ImGui::PushID(p.app.c_str());
      space();
      label(tr("Incomplete machine", "M\u00e1quina incompleta"));
      control_ui::muted(fmt::format(fmt::runtime(tr("App {} \u00b7 region {}", "App {} \u00b7 regi\u00f3n {}")), p.app, p.region));
      if (auto e = s.status.errors.find(p.app); e != s.status.errors.end()) error_text(e->second);
      hint(tr("Part of it may exist in Fly.io and cost money.", "Una parte puede existir en Fly.io y costar dinero."));
      if (s.confirm && s.confirm->kind == Confirm::Kind::DeleteIncomplete && s.confirm->value == p.app) {
        if (auto a = confirm_delete(s, p.app, FlyAction{FlyAction::Kind::DeleteIncomplete, p.app, {}, {}})) action = std::move(a);
      } else if (plain_button(fmt::format("{}###fly-incomplete-delete", tr("Delete", "Eliminar")), !s.confirm)) {
        s.confirm = Confirm{Confirm::Kind::DeleteIncomplete, p.app};
      }
      ImGui::PopID();
    }
  }
  for (const st::CloudHost& h : records.hosts) {
    if (!h.fly) continue;
    const std::string& app = h.fly->app;
    ImGui::PushID(h.id.c_str());
    space();
    const auto known = s.status.known.find(app);
    const std::string state = known == s.status.known.end()   ? str(tr("state not checked", "estado sin comprobar"))
                              : known->second == KnownState::On ? str(tr("on", "encendida"))
                                                                : str(tr("stopped", "detenida"));
    label(fmt::format(fmt::runtime(tr("App {} \u00b7 region {} \u00b7 {}", "App {} \u00b7 regi\u00f3n {} \u00b7 {}")), app, h.fly->region,
                      state));
    if (auto e = s.status.errors.find(app); e != s.status.errors.end()) error_text(e->second);
    // A session using the machine blocks Stop and Delete, and its name is given in preference to
    // the job's reason. Start ignores that and waits only for a running job, so a stopped machine
    // that a session uses can be started again.
    std::optional<std::string> row_refusal;
    for (const auto& [host_id, name] : records.in_use) {
      if (host_id == h.id) {
        row_refusal = in_use_refusal(name);
        break;
      }
    }
    if (!row_refusal && job) row_refusal = wait_refusal();
    if (plain_button(fmt::format("{}###fly-stop", tr("Stop", "Detener")), !row_refusal)) action = FlyAction{FlyAction::Kind::Stop, app, {}, {}};
    ImGui::SameLine();
    if (plain_button(fmt::format("{}###fly-start", tr("Start", "Encender")), !job)) action = FlyAction{FlyAction::Kind::Start, app, {}, {}};
    ImGui::SameLine();
    if (plain_button(fmt::format("{}###fly-delete", tr("Delete machine", "Eliminar m\u00e1quina")), !row_refusal && !s.confirm))
      s.confirm = Confirm{Confirm::Kind::Delete, app};
    if (row_refusal) hint(*row_refusal);
    if (s.confirm && s.confirm->kind == Confirm::Kind::Delete && s.confirm->value == app) {
      // As with creation, a machine that has come into use, or a job that has started, closes the
      // open question before it can be accepted.
      if (row_refusal) s.confirm.reset();
      else if (auto a = confirm_delete(s, app, FlyAction{FlyAction::Kind::Delete, app, {}, {}})) action = std::move(a);
    }
    ImGui::PopID();
  }
  ImGui::PopTextWrapPos();
  ImGui::PopID();
  return action;
}

}  // namespace tarnwick::fly_section
