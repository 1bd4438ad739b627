/*
 * Draws Tarnwick's projects and sessions on the island, as a scrolling list, as a card and as the
 * picker of the chat's target. The drawing functions take feed data and a `TarnwickLinkUi`, whose
 * folder, functions and picture cache may each be missing. They return the screen rectangles of
 * what can be clicked, while the clicks themselves are handled on the spot, by writing a request
 * or choosing a chat target. Face and mark pictures load in the background: a picture not ready
 * yet is left out, its place kept, and drawn in a later frame.
 */
#include "TarnwickViews.hpp"

#include <algorithm>

#include <Pemma/Cards/CardMotion.hpp>
#include <Pemma/Island/HookIsland.hpp>
#include <Pemma/Pills/OfficePreview.hpp>
#include <Pemma/Tarnwick/TarnwickChat.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>
#include <platform/lang.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/motion.hpp>
#include <platform/window/png_io.hpp>

#include "IslandControls.hpp"

namespace pemma {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view AMBER = "#D97706";

/// The views' texts and the chat's status texts, English and Spanish.
constexpr std::pair<std::string_view, std::string_view> TEXTS[] = {
    {"Office", "Oficina"},
    {"No sessions", "Sin sesiones"},
    {"Open project", "Abrir proyecto"},
    {"New session", "Nueva sesión"},
    {"Sending…", "Enviando…"},
    {"Sent to %@", "Enviado a %@"},
    {"Too long to send", "Demasiado largo para enviar"},
    {"tarnwick did not answer", "tarnwick no respondió"},
    {"Could not send to tarnwick", "No se pudo enviar a tarnwick"},
    {"The session is not in tarnwick", "La sesión no está en tarnwick"},
    {"The session's terminal is closed", "El terminal de la sesión está cerrado"},
    {"No tmux pane to check the session", "No hay panel de tmux para comprobar la sesión"},
    {"The agent waits for a permission", "El agente espera un permiso"},
    {"Could not type in the session", "No se pudo escribir en la sesión"},
    {"The session is stopped", "La sesión está detenida"},
    {"The session is a terminal", "La sesión es un terminal"},
    {"Nothing to send", "Nada que enviar"},
    {"A message cannot start with «/» or «!» or hold control characters",
     "Un mensaje no puede empezar por «/» o «!» ni tener caracteres de control"},
};

/// A face or mark picture: the image stretched over the square, else nothing.
void picture(ImDrawList* dl, const TarnwickLinkUi& ui, const std::optional<fs::path>& file, ImVec2 at, float size) {
  // The cache gives nothing while a file is loading or has failed. The callers advance by fixed
  // sizes either way, so the text does not jump when the picture arrives.
  if (!file || !ui.pictures) return;
  if (auto image = ui.pictures->image(*file)) dl->AddImage(*image, at, {at.x + size, at.y + size});
}

// Picture files are looked up in the feed's folder, so without one there is no path to try.
std::optional<fs::path> faceOf(const link::FeedSession& s, const TarnwickLinkUi& ui) {
  if (!ui.feedFolder) return std::nullopt;
  return faceFile(s, *ui.feedFolder);
}

std::optional<fs::path> markOf(const link::FeedSession& s, const TarnwickLinkUi& ui) {
  if (!ui.feedFolder) return std::nullopt;
  return markFile(s.mark, *ui.feedFolder);
}

/// Writes a request and brings Tarnwick forward once it is written.
void ask(const TarnwickLinkUi& ui, const link::PemmaRequest& request) {
  // The order of the tests matters: without a writer, or when writing fails, Tarnwick is not
  // brought forward. A missing `activate` still lets the request be written.
  if (ui.write && ui.write(request) && ui.activate) ui.activate();
}

void folderSymbol(ImDrawList* dl, ImVec2 c, ImU32 color) {
  dl->AddRectFilled({c.x - 4, c.y - 3}, {c.x - 0.5f, c.y - 1.5f}, color, 0.5f);
  dl->AddRect({c.x - 4, c.y - 2}, {c.x + 4, c.y + 3}, color, 1, 0, 1.2f);
}

void plusSymbol(ImDrawList* dl, ImVec2 c, ImU32 color) {
  dl->AddLine({c.x - 3.5f, c.y}, {c.x + 3.5f, c.y}, color, 1.4f);
  dl->AddLine({c.x, c.y - 3.5f}, {c.x, c.y + 3.5f}, color, 1.4f);
}

/// A round 16-point button with its symbol; its label is the tooltip.
bool iconButton(ImDrawList* dl, ImVec2 at, const char* id, std::string_view label,
                void (*symbol)(ImDrawList*, ImVec2, ImU32)) {
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton(id, {16, 16});
  // The label is a view that need not end in a null, so its length is passed along; the fixed
  // format also keeps a percent sign in it literal.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(label.size()), label.data());
  const ImVec2 c{at.x + 8, at.y + 8};
  dl->AddCircleFilled(c, 8, IM_COL32(255, 255, 255, 18));
  symbol(dl, c, hexColor("#8E939C"));
  return clicked;
}

/// The project's dot and name at `at`, `height` high; the name cut to `width`.
void projectTitle(ImDrawList* dl, const link::FeedProject& p, ImVec2 at, float height, float width) {
  // The name starts 13 in: 7 for the dot and a gap of 6. The same 13 is taken off the width it may
  // fill.
  dl->AddCircleFilled({at.x + 3.5f, at.y + height / 2}, 3.5f, hexColor(p.color));
  drawText(dl, {at.x + 13, at.y + height / 2 - 7}, 11, hexColor("#8E939C"), fitText(p.name, 11, width - 13, Weight::semibold),
           Weight::semibold);
}

/// The chat label at size `s` from `at`, `height` high; gives its width.
float sessionLabel(ImDrawList* dl, const link::FeedSession& s, const TarnwickLinkUi& ui, ImVec2 at, float height,
                   float size, float nameWidth) {
  // Each part is centred on `height` by its own size. In a row 24 high at size 12, the face is 16
  // and starts 4 below the top.
  float x = at.x;
  picture(dl, ui, faceOf(s, ui), {x, at.y + (height - size - 4) / 2}, size + 4);
  x += size + 4 + 4;
  picture(dl, ui, markOf(s, ui), {x, at.y + (height - size - 1) / 2}, size + 1);
  x += size + 1 + 4;
  const std::string name = fitText(s.name, size, nameWidth, Weight::medium);
  drawText(dl, {x, at.y + (height - size) / 2 - 1}, size, hexColor("#C9CDD3"), name, Weight::medium);
  x += textWidth(name, size, Weight::medium) + 4;
  drawText(dl, {x, at.y + (height - size) / 2 - 1}, size, hexColor(stateTextColor(s.mark, "#7B8089")), s.label);
  return x + textWidth(s.label, size) - at.x;
}

// Has to add up the same parts and gaps as `sessionLabel`, because the picker needs the width
// before drawing. At size 10.5 the face, the mark and their gaps take 18.5 + 15.5 = 34 ahead of
// the name. Change the two together.
float labelWidth(const link::FeedSession& s, float size, float nameWidth) {
  return size + 4 + 4 + size + 1 + 4 + textWidth(fitText(s.name, size, nameWidth, Weight::medium), size, Weight::medium) + 4 +
         textWidth(s.label, size);
}

}  // namespace

