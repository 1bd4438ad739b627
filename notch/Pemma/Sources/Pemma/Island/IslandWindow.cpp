#include "IslandWindow.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>
#include <imgui.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/WindowContext.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <platform/desktop/active_window.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/framebuffer.hpp>
#include <platform/window/gl_render.hpp>

#include "../Shell/FrontAppWatch.hpp"
#include "IslandDrawing.hpp"

namespace pemma {

namespace {

/// The window that follows monitor changes.
IslandWindow* monitorWatcher = nullptr;

// The island lays out in points; the window system speaks pixels, at the
// desktop's scale (the fonts are rasterised for it).
double pixelsPerPoint() { return double(platform::window::fonts::scale()); }
int toPixels(double points) { return platform::window::content_scale::to_pixels(float(points)); }
Rect toPixels(const Rect& r) {
  const double s = pixelsPerPoint();
  return {r.x * s, r.y * s, r.w * s, r.h * s};
}
Rect toPoints(const Rect& r) {
  const double s = pixelsPerPoint();
  return {r.x / s, r.y / s, r.w / s, r.h / s};
}
// The pointer over `w` in points.
std::pair<double, double> cursorIn(GLFWwindow* w) {
  double x = 0, y = 0;
  glfwGetCursorPos(w, &x, &y);
  return {x / pixelsPerPoint(), y / pixelsPerPoint()};
}

/// The island key of a GLFW key.
IslandKey islandKey(int key) {
  switch (key) {
    case GLFW_KEY_LEFT: return IslandKey::left;
    case GLFW_KEY_RIGHT: return IslandKey::right;
    case GLFW_KEY_UP: return IslandKey::up;
    case GLFW_KEY_DOWN: return IslandKey::down;
    case GLFW_KEY_O: return IslandKey::o;
    case GLFW_KEY_E: return IslandKey::e;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return IslandKey::enter;
    case GLFW_KEY_K: return IslandKey::k;
    case GLFW_KEY_COMMA: return IslandKey::comma;
    case GLFW_KEY_P: return IslandKey::p;
    case GLFW_KEY_ESCAPE: return IslandKey::escape;
    default:
      if (key >= GLFW_KEY_1 && key <= GLFW_KEY_9) return IslandKey(int(IslandKey::digit1) + key - GLFW_KEY_1);
      return IslandKey::other;
  }
}


// The window manager hints GLFW does not set without a running manager:
// a dock above everything, on every desktop, off the task bar and pager.
/// Rows of a rounded rectangle as X rectangles (the round corners stepped).
std::vector<XRectangle> roundedRows(const Rect& r, double radius, bool topRounded) {
  std::vector<XRectangle> rows;
  const int x0 = int(std::lround(r.x)), y0 = int(std::lround(r.y));
  const int w = int(std::lround(r.w)), h = int(std::lround(r.h));
  const int rad = std::min(int(std::lround(radius)), std::min(w, h) / 2);
  auto inset = [&](int dy) {
    double d = rad - dy - 0.5;
    return int(std::floor(rad - std::sqrt(std::max(0.0, double(rad) * rad - d * d))));
  };
  int bodyTop = topRounded ? rad : 0;
  for (int dy = 0; dy < bodyTop; ++dy) {
    int in = inset(dy);
    rows.push_back({short(x0 + in), short(y0 + dy), (unsigned short)std::max(0, w - 2 * in), 1});
  }
  rows.push_back({short(x0), short(y0 + bodyTop), (unsigned short)w, (unsigned short)std::max(0, h - bodyTop - rad)});
  for (int dy = 0; dy < rad; ++dy) {
    int in = inset(dy);
    rows.push_back({short(x0 + in), short(y0 + h - 1 - dy), (unsigned short)std::max(0, w - 2 * in), 1});
  }
  return rows;
}

/// While it lives, ImGui places the frame's popups, menus and tooltips
/// inside `island` (points), what lies outside the island's shape not being
/// shown: it keeps them inside its main viewport, which is the island's
/// rectangle in place of the panel's until the frame is rendered.
class PopupsInside {
 public:
  explicit PopupsInside(const Rect& island)
      : viewport_(*ImGui::GetMainViewport()), pos_(viewport_.Pos), size_(viewport_.Size), workPos_(viewport_.WorkPos),
        workSize_(viewport_.WorkSize) {
    viewport_.Pos = viewport_.WorkPos = {float(island.x), float(island.y)};
    viewport_.Size = viewport_.WorkSize = {float(island.w), float(island.h)};
  }
  ~PopupsInside() {
    viewport_.Pos = pos_;
    viewport_.Size = size_;
    viewport_.WorkPos = workPos_;
    viewport_.WorkSize = workSize_;
  }
  PopupsInside(const PopupsInside&) = delete;
  PopupsInside& operator=(const PopupsInside&) = delete;

