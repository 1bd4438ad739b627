/*
 * Draws small page and folder pictures on the X server and shows them as a fan of windows that
 * follows the pointer. The constructor allocates the colours, paints at most one pixmap per kind
 * and gives each window one of them as its background, so no redraw code is needed. The windows
 * stay in file order, which lets move recompute each place with the same corner function. The
 * connection is borrowed and must outlive the object, since the destructor still sends requests on
 * it.
 */
#include <platform/desktop/drag_icons.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace platform::desktop::drag_icons {
namespace {

struct Rgb {
  std::uint16_t r = 0, g = 0, b = 0;
};

// Indexes both PAINTS and the allocated pixels, so a new paint goes before PAINT_COUNT and needs
// its colour at the same position in PAINTS.
enum Paint : std::size_t { Tile, Edge, Paper, Ink, Fold, Lines, Folder, FolderDark, PAINT_COUNT };

// X11 takes 16 bits per channel; repeating the byte spreads 8-bit values over the full range, so
// 0xff becomes 0xffff.
constexpr std::array<Rgb, PAINT_COUNT> PAINTS = {{
    {0xf2f2, 0xf2f2, 0xf2f2},  // Tile
    {0x8a8a, 0x8a8a, 0x8a8a},  // Edge
    {0xffff, 0xffff, 0xffff},  // Paper
    {0x6a6a, 0x6a6a, 0x6a6a},  // Ink
    {0xd6d6, 0xd6d6, 0xd6d6},  // Fold
    {0xb4b4, 0xb4b4, 0xb4b4},  // Lines
    {0x5b5b, 0x9b9b, 0xd5d5},  // Folder
    {0x3f3f, 0x7878, 0xb5b5},  // FolderDark
}};

using Pixels = std::array<std::uint32_t, PAINT_COUNT>;

Pixels allocate(xcb_connection_t* c, const xcb_screen_t& screen) {
  std::array<xcb_alloc_color_cookie_t, PAINT_COUNT> cookies{};
  // All requests go out before the first reply is awaited, which costs about one round trip
  // instead of one per colour.
  for (std::size_t i = 0; i < PAINT_COUNT; ++i) {
    cookies[i] = xcb_alloc_color(c, screen.default_colormap, PAINTS[i].r, PAINTS[i].g, PAINTS[i].b);
  }
  Pixels pixels{};
  for (std::size_t i = 0; i < PAINT_COUNT; ++i) {
    xcb_alloc_color_reply_t* reply = xcb_alloc_color_reply(c, cookies[i], nullptr);
    // A refused colour falls back to black, so the icon is still drawn, only with less contrast.
    pixels[i] = reply ? reply->pixel : screen.black_pixel;
    std::free(reply);
  }
  return pixels;
}

// One drawing pass into a pixmap; the GC's colour changes per shape.
struct Pen {
  xcb_connection_t* c;
  xcb_drawable_t target;
  xcb_gcontext_t gc;
  const Pixels& pixels;

  void use(Paint paint) const { xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixels[paint]); }
  void fill(Paint paint, xcb_rectangle_t r) const {
    use(paint);
    xcb_poly_fill_rectangle(c, target, gc, 1, &r);
  }
  // X11 outlines cover one pixel more than the given width and height, so callers pass one less
  // than for fill: 43 x 31 frames a 44 x 32 area.
  void frame(Paint paint, xcb_rectangle_t r) const {
    use(paint);
    xcb_poly_rectangle(c, target, gc, 1, &r);
  }
  template <std::size_t N>
  void shape(Paint inside, Paint edge, std::array<xcb_point_t, N> points) const {
    use(inside);
    // The server is told that the shape is convex and may draw a concave one wrongly, so the
    // points must form a convex outline.
    xcb_fill_poly(c, target, gc, XCB_POLY_SHAPE_CONVEX, XCB_COORD_MODE_ORIGIN, N, points.data());
    std::array<xcb_point_t, N + 1> closed{};
    std::copy(points.begin(), points.end(), closed.begin());
    // A polyline does not close itself; repeating the first point draws the last edge.
    closed[N] = points[0];
    use(edge);
    xcb_poly_line(c, XCB_COORD_MODE_ORIGIN, target, gc, N + 1, closed.data());
  }
};