// Bytes that do not decode as a picture give no texture, which `image` treats like a failed read.
std::optional<ImTextureID> TarnwickPictures::uploadTexture(const std::vector<std::uint8_t>& png) {
  auto image = platform::window::png_io::decode(png);
  if (!image) return std::nullopt;
  return platform::window::gl_render::upload_rgba(int(image->width), int(image->height), image->rgba.data());
}

TarnwickPictures::TarnwickPictures(MainQueue& queue, Reader read, Upload upload)
    : queue_(queue), read_(std::move(read)), upload_(std::move(upload)) {}

// Built on the first call and kept until the program ends, so all users of the program's UI share
// one cache.
TarnwickPictures& TarnwickPictures::shared() {
  static TarnwickPictures pictures;
  return pictures;
}

// May be called every frame. A loaded file returns its texture; one being read, or one that failed
// a moment ago, returns nothing; any other starts a read and returns nothing for now. A cached
// texture is handed out without reading the file again.
std::optional<ImTextureID> TarnwickPictures::image(const fs::path& file) {
  constexpr double RETRY_AFTER = 1.0;
  if (auto it = cache_.find(file); it != cache_.end()) return it->second;
  if (pending_.contains(file)) return std::nullopt;
  // Spaces out the attempts on a bad file: after a failure at 5.0 on the queue's clock, the next
  // read starts no earlier than 6.0, instead of in every frame.
  if (auto failed = failedAt_.find(file); failed != failedAt_.end() && queue_.now() - failed->second < RETRY_AFTER)
    return std::nullopt;
  // Marked before the work starts, so the next frames do not start a second read of the same file.
  pending_.insert(file);
  // May run after this object is gone, so it holds a weak reference to `alive_` and tests it
  // before touching a member through `this`.
  const auto done = [this, alive = std::weak_ptr<bool>(alive_), file](std::optional<std::vector<std::uint8_t>> bytes) {
    if (alive.expired()) return;
    // Cleared on success and failure alike; a file left in here would never be tried again.
    pending_.erase(file);
    std::optional<ImTextureID> texture;
    if (bytes) texture = upload_(*bytes);
    // Missing bytes and a failed upload both end up as a failure with a time. A success removes
    // the old failure.
    if (texture) {
      cache_.emplace(file, *texture);
      failedAt_.erase(file);
    } else {
      failedAt_[file] = queue_.now();
    }
  };
  pictureWorker(
      queue_,
      [read = read_, file, done]() -> std::function<void()> {
        auto bytes = read(file);
        return [done, bytes = std::move(bytes)]() mutable { done(std::move(bytes)); };
      },
      [done] { done(std::nullopt); });
  return std::nullopt;
}