 private:
  ImGuiViewport& viewport_;
  ImVec2 pos_, size_, workPos_, workSize_;
};

}  // namespace

std::expected<std::unique_ptr<IslandWindow>, std::string> IslandWindow::open(AppState& state) {
  std::unique_ptr<IslandWindow> self(new IslandWindow());
  self->state_ = &state;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  self->window_ = glfwCreateWindow(toPixels(PANEL_WIDTH), toPixels(PANEL_HEIGHT), "Pemma", nullptr, nullptr);
  if (self->window_ == nullptr) return std::unexpected(std::string("Could not open the island window (no OpenGL 3 window)"));
  glfwSetWindowUserPointer(self->window_, self.get());
  Display* d = glfwGetX11Display();
  Window w = glfwGetX11Window(self->window_);
  setAboveAllHints(d, w, "_NET_WM_WINDOW_TYPE_DOCK");
  // Until the pointer comes over the island every click passes through.
  XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  glfwSetMouseButtonCallback(self->window_, onMouseButton);
  glfwSetKeyCallback(self->window_, onKey);
  glfwSetCharCallback(self->window_, onChar);
  glfwSetCursorPosCallback(self->window_, onCursor);
  // The wheel scrolls what lies under the pointer: the mail card's list and
  // message, a plan's mails, the chat.
  glfwSetScrollCallback(self->window_, onScroll);
  glfwSetDropCallback(self->window_, onFilesDropped);
  // Monitors plugged, unplugged or rearranged: the island goes where its
  // display choice now points (GLFW has one monitor callback per process).
  monitorWatcher = self.get();
  glfwSetMonitorCallback([](GLFWmonitor*, int) {
    if (monitorWatcher != nullptr) monitorWatcher->monitorsChanged();
  });
  glfwMakeContextCurrent(self->window_);
  glfwSwapInterval(0);
  platform::window::content_scale::follow(self->window_);
  self->readMonitors();
  // A test reads what the island shows from this file: each drawn frame's texts.
  if (const char* texts = std::getenv("PEMMA_TEST_DRAWN_TEXTS"); texts != nullptr && *texts != '\0') {
    self->textsPath_ = texts;
    keepDrawnTexts(true);
  }
  return self;
}

void IslandWindow::monitorsChanged() {
  if (controller_ != nullptr && controller_->draggingMascot()) {
    dirty_ = true;
    return;
  }
  relocate();
}

IslandWindow::~IslandWindow() {
  if (monitorWatcher == this) monitorWatcher = nullptr;
  overlays_.reset();  // its windows go while the display is still open
  if (window_ != nullptr) glfwDestroyWindow(window_);
}

unsigned long IslandWindow::xid() const { return glfwGetX11Window(window_); }

void IslandWindow::attach(IslandController* controller, Bus* bus) {
  controller_ = controller;
  bus_ = bus;
}

void IslandWindow::show() {
  relocate();
  glfwShowWindow(window_);
  dirty_ = true;
}

void IslandWindow::readMonitors() {
  monitors_ = connectedMonitors(glfwGetX11Display());
  for (Monitor& m : monitors_) {
    m.frame = toPoints(m.frame);
    m.workArea = toPoints(m.workArea);
  }
}

void IslandWindow::relocate() {
  placedScale_ = pixelsPerPoint();
  readMonitors();
  if (monitors_.empty()) return;
  std::vector<IslandDisplayCandidate> candidates;
  auto m = pointer();
  for (const auto& mon : monitors_)
    candidates.push_back({mon.id, false, m && mon.frame.contains(m->first, m->second)});
  // Without a notch anywhere the resolver's fallback is the primary monitor,
  // which comes first.
  monitorIndex_ = resolveDisplay(state_->islandDisplay(), candidates).value_or(0);
  const Monitor& mon = monitors_[monitorIndex_];
  const double menuBar = mon.workArea.y - mon.frame.y;
  const auto [nw, nh] = isCorner(state_->islandPlacement()) ? restingSize(0) : restingSize(menuBar);
  state_->notchWidth = nw;
  state_->notchHeight = nh;
  state_->hasNotch = false;
  const auto [x, y] = panelOrigin(state_->islandPlacement(), mon.frame, mon.workArea);
  frame_ = {std::round(x), std::round(y), PANEL_WIDTH, PANEL_HEIGHT};
  glfwSetWindowSize(window_, toPixels(PANEL_WIDTH), toPixels(PANEL_HEIGHT));
  glfwSetWindowPos(window_, toPixels(frame_.x), toPixels(frame_.y));
  dirty_ = true;
  shaped_ = {-1, -1, -1, -1};
  if (bus_ != nullptr) bus_->post(lumkin::islandScreenChanged);
  state_->signalChange();
}

void IslandWindow::followMouseIfNeeded(std::pair<double, double> p) {
  if (state_->islandDisplay().kind != IslandDisplayChoice::Kind::followMouse) return;
  if (state_->mode == IslandMode::expanded) return;
  if (monitorIndex_ < monitors_.size() && monitors_[monitorIndex_].frame.contains(p.first, p.second)) return;
  for (std::size_t i = 0; i < monitors_.size(); ++i)
    if (monitors_[i].frame.contains(p.first, p.second)) {
      relocate();
      return;
    }
}

std::optional<std::pair<double, double>> IslandWindow::pointer() {
  Display* d = glfwGetX11Display();
  Window root = DefaultRootWindow(d), rootRet = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, root, &rootRet, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return std::pair{double(rx) / pixelsPerPoint(), double(ry) / pixelsPerPoint()};
}

void IslandWindow::setTakesPointer(bool takes) {
  takesPointer_ = takes;
  Display* d = glfwGetX11Display();
  Window w = glfwGetX11Window(window_);
  if (!takes || controller_ == nullptr) {
    inputRect_ = {-1, -1, -1, -1};
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  } else {
    inputRect_ = controller_->hoverRect();
    const Rect h = toPixels(inputRect_);
    XRectangle r{short(std::lround(h.x)), short(std::lround(h.y)), (unsigned short)std::lround(h.w),
                 (unsigned short)std::lround(h.h)};
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, &r, 1, ShapeSet, Unsorted);
  }
  XFlush(d);
}

