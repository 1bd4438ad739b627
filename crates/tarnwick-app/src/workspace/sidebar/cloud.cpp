// The cloud machines section of the sidebar: its texts, the sessions of
// each machine and the folded, animated list of machines.

#include <tarnwick_app/workspace/sidebar/cloud.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <unordered_map>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/views/resume_picker.hpp>
#include <tarnwick_core/session/cloud.hpp>

namespace tarnwick::sidebar {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Session;
using Clock = std::chrono::steady_clock;

// Upper limit handed to clip_text for both places that show a session's failed check: the note
// under the machine and the line in the session's row.
constexpr std::size_t NOTE_CHARS = 200;

// The text is picked by language at run time, so fmt::runtime is needed and fmt can't check the
// arguments at compile time. Both languages must take the same arguments; a placeholder without an
// argument throws fmt::format_error when that language is in use.
std::string format(std::string_view en, std::string_view es, const auto&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), args...);
}

// Whole seconds from `then` to `now`; a time after `now` counts as none.
std::uint64_t seconds_since(Clock::time_point now, Clock::time_point then) {
  // Without this guard a negative duration would wrap in the unsigned cast: one second in the
  // future would read as about 1.8e19 seconds ago.
  if (then >= now) return 0;
  return std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

// Returns a pointer into the map, or null when the key is absent, so it holds just as long as the
// entry stays in the map. The key is copied into a std::string because these maps are keyed by one
// and don't accept a string_view for lookup.
template <typename Map>
const typename Map::mapped_type* find(const Map& map, std::string_view key) {
  auto found = map.find(std::string(key));
  return found == map.end() ? nullptr : &found->second;
}

// The login result as the settings show it, then how long ago it came.
std::string login_result(const app::HostCheck& check, Clock::time_point now) {
  // A check whose state holds no result yet goes to login_text as nullopt, and gets no age after
  // it.
  const auto* done = std::get_if<app::HostCheckResult>(&check.state);
  if (!done) return settings_dialog::login_text(std::nullopt);
  // The result is an expected value: success passes on the logged_in flag, failure its error text.
  // The variant keeps the two apart for login_text.
  std::variant<bool, std::string> result = *done ? std::variant<bool, std::string>((*done)->logged_in)
                                                 : std::variant<bool, std::string>(done->error());
  return fmt::format("{} · {}", settings_dialog::login_text(result), cloud::ago_text(seconds_since(now, check.at)));
}

// One line of small text cut with "…" at `width`.
void small_line(ImDrawList* draw, ImVec2 at, float width, const std::string& text, theme::Rgba colour) {
  if (text.empty()) return;
  const ImVec2 size = platform::window::text::measured(text, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  platform::window::text::ellipsis(draw, at, ImVec2(at.x + width, at.y + size.y), at.x + width, at.x + width, text,
                                   size);
  ImGui::PopStyleColor();
}

// A row with 8 points of indent and a wrapping note in the secondary colour.
void note(const std::string& text) {
  ImGui::Indent(8);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  // A wrap position of 0 makes ImGui wrap at the right edge of the content area, so the note
  // follows the sidebar's width.
  ImGui::PushTextWrapPos(0);
  platform::window::text::unformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::Unindent(8);
}

// A button with rounded corners and its label in the strong text colour.
bool button(const std::string& label) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  const bool clicked = platform::window::widgets::small_button(label.c_str());
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return clicked;
}

// One session of a machine: its name, its small lines, the selection's or
// the pointer's fill, the counts in a tooltip; a click selects it.
bool session_row(const CloudView& view, const Session& session) {
  const theme::ThemeColors& c = theme::current();
  const std::string name(titles::display_name_view(session, view.titles));
  const std::vector<std::string> lines = row_lines(view, session);
  // ImGui asserts on an invisible button of zero size, so a sidebar squeezed to nothing still
  // yields a width of 1.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // Text starts 24 points from the left and leaves 28 free on the right: a row 300 wide has 248
  // points of text, from 24 to 272.
  const float text_width = std::max(width - 52, 0.0f);
  ImFont* small = platform::window::fonts::current().small;
  // The small font is pushed just to read its line height, as the row's full height must be known
  // before the button is placed. It is pushed again below for drawing.
  push_font(small);
  const float small_height = ImGui::GetTextLineHeight();
  ImGui::PopFont();
  const float name_height = ImGui::GetTextLineHeight();
  // 16 is 8 points of padding above and 8 below. With a name 16 high and two small lines of 13,
  // the height is 16 + 2 * 15 + 16 = 62, and the last line ends at 54. Keep this in step with the
  // y offsets used for drawing below.
  const float height = name_height + float(lines.size()) * (small_height + 2) + 16;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The rows share the label "cloud-row", so the session id is what tells their buttons apart.
  ImGui::PushID(session.id.c_str());
  // The button reserves the row's space and takes the click. What follows is painted on the draw
  // list over that area and doesn't move the cursor.
  const bool clicked = ImGui::InvisibleButton("cloud-row", ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + width, at.y + height);
  if (view.selected == session.id || hovered) platform::window::shape::rect_filled(draw, at, end, c.hover.u32(), 6);
  float y = at.y + 8;
  small_line(draw, ImVec2(at.x + 24, y), text_width, name, c.text);
  y += name_height + 2;
  push_font(small);
  for (const std::string& line : lines) {
    small_line(draw, ImVec2(at.x + 24, y), text_width, line, c.text_faint);
    y += small_height + 2;
  }
  ImGui::PopFont();
  const app::CloudCheck* check = session.remote ? find(view.checks, session.id) : nullptr;
  // The counts need a successful check that brought work data. They go through "%s" so that a
  // percent sign in the text is not read as a format.
  if (hovered && check && !check->failed && check->work) {
    ImGui::SetTooltip("%s", fmt::format("{}\n{}", format("New commits on the host since the send: {}",
                                                         "Commits nuevos en el host desde el envío: {}", check->work->commits),
                                        format("Uncommitted files on the host: {}", "Archivos sin commit en el host: {}",
                                               check->work->dirty))
                                .c_str());
  }
  return clicked;
}

// One machine: its header with "Check now", its note, its login line and its
// sessions. A block out of sight whose height is known from a frame that
// drew it only keeps its place, so a long list costs the frame the blocks
// it shows.
// "Check now" with its id, and its button's width, made once per frame.
struct CheckButton {
  std::string label;
  float width = 0;
  ImGuiID heights = 0;  ///< the id the machines' heights are kept under
};

std::optional<SidebarAction> host_block(const tarnwick_core::store::Store& store, const CloudView& view,
                                        const tarnwick_core::settings::CloudHost& host, const CheckButton& check) {
  std::optional<SidebarAction> chosen;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID height_key = ImHashStr(host.id.c_str(), 0, check.heights);
  // 0 stands for a height not measured yet, which makes the block draw in full once whether or not
  // it is in view.
  const float known_height = storage->GetFloat(height_key, 0);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // Tests a strip one point wide and as tall as the block against the clip rectangle. A block that
  // changes while out of sight keeps its old height until it is drawn again.
  if (known_height > 0 && !ImGui::IsRectVisible(top, ImVec2(top.x + 1, top.y + known_height))) {
    // ImGui adds the item spacing after the dummy, and the stored height already includes the
    // spacing after the last item. For a stored 120 and a spacing of 4, the dummy is 116 high and
    // the cursor still moves by 120.
    ImGui::Dummy(ImVec2(1, known_height - ImGui::GetStyle().ItemSpacing.y));
    return chosen;
  }
  const std::vector<const Session*> sessions = host_sessions(store, host.id, sent_here(view, host.id));
  // The "###check" button has the same id in each block, so the host id has to be on the stack to
  // separate them.
  ImGui::PushID(host.id.c_str());
  ImGui::Indent(8);
  const float button_width = check.width;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float right = at.x + std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The name gets what the button and one spacing leave over. In a very narrow sidebar this falls
  // back to at.x, giving the name no width rather than a negative one.
  const float name_right = std::max(at.x, right - button_width - ImGui::GetStyle().ItemSpacing.x);
  const ImVec2 name_size = platform::window::text::measured(host.name, 0.0f);
  const float row_height = ImGui::GetFrameHeight();
  const ImVec2 name_at(at.x, at.y + (row_height - name_size.y) / 2);
  small_line(ImGui::GetWindowDrawList(), name_at, name_right - at.x, host.name, theme::current().text);
  // The full name shows as a tooltip just when it was cut and the pointer is over the visible
  // part.
  if (name_size.x > name_right - at.x &&
      ImGui::IsMouseHoveringRect(name_at, ImVec2(name_right, name_at.y + name_size.y))) {
    ImGui::SetTooltip("%s", host.name.c_str());
  }
  ImGui::SetCursorScreenPos(ImVec2(right - button_width, at.y));
  if (button(check.label)) chosen = CheckCloudLogin{host.id};
  // The button left the cursor at a place that depends on its own height, so the next row is set
  // by hand from the frame height used to centre the name.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + row_height + ImGui::GetStyle().ItemSpacing.y));
  // Undone before the notes, because note adds its own 8 points of indent.
  ImGui::Unindent(8);
  note(host_note(view, sessions));
  if (auto login = login_line(view, host.id)) note(*login);
  for (const Session* s : sessions) {
    // The loop goes on after a click so that the remaining rows are still drawn in this frame.
    if (session_row(view, *s)) chosen = SelectSession{s->id};
  }
  ImGui::PopID();
  // Measured from the block's top to where the next item would start, trailing spacing included.
  // The skip path above relies on exactly this measure.
  storage->SetFloat(height_key, ImGui::GetCursorScreenPos().y - top.y);
  return chosen;
}

// The open section's content: the machines, or "No machines" and "Add machine…".
std::optional<SidebarAction> cloud_hosts(const tarnwick_core::store::Store& store, const CloudView& view) {
  const auto& hosts = store.state.settings.cloud_hosts;
  if (hosts.empty()) {
    note(std::string(tr("No machines", "Sin máquinas")));
    ImGui::Indent(8);
    const bool add = button(fmt::format("{}###add-machine", tr("Add machine…", "Agregar máquina…")));
    ImGui::Unindent(8);
    if (add) return CloudSettings{};
    return std::nullopt;
  }
  std::optional<SidebarAction> chosen;
  CheckButton check{fmt::format("{}###check", tr("Check now", "Comprobar ahora"))};
  // The last CalcTextSize argument leaves out the text after "##", so the hidden "###check" part
  // doesn't widen the button. The padding counts once for each side.
  check.width = ImGui::CalcTextSize(check.label.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
  // Taken before a host id is pushed, so each block derives the same height key whether it is
  // drawn or skipped.
  check.heights = ImGui::GetID("host-height");
  for (const auto& host : hosts) {
    if (auto picked = host_block(store, view, host, check)) chosen = std::move(picked);
  }
  return chosen;
}

}  // namespace

std::vector<const Session*> host_sessions(const tarnwick_core::store::Store& store, std::string_view host_id,
                                          std::optional<std::string_view> extra) {
  std::vector<const Session*> found;
  for (const Session& s : store.state.sessions) {
    // A session with a remote is judged by its host alone, so `extra` can't pull in one that lives
    // on another machine. It matters just for a session without a remote.
    if (s.remote ? s.remote->host_id == host_id : extra && s.id == *extra) found.push_back(&s);
  }
  if (found.empty()) return found;
  // Project order first (a session whose project is gone is nobody's), store order within.
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < store.state.projects.size(); ++i) place.emplace(store.state.projects[i].id, i);
  // Must come before the sort, whose comparison uses at() and would throw for a project that isn't
  // in the map.
  std::erase_if(found, [&](const Session* s) { return !place.contains(s->project_id); });
  // Stability keeps the store order inside a project: with projects A, B and sessions B1, A1, B2,
  // the result is A1, B1, B2.
  std::stable_sort(found.begin(), found.end(),
                   [&](const Session* a, const Session* b) { return place.at(a->project_id) < place.at(b->project_id); });
  return found;
}

