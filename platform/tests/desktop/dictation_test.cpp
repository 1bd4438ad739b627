// The dictation engine's start: a locale without a recogniser and a capture
// thread the system refuses each say why, and a later start goes ahead.

#include <platform/desktop/dictation.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace platform::desktop::dictation {
namespace {

TEST(DictationEngine, ARefusedCaptureThreadSaysSoAndTheNextStartGoesAhead) {
  if (available_locales().empty()) GTEST_SKIP() << "no speech model installed";
  int refusals = 1, starts = 0;
  DictationEngine engine([&](std::string_view name, std::move_only_function<void()> body)
                             -> std::expected<platform::worker::Worker, platform::worker::SpawnError> {
    ++starts;
    if (refusals > 0) {
      --refusals;
      return std::unexpected(platform::worker::SpawnError{EAGAIN});
    }
    return platform::worker::Worker::start(name, std::move(body));
  });
  auto refused = engine.start("en-US");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Could not start dictation: " + platform::worker::SpawnError{EAGAIN}.text());
  EXPECT_EQ(refused.error().text().find("speech recognizer"), std::string::npos);
  EXPECT_FALSE(engine.has_session());
  EXPECT_TRUE(engine.poll().empty()) << "nothing is left of the refused start";
  auto again = engine.start("en-US");
  EXPECT_TRUE(again) << again.error().text();
  EXPECT_TRUE(engine.has_session());
  EXPECT_EQ(starts, 2);
  engine.cancel();
}

TEST(DictationEngine, ALocaleWithoutARecogniserNamesIt) {
  DictationEngine engine;
  auto refused = engine.start("fr-FR");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "This computer has no speech recognizer for fr-FR.");
}

}  // namespace
}  // namespace platform::desktop::dictation