void IslandWindow::applyBoundingShape(const Rect& island, double radius, bool topRounded) {
  // A peeking corner island shows its count bubbles beside it.
  std::vector<Rect> bubbles = controller_ != nullptr ? controller_->cornerBubbles() : std::vector<Rect>{};
  // So does the vitals line under it.
  const std::optional<Rect> line = controller_ != nullptr ? controller_->vitalsLineRect : std::nullopt;
  if (line) bubbles.push_back(*line);
  if (island == shaped_ && radius == shapedRadius_ && bubbles == shapedBubbles_) return;
  shaped_ = island;
  shapedRadius_ = radius;
  Display* d = glfwGetX11Display();
  const double s = pixelsPerPoint();
  auto rows = roundedRows(toPixels(island), radius * s, topRounded);
  for (const Rect& bubble : bubbles) {
    auto more = roundedRows(toPixels(bubble), 12 * s, true);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  shapedBubbles_ = std::move(bubbles);
  shapedBox_ = {0, 0, 0, 0};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const XRectangle& r = rows[i];
    const std::array<int, 4> row{r.x, r.y, r.x + r.width, r.y + r.height};
    if (i == 0) shapedBox_ = row;
    shapedBox_ = {std::min(shapedBox_[0], row[0]), std::min(shapedBox_[1], row[1]), std::max(shapedBox_[2], row[2]),
                  std::max(shapedBox_[3], row[3])};
  }
  XShapeCombineRectangles(d, glfwGetX11Window(window_), ShapeBounding, 0, 0, rows.data(), int(rows.size()), ShapeSet,
                          Unsorted);
}

