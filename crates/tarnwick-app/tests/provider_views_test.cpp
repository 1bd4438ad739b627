// The provider settings section, the model and provider dialog and the
// custom-agents section: their logic, and frames drawn headless.

#include <imgui.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <tarnwick_app/session/agent_jobs.hpp>
#include <tarnwick_app/settings/custom_agents_section.hpp>
#include "imgui_headless.hpp"
#include <tarnwick_app/session/model_dialog.hpp>
#include <tarnwick_app/settings/provider_section.hpp>

using namespace tarnwick;
using provider_section::KeyIo;
using provider_section::KeyState;
using provider_section::ProviderSection;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Effort;
using tarnwick_core::provider::Provider;
using tarnwick_core::provider::ProviderSettings;

namespace {

// A stand-in Secret Service item that counts its reads.
struct FakeStore {
  // Guards the fields below, as the functions in KeyIo may run on a job's thread while the test
  // goes on.
  std::mutex lock;
  std::optional<std::string> key;
  int reads = 0;
  // When set, reading fails with this text. Saving and removing go on working, so a test can save
  // after a failed check.
  std::optional<std::string> fail_get;
  // The three functions hold a pointer to this object, so it must outlive each job started with
  // them.
  KeyIo io() {
    return KeyIo{[this]() -> std::expected<std::optional<std::string>, std::string> {
                   std::lock_guard g(lock);
                   // Counted before the failure is looked at, so a failed read counts too.
                   ++reads;
                   if (fail_get) return std::unexpected(*fail_get);
                   return key;
                 },
                 [this](const std::string& k) -> std::expected<void, std::string> {
                   std::lock_guard g(lock);
                   key = k;
                   return {};
                 },
                 [this]() -> std::expected<void, std::string> {
                   std::lock_guard g(lock);
                   key.reset();
                   return {};
                 }};
  }
};

// Ticks until the running job has delivered, for about one second at most (500 times 2 ms). It
// starts nothing when no job is pending, so a tick or a press has to come first. When the time
// runs out it just returns, and the caller's checks show it.
void settle(ProviderSection& s) {
  for (int i = 0; i < 500 && s.pending; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.tick();
  }
}

}  // namespace

TEST(ProviderSection, OneCheckThenSaveAndDelete) {
  FakeStore store;
  ProviderSection s;
  s.io = store.io();
  // Before the first tick no check has been asked for, so there is no status to show.
  EXPECT_EQ(provider_section::status_text(s), "");
  s.tick();
  EXPECT_TRUE(s.pending.has_value());
  EXPECT_EQ(provider_section::status_text(s), "Working…");
  settle(s);
  // One more tick after the answer must not start a second check: the read count below stays at 1.
  s.tick();
  EXPECT_EQ(s.state, KeyState::NotSaved);
  EXPECT_EQ(store.reads, 1);
  EXPECT_EQ(provider_section::status_text(s), "not saved");

  s.input = "  sk-or-v1-abc  ";
  provider_section::press_save(s);
  // The field is emptied at the press, before the job has ended, so the key does not stay in the
  // form while it is being saved.
  EXPECT_TRUE(s.input.empty());
  settle(s);
  EXPECT_EQ(s.state, KeyState::Saved);
  EXPECT_EQ(store.key, "sk-or-v1-abc");
  // The state Saved follows from the successful save; the key is not read back to learn it.
  EXPECT_EQ(store.reads, 1);

  // The tab lies inside the text, so trimming does not remove it. The key is refused before any
  // job starts, and the field is emptied all the same.
  s.input = "sk\tbad";
  provider_section::press_save(s);
  EXPECT_TRUE(s.input.empty());
  EXPECT_EQ(s.error, "The key must be one line with no control characters.");
  EXPECT_FALSE(s.pending.has_value());

  provider_section::press_delete(s);
  settle(s);
  EXPECT_EQ(s.state, KeyState::NotSaved);
  // A new action that succeeds also clears the error of the refused key.
  EXPECT_FALSE(s.error.has_value());
  EXPECT_FALSE(store.key.has_value());
}