void draw_page(const Pen& pen) {
  pen.shape<5>(Paper, Ink, {{{16, 8}, {40, 8}, {48, 16}, {48, 56}, {16, 56}}});
  pen.shape<3>(Fold, Ink, {{{40, 8}, {40, 16}, {48, 16}}});
  pen.use(Lines);
  std::array<xcb_segment_t, 4> lines = {{{22, 26, 42, 26}, {22, 32, 42, 32}, {22, 38, 42, 38}, {22, 44, 36, 44}}};
  xcb_poly_segment(pen.c, pen.target, pen.gc, std::uint32_t(lines.size()), lines.data());
}

void draw_folder(const Pen& pen) {
  pen.fill(FolderDark, {10, 14, 20, 8});
  // Drawn after the tab, whose rows 14 to 21 it overlaps from row 20 on, so the two join without a
  // gap.
  pen.fill(Folder, {10, 20, 44, 32});
  pen.frame(FolderDark, {10, 20, 43, 31});
}

xcb_pixmap_t paint(xcb_connection_t* c, const xcb_screen_t& screen, const Pixels& pixels, bool folder) {
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  // The depth must match that of the windows that use this pixmap as background; they inherit
  // theirs from the root. The caller frees the pixmap.
  xcb_create_pixmap(c, screen.root_depth, pixmap, screen.root, SIDE, SIDE);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  Pen pen{c, pixmap, gc, pixels};
  // A new pixmap has undefined contents, so the whole tile is filled first.
  pen.fill(Tile, {0, 0, SIDE, SIDE});
  pen.frame(Edge, {0, 0, SIDE - 1, SIDE - 1});
  if (folder) draw_folder(pen);
  else draw_page(pen);
  xcb_free_gc(c, gc);
  return pixmap;
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // The error code form does not throw: a path that is missing or can't be read counts as a file
  // and gets the page.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::pair<int, int> corner(int x, int y, std::size_t index) {
  // For a pointer at (100, 50), index 2 steps 16 pixels and lands at (84, 34).
  int step = STEP * int(index);
  return {x - SIDE / 2 + step, y - SIDE / 2 + step};
}

Icons::Icons(xcb_connection_t* c, const xcb_screen_t& screen, const std::vector<std::filesystem::path>& paths, int x,
             int y)
    : c_(c) {
  std::size_t count = std::min(paths.size(), MOST);
  // Without windows, move and the destructor have nothing to loop over.
  if (count == 0) return;
  Pixels pixels = allocate(c, screen);
  std::array<xcb_pixmap_t, 2> kinds{};  // page, folder; painted when first needed
  for (std::size_t i = 0; i < count; ++i) {
    bool folder = is_folder(paths[i]);
    xcb_pixmap_t& kind = kinds[folder ? 1 : 0];
    if (kind == 0) {
      kind = paint(c, screen, pixels, folder);
      pixmaps_.push_back(kind);
    }
    auto [left, top] = corner(x, y, i);
    xcb_window_t window = xcb_generate_id(c);
    // The values must follow the bit order of the mask: background pixmap, then override-redirect,
    // which keeps the window manager from placing or framing the icon.
    std::array<std::uint32_t, 2> values = {kind, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen.root, std::int16_t(left), std::int16_t(top), SIDE, SIDE,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values.data());
    windows_.push_back(window);
  }
  // Raised last to first, so the first file's icon lies on top.
  std::uint32_t above = XCB_STACK_MODE_ABOVE;
  // New windows start above their older siblings, which would leave the last file on top. Raising
  // 2, 1, 0 puts 0 there, and doing it before mapping avoids a visible reshuffle.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    xcb_configure_window(c, *it, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_map_window(c, *it);
  }
  // xcb buffers requests; without the flush the icons might not appear until something else is
  // sent.
  xcb_flush(c);
}

Icons::~Icons() {
  for (xcb_window_t window : windows_) xcb_destroy_window(c_, window);
  for (xcb_pixmap_t pixmap : pixmaps_) xcb_free_pixmap(c_, pixmap);
  xcb_flush(c_);
}

void Icons::move(int x, int y) {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    auto [left, top] = corner(x, y, i);
    // Left of or above the screen the coordinates are negative; the cast keeps their low 16 bits,
    // which the server reads as signed.
    std::array<std::uint32_t, 2> values = {std::uint32_t(left), std::uint32_t(top)};
    xcb_configure_window(c_, windows_[i], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values.data());
  }
  xcb_flush(c_);
}

}  // namespace platform::desktop::drag_icons
