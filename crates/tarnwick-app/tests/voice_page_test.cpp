// The Voice page of the settings in headless frames, over keyring and list
// services that count their calls: what each engine setting and keyring
// answer checks and loads, the choices the segments write, a saved key
// reloading the lists once with it, and Retry after a failed model list.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "imgui_headless.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/voice/settings_section.hpp>

namespace tarnwick::voice::settings_section {
namespace {

using tarnwick_core::settings::VoiceReadMode;

/// A keyring and the ElevenLabs and system voice lists, counting calls.
struct Backend {
  // Guards key and list_keys inside the services. The tests touch both directly only before open()
  // or once settle() has seen the jobs end.
  std::mutex lock;
  // Three answers are possible: a key, an empty optional for "no key saved", and an error for a
  // keyring that cannot be read.
  std::expected<std::optional<std::string>, std::string> key = std::optional<std::string>();
  std::vector<std::string> list_keys;  ///< the key of each list request
  std::atomic<int> key_reads{0}, key_writes{0}, voice_lists{0}, model_lists{0}, system_lists{0};
  // A plain bool without the lock, so it has to be set before open() lets any job start.
  bool models_fail = false;

  // The callbacks hold a pointer to this Backend, which therefore has to outlive every section
  // made from them.
  Services services() {
    Services s;
    s.get_key = [this]() -> std::expected<std::optional<std::string>, std::string> {
      ++key_reads;
      std::lock_guard g(lock);
      return key;
    };
    // Assigning a value also replaces an error held in key, so a write makes a failing keyring
    // readable again.
    s.set_key = [this](const std::string& k) -> std::expected<void, std::string> {
      ++key_writes;
      std::lock_guard g(lock);
      key = std::optional<std::string>(k);
      return {};
    };
    s.delete_key = [this]() -> std::expected<void, std::string> {
      std::lock_guard g(lock);
      key = std::optional<std::string>();
      return {};
    };
    // Notes the key it was sent, which is how a test tells a reload with the new key from one with
    // the old.
    s.fetch_voices = [this](const std::string& k) -> std::expected<std::vector<Voice>, reader::ReaderError> {
      ++voice_lists;
      std::lock_guard g(lock);
      list_keys.push_back(k);
      return std::vector<Voice>{{"v1", "Rachel", "premade", {}}};
    };
    // Counts before it fails, so model_lists is the number of attempts and not of successes.
    s.fetch_models = [this](const std::string&) -> std::expected<std::vector<Model>, reader::ReaderError> {
      ++model_lists;
      if (models_fail) return std::unexpected(reader::ReaderError{.kind = reader::ReaderError::Kind::Transfer, .message = "down"});
      return std::vector<Model>{{"m1", "Multilingual", 10000, {}}};
    };
    s.fetch_mac_voices = [this]() -> std::expected<std::vector<reader::MacVoice>, reader::ReaderError> {
      ++system_lists;
      return std::vector<reader::MacVoice>{{"English (America)", "en-US"}};
    };
    return s;
  }
};

class VoicePage : public ::testing::Test {
 protected:
  // Replaces the whole section, so the key state and loaded lists of an earlier case do not carry
  // over; the form is left as the test set it.
  void open() { section = make_section({"en-US"}, backend.services()); }
  // The window's name and its 640 by 1000 area at the origin must match what id_of() looks up and
  // what point_at() scans.
  void frame() {
    imgui.frame(0.016f, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(640, 1000));
      ImGui::Begin("voice", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      show(section, form, false);
      ImGui::End();
    });
  }
  bool busy() const { return section.key_task || section.lists_task || section.mac_task; }
  /// Frames until no job of the page runs (and a few more, for the jobs a
  /// finished one starts).
  void settle() {
    // Five quiet frames in a row are needed, as one busy frame sets the count back to zero. The
    // limit of 3000 frames keeps a stuck job from hanging the test.
    for (int quiet = 0, i = 0; quiet < 5 && i < 3000; ++i) {
      frame();
      quiet = busy() ? 0 : quiet + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A fatal assertion ends only this helper: the failure is recorded, but the calling test goes
    // on.
    ASSERT_FALSE(busy());
  }
  /// The id of a widget of the page under the given ID path.
  static ImGuiID id_of(std::initializer_list<const char*> path) {
    // The window exists only after a first frame, which is why point_at() draws one before it asks
    // for an id.
    ImGuiID id = ImGui::FindWindowByName("voice")->ID;
    // Each part is hashed with the id before it as the seed, the way ImGui nests its ID stack. For
    // a label with "###", ImGui hashes only from that mark on, so "###seg1" finds a segment
    // whatever text it shows.
    id = ImHashStr("voice_page", 0, id);
    for (const char* part : path) id = ImHashStr(part, 0, id);
    return id;
  }
  /// Moves the pointer over the page until the widget is hovered: false
  /// when it is not drawn; `disabled` tells whether it was disabled.
  bool point_at(std::initializer_list<const char*> path, bool* disabled = nullptr) {
    frame();
    const ImGuiID id = id_of(path);
    // Tries 250 rows by 27 columns, so a widget that is not drawn costs 6750 frames before the
    // answer is false. A widget smaller than the 24 by 4 step could be missed.
    for (float y = 2; y < 1000; y += 4)
      for (float x = 4; x < 640; x += 24) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame();
        // A disabled widget still takes HoveredId, so being found and being usable are reported
        // apart.
        if (GImGui->HoveredId != id) continue;
        if (disabled) *disabled = GImGui->HoveredIdDisabled;
        return true;
      }
    return false;
  }
  // Press and release need a frame each, because an ImGui button acts on the release that follows
  // a press it has seen. The pointer stays where point_at() left it.
  bool click(std::initializer_list<const char*> path) {
    bool disabled = false;
    if (!point_at(path, &disabled) || disabled) return false;
    ImGui::GetIO().MouseDown[0] = true;
    frame();
    ImGui::GetIO().MouseDown[0] = false;
    frame();
    return true;
  }