TEST(ProviderSection, FailedCheckLeavesUnchecked) {
  FakeStore store;
  store.fail_get = "Could not read the API key from the Keychain: locked";
  ProviderSection s;
  s.io = store.io();
  s.tick();
  settle(s);
  // A failed read says nothing about whether a key exists, so the state must not become NotSaved.
  EXPECT_EQ(s.state, KeyState::Unchecked);
  EXPECT_EQ(s.error, store.fail_get);
  EXPECT_EQ(model_dialog::key_check(s), model_dialog::KeyCheck::Failed);
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::Codex, Provider::OpenRouter, {}, s),
            "Could not read the OpenRouter key: Could not read the API key from the Keychain: locked");
  // Reading still fails here, but saving works, and its success alone moves the state to Saved. A
  // failed check therefore does not block the user from entering a key.
  s.input = "k";
  provider_section::press_save(s);
  settle(s);
  EXPECT_EQ(s.state, KeyState::Saved);
  EXPECT_EQ(provider_section::status_text(s), "saved");
}

TEST(ProviderSection, FormTrimsAndValidates) {
  // The fields are the Bedrock profile and region, then the Vertex project and region. Two have
  // outer spaces, which are trimmed, and the empty one becomes no value rather than an empty
  // string.
  provider_section::ProviderForm f{" dev ", "", "proj", " europe-west4"};
  auto s = provider_section::settings_from(f).value();
  EXPECT_EQ(s.bedrock.profile, "dev");
  EXPECT_EQ(s.bedrock.region, std::nullopt);
  EXPECT_EQ(s.vertex.region, "europe-west4");
  // A space inside a value is not trimmed away, so it reaches the validation and is refused by
  // field name.
  f.vertex_project = "my proj";
  EXPECT_EQ(provider_section::settings_from(f).error(),
            "Providers: vertex.project is not valid. Use letters, digits, '.', '_' and '-'.");
  // `s` was made before the project was changed. On the way back a missing value turns into an
  // empty field, and the trimmed texts stay trimmed.
  EXPECT_EQ(provider_section::form_from(s), (provider_section::ProviderForm{"dev", "", "proj", "europe-west4"}));
}

TEST(ModelDialog, CapabilitiesAndChecks) {
  EXPECT_EQ(model_dialog::takes(Agent::Cursor), (model_dialog::Takes{true, false, false}));
  EXPECT_EQ(model_dialog::takes(Agent::OpenCode), (model_dialog::Takes{false, false, true}));
  EXPECT_EQ(model_dialog::takes(Agent::Antigravity), (model_dialog::Takes{true, true, false}));
  EXPECT_EQ(model_dialog::takes(Agent::Custom), (model_dialog::Takes{false, false, false}));

  model_dialog::ModelFields f{" gpt-5.1 ", Effort::High, std::nullopt};
  auto ok = model_dialog::checked(f, Agent::Codex).value();
  EXPECT_EQ(ok.first, "gpt-5.1");
  EXPECT_EQ(ok.second, Effort::High);
  // An effort the agent does not take is an error, while a model it does not take is dropped
  // without one, as the OpenCode case below shows.
  EXPECT_EQ(model_dialog::checked(f, Agent::Gemini).error(), "Gemini does not take the reasoning effort high");
  f.effort.reset();
  EXPECT_EQ(model_dialog::checked(f, Agent::OpenCode).value().first, std::nullopt);
  // A name that begins with a dash would read as an option on a command line.
  f.model = "-x";
  EXPECT_EQ(model_dialog::checked(f, Agent::Grok).error(), "the model name is not valid: \"-x\"");
  EXPECT_EQ(model_dialog::checked_provider(Provider::OpenRouter, Agent::Cursor).error(),
            "Cursor does not work with OpenRouter");
  // Choosing no provider is valid for an agent that takes none, so an empty choice passes where
  // OpenRouter was refused.
  EXPECT_EQ(model_dialog::checked_provider(std::nullopt, Agent::Cursor).value(), std::nullopt);
  EXPECT_EQ(model_dialog::checked_provider(Provider::Bedrock, Agent::OpenCode).value(), Provider::Bedrock);
}

