// Opening Pemma's settings window on its General pane, from no window to
// the first frame presented, beside a bare GLFW window of the same size
// that shares the same GL context and font atlas and presents one ImGui
// frame: the settings window should cost at most 1.5 times the bare one.
// Run under a display (xvfb-run -a bench_pemma_settings).

#include <Pemma/Settings/SettingsHost.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int WIDTH = 760, HEIGHT = 560;

/// The island's side of the program: a hidden GL window to share with, the
/// font atlas and the island's ImGui context.
struct Island {
  GLFWwindow* window = nullptr;
  platform::window::fonts::Atlas atlas;
  ImGuiContext* context = nullptr;

  Island() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(64, 64, "island", nullptr, nullptr);
    if (window == nullptr) return;
    glfwMakeContextCurrent(window);
    atlas = platform::window::fonts::build();
    context = ImGui::CreateContext(atlas.atlas.get());
    ImGui::GetIO().IniFilename = nullptr;
    platform::window::fonts::current() = atlas.loaded.set;
    platform::window::gl_render::init();
  }
  bool ok() const { return window != nullptr; }
};

Island& island() {
  static Island* shared = new Island;
  return *shared;
}

void SettingsWindowToFirstFrame(benchmark::State& state) {
  Island& is = island();
  if (!is.ok()) {
    state.SkipWithError("no display");
    return;
  }
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults(home.path() / "defaults.json", queue);
  pemma::AppState app(defaults);
  auto recap = std::make_shared<pemma::RecapStore>();
  for (auto _ : state) {
    const auto host = pemma::programSettings({.island = is.window,
                                              .atlas = is.atlas.atlas.get(),
                                              .defaults = defaults,
                                              .state = app,
                                              .recap = recap,
                                              .paths = {home.path(), home.path() / "lk-hook"}});
    host->show("general");
    host->drawIfNeeded();
    glfwMakeContextCurrent(host->glfw());
    glFinish();
    glfwMakeContextCurrent(is.window);
  }
}
BENCHMARK(SettingsWindowToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BareWindowToFirstFrame(benchmark::State& state) {
  Island& is = island();
  if (!is.ok()) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(WIDTH, HEIGHT, "bare", nullptr, is.window);
    ImGuiContext* context = ImGui::CreateContext(is.atlas.atlas.get());
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().IniFilename = nullptr;
    glfwMakeContextCurrent(window);
    platform::window::gl_render::init();
    glfwShowWindow(window);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {float(WIDTH), float(HEIGHT)};
    io.DeltaTime = 1.0f / 10;
    platform::window::gl_render::new_frame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##bare", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("General");
    ImGui::End();
    ImGui::Render();
    glViewport(0, 0, WIDTH, HEIGHT);
    glClearColor(0.11f, 0.11f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    platform::window::gl_render::render(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    glFinish();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(is.context);
    glfwDestroyWindow(window);
    glfwMakeContextCurrent(is.window);
  }
}
BENCHMARK(BareWindowToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