  // Widgets are found by their English labels, such as "Save key", so the language has to be
  // fixed.
  platform::lang::OverrideGuard english{platform::lang::Lang::En};
  tw_test::HeadlessImGui imgui;
  Backend backend;
  settings_dialog::SettingsForm form;
  // Declared after backend and so destroyed before it, while the callbacks it holds still point to
  // a live object.
  VoiceSection section;
};

// Each case opens a new page over the same backend, lets its jobs finish, then compares the counts
// and the state they left.
TEST_F(VoicePage, WhatEachEngineAndKeyringAnswerChecksAndLoads) {
  using E = VoiceEngine;
  const struct {
    const char* name;
    std::optional<bool> enabled;
    std::optional<E> engine;
    std::expected<std::optional<std::string>, std::string> key;
    // The voice_lists number is also the expected count of model lists, since the two are loaded
    // together.
    int key_reads, voice_lists, system_lists;
    std::optional<E> shown;
    KeyState state;
    bool key_error;
  } cases[] = {
      {"voice off", std::nullopt, std::nullopt, std::optional<std::string>("k"), 0, 0, 0, std::nullopt, KeyState::Unchecked,
       false},
      {"no engine, no key", true, std::nullopt, std::optional<std::string>(), 1, 0, 1, E::Mac, KeyState::Missing, false},
      // The check, then the list job reads the key it sends.
      {"no engine, a key", true, std::nullopt, std::optional<std::string>("k"), 2, 1, 0, E::Elevenlabs, KeyState::Saved,
       false},
      {"no engine, the keyring fails", true, std::nullopt, std::unexpected(std::string("locked")), 1, 0, 0, std::nullopt,
       KeyState::Unchecked, true},
      {"the system voice: the keyring is never read", true, E::Mac, std::optional<std::string>("k"), 0, 0, 1, E::Mac,
       KeyState::Unchecked, false},
      {"ElevenLabs without a key", true, E::Elevenlabs, std::optional<std::string>(), 1, 0, 0, E::Elevenlabs,
       KeyState::Missing, false},
  };
  for (const auto& c : cases) {
    backend.key = c.key;
    // Cleared for each case, because the backend and its counters live through the whole loop.
    backend.key_reads = backend.voice_lists = backend.model_lists = backend.system_lists = 0;
    form = {};
    form.voice_enabled = c.enabled;
    form.voice_engine = c.engine;
    open();
    settle();
    EXPECT_EQ(backend.key_reads, c.key_reads) << c.name;
    EXPECT_EQ(backend.voice_lists, c.voice_lists) << c.name;
    EXPECT_EQ(backend.model_lists, c.voice_lists) << c.name;
    EXPECT_EQ(backend.system_lists, c.system_lists) << c.name;
    EXPECT_EQ(shown_engine(form.voice_engine, section.key_state), c.shown) << c.name;
    EXPECT_EQ(section.key_state, c.state) << c.name;
    EXPECT_EQ(section.key_error == std::optional<std::string>("locked"), c.key_error) << c.name;
    // The key row (Account) shows only for ElevenLabs, chosen or implied by a saved key.
    const bool account = form.voice_engine == E::Elevenlabs || (!form.voice_engine && section.key_state == KeyState::Saved);
    // Looking for the Delete button tells whether the row is drawn. The table holds only true or
    // unset for enabled, so testing that it has a value is enough.
    EXPECT_EQ(point_at({"Delete"}), account && c.enabled) << c.name;
  }
}

TEST_F(VoicePage, TheSegmentsWriteTheirChoicesAndUnsetForOffAndFull) {
  form.voice_enabled = true;
  form.voice_read_mode = VoiceReadMode::Summary;
  open();
  settle();
  // With no engine chosen and no key, the page falls back to the system voice, so the click on the
  // second segment is a real change.
  ASSERT_EQ(section.key_state, KeyState::Missing);
  ASSERT_TRUE(click({"who_reads", "###seg1"}));
  EXPECT_EQ(form.voice_engine, VoiceEngine::Elevenlabs);
  settle();
  EXPECT_EQ(backend.voice_lists, 0) << "no key, no lists";
  EXPECT_TRUE(point_at({"Delete"})) << "the Account row shows";
  ASSERT_TRUE(click({"reading_mode", "###seg0"}));
  EXPECT_EQ(form.voice_read_mode, std::nullopt) << "Full is unset, not \"full\"";
  // Off is clicked last, after the steps that run with the voice on.
  ASSERT_TRUE(click({"Dictation and read-aloud", "###seg1"}));
  EXPECT_EQ(form.voice_enabled, std::nullopt) << "Off is unset, not false";
}

TEST_F(VoicePage, ASavedKeyReloadsTheListsOnceWithIt) {
  backend.key = std::optional<std::string>("old");
  form.voice_enabled = true;
  open();
  settle();
  ASSERT_EQ(backend.voice_lists, 1);
  // Only spaces typed: the button stays disabled.
  section.key_input = "   ";
  bool disabled = false;
  // Uses point_at() and not click(), which returns false both for a disabled button and for one
  // that is not drawn.
  ASSERT_TRUE(point_at({"Save key"}, &disabled));
  EXPECT_TRUE(disabled);
  section.key_input = "  new-key  ";
  ASSERT_TRUE(click({"Save key"}));
  settle();
  EXPECT_EQ(backend.key_writes, 1);
  ASSERT_TRUE(backend.key.has_value());
  // The first dereference opens the expected, leaving the optional key to compare.
  EXPECT_EQ(*backend.key, std::optional<std::string>("new-key")) << "saved trimmed";
  EXPECT_EQ(section.key_input, "") << "the field is emptied";
  // One load from opening the page and one from the save; a third would mean the save started the
  // lists twice.
  EXPECT_EQ(backend.voice_lists, 2);
  EXPECT_EQ(backend.list_keys.back(), "new-key");
}

TEST_F(VoicePage, VoicesLoadButModelsFailAndRetryReloadsBoth) {
  backend.key = std::optional<std::string>("k");
  backend.models_fail = true;
  form.voice_enabled = true;
  open();
  settle();
  ASSERT_TRUE(section.lists);
  EXPECT_TRUE(section.lists->voices.has_value());
  ASSERT_FALSE(section.lists->models.has_value());
  // Only the service's own message is looked for, leaving the wording around it free to change.
  EXPECT_NE(section.lists->models.error().find("down"), std::string::npos) << section.lists->models.error();
  // Both lists would name their button "Retry"; the ID path through voice_id or voice_model tells
  // them apart.
  EXPECT_FALSE(point_at({"voice_id", "Retry"})) << "the voices have no Retry";
  ASSERT_TRUE(click({"voice_model", "Retry"}));
  settle();
  // The models still fail on the second attempt, so the counts show that one Retry asks for both
  // lists again, including the one that had loaded.
  EXPECT_EQ(backend.voice_lists, 2);
  EXPECT_EQ(backend.model_lists, 2);
}

}  // namespace
}  // namespace tarnwick::voice::settings_section