TEST(ModelDialog, ProviderReasons) {
  // provider_unavailable returns the reason a provider cannot be used, or nothing when it can. The
  // steps below go through the reasons one by one.
  ProviderSection s;
  FakeStore store;
  s.io = store.io();
  ProviderSettings none;
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::ClaudeCode, Provider::Bedrock, none, s),
            "The Bedrock region is missing: set it in Settings → Providers.");
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::ClaudeCode, Provider::Vertex, none, s),
            "The Vertex project is missing: set it in Settings → Providers.");
  ProviderSettings bad;
  bad.bedrock.region = "us east";
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::ClaudeCode, Provider::Bedrock, bad, s),
            "Providers: bedrock.region is not valid. Use letters, digits, '.', '_' and '-'.");
  // No tick has run, so the key is unchecked and has no error. That reads as a check still under
  // way, unlike the failed check in the test above.
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::ClaudeCode, Provider::OpenRouter, none, s),
            "Checking the OpenRouter key…");
  s.tick();
  settle(s);
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::ClaudeCode, Provider::OpenRouter, none, s),
            "The OpenRouter key is missing: save it in Settings → Providers");
  // Set by hand: the answer depends on the section's state, not on a new look into the store.
  s.state = KeyState::Saved;
  EXPECT_EQ(model_dialog::provider_unavailable(Agent::ClaudeCode, Provider::OpenRouter, none, s), std::nullopt);
}

TEST(ModelDialog, ErrorLineAndFrames) {
  model_dialog::DialogState d;
  d.agent = Agent::Gemini;
  d.label = "Gemini";
  d.fields.effort = Effort::High;
  FakeStore store;
  d.section.io = store.io();
  EXPECT_EQ(model_dialog::error_line(d), "Gemini does not take the reasoning effort high");
  d.fields.effort.reset();
  // The effort was cleared above, so the fields are valid again and the line is free for the error
  // of the last save.
  d.error = "Could not save the model: disk full";
  EXPECT_EQ(model_dialog::error_line(d), "Could not save the model: disk full");

  tw_test::HeadlessImGui ui;
  // The agents differ in which rows they take, down to Custom, which takes none, so the dialog is
  // drawn in several shapes from the same state.
  for (Agent kind : {Agent::ClaudeCode, Agent::OpenCode, Agent::Cursor, Agent::Shell, Agent::Custom}) {
    d.agent = kind;
    d.fields.provider = kind == Agent::OpenCode ? std::optional(Provider::Vertex) : std::nullopt;
    // More than one frame, since ImGui fits a window to its content only after having drawn it
    // once. Without a click, neither Save nor Cancel may be reported.
    for (int i = 0; i < 3; ++i) {
      model_dialog::Shown shown;
      ui.frame(1.0f / 60, [&] { shown = model_dialog::show(d); });
      EXPECT_FALSE(shown.save);
      EXPECT_FALSE(shown.cancel);
    }
  }
  // Drawing can leave a key check running. Its functions point into `store`, which is destroyed
  // before `d`, so the job has to end first.
  settle(d.section);
}