// Fills in the running program's folder, functions and shared pictures. The drawing code tests
// each of them before use, so a caller may also build one with some left empty.
TarnwickLinkUi TarnwickLinkUi::program() {
  return {.feedFolder = TarnwickFeed::folder(),
          .write = [](const link::PemmaRequest& r) { return TarnwickBridge::write(r); },
          .activate = [] { TarnwickBridge::activateParent(); },
          .pictures = &TarnwickPictures::shared()};
}

// The English text is the key. A key not in the table comes back unchanged, as a view of the
// caller's own text, so that text must outlive the result.
std::string_view tarnwickText(std::string_view key) {
  for (const auto& [en, es] : TEXTS)
    if (en == key) return platform::lang::tr(en, es);
  return key;
}

// Puts the name where the pattern has %@, so each translation of this key has to keep that mark.
// The name "build" gives "Sent to build" or "Enviado a build".
std::string sentToText(std::string_view name) {
  const std::string_view pattern = tarnwickText("Sent to %@");
  const auto at = pattern.find("%@");
  return std::string(pattern.substr(0, at)) + std::string(name) + std::string(pattern.substr(at + 2));
}

// Only a session that needs the user stands out in amber; other marks keep the colour the caller
// passes.
std::string_view stateTextColor(link::Mark mark, std::string_view normal) {
  return mark == link::Mark::NeedsYou ? AMBER : normal;
}

