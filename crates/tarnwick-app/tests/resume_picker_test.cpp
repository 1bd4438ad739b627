// The resume picker: its texts, the search, the open-session marker, the
// load job over real transcript folders, and the modal in headless frames.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>

#include "imgui_headless.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/views/resume_picker.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick::resume_picker;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Both ids are shaped so that pieces of them can be searched for: "2222" occurs in A alone and
// "abc" in B alone. The first eight characters of A also appear in its fallback title.
const std::string A = "11111111-2222-4333-8444-555555555555";
const std::string B = "abcdef12-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The age is stamped with the current time and no session holds the row. Tests that need an exact
// age therefore count from the row's own modified time, not from a second clock reading.
Row row(std::string id, std::optional<std::string> title, std::uint64_t size = 10, std::string folder = "/home/ana/app") {
  return Row{{std::move(id), folder, std::move(title), Clock::now(), size}, std::nullopt};
}

TEST(ResumePicker, TitlesSizesAndAges) {
  platform::lang::set_spanish(false);
  EXPECT_EQ(display_title(row(A, "  Login page ")), "Login page");
  EXPECT_EQ(display_title(row(A, std::nullopt)), "Untitled 11111111");
  // A title of blanks is empty once trimmed, so it falls back to the id just as a missing title
  // does.
  EXPECT_EQ(display_title(row(A, "   ")), "Untitled 11111111");
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1 KB");
  // 1048575 is one byte short of 1024 × 1024. Dividing by 1024 gives 1023.99…, which is cut to
  // 1023 and not rounded up to "1024 KB".
  EXPECT_EQ(size_text(1048575), "1023 KB");
  EXPECT_EQ(size_text(1048576), "1.0 MB");
  auto now = Clock::now();
  EXPECT_EQ(age_text(now - 90s, now), "1 min ago");
  EXPECT_EQ(age_text(now - 59s, now), "59 s ago");
  EXPECT_EQ(age_text(now - 2h, now), "2 h ago");
  // 51 hours are two full days and three hours; the remainder is dropped.
  EXPECT_EQ(age_text(now - 51h, now), "2 d ago");
  // A file time ahead of the clock gives an age of zero, not a negative one.
  EXPECT_EQ(age_text(now + 10s, now), "0 s ago");
  // The language is a process-wide setting, so it is put back to English before the row labels
  // below, which expect English text.
  platform::lang::set_spanish(true);
  EXPECT_EQ(age_text(now - 7200s, now), "hace 2 h");
  EXPECT_EQ(age_text(now - 51h, now), "hace 2 d");
  platform::lang::set_spanish(false);
  Row r = row(A, "Login", 2048);
  r.open_session = "s1";
  // The folder shows as its last component, "app" for "/home/ana/app", and 2048 bytes as 2 KB.
  // Counting from the row's own time makes the age exactly 5 s.
  EXPECT_EQ(row_label(r, r.conversation.modified + 5s), "Login · 5 s ago · app · 2 KB · open in Tarnwick");
  // The root folder has no last component, so the label has to show the whole path instead of an
  // empty part.
  r.conversation.folder = "/";
  EXPECT_EQ(row_label(r, r.conversation.modified), "Login · 0 s ago · / · 2 KB · open in Tarnwick");
}

TEST(ResumePicker, SearchByIdOrRawTitle) {
  struct Case {
    std::string query;
    bool a, b;
  };
  Row a = row(A, "Login Page");
  Row b = row(B, std::nullopt);
  // "  ABC  " finds B because the query is trimmed and compared without case against the id
  // "abcdef12…". "untitled" finds neither row: the fallback title is made for display and is not
  // searched.
  const Case cases[] = {
      {"", true, true},           {"  ABC  ", false, true}, {"login", true, false},
      {"PAGE", true, false},      {"untitled", false, false}, {"2222", true, false},
      {"zzz", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(a, c.query), c.a) << c.query;
    EXPECT_EQ(matches(b, c.query), c.b) << c.query;
  }
  // Case folding has to reach beyond ASCII: the lower-case "änd" must match the start of "ÄNDERN".
  EXPECT_TRUE(matches(row(A, "Größe ÄNDERN"), "änd"));
}

// Two sessions claim conversation A: s1 through its Claude Code entry in agent_ids, s2 through its
// current id. The row names s1, the earlier in the list, so a remembered conversation counts as
// held too.
TEST(ResumePicker, RowsKnowTheSessionThatHoldsThem) {
  tarnwick_core::model::Session s1, s2;
  s1.id = "s1";
  s1.agent_session_id = "other";
  s1.agent_ids[tarnwick_core::model::Agent::ClaudeCode] = A;  // an earlier conversation of s1
  s2.id = "s2";
  s2.agent_session_id = A;
  auto rows = rows_of({row(A, "x").conversation, row(B, "y").conversation}, {s1, s2});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].open_session, "s1");
  EXPECT_EQ(rows[1].open_session, std::nullopt);
}

