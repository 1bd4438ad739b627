// The voice strip in its states and the Voice page of Settings drawn for
// real under Xvfb, saved as <build>/screenshots/voice-*.png to be looked at.

#include <filesystem>

#include <gtest/gtest.h>

#include "gl_window.hpp"
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/voice/settings_section.hpp>
#include <tarnwick_app/voice/strip.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::voice;

// Draws voice widgets in a real GL window of 900 by 720 and saves the last picture. Tests pass a
// body to draw, which runs it inside one window covering the whole area, and then call save.
class VoiceGl : public tw_test::GlWindow {
 protected:
  VoiceGl() : GlWindow(900, 720) {}
  void SetUp() override {
    GlWindow::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it is checked
    // here before ImGui is touched.
    if (IsSkipped() || HasFatalFailure()) return;
    // Set before the style is copied, since visuals() takes no theme argument.
    tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
    ImGui::GetStyle() = tarnwick::theme::visuals();
  }
  // The body runs once per frame, so its checks and side effects repeat. Several frames by default
  // let ImGui settle sizes it only knows after a first pass.
  template <typename F>
  void draw(F body, int frames = 3) {
    for (int i = 0; i < frames; ++i)
      frame([&](ImDrawList*) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 720));
        ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
      });
  }
  void save(const std::string& name) {
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
    // A failed ASSERT leaves only this function; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, picture()));
  }
};

TEST_F(VoiceGl, TheStripInItsStates) {
  const std::vector<strip::StripModel> models = {
      {.title = "Hold Space to dictate… 2s"},
      {.title = "Listening · release Space to finish", .detail = "the world is"},
      {.title = "The agent is waiting for an answer. Insert the text?", .detail = "yes, go ahead", .ask_insert = true,
       .insert_blocked = true},
      {.title = "Dictation failed", .detail = "No microphone input is available.", .failed = true},
      {.title = "Summarizing…", .no_buttons = true},
  };
  draw([&] {
    // Nobody clicks, so each of the five models must answer None in each of the three frames, 15
    // checks in all.
    for (const auto& m : models) EXPECT_EQ(strip::show(m), strip::Answer::None);
  });
  save("voice-strip.png");
}

TEST_F(VoiceGl, TheVoicePageWithElevenLabsAndWithTheSystemVoice) {
  settings_section::Services services;
  services.get_key = []() -> std::expected<std::optional<std::string>, std::string> { return std::string("k"); };
  services.fetch_voices = [](const std::string&)
      -> std::expected<std::vector<settings_section::Voice>, reader::ReaderError> {
    // The second voice has neither name nor category, so the page is also drawn with those fields
    // empty.
    return std::vector<settings_section::Voice>{{"v1", "Ann", "premade", {}}, {"v2", std::nullopt, std::nullopt, {}}};
  };
  services.fetch_models = [](const std::string&)
      -> std::expected<std::vector<settings_section::Model>, reader::ReaderError> {
    // The failed model list still counts as an answer: lists gets filled, and the page is drawn
    // with working voices beside an error.
    return std::unexpected(reader::ReaderError{.kind = reader::ReaderError::Kind::Transfer, .message = "curl gave no HTTP status."});
  };
  services.fetch_mac_voices = []() -> std::expected<std::vector<reader::MacVoice>, reader::ReaderError> {
    return std::vector<reader::MacVoice>{{"English (America)", "en-us"}, {"Spanish (Spain)", "es"}};
  };
  auto v = settings_section::make_section({"en-US"}, services);
  tarnwick::settings_dialog::SettingsForm form;
  form.voice_enabled = true;
  form.voice_locale = "en-US";
  form.voice_auto_read = true;
  form.voice_id = "v1";
  // The key check and the lists answer on their threads; frames until both are in.
  for (int i = 0; i < 400 && (v.key_state != settings_section::KeyState::Saved || !v.lists); ++i) {
    // One frame per pass keeps the wait short, at most 400 pauses of 10 ms plus drawing. The
    // asserts after the loop turn a timeout into a failure.
    draw([&] { settings_section::show(v, form, false); }, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(v.key_state, settings_section::KeyState::Saved);
  ASSERT_TRUE(v.lists);
  draw([&] { settings_section::show(v, form, false); });
  save("voice-page-elevenlabs.png");
  form.voice_engine = settings_section::VoiceEngine::Mac;
  // This name is not among the two voices the service returns, so the page is drawn with a saved
  // voice that is not on offer.
  form.voice_mac_voice = "Old Voice";
  for (int i = 0; i < 400 && !v.mac_voices; ++i) {
    draw([&] { settings_section::show(v, form, false); }, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  draw([&] { settings_section::show(v, form, false); });
  save("voice-page-system.png");
  // The outer optional says that the answer arrived, the inner expected that it succeeded; both
  // must hold before value() is read.
  ASSERT_TRUE(v.mac_voices && *v.mac_voices);
  EXPECT_EQ(v.mac_voices->value().size(), 2u);
}

}  // namespace
