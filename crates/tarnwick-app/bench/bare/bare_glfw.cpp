// The bare toolkit for the start-up benchmark: GLFW opens a window with the
// same hints and size as ours on a first start (1280 x 800), clears it once,
// swaps, prints the moment the frame was handed to the X server
// (CLOCK_MONOTONIC, the line our window prints under TARNWICK_BENCH_FRAMES)
// and exits. What our program takes beyond this is ours.
//
// With "--draw" it also draws one blended quad from an alpha texture with the
// fixed-function state our renderer uses: the driver's cost of the first
// textured draw (on a software renderer, compiling its pipeline), which any
// frame with text pays and a clear does not.

#define GL_GLEXT_PROTOTYPES
#include <GLFW/glfw3.h>
#include <GL/glext.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void draw_textured_quad() {
  std::vector<unsigned char> alpha(64 * 64, 255);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, 64, 64, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1280, 800);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, 1280, 800, 0, -1, 1);
  const float positions[] = {100, 100, 1180, 100, 1180, 700, 100, 700};
  const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
  const unsigned char colours[] = {255, 128, 0, 255, 255, 128, 0, 255, 255, 128, 0, 255, 255, 128, 0, 255};
  const unsigned short indices[] = {0, 1, 2, 0, 2, 3};
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, positions);
  glTexCoordPointer(2, GL_FLOAT, 0, uvs);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, indices);
}

}  // namespace

int main(int argc, char** argv) {
  const bool draw = argc > 1 && std::strcmp(argv[1], "--draw") == 0;
  if (!glfwInit()) {
    std::fputs("bare-glfw: no display\n", stderr);
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(1280, 800, "bare-glfw", nullptr, nullptr);
  if (w == nullptr) {
    std::fputs("bare-glfw: no window\n", stderr);
    glfwTerminate();
    return 1;
  }
  glfwShowWindow(w);
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);
  glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (draw) draw_textured_quad();
  glfwSwapBuffers(w);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "bare-glfw: first frame shown at %lld ns\n",
               static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  glfwDestroyWindow(w);
  glfwTerminate();
  return 0;
}