// The load job over a project folder and a session folder elsewhere.
TEST(ResumePicker, TheLoadJobListsEveryRoot) {
  // mkdtemp writes the chosen name over the X's, so the template must be a mutable string that
  // outlives the call.
  std::string tmpl = (fs::temp_directory_path() / "resume-XXXXXX").string();
  fs::path root = ::mkdtemp(tmpl.data());
  fs::path project = root / "app", extra = root / "extra", claude = root / "claude";
  fs::create_directories(project);
  fs::create_directories(extra);
  auto place = [&](const fs::path& folder, const std::string& id, const std::string& body) {
    std::string name = fs::canonical(folder).string();
    // Transcript folders are named after the canonical project path with each character that is
    // not a letter or digit turned into a dash: "/tmp/x/app" becomes "-tmp-x-app".
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    fs::create_directories(claude / name);
    std::ofstream(claude / name / (id + ".jsonl")) << body;
  };
  place(project, A, R"({"type":"ai-title","aiTitle":"First"})" "\n");
  place(extra, B, "{}\n");
  tarnwick_core::model::Session s;
  s.id = "s9";
  s.agent_session_id = B;
  ResumePicker picker;
  auto job = spawn_load(project, {extra}, claude);
  ASSERT_TRUE(job);
  picker.loading = std::move(*job);
  // The job runs in the background, so it is polled, up to 500 times with 10 ms between, about
  // five seconds in all. The sessions go in here because the open-session marks are made when the
  // result is taken.
  for (int i = 0; i < 500 && !take_load(picker, {s}); ++i) std::this_thread::sleep_for(10ms);
  auto* rows = std::get_if<std::vector<Row>>(&picker.load);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  for (const auto& r : *rows) {
    if (r.conversation.id == B) EXPECT_EQ(r.open_session, "s9");
    else EXPECT_EQ(r.conversation.title, "First");
  }
  // An unlistable folder fails the load with its text.
  fs::remove_all(claude);
  fs::create_directories(claude);
  std::string name = fs::canonical(project).string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  // A regular file stands where the transcript folder belongs. Listing it is an error, unlike a
  // folder that merely does not exist.
  std::ofstream(claude / name) << "a file";
  ResumePicker failing;
  failing.loading = std::move(*spawn_load(project, {}, claude));
  for (int i = 0; i < 500 && !take_load(failing, {}); ++i) std::this_thread::sleep_for(10ms);
  auto* failed = std::get_if<Failed>(&failing.load);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->text.starts_with("Could not read the conversations: ")) << failed->text;
  fs::remove_all(root);
}

class PickerFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    // This ImGui interface looks Escape up through KeyMap, so index 256 here must agree with the
    // KeysDown index that escape() sets.
    io.KeyMap[ImGuiKey_Escape] = 256;
    platform::lang::set_spanish(false);
  }
  // Draws the picker once and hands out the event it raised, if there was one.
  std::optional<ResumeEvent> frame() {
    std::optional<ResumeEvent> got;
    ui.frame(1.0f / 60, [&] {
      auto e = show(picker, Clock::now());
      if (e) got = e;
    });
    return got;
  }
  // Holds the key for one frame and draws another with it released, so that the next call counts
  // as a fresh press. The event returned is that of the pressed frame.
  std::optional<ResumeEvent> escape() {
    ImGui::GetIO().KeysDown[256] = true;
    auto e = frame();
    ImGui::GetIO().KeysDown[256] = false;
    frame();
    return e;
  }
  tw_test::HeadlessImGui ui;
  ResumePicker picker;
};

TEST_F(PickerFrames, EscapeCancelsUnlessASessionIsBeingMade) {
  picker.load = std::vector<Row>{row(A, "one"), row(B, std::nullopt)};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame());
  picker.creating = true;
  EXPECT_FALSE(escape());
  // A click outside the dialog while busy does nothing either.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(2, 2);
  io.MouseDown[0] = true;
  EXPECT_FALSE(frame());
  // The button is released in a frame of its own while the picker is still busy, so the Escape
  // below is tested without a held click.
  io.MouseDown[0] = false;
  frame();
  picker.creating = false;
  auto e = escape();
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::holds_alternative<Cancel>(*e));
}

TEST_F(PickerFrames, EveryLoadStateDraws) {
  // Each state is drawn together with an error text, and twice, so that both the opening frame and
  // one with the dialog already open are covered. Drawing alone must raise no event.
  for (Load load : {Load(Loading{}), Load(Failed{"Could not read the conversations: x"}), Load(std::vector<Row>{})}) {
    picker.load = load;
    picker.error = "the session could not be made";
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(frame());
  }
}

}  // namespace
