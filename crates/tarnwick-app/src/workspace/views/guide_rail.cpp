/*
 * Draws the guide's progress rail: a row of stage pills, then the preview addresses, then the
 * plan. The wording and tone of each part are worked out by functions that do no drawing, and the
 * drawing functions render what those return. Ports and plan arrive as pointers to results, so
 * null means not known yet, an error means the reading failed, and a value may still be empty. The
 * preview shows during Build and Preview, the plan during Build alone.
 */
#include <tarnwick_app/workspace/views/guide_rail.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>

#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::guide_rail {
namespace {

using platform::lang::tr;
using tarnwick_core::guide::Stage;
using tarnwick_core::progress::ItemState;

// Has to follow the order of the Stage enum, because the pill row uses < to tell finished stages
// from coming ones.
constexpr std::array<Stage, 6> STAGES = {Stage::Idea, Stage::Build, Stage::Preview, Stage::Deploy, Stage::Domain, Stage::Mobile};
constexpr float PILL_PAD_X = 9, PILL_PAD_Y = 3;
constexpr float PLAN_HEIGHT = 160;

ImVec4 colour(Tone tone) {
  const theme::ThemeColors& c = theme::current();
  switch (tone) {
    case Tone::Highlight: return c.accent.vec4();
    case Tone::Secondary: return c.text_muted.vec4();
    case Tone::Error: return c.danger.vec4();
    case Tone::Success: return c.success.vec4();
    // Leaves the switch for the shared return below, which also gives a value outside the enum a
    // colour.
    case Tone::Muted: break;
  }
  return c.text_faint.vec4();
}

void line(const Line& l) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(l.tone));
  // Passed as an argument, not as the format, so a percent sign in the text is printed as it is.
  ImGui::TextWrapped("%s", l.text.c_str());
  ImGui::PopStyleColor();
}

std::string with_error(std::string_view en, std::string_view es, const std::string& error) {
  // The format is picked by language at run time, hence fmt::runtime. Both texts need a {} for the
  // error; braces inside the error itself are not interpreted.
  return fmt::format(fmt::runtime(tr(en, es)), error);
}

}  // namespace

std::string_view label(Stage stage) {
  switch (stage) {
    case Stage::Idea: return "Idea";
    case Stage::Build: return tr("Build", "Construcción");
    case Stage::Preview: return tr("Preview", "Vista previa");
    case Stage::Deploy: return tr("Deploy", "Despliegue");
    case Stage::Domain: return tr("Domain", "Dominio");
    case Stage::Mobile: return tr("Mobile app", "App móvil");
  }
  return "";
}

// For Preview this gives "✓ Idea", "✓ Build" and "● Preview", then Deploy, Domain and Mobile app
// without a mark.
std::vector<Pill> pill_row(Stage stage) {
  std::vector<Pill> out;
  for (Stage s : STAGES) {
    const std::string name(label(s));
    if (s == stage) out.push_back({"● " + name, true, Tone::Highlight});
    else if (s < stage) out.push_back({"✓ " + name, false, Tone::Secondary});
    else out.push_back({name, false, Tone::Muted});
  }
  return out;
}

std::vector<Line> preview_lines(Stage stage, const stage_rail::Ports* ports) {
  if (stage != Stage::Build && stage != Stage::Preview) return {};
  const bool preview = stage == Stage::Preview;
  if (!ports) {
    // During Build a server may not be expected yet, so the wait for ports is announced only in
    // Preview.
    if (!preview) return {};
    return {{std::string(tr("Looking for a port in listen…", "Buscando un puerto en escucha…")), Tone::Muted}};
  }
  if (!*ports) {
    return {{with_error("Could not read the preview: {}", "No se pudo leer la vista previa: {}", ports->error()), Tone::Error}};
  }
  std::vector<std::uint16_t> numbers;
  for (const auto& listener : **ports) numbers.push_back(listener.port);
  // unique drops only neighbouring repeats, so the sort must come first: 5173, 3000, 5173 becomes
  // 3000, 5173.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<Line> out;
  for (std::uint16_t port : numbers) out.push_back({fmt::format("http://localhost:{}", port), Tone::Highlight});
  if (out.empty() && preview) {
    out.push_back({std::string(tr("Preview stopped: no port in listen.", "Vista previa detenida: ningún puerto en escucha.")),
                   Tone::Secondary});
  }
  return out;
}

