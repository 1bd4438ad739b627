// Finishing a dictation's text: which model step runs, snippets kept out of
// the model's reach and put back, a model answer that lost a snippet
// refused, and what the history keeps as heard.

#include <gtest/gtest.h>

#include <OlvaneKit/Flow/FlowFinish.hpp>

namespace pemma {
namespace {

// Runs finishText against a scripted model and compares the final text, the heard text and the
// number of model calls. settings() prepares the spoken words with one snippet, which the model's
// answer has to carry as the mark ⟦1⟧ for the snippet text to be put back. The lambdas made by
// services() hold a pointer to their Model, so it must stay alive and in place while they are in
// use.
struct Model {
  std::string answer;
  std::vector<std::string> systems;
  FlowCleanup::Services services() {
    FlowCleanup::Services s;
    s.apiKey = [] { return std::string("sk-test"); };
    s.askWithKey = [this](const std::string&, const std::string& system, const std::string&, double) {
      systems.push_back(system);
      return std::expected<std::string, std::string>(answer);
    };
    s.clock = [] { return 0.0; };
    return s;
  }
};

FlowFinishSettings settings(const std::string& text, bool cleanup, bool prompt, std::optional<FlowLanguage> language) {
  FlowFinishSettings s;
  s.prepared = FlowText::prepare(text, {}, {}, {FlowSnippet{Uuid::random(), "my address", "12 Main Street"}});
  s.cleanupEnabled = cleanup;
  s.promptMode = prompt;
  s.language = language;
  return s;
}

TEST(FlowFinishTest, TheModelStepAndTheSnippets) {
  const std::string said = "um send it to my address today please";
  struct Case {
    const char* name;
    bool cleanup, prompt;
    std::optional<FlowLanguage> language;
    std::string answer;
    std::string final;
    bool heard;
    std::size_t calls;
  };
  // In the refused row the answer lacks ⟦1⟧, so the final text falls back to the spoken words with
  // the snippet filled in, "um" included, and heard stays empty although one call was made. The
  // last row has clean-up on as well as a language, yet expects a single call: translation
  // replaces clean-up rather than following it.
  const std::vector<Case> cases = {
      {"no step", false, false, std::nullopt, "", "um send it to 12 Main Street today please", false, 0},
      {"clean-up keeps the mark", true, false, std::nullopt, "Send it to \u27E61\u27E7 today, please.",
       "Send it to 12 Main Street today, please.", true, 1},
      {"an answer without the mark is refused", true, false, std::nullopt, "Send it to my place today, please.",
       "um send it to 12 Main Street today please", false, 1},
      {"translation runs instead of the clean-up", true, false, FlowLanguages::language("fr-FR"),
       "Envoie-le au \u27E61\u27E7 aujourd'hui, s'il te plaît.", "Envoie-le au 12 Main Street aujourd'hui, s'il te plaît.",
       true, 1},
  };
  for (const Case& c : cases) {
    Model model{c.answer, {}};
    const auto result = finishText(settings(said, c.cleanup, c.prompt, c.language), std::string("Mail"), model.services());
    EXPECT_EQ(result.final, c.final) << c.name;
    EXPECT_EQ(result.heard.has_value(), c.heard) << c.name;
    if (c.heard) {
      EXPECT_EQ(*result.heard, "um send it to 12 Main Street today please") << c.name;
    }
    EXPECT_EQ(model.systems.size(), c.calls) << c.name;
    for (const auto& system : model.systems) EXPECT_NE(system.find("It will be pasted in Mail."), std::string::npos);
  }
}

TEST(FlowFinishTest, SnippetsGoBackEverywhere) {
  // The text for mark 1 contains mark 1 itself, so inserted text must not be searched again, or
  // the replacement would feed on its own output. Both uses of the mark are filled.
  EXPECT_EQ(withSnippets("\u27E61\u27E7 and \u27E61\u27E7, \u27E62\u27E7",
                         {{"\u27E61\u27E7", "A\u27E61\u27E7"}, {"\u27E62\u27E7", "B"}}),
            "A\u27E61\u27E7 and A\u27E61\u27E7, B");
}

}  // namespace
}  // namespace pemma
