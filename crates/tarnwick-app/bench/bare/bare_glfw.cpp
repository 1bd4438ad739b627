// The bare toolkit for the start-up benchmark: GLFW opens a window with the
// same hints as ours, clears it once, swaps, prints the moment the frame was
// handed to the X server (CLOCK_MONOTONIC, the line our window prints under
// TARNWICK_BENCH_FRAMES) and exits. What our program takes beyond this is ours.

#include <GLFW/glfw3.h>
#include <time.h>

#include <cstdio>

int main() {
  if (!glfwInit()) {
    std::fputs("bare-glfw: no display\n", stderr);
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(900, 600, "bare-glfw", nullptr, nullptr);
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
  glfwSwapBuffers(w);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "bare-glfw: first frame shown at %lld ns\n",
               static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  glfwDestroyWindow(w);
  glfwTerminate();
  return 0;
}