TEST(CustomAgentsSection, ListEditing) {
  using namespace custom_agents_section;
  EXPECT_EQ(look_for_id("x"), look_for_id("x"));
  auto looks = grid_looks();
  // The second part of a look runs fastest with 5 values, then the first with 4, then the third
  // with 3: 5 × 4 × 3 = 60. So index 5 is the first step of the first part, and index 20 (5 × 4)
  // that of the third.
  ASSERT_EQ(looks.size(), 60u);
  EXPECT_EQ(looks[1], (tarnwick_core::office::Look{0, 1, 0}));
  EXPECT_EQ(looks[5], (tarnwick_core::office::Look{1, 0, 0}));
  EXPECT_EQ(looks[20], (tarnwick_core::office::Look{0, 0, 1}));
  auto d = new_draft();
  // The length of a UUID written with its dashes.
  EXPECT_EQ(d.id.size(), 36u);
  EXPECT_EQ(d.look, look_for_id(d.id));
  // Name and command are both empty here, and the name is the one reported. The command's error
  // appears only once the name is valid.
  EXPECT_EQ(draft_agent(d).error(), "The name needs 1 to 40 characters and no control characters.");
  d.name = " Mine ";
  d.command = "   ";
  EXPECT_EQ(draft_agent(d).error(), "The command cannot be empty or have control characters.");
  d.command = " mine --go ";
  // An optional field with nothing but spaces counts as not given, whereas the same in the command
  // above is an error.
  d.prompt_flag = "  ";
  auto agent = draft_agent(d).value();
  EXPECT_EQ(agent.name, "Mine");
  EXPECT_EQ(agent.command, "mine --go");
  EXPECT_EQ(agent.prompt_flag, std::nullopt);

  // Both have the same name, so the steps below show that agents are told apart by id alone.
  std::vector<tarnwick_core::settings::CustomAgent> list = {{"a", "Same", "x", std::nullopt, {}},
                                                            {"b", "Same", "y", std::nullopt, {}}};
  auto edited = list[0];
  edited.command = "z";
  // A known id is replaced in its place; an unknown one, as in the next call, goes to the end. The
  // list is then "a", "b" and the new agent, and removing "a" leaves two.
  put_agent(list, edited);
  EXPECT_EQ(list[0].command, "z");
  put_agent(list, agent);
  EXPECT_EQ(list.back().id, agent.id);
  remove_agent(list, "a");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "b");

  EXPECT_EQ(delete_question("Mine", 0), "Delete «Mine»? No session uses this agent.");
  EXPECT_EQ(delete_question("Mine", 1),
            "Delete «Mine»? 1 session uses this agent. The session stays, but it cannot start again.");
  EXPECT_EQ(delete_question("Mine", 3),
            "Delete «Mine»? 3 sessions use this agent. The sessions stay, but they cannot start again.");
  // The middle session uses no custom agent, so the count for "b" is 2 of 3.
  std::vector<tarnwick_core::model::Session> sessions(3);
  sessions[0].custom_agent = "b";
  sessions[2].custom_agent = "b";
  EXPECT_EQ(sessions_using(sessions, "b"), 2u);

  tw_test::HeadlessImGui ui;
  CustomAgentsSection section;
  section.draft = draft_of(list[0]);
  // The edit form and the delete question are open for the same agent at once. Drawing them
  // without a click must leave the list as it is.
  section.pending_delete = "b";
  for (int i = 0; i < 3; ++i) ui.frame(1.0f / 60, [&] { draw(section, list, sessions); });
  EXPECT_EQ(list.size(), 2u);
}

TEST(ProviderSection, PageFrames) {
  FakeStore store;
  ProviderSection s;
  s.io = store.io();
  provider_section::ProviderForm form;
  tw_test::HeadlessImGui ui;
  // The test never calls tick before settle, so the page has to start the key check by itself, and
  // three frames may start only one.
  for (int i = 0; i < 3; ++i) ui.frame(1.0f / 60, [&] { provider_section::draw_page(s, form); });
  settle(s);
  EXPECT_EQ(store.reads, 1);
}

TEST(AgentJobs, DetectionJobDeliversOnce) {
  // A custom agent whose command is sh, which a POSIX system has on PATH, so that detection has
  // something certain to find.
  auto job = agent_jobs::receive_agent_clis({{"c1", "Shell", "sh -c true", std::nullopt, {}}});
  ASSERT_TRUE(job.has_value());
  std::optional<tarnwick_core::agent_cli::Detected> found;
  // Waits about two seconds at most (1000 times 2 ms). An empty poll means the job is still
  // running, and the loop ends with the first answer.
  for (int i = 0; i < 1000 && !found; ++i) {
    if (auto polled = job->poll()) {
      ASSERT_TRUE(polled->has_value());
      // The first star opens the optional of the poll, the second the result that the line above
      // has checked.
      found = **polled;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->custom_ids, (std::vector<std::string>{"c1"}));
}