void IslandWindow::takeKey() {
  Display* d = glfwGetX11Display();
  if (!hasKey_) {
    int revert = 0;
    Window focus = 0;
    XGetInputFocus(d, &focus, &revert);
    previousFocus_ = focus;
  }
  XSetInputFocus(d, glfwGetX11Window(window_), RevertToParent, CurrentTime);
  hasKey_ = true;
}

void IslandWindow::resignKey() {
  if (!hasKey_) return;
  hasKey_ = false;
  Display* d = glfwGetX11Display();
  if (previousFocus_ > 1) XSetInputFocus(d, Window(previousFocus_), RevertToPointerRoot, CurrentTime);
  else XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
}

// A press inside the small island opens it; inside the open island it makes
// the panel take the keyboard, so its keys work after a click.
void IslandWindow::onMouseButton(GLFWwindow* w, int button, int action, int) {
  auto* self = static_cast<IslandWindow*>(glfwGetWindowUserPointer(w));
  if (self == nullptr || self->controller_ == nullptr) return;
  if (button == GLFW_MOUSE_BUTTON_RIGHT) {
    // A right press on the mascot is the mascot's (its release too); any
    // other goes to the island's controls, a row's menu among them.
    if (action == GLFW_PRESS) {
      const auto [x, y] = cursorIn(w);
      self->rightToMascot_ = self->controller_->hoverRect().contains(x, y) && self->controller_->mascotRightPress(x, y);
    } else if (std::exchange(self->rightToMascot_, false)) {
      return;
    }
    if (!self->rightToMascot_) self->input_.button(action == GLFW_PRESS, 1);
    self->dirty_ = true;
    return;
  }
  if (button != GLFW_MOUSE_BUTTON_LEFT) return;
  // A press and its release may arrive in one turn: each is shown to its own
  // frame, so a tap on a header button is never lost.
  self->input_.button(action == GLFW_PRESS);
  self->dirty_ = true;
  const auto [x, y] = cursorIn(w);
  const std::pair<double, double> at{self->frame_.x + x, self->frame_.y + y};
  if (action != GLFW_PRESS) {
    self->controller_->mascotRelease(at);
    return;
  }
  if (!self->controller_->hoverRect().contains(x, y)) return;
  self->controller_->pressCornerBubble(x, y);
  self->controller_->mascotPress(x, y, at);
  self->takeKey();
  if (self->state_->mode != IslandMode::expanded) self->controller_->fsm.click();
  self->dirty_ = true;
}

void IslandWindow::onCursor(GLFWwindow* w, double px, double py) {
  auto* self = static_cast<IslandWindow*>(glfwGetWindowUserPointer(w));
  if (self == nullptr) return;
  const double x = px / pixelsPerPoint(), y = py / pixelsPerPoint();
  self->dirty_ = true;
  // While the left button is held the window keeps the pointer, also
  // outside the island: a mascot drag follows it there.
  if (self->controller_ != nullptr) self->controller_->mascotMove({self->frame_.x + x, self->frame_.y + y});
}

void IslandWindow::onScroll(GLFWwindow* w, double, double dy) {
  auto* self = static_cast<IslandWindow*>(glfwGetWindowUserPointer(w));
  if (self == nullptr) return;
  self->scroll_ += dy;
  self->dirty_ = true;
}

