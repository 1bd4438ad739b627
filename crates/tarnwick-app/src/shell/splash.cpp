/*
 * Computes and draws the animations played as the window opens and closes. For each frame, step()
 * advances the phase held in the caller's Splash and returns the scene for the elapsed time;
 * draw() paints it at the sizes layout() gives. Scenes depend on nothing but their time argument,
 * so a late or dropped frame does not make the motion drift. The intro leads to Running, which has
 * no scene, and the outro to Closing, which holds a blank backdrop.
 */
#include <tarnwick_app/shell/splash.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::splash {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float cube(float x) { return x * x * x; }

// Ring radius/opacity pair of the intro for its own start time.
void intro_ring(float t, float start, float& radius, float& opacity) {
  // u is the ring's own progress over 0.8 s. For start 0.55 at t = 0.95 it is 0.5, so the radius
  // is 1 + 5.5 * 0.875 = 5.81 and the opacity 0.55 * 0.25 = 0.14.
  float u = clamp01((t - start) / 0.8f);
  radius = 1 + 5.5f * ease_out(u);
  opacity = (u > 0 && u < 1) ? 0.55f * (1 - u) * (1 - u) : 0;
}

}  // namespace

float ease_out(float x) { return 1 - cube(1 - x); }
float ease_out_back(float x) { return 1 + 2.70158f * cube(x - 1) + 1.70158f * (x - 1) * (x - 1); }
// Mirror image of ease_out_back, equal to 1 - ease_out_back(1 - x). It dips below 0 first, which
// makes the outro's sun swell slightly before it shrinks.
float back_in(float x) { return 2.70158f * cube(x) - 1.70158f * x * x; }
float ease_in_out(float x) { return x < 0.5f ? 4 * cube(x) : 1 - cube(2 - 2 * x) / 2; }

Scene intro_scene(float t) {
  Scene s;
  // n is the exit, from 1.45 s to 2.1 s. It begins at INTRO_SKIP_TO, so a skip lands exactly where
  // the backdrop starts to fade.
  float n = clamp01((t - 1.45f) / 0.65f);
  s.D = 1 - ease_in_out(n);
  s.E = 1 - cube(n);
  s.W = (1 + 0.08f * std::sin(PI * clamp01((t - 1.12f) / 0.33f))) * (1 + 9 * cube(n));
  s.H = std::max(0.0f, ease_out_back(clamp01(2 * (t - 0.05f))));
  s.C = ease_out(clamp01((t - 0.3f) / 0.45f)) * (0.8f + 0.2f * std::sin(5 * t));
  intro_ring(t, 0.55f, s.B, s.Z);
  intro_ring(t, 0.73f, s.A, s.X);
  s.G = -(PI / 2) * cube(1 - clamp01((t - 0.2f) / 0.95f));
  for (int i = 0; i < 8; ++i) {
    // Rays start 0.05 s apart and take 0.5 s each: ray 0 runs from 0.2 s to 0.7 s, ray 7 from 0.55
    // s to 1.05 s.
    float r = clamp01(2 * (t - 0.2f - 0.05f * float(i)));
    s.L[i] = 1 + 2.4f * cube(1 - r);
    s.P[i] = 1 - cube(1 - r);
  }
  s.LP = clamp01((t - 0.6f) / 0.6f);
  s.LY = cube(1 - std::min(1.0f, 1.8f * n));
  return s;
}

Scene outro_scene(float t) {
  Scene s;
  float a = clamp01((t - 0.3f) / 0.45f);
  float b = clamp01((t - 0.95f) / 0.3f);
  s.D = ease_out(clamp01(t / 0.28f));
  s.E = 1;
  s.W = 0.6f + 0.4f * ease_out_back(clamp01(t / 0.35f));
  s.H = std::min(1.2f, std::max(0.0f, 1 - back_in(clamp01((t - 0.72f) / 0.3f)))) *
        (1 + 0.3f * ease_out(clamp01((t - 0.45f) / 0.22f)));
  s.C = clamp01(s.H) * (0.6f + 0.9f * a);
  bool ringing = b > 0 && b < 1;
  s.B = 0.4f + 9 * ease_out(b);
  s.Z = ringing ? 0.9f * (1 - b) : 0;
  s.A = 0.4f + 5 * ease_out(b);
  s.X = ringing ? 0.5f * (1 - b) : 0;
  s.G = 3 * PI * cube(clamp01((t - 0.15f) / 0.75f));
  // At 0.75 s a reaches 1, length and opacity are 0, and draw() skips the rays.
  s.L.fill(1 - cube(a));
  s.P.fill(std::min(1.0f, 1.4f * (1 - cube(a))));
  s.LP = 1;
  s.LY = ease_out(clamp01(4 * t)) * (1 - clamp01((t - 0.35f) / 0.35f));
  return s;
}

// Disc size, rays and word keep their zero defaults, so draw() paints the backdrop alone.
Scene final_scene() {
  Scene s;
  s.D = 1;
  s.E = 1;
  s.W = 1;
  return s;
}

