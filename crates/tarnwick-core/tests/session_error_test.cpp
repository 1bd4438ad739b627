/*
 * Checks how session errors turn into text: the user's message in English and Spanish, and a debug
 * form. Small builders fill the fields that the factory functions leave open, and a parameterised
 * test compares each error with both languages. Further tests cover wrapped errors, which keep
 * their original value, and the language override, which applies to one thread.
 */
#include <tarnwick_core/session/error.hpp>

#include <thread>

#include <gtest/gtest.h>

#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/scripts/scripts.hpp>

namespace {

using namespace tarnwick_core::session;
using K = SessionErrorKind;

struct TextCase {
  const char* name;
  SessionError error;
  const char* en;
  const char* es;
};

// The code is optional because the message has two shapes: with 2 it says "failed with code 2",
// and with nullopt the code part is left out.
SessionError teardown(std::optional<std::int64_t> code) {
  SessionError e = SessionError::with_text(K::Teardown, "make clean");
  e.code = code;
  e.output = "boom";
  return e;
}

SessionError remote_exists() {
  SessionError e = SessionError::with_path(K::RemoteWorktreeExists, "/srv/w");
  e.text_value = "h1";
  return e;
}

// The Custom agent's name shows as "personalizado" in the English text as well, so both expected
// strings contain it.
SessionError not_installed() {
  SessionError e = SessionError::of(K::AgentNotInstalled);
  e.agent = tarnwick_core::model::Agent::Custom;
  return e;
}

SessionError playwright() {
  SessionError e = SessionError::with_text(K::PlaywrightInstall, "npm install");
  e.warmup.kind = WarmupFailure::Kind::Exit;
  e.warmup.code = 1;
  e.warmup.output = "offline";
  return e;
}

class SessionErrorText : public ::testing::TestWithParam<TextCase> {};

// The English check must come first: the guard switches the language from its construction to the
// end of the test body.
TEST_P(SessionErrorText, EnglishAndSpanish) {
  EXPECT_EQ(GetParam().error.text(), GetParam().en);
  tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(GetParam().error.text(), GetParam().es);
}

// The last argument names each case after its name field. GoogleTest requires these to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, SessionErrorText,
    ::testing::Values(
        TextCase{"tmux_name", SessionError::with_text(K::InvalidTmuxName, "tarnwick-abc"), "invalid tmux name: \"tarnwick-abc\"",
                 "nombre de tmux inválido: \"tarnwick-abc\""},
        TextCase{"teardown_code", teardown(2), "teardown command \"make clean\" failed with code 2: boom",
                 "el comando de teardown \"make clean\" falló con código 2: boom"},
        TextCase{"teardown_no_code", teardown(std::nullopt), "teardown command \"make clean\" failed: boom",
                 "el comando de teardown \"make clean\" falló: boom"},
        TextCase{"remote_exists", remote_exists(), "/srv/w already exists and is not empty on h1", "/srv/w ya existe y no está vacía en h1"},
        TextCase{"custom_not_installed", not_installed(), "the personalizado CLI is not installed",
                 "la CLI de personalizado no está instalada"},
        TextCase{"keystore", SessionError::with_text(K::KeyStore, "no key"), "no key", "no key"},
        TextCase{"no_context", SessionError::of(K::NoContextToResume), "no context to resume", "sin contexto que reanudar"},
        TextCase{"io", SessionError::io("/x", std::make_error_code(std::errc::no_such_file_or_directory)),
                 "I/O error in /x: No such file or directory (os error 2)", "error de E/S en /x: No such file or directory (os error 2)"},
        TextCase{"playwright", playwright(),
                 "Tarnwick installs the Chrome server in its own folder before the launch, and `npm install` ended with exit "
                 "code 1: offline. Launch again or turn the browser off",
                 "Tarnwick instala el servidor de Chrome en su propia carpeta antes del lanzamiento, y `npm install` terminó "
                 "con el código de salida 1: offline. Lanza de nuevo o apaga el navegador"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wrapper passes on the git error's own message and stores the error by type: asking for
// GitError returns an equal value, while asking for ScriptsError returns null.
TEST(SessionError, WrappedErrorsKeepTheirOwnTextAndValue) {
  tarnwick_core::git::GitError g;
  g.kind = tarnwick_core::git::GitErrorKind::BranchExists;
  g.branch = "b";
  g.repo = "/r";
  SessionError e = SessionError::wrap(K::Git, g);
  EXPECT_EQ(e.text(), g.text());
  ASSERT_NE(e.inner.get<tarnwick_core::git::GitError>(), nullptr);
  EXPECT_EQ(*e.inner.get<tarnwick_core::git::GitError>(), g);
  EXPECT_EQ(e.inner.get<tarnwick_core::scripts::ScriptsError>(), nullptr);
}

// The thread sets its own override and is joined before other is read. The same error then still
// reads as English here, so text is produced on each call in the caller's language.
TEST(SessionError, LanguageIsChosenPerThread) {
  SessionError e = SessionError::of(K::SameAgent);
  std::string other;
  std::thread t([&] {
    tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
    other = e.text();
  });
  t.join();
  EXPECT_EQ(other, "la sesión ya usa ese agente");
  EXPECT_EQ(e.text(), "the session already uses that agent");
}

// Covers the three debug shapes: a kind with one text, a bare kind, and a kind with named fields,
// where a present code prints as Some(2).
TEST(SessionError, Debug) {
  EXPECT_EQ(SessionError::with_text(K::SessionNotFound, "x").debug(), "SessionNotFound(\"x\")");
  EXPECT_EQ(SessionError::of(K::NoHomeDir).debug(), "NoHomeDir");
  EXPECT_EQ(teardown(2).debug(), "Teardown { command: \"make clean\", code: Some(2), output: \"boom\" }");
}

}  // namespace