std::optional<std::string_view> sent_here(const CloudView& view, std::string_view host_id) {
  // A bring-back has no send_host, so it matches no machine. The returned view points into
  // view.transfer and is valid as long as that is.
  if (view.transfer && view.transfer->send_host == host_id) return view.transfer->session_id;
  return std::nullopt;
}

std::string host_note(const CloudView& view, const std::vector<const Session*>& sessions) {
  // A session still being sent has no remote and is left out here. A machine with just such a
  // session therefore still gets the "No sessions here" note.
  std::vector<const Session*> remote;
  for (const Session* s : sessions) {
    if (s->remote) remote.push_back(s);
  }
  if (remote.empty()) {
    return std::string(tr("No sessions here. tarnwick does not check this machine.",
                          "No hay sesiones aquí. tarnwick no comprueba esta máquina."));
  }
  // A session note takes precedence over any check time, and the first in list order wins.
  for (const Session* s : remote) {
    if (const std::string* text = find(view.notes, s->id)) return tarnwick_core::session::cloud::clip_text(*text, NOTE_CHARS);
  }
  // The newest check among the sessions sets the age: with checks 90 and 12 seconds old, the note
  // tells 12 seconds.
  std::optional<Clock::time_point> latest;
  for (const Session* s : remote) {
    if (const app::CloudCheck* check = find(view.checks, s->id)) {
      if (!latest || check->checked_at > *latest) latest = check->checked_at;
    }
  }
  if (latest) return format("Connected · checked {}", "Conectado · comprobado {}", cloud::ago_text(seconds_since(view.now, *latest)));
  return std::string(tr("Checking…", "Comprobando…"));
}

