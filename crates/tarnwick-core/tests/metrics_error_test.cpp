// The texts every reader's failure shows, in both languages.

#include <gtest/gtest.h>

#include <platform/lang.hpp>
#include <tarnwick_core/metrics/metrics.hpp>

namespace {

using tarnwick_core::metrics::MetricsError;
using tarnwick_core::metrics::MetricsErrorKind;

// The errors are built once, before a language is chosen, and text() is called on the same object
// under each language. The wording must therefore be picked when the text is asked for, not when
// the error is made.
TEST(MetricsErrorText, EveryKindInBothLanguages) {
  struct Case {
    // After the kind come a path, a detail and a command line. Each row fills what its kind
    // prints: NotFound shows a path but no detail, Parse a detail but no path.
    MetricsError error;
    const char* en;
    const char* es;
  } cases[] = {
      {{MetricsErrorKind::NotFound, "/h/s.jsonl", {}, {}}, "the agent has written no conversation yet (has it started?): /h/s.jsonl",
       "el agente aún no ha escrito ninguna conversación (¿ha arrancado?): /h/s.jsonl"},
      {{MetricsErrorKind::Io, "/h/s.jsonl", "Permission denied", {}}, "could not read /h/s.jsonl: Permission denied",
       "no se pudo leer /h/s.jsonl: Permission denied"},
      {{MetricsErrorKind::CommandFailed, {}, "not a git repository", "git status --porcelain"},
       "`git status --porcelain` failed: not a git repository", "falló `git status --porcelain`: not a git repository"},
      {{MetricsErrorKind::Parse, {}, "gh auth status shows no account", {}},
       "could not parse the output: gh auth status shows no account",
       "no se pudo interpretar la salida: gh auth status shows no account"},
  };
  using platform::lang::Lang;
  for (const Case& c : cases) {
    {
      // The inner block ends this guard before the Spanish one is made, so the two overrides do
      // not overlap.
      platform::lang::OverrideGuard english(Lang::En);
      EXPECT_EQ(c.error.text(), c.en);
    }
    platform::lang::OverrideGuard spanish(Lang::Es);
    EXPECT_EQ(c.error.text(), c.es);
  }
}

}  // namespace