// An empty result has two meanings: the stage shows no plan, or the plan is there and ready to be
// listed. The caller has to tell them apart.
std::optional<Line> plan_line(Stage stage, const stage_rail::Plan* plan) {
  if (stage != Stage::Build) return std::nullopt;
  if (!plan) return Line{std::string(tr("Reading the plan…", "Leyendo el plan…")), Tone::Muted};
  if (!*plan) return Line{with_error("Could not read the plan: {}", "No se pudo leer el plan: {}", plan->error()), Tone::Error};
  if (!**plan) return Line{std::string(tr("No plan yet.", "Todavía no hay plan.")), Tone::Muted};
  return std::nullopt;
}

void pill(const Pill& p) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 text = ImGui::CalcTextSize(p.text.c_str());
  const ImVec2 size(text.x + 2 * PILL_PAD_X, text.y + 2 * PILL_PAD_Y);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 outline = p.current ? c.accent.u32() : c.border.u32();
  // A corner radius of half the height gives the pill fully round ends.
  platform::window::shape::rect(draw, at, ImVec2(at.x + size.x, at.y + size.y), outline, size.y / 2, 0, 1.0f);
  draw->AddText(ImVec2(at.x + PILL_PAD_X, at.y + PILL_PAD_Y), ImGui::GetColorU32(colour(p.tone)), p.text.c_str());
  // Drawing straight to the draw list takes up no layout space; without this item the next pill
  // would not be placed beside this one.
  ImGui::Dummy(size);
}

void pills(Stage stage) {
  const std::vector<Pill> row = pill_row(stage);
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) {
      // The next pill goes on this line when it fits, else on the next one.
      const float width = ImGui::CalcTextSize(row[i].text.c_str()).x + 2 * PILL_PAD_X;
      // Goes back beside the last pill so that the cursor gives the real starting x. If the pill
      // would pass the right edge, NewLine undoes the move.
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    pill(row[i]);
  }
}

void preview_rows(Stage stage, const stage_rail::Ports* ports) {
  for (const Line& l : preview_lines(stage, ports)) line(l);
}

void plan_items(const tarnwick_core::progress::Checklist& checklist) {
  const float row = ImGui::GetTextLineHeightWithSpacing();
  // Grows with the list up to 160 points, after which the child scrolls. With rows of 17 and a
  // padding of 8, 5 items take 93, while 20 would need 348 and are capped.
  const float height = std::min(PLAN_HEIGHT, row * float(checklist.items.size()) + ImGui::GetStyle().WindowPadding.y);
  ImGui::BeginChild("plan_items", ImVec2(0, height), false, ImGuiWindowFlags_NoBackground);
  for (const auto& item : checklist.items) {
    const Line mark = item.state == ItemState::Done         ? Line{"✓", Tone::Success}
                      : item.state == ItemState::InProgress ? Line{"◐", Tone::Highlight}
                                                            : Line{"○", Tone::Muted};
    ImGui::TextColored(colour(mark.tone), "%s", mark.text.c_str());
    ImGui::SameLine();
    line({item.text, Tone::Secondary});
  }
  ImGui::EndChild();
}

void plan_rows(Stage stage, const stage_rail::Plan* plan) {
  if (auto l = plan_line(stage, plan)) {
    line(*l);
    return;
  }
  // Outside Build the line is empty too, so the stage is tested again. Each level is checked
  // before the dereference below.
  if (stage != Stage::Build || !plan || !*plan || !**plan) return;
  const tarnwick_core::progress::Checklist& checklist = (**plan)->checklist;
  ImGui::PushStyleColor(ImGuiCol_Text, colour(Tone::Secondary));
  // ImGui takes the id from the part after "###" alone, so the header stays open when the progress
  // label changes.
  const std::string title = progress_view::progress_label(checklist.items) + "###plan";
  const bool open = ImGui::CollapsingHeader(title.c_str());
  ImGui::PopStyleColor();
  if (open) plan_items(checklist);
}

void show(Stage stage, const stage_rail::Ports* ports, const stage_rail::Plan* plan) {
  pills(stage);
  preview_rows(stage, ports);
  plan_rows(stage, plan);
}

}  // namespace tarnwick::guide_rail