void IslandWindow::showDragMarks(const DragMarks& marks) {
  if (!overlays_) overlays_ = std::make_unique<DragOverlays>(glfwGetX11Display());
  const auto pixels = [](const std::optional<Rect>& r) { return r ? std::optional<Rect>(toPixels(*r)) : std::nullopt; };
  overlays_->outline.show(pixels(marks.outline));
  overlays_->snap.show(pixels(marks.snap));
  overlays_->ghost.show(pixels(marks.ghost));
  overlays_->raiseGhost();
}

std::optional<Rect> IslandWindow::windowBoundsAt(std::pair<double, double> at) {
  auto placed = platform::desktop::active_window::at_point(glfwGetX11Display(), toPixels(at.first), toPixels(at.second),
                                                           int(::getpid()));
  if (!placed) return std::nullopt;
  return toPoints(Rect{double(placed->x), double(placed->y), double(placed->width), double(placed->height)});
}

std::optional<PromptContext> IslandWindow::windowContextAt(std::pair<double, double> at) {
  namespace active_window = platform::desktop::active_window;
  Display* d = glfwGetX11Display();
  const int self = int(::getpid());
  auto placed = active_window::at_point(d, toPixels(at.first), toPixels(at.second), self);
  auto window = placed ? active_window::describe(d, placed->id) : std::nullopt;
  if (!window) return std::nullopt;
  return windowContext(externalApp(*window, self), window->title);
}

std::optional<std::pair<Rect, Rect>> IslandWindow::islandScreen() const {
  if (monitorIndex_ >= monitors_.size()) return std::nullopt;
  return std::pair{monitors_[monitorIndex_].frame, monitors_[monitorIndex_].workArea};
}

void IslandWindow::onKey(GLFWwindow* w, int key, int, int action, int mods) {
  auto* self = static_cast<IslandWindow*>(glfwGetWindowUserPointer(w));
  if (self == nullptr || self->controller_ == nullptr) return;
  // The screens read keys in order with the clicks and characters around
  // them (free text, digits, Return). A press is down for one frame and a
  // repeat is a press again; a modifier is held until it is let go.
  self->dirty_ = true;
  if (FrameInput::isModifier(key)) {
    self->input_.key(key, action != GLFW_RELEASE, mods);
    return;
  }
  if (action == GLFW_RELEASE) return;
  self->input_.key(key, true, mods);
  self->input_.key(key, false, mods);
  if (action != GLFW_PRESS) return;
  // The island's Command is Ctrl+Shift; lock keys do not count.
  const int held = mods & (GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER);
  const bool command = held == (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  // Escape alone goes to the screen first (a section's back, a field's
  // cancel): the frame that shows it hands it on only when no screen took it.
  if (key == GLFW_KEY_ESCAPE && held == 0) return;
  self->controller_->handleIslandKey(islandKey(key), command, !command && held != 0);
}

void IslandWindow::onChar(GLFWwindow* w, unsigned int codepoint) {
  auto* self = static_cast<IslandWindow*>(glfwGetWindowUserPointer(w));
  if (self == nullptr) return;
  self->input_.typed(codepoint);
  self->dirty_ = true;
}

void IslandWindow::onFilesDropped(GLFWwindow* w, int count, const char** paths) {
  auto* self = static_cast<IslandWindow*>(glfwGetWindowUserPointer(w));
  if (self == nullptr || !self->onDrop || count <= 0) return;
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i)
    if (paths[i] != nullptr && paths[i][0] == '/') files.emplace_back(paths[i]);
  self->dirty_ = true;
  if (!files.empty()) self->onDrop(std::move(files));
}

