#pragma once
// The screen captures as the program runs them: Super+Shift+S asks for a
// zone (slop), keeps its picture and opens the island's capture card on it
// with the program that was in front; Super+Shift+2 copies the main output.
// The selection and the grabs run on one named worker at a time, which a
// quit stops (slop is killed) and joins.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <OlvaneKit/Capture/ScreenCapture.hpp>
#include <platform/worker.hpp>

namespace pemma {

class AppState;
class Bus;
class DictationClipboard;
class MainQueue;

class ProgramCapture {
 public:
  ProgramCapture(MainQueue& queue, AppState& state, Bus& bus);
  ~ProgramCapture();

  /// Super+Shift+S: a zone into the capture card (ignored while one is
  /// being chosen).
  void captureZone();
  /// Super+Shift+2: the main output onto the clipboard, "Screenshot copied".
  void quickScreenshot();
  /// Stops a selection in flight and joins the worker.
  void shutdown();

  ScreenCapture& capture() { return *capture_; }
  /// True while a selection or a grab runs.
  bool busy() const { return busy_.load(); }
  /// Told of each short notice ("Copied", "Screenshot copied") after the
  /// island shows it as its note (and lk.log has it).
  std::function<void(const std::string&)> notice;
  /// Opens the annotation window on a capture's file (the program's window).
  std::function<void(const std::string& path)> annotate;
  /// The CLIPBOARD owner the captures use.
  DictationClipboard& clipboard() { return *clipboard_; }

 private:
  void run(std::move_only_function<void()> job);
  void showNotice(const std::string& text);
  MainQueue& queue_;
  AppState& state_;
  Bus& bus_;
  std::unique_ptr<DictationClipboard> clipboard_;
  std::unique_ptr<ScreenCapture> capture_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  std::optional<platform::worker::Worker> worker_;
};

}  // namespace pemma