std::optional<std::string> login_line(const CloudView& view, std::string_view host_id) {
  const app::HostCheck* check = find(view.host_checks, host_id);
  if (!check) return std::nullopt;
  return format("Login check: {}", "Comprobación de login: {}", login_result(*check, view.now));
}

std::string counts_text(std::uint32_t commits, std::uint32_t files) {
  // Singular and plural are whole phrases rather than a noun with an ending, since in Spanish both
  // noun and adjective change.
  const std::string commits_text = commits == 1 ? std::string(tr("1 new commit", "1 commit nuevo"))
                                                : format("{} new commits", "{} commits nuevos", commits);
  const std::string files_text = files == 1 ? std::string(tr("1 uncommitted file", "1 archivo sin commit"))
                                            : format("{} uncommitted files", "{} archivos sin commit", files);
  return fmt::format("{} · {}", commits_text, files_text);
}

std::vector<std::string> row_lines(const CloudView& view, const Session& session) {
  std::vector<std::string> lines;
  // Without a remote there is no check and no status line, so such a session's row can show
  // nothing but its transfer.
  const app::CloudCheck* check = session.remote ? find(view.checks, session.id) : nullptr;
  if (session.remote) {
    const app::Status* status = find(view.statuses, session.id);
    // No status yet reads as "checking…"; any status other than Active reads as "stopped".
    std::string line = !status                          ? std::string(tr("checking…", "comprobando…"))
                       : *status == app::Status::Active ? std::string(tr("running", "en marcha"))
                                                        : std::string(tr("stopped", "detenida"));
    if (check && !check->failed && check->work && check->work->idle_secs) {
      // idle_secs was true when the check ran, so the time since then is added: 40 seconds idle in
      // a check 25 seconds old gives 65. This lets the text age between checks.
      const std::uint64_t idle = *check->work->idle_secs + seconds_since(view.now, check->checked_at);
      line = format("{} · active {}", "{} · activa {}", line, cloud::ago_text(idle));
    }
    lines.push_back(std::move(line));
  }
  if (check && check->failed) {
    const std::string* text = find(view.notes, session.id);
    lines.push_back(tarnwick_core::session::cloud::clip_text(text ? *text : std::string(), NOTE_CHARS));
  } else if (check && check->work) {
    lines.push_back(counts_text(check->work->commits, check->work->dirty));
  }
  if (view.transfer && view.transfer->session_id == session.id) lines.push_back(view.transfer->line);
  return lines;
}