// The draw list parameter is unused because the rows go to the child window's own list, which
// clips and scrolls them. Hits are recorded in screen coordinates, so they move with the scrolling
// and can lie outside the visible area.
std::vector<TarnwickHit> drawTarnwickSessions(ImDrawList*, ImVec2 a, ImVec2 b,
                                              const std::vector<link::FeedProject>& projects,
                                              const TarnwickLinkUi& ui) {
  std::vector<TarnwickHit> hits;
  ImGui::SetCursorScreenPos(a);
  ImGui::BeginChild("##tarnwick-sessions", {b.x - a.x, b.y - a.y}, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Taken inside the child, so it already includes the scroll offset.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = b.x - a.x;
  float y = origin.y;
  // Counts sessions, not projects. The loop below still runs, so a project without sessions keeps
  // its title and its two buttons.
  if (sessionCount(projects) == 0) {
    drawText(dl, {origin.x, y + 2}, 12, hexColor("#8E939C"), tarnwickText("No sessions"));
    y += 2 + 15 + 2 + 3;
  }
  for (const auto& project : projects) {
    // The button labels repeat for each project; the project's id on the stack keeps them apart,
    // as the session's id does for the rows.
    ImGui::PushID(project.id.c_str());
    y += 2;
    // Two buttons of 16 with a gap of 6 end at the right edge. In the card's list, 202 wide, they
    // cover 164 to 180 and 186 to 202.
    const float buttons = origin.x + width - 16 - 6 - 16;
    projectTitle(dl, project, {origin.x, y}, 16, buttons - 2 - origin.x);
    if (iconButton(dl, {buttons, y}, "##open", tarnwickText("Open project"), folderSymbol))
      ask(ui, link::OpenProject{project.id});
    hits.push_back({TarnwickHit::openProject, project.id, {buttons, y}, {buttons + 16, y + 16}});
    if (iconButton(dl, {buttons + 22, y}, "##new", tarnwickText("New session"), plusSymbol)) ask(ui, link::NewSession{project.id});
    hits.push_back({TarnwickHit::newSession, project.id, {buttons + 22, y}, {buttons + 38, y + 16}});
    y += 16 + 3;
    for (const auto& s : project.sessions) {
      ImGui::PushID(s.id.c_str());
      const ImVec2 rowA{origin.x, y}, rowB{origin.x + width, y + 16};
      ImGui::SetCursorScreenPos(rowA);
      if (ImGui::InvisibleButton("##row", {width, 16})) ask(ui, link::Open{s.id, "", true});
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.agent.c_str());
      hits.push_back({TarnwickHit::session, s.id, rowA, rowB});
      picture(dl, ui, faceOf(s, ui), rowA, 16);
      picture(dl, ui, markOf(s, ui), {rowA.x + 21, rowA.y + 2}, 12);
      const float labelW = textWidth(s.label, 11);
      // The face takes 16, a gap 5, the mark 12 and another gap 5, so the name starts 38 in.
      const float nameX = rowA.x + 21 + 12 + 5;
      // The state label is set against the right edge and kept whole; the name gives way and is
      // cut 4 before it.
      drawText(dl, {nameX, y + 1}, 12, hexColor("#F5F6F8"), fitText(s.name, 12, rowB.x - labelW - 4 - nameX));
      drawText(dl, {rowB.x - labelW, y + 2}, 11, hexColor(stateTextColor(s.mark, "#8E939C")), s.label);
      y += 16 + 3;
      ImGui::PopID();
    }
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos({origin.x, y});
  // Moving the cursor alone does not extend the content; this empty item does, so the list can
  // scroll to its last row.
  ImGui::Dummy({1, 0});
  ImGui::EndChild();
  return hits;
}

constexpr float CARD_HEIGHT = 98, CARD_WIDTH = 322;

// The list gets the card less 108 on the left, 12 on the right and 6 above and below: 202 by 86.
std::vector<TarnwickHit> drawTarnwickCard(ImDrawList* dl, ImVec2 a, const std::vector<link::FeedProject>& projects,
                                          const TarnwickLinkUi& ui) {
  cardBackground(dl, a, {a.x + CARD_WIDTH, a.y + CARD_HEIGHT}, Wash::none);
  return drawTarnwickSessions(dl, {a.x + 108, a.y + 6}, {a.x + CARD_WIDTH - 12, a.y + CARD_HEIGHT - 6}, projects, ui);
}

// The office card fills what is left to the right of the session card and a gap of 10, so it needs
// `right` more than 332 from `a.x`. The hits returned are those of the session card alone.
std::vector<TarnwickHit> drawTarnwickHome(ImDrawList* dl, ImVec2 a, float right,
                                          const std::vector<link::FeedProject>& projects, const TarnwickLinkUi& ui) {
  // The office picture's card: Tarnwick's live office, padded by 6.
  if (right > a.x + CARD_WIDTH + 10) {
    const ImVec2 cardA{a.x + CARD_WIDTH + 10, a.y}, cardB{right, a.y + CARD_HEIGHT};
    cardBackground(dl, cardA, cardB, Wash::none);
    // The preview is inset by 6 on both sides, so a card 12 wide or less would leave it no room.
    if (TarnwickOffice::folder() && cardB.x - cardA.x > 12)
      drawOfficePreview(dl, {cardA.x + 6, cardA.y + 6}, {cardB.x - 6, cardB.y - 6}, OfficeFeed::shared());
  }
  return drawTarnwickCard(dl, a, projects, ui);
}

// Lays the row out from the right edge leftwards: the target button, then the status of the last
// send. The picker's state belongs to the caller and is kept in step here with ImGui's own popup
// state.
std::vector<TarnwickHit> drawTarnwickChatPicker(ImDrawList* dl, float right, float top, float height, float ceiling,
                                                TarnwickChatPicker& picker, TarnwickChat& chat,
                                                const std::vector<link::FeedProject>& projects,
                                                const TarnwickLinkUi& ui) {
  std::vector<TarnwickHit> hits;
  constexpr float SIZE = 10.5f;
  const float textY = top + (height - SIZE) / 2 - 1;
  float x = right;
  const link::FeedSession* target = TarnwickChat::target(projects, chat.choice().id);
  if (!target) {
    const std::string_view none = tarnwickText("No sessions");
    const float w = textWidth(none, SIZE, Weight::medium);
    x -= w;
    drawText(dl, {x, textY}, SIZE, hexColor("#7B8089"), none, Weight::medium);
    // With no target there is nothing to choose from, so the list is closed and does not reappear
    // by itself when a session returns.
    picker.open = false;
    picker.moving = false;
  } else {
    // The label plus 29: padding of 8 at each end, a gap of 5 and a chevron 8 wide.
    const float w = 8 + labelWidth(*target, SIZE, 140) + 5 + 8 + 8;
    x -= w;
    const ImVec2 btnA{x, top}, btnB{right, top + height};
    dl->AddRectFilled(btnA, btnB, IM_COL32(255, 255, 255, 15), height / 2);
    sessionLabel(dl, *target, ui, {x + 8, top}, height, SIZE, 140);
    const float cx = right - 8 - 4, cy = top + height / 2;
    const ImU32 chevron = hexColor("#5C6370");
    dl->AddTriangleFilled({cx - 3, cy - 1}, {cx + 3, cy - 1}, {cx, cy - 4}, chevron);
    dl->AddTriangleFilled({cx - 3, cy + 1}, {cx + 3, cy + 1}, {cx, cy + 4}, chevron);
    ImGui::SetCursorScreenPos(btnA);
    hits.push_back({TarnwickHit::picker, target->id, btnA, btnB});
    // One name for opening and for drawing the popup; both calls must run at the same level of
    // ImGui's id stack to mean the same popup.
    const char* LIST = "##tarnwick-chat-list";
    if (ImGui::InvisibleButton("##tarnwick-picker", {w, height})) {
      picker.open = !picker.open;
      if (picker.open) ImGui::OpenPopup(LIST);
    }
    // The list springs open: it fades in and rises the last points into place.
    const float goal = picker.open ? 1.0f : 0.0f;
    const float sprung = platform::window::motion::spring_with(ImGui::GetID("##tarnwick-list-spring"), goal,
                                                               LIST_SPRING_RESPONSE, 0.002f);
    // Compared before the clamp, so a spring that overshoots its goal still counts as moving.
    picker.moving = sprung != goal;
    const float openness = std::clamp(sprung, 0.0f, 1.0f);
    // Only the opening is seen as motion: once closed, the list is not drawn while the spring runs
    // back.
    if (picker.open) {
      // The list opens above the button, as far up as the island reaches.
      float content = 12 + 12 - 4;
      for (const auto& p : projects)
        if (!p.sessions.empty()) content += (4 + 16 + 4) + float(p.sessions.size()) * (4 + 16 + 4 + 4);
      // The smallest of 320, the content and the room above the button, yet never under 60, even
      // where the room is less.
      const float listH = std::max(60.0f, std::min({320.0f, content, btnA.y - 4 - ceiling}));
      // At openness 0 the list sits `LIST_RISE` lower; at 1 its bottom edge is 4 above the button.
      ImGui::SetNextWindowPos({right - 300, btnA.y - 4 - listH + (1 - openness) * LIST_RISE});
      ImGui::SetNextWindowSize({300, listH});
      ImGui::PushStyleColor(ImGuiCol_PopupBg, hexColor("#16171B"));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12, 12});
      ImGui::PushStyleVar(ImGuiStyleVar_Alpha, openness);
      if (ImGui::BeginPopup(LIST, ImGuiWindowFlags_NoScrollbar)) {
        ImDrawList* pl = ImGui::GetWindowDrawList();
        // ImGui's style alpha does not reach colours given straight to a draw list, so the rows
        // are faded through their vertices. This marks where they begin.
        const int firstVertex = pl->VtxBuffer.Size;
        const ImVec2 o = ImGui::GetCursorScreenPos();
        const float w2 = 300 - 24;
        float y = o.y;
        for (const auto& project : projects) {
          if (project.sessions.empty()) continue;
          projectTitle(pl, project, {o.x, y + 4}, 16, w2);
          y += 4 + 16 + 4;
          for (const auto& s : project.sessions) {
            const bool chosen = s.id == target->id;
            const ImVec2 ra{o.x, y}, rb{o.x + w2, y + 24};
            // Only the session's id is on the stack here, not the project's, so session ids have
            // to differ across projects.
            ImGui::PushID(s.id.c_str());
            ImGui::SetCursorScreenPos(ra);
            const bool clicked = ImGui::InvisibleButton("##choice", {w2, 24});
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.agent.c_str());
            ImGui::PopID();
            if (chosen) pl->AddRectFilled(ra, rb, IM_COL32(255, 255, 255, 20), 6);
            sessionLabel(pl, s, ui, {ra.x + 6, ra.y}, 24, 12, 150);
            if (chosen) {
              const ImU32 c = hexColor("#C9CDD3");
              const float mx = rb.x - 6 - 9, my = ra.y + 12;
              pl->AddLine({mx, my}, {mx + 3, my + 3}, c, 1.6f);
              pl->AddLine({mx + 3, my + 3}, {mx + 9, my - 4}, c, 1.6f);
            }
            hits.push_back({TarnwickHit::choice, s.id, ra, rb});
            if (clicked) {
              chat.choose(s.id);
              // The flag and ImGui's popup are closed together. The remaining rows are still drawn
              // in this frame.
              picker.open = false;
              ImGui::CloseCurrentPopup();
            }
            y += 24 + 4;
          }
        }
        ImGui::SetCursorScreenPos({o.x, y});
        ImGui::Dummy({1, 0});
        fadeVertices(pl, firstVertex, openness);  // the rows fade in with the list's background
        ImGui::EndPopup();
      } else {
        // Keeps the flag in step with ImGui, so the next click on the button opens the list again.
        picker.open = false;  // dismissed by a click elsewhere
      }
      // Popped outside the condition, because the styles were pushed whether or not the popup
      // showed.
      ImGui::PopStyleVar(2);
      ImGui::PopStyleColor();
    }
  }
  // The status of the last send, left of the target.
  if (const auto& status = chat.status()) {
    std::string text;
    ImU32 color = hexColor("#8E939C");
    switch (status->kind) {
      case TarnwickChat::SendStatus::sending: text = tarnwickText("Sending…"); break;
      case TarnwickChat::SendStatus::sent: text = sentToText(status->name); break;
      case TarnwickChat::SendStatus::failed:
        text = tarnwickText(TarnwickChat::failureKey(status->failure));
        color = hexColor("#F4505E");
        break;
    }
    // Keeps the text from starting left of 140 on the screen: with `x` at 400 it may be 254 wide.
    // When there is little room it still gets 40.
    text = fitText(text, SIZE, std::max(40.0f, x - 6 - 140));
    const float w = textWidth(text, SIZE);
    const ImVec2 at{x - 6 - w, textY};
    drawText(dl, at, SIZE, color, text);
    if (status->kind == TarnwickChat::SendStatus::failed &&
        ImGui::IsMouseHoveringRect(at, {at.x + w, at.y + SIZE + 2}))
      ImGui::SetTooltip("%s", text.c_str());
  }
  return hits;
}

}  // namespace pemma