Step step(Splash& splash, double now) {
  Step out;
  switch (splash.phase) {
    case Phase::Intro: {
      float t = splash.start ? float(now - *splash.start) : 0.0f;
      // A skip only jumps forward: at 0.4 s, t becomes 1.45, and rebasing start to now - 1.45 lets
      // later frames continue from there.
      if (splash.skip_requested && t < INTRO_SKIP_TO) t = INTRO_SKIP_TO;
      splash.skip_requested = false;
      if (t >= INTRO_END) {
        splash = Splash{.phase = Phase::Running};
        return out;
      }
      splash.start = now - double(t);
      out.scene = intro_scene(t);
      return out;
    }
    case Phase::Running:
      return out;
    case Phase::Outro: {
      // The outro's clock starts at its first step, so start must be empty on entry, as the
      // Running state set above leaves it.
      if (!splash.start) splash.start = now;
      float t = float(now - *splash.start);
      if (t >= OUTRO_END) {
        // Changing phase in the same step limits close_window to one frame.
        splash = Splash{.phase = Phase::Closing, .start = now};
        out.scene = final_scene();
        out.close_window = true;
        return out;
      }
      out.scene = outro_scene(t);
      return out;
    }
    case Phase::Closing:
      // If steps still arrive after the grace time, the blank backdrop is dropped and the window
      // is usable again.
      if (now - splash.start.value_or(now) > CLOSE_GRACE) {
        splash = Splash{.phase = Phase::Running};
        return out;
      }
      out.scene = final_scene();
      return out;
  }
  return out;
}

Layout layout(ImVec2 min, ImVec2 max) {
  Layout l;
  float w = max.x - min.x, h = max.y - min.y;
  // A 500 by 900 area gives 0.24 * 500 = 120 and a font size of 36.
  l.S = std::clamp(std::min(w, h) * 0.24f, 72.0f, 168.0f);
  l.centre = ImVec2(min.x + w / 2, min.y + h / 2 - 0.22f * l.S);
  l.font_size = std::clamp(0.3f * l.S, 20.0f, 40.0f);
  return l;
}

void draw(ImDrawList* draw, ImVec2 min, ImVec2 max, const Scene& s, ImFont* mono, bool backdrop) {
  const theme::ThemeColors& th = theme::current();
  auto col = [](theme::Rgba c, float opacity) { return c.times(opacity).u32(); };
  Layout l = layout(min, max);
  ImVec2 c = l.centre;
  float k = l.S * s.W / 96;
  float R = 15 * k * s.H;
  // U leaves out the zoom W that k contains, so rings do not grow with the sun.
  float U = 15 * l.S / 96;
  // 1. Backdrop.
  if (backdrop) platform::window::shape::rect_filled(draw, min, max, col(th.field, clamp01(s.D)));
  // 2. Glow, largest circle first.
  if (s.C > 0 && R > 0) {
    float g = s.E * s.C * 0.07f;
    for (int n = 12; n >= 1; --n) {
      float f = float(n) / 12;
      draw->AddCircleFilled(c, R * (4.5f * f + 1), col(th.warning, clamp01(std::pow(1 - f, 1.6f) * g)), 48);
    }
  }
  // 3. Rings.
  if (s.Z > 0) draw->AddCircle(c, U * s.B, col(th.text, std::min(s.Z, 1.0f)), 64, 2 + 2 * s.Z);
  if (s.X > 0) draw->AddCircle(c, U * s.A, col(th.text, std::min(s.X, 1.0f)), 64, 2 + 2 * s.X);
  // 4. Rays with round caps.
  for (int i = 0; i < 8; ++i) {
    float opacity = s.E * s.P[i];
    if (opacity <= 0 || s.L[i] <= 0) continue;
    float theta = s.G + float(i) * PI / 4;
    // Angle 0 points up and angles grow clockwise, because y runs downward.
    ImVec2 d(std::sin(theta), -std::cos(theta));
    ImVec2 a(c.x + 24 * k * s.L[i] * d.x, c.y + 24 * k * s.L[i] * d.y);
    ImVec2 b(c.x + 34 * k * s.L[i] * d.x, c.y + 34 * k * s.L[i] * d.y);
    float w = 7 * k * std::min(s.L[i], 1.0f);
    ImU32 colour = col(th.text, std::min(opacity, 1.0f));
    draw->AddLine(a, b, colour, w);
    draw->AddCircleFilled(a, w / 2, colour, 16);
    draw->AddCircleFilled(b, w / 2, colour, 16);
  }
  // 5. Sun.
  if (R > 0) draw->AddCircleFilled(c, R, col(th.warning, clamp01(s.E)), 48);
  // 6. The word, letter by letter.
  if (s.LY > 0 && s.LP > 0) {
    constexpr std::string_view WORD = "tarnwick";
    ImFont* font = mono ? mono : ImGui::GetFont();
    float w = font->CalcTextSizeA(l.font_size, 1e9f, 0, "t").x;
    float n = float(WORD.size());
    for (std::size_t i = 0; i < WORD.size(); ++i) {
      // Letter i appears once LP passes i / 17; the last, i = 7, reaches 1.7 - 0.7 = 1 just as LP
      // does.
      float p = clamp01(1.7f * s.LP - 0.1f * float(i));
      if (p <= 0) continue;
      ImVec2 pos(c.x - n * w / 2 + float(i) * w, c.y + 0.62f * l.S + 14 * (1 - ease_out_back(p)));
      float opacity = std::min(1.0f, std::max(s.D, 0.0f) * p * s.LY);
      ImU32 colour = col(i < 3 ? th.warning : th.text, opacity);
      draw->AddText(font, l.font_size, pos, colour, WORD.data() + i, WORD.data() + i + 1);
    }
  }
}

}  // namespace tarnwick::splash