bool shows_ago(const tarnwick_core::store::Store& store, const CloudView& view) {
  for (const auto& [id, check] : view.host_checks) {
    // A login check still under way shows no age, so it asks for no redraw.
    if (std::holds_alternative<app::HostCheckResult>(check.state)) return true;
  }
  for (const auto& host : store.state.settings.cloud_hosts) {
    // No extra session is passed, because one without a remote shows no check time.
    for (const Session* s : host_sessions(store, host.id, std::nullopt)) {
      if (view.checks.contains(s->id)) return true;
    }
  }
  return false;
}

// Shape: the separator, the fold "Cloud" (open at first), then while open
// or closing the machines revealed by the fold's spring.
std::optional<SidebarAction> cloud_section(const tarnwick_core::store::Store& store, const CloudView& view) {
  project_separator();
  const Fold fold = fold_header("cloud-section", tr("Cloud", "Nube"), true);
  // A closed fold still draws while its spring is above 0, so the list can slide shut; once it
  // reaches 0 the content is skipped altogether.
  if (!fold.open && fold.t <= 0) return std::nullopt;
  const Reveal reveal = begin_reveal("cloud-height", fold.t);
  std::optional<SidebarAction> chosen = cloud_hosts(store, view);
  end_reveal(reveal);
  return chosen;
}

}  // namespace tarnwick::sidebar