bool IslandWindow::drawIfNeeded() {
  if (!dirty_ || controller_ == nullptr) return false;
  dirty_ = false;
  // The window shows the drawn island, which grows and shrinks toward the
  // island's own frame; the pointer and the content go by the latter.
  const Rect island = controller_->islandRect();
  const IslandFrame drawn = controller_->drawnIslandFrame();
  applyBoundingShape(drawnRectWithin(island, drawn, state_->islandPlacement()), drawn.cornerRadius,
                     drawn.topRadius > 0);
  // The island grew or shrank under the pointer: the input region follows.
  if (takesPointer_ && !(controller_->hoverRect() == inputRect_)) setTakesPointer(true);
  // Fonts asked for at another desktop scale come first; the window's size
  // and place in pixels follow them.
  platform::window::gl_render::new_frame();
  if (pixelsPerPoint() != placedScale_) {
    relocate();
    if (takesPointer_) setTakesPointer(true);  // the input region in the new pixels
  }
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(toPixels(PANEL_WIDTH)), float(toPixels(PANEL_HEIGHT)));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  double cx = 0, cy = 0;
  glfwGetCursorPos(window_, &cx, &cy);
  io.MousePos = ImVec2(float(cx), float(cy));
  platform::window::content_scale::to_points(io);
  FrameInput::mapKeys(io);
  input_.feed(io);
  io.MouseWheel = float(std::exchange(scroll_, 0.0));
  // A text field that had the keyboard takes an Escape that comes now.
  const bool typing = io.WantTextInput;
  ImGui::NewFrame();
  if (!textsPath_.empty()) {  // another window's texts and cards are not the island's
    (void)takeDrawnTexts();
    (void)takeDrawnCards();
  }
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  bool again = false, escapeLeft = false;
  {
    const PopupsInside inside(drawnRectWithin(island, drawn, state_->islandPlacement()));
    ImGui::Begin("##island", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    again = drawIsland(*controller_, *state_, *bus_, island, drawn) || controller_->islandResizing();
    const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
    escapeLeft = escape >= 0 && ImGui::IsKeyPressed(escape, false) && !escapeTakenThisFrame() && !typing;
    applyBoundingShape(drawnRectWithin(island, drawn, state_->islandPlacement()), drawn.cornerRadius,
                       drawn.topRadius > 0);
    ImGui::End();
  }
  ImGui::Render();
  if (!textsPath_.empty()) writeDrawnTexts();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glViewport(0, 0, fw, fh);
  // Only the shaped region shows: the clear and every draw stay inside its
  // box, so a frame of the small island costs the renderer the island's
  // pixels, not the whole panel's. What lies outside is never seen.
  const auto [left, top, right, bottom] = shapedBox_;
  glEnable(GL_SCISSOR_TEST);
  glScissor(left, fh - bottom, std::max(0, right - left), std::max(0, bottom - top));
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  clipToShape(ImGui::GetDrawData());
  platform::window::gl_render::render(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
  // A tap changes state that the next frame must show; queued button
  // changes and characters need frames of their own.
  if (ImGui::IsMouseReleased(0) || ImGui::IsMouseClicked(0) || input_.waiting()) dirty_ = true;
  // No screen took the Escape: the island's own (the wardrobe's way back, else fold).
  if (escapeLeft) controller_->handleIslandKey(IslandKey::escape, false, false);
  return again;
}

void IslandWindow::clipToShape(ImDrawData* data) const {
  // The box in pixels, the commands' clip rectangles in points.
  const ImVec2 s = data->FramebufferScale, o = data->DisplayPos;
  const ImVec2 low{o.x + float(shapedBox_[0]) / s.x, o.y + float(shapedBox_[1]) / s.y};
  const ImVec2 high{o.x + float(shapedBox_[2]) / s.x, o.y + float(shapedBox_[3]) / s.y};
  for (int n = 0; n < data->CmdListsCount; ++n)
    for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer)
      cmd.ClipRect = {std::max(cmd.ClipRect.x, low.x), std::max(cmd.ClipRect.y, low.y), std::min(cmd.ClipRect.z, high.x),
                      std::min(cmd.ClipRect.w, high.y)};
}

void IslandWindow::writeDrawnTexts() {
  saveDrawnRecord(textsPath_, {takeDrawnTexts(), takeDrawnCards(), drawnWindows()}, textsWritten_);
}

std::vector<unsigned char> IslandWindow::readPixels(int& width, int& height) {
  glfwGetFramebufferSize(window_, &width, &height);
  glReadBuffer(GL_FRONT);
  return platform::window::framebuffer::read_rgba(width, height);
}

}  // namespace pemma
