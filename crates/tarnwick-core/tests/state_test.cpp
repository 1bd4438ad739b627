// The whole state document: golden written bytes, round trips and the
// reader's messages for damaged documents.

#include <tarnwick_core/store/state.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"

using namespace tarnwick_core;
using store::parse;
using store::serialise;

namespace {

std::string error_of(std::string_view doc) {
  auto s = parse(doc);
  return s ? "" : s.error().text();
}

}  // namespace

TEST(StateDocument, DefaultStateGolden) {
  auto doc = serialise(store::State{});
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, test::golden("state_default.json"));
  EXPECT_EQ(doc->back(), '}');
}

TEST(StateDocument, FullStateGoldenAndRoundTrip) {
  store::State full = test::full_state();
  auto doc = serialise(full);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, test::golden("state_full.json"));
  auto back = parse(*doc);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(*serialise(*back), *doc);
}

// The state writer keeps its copies as shared rows and writes them through
// their own serialiser: every golden document, and a path that cannot be
// written, come out of it as out of the state's.
TEST(StateDocument, SharedRowsWriteTheSameDocument) {
  store::State bad;
  bad.sessions.emplace_back().cwd = std::filesystem::path(std::string("/tmp/bad\xfe"));
  const std::vector<std::pair<std::string, store::State>> cases = {
      {"state_default.json", store::State{}},
      {"state_full.json", test::full_state()},
      {"", bad},
  };
  for (const auto& [golden, state] : cases) {
    const store::SharedState shared = store::share(state);
    EXPECT_TRUE(shared.rest.projects.empty() && shared.rest.sessions.empty());
    EXPECT_EQ(store::unshare(shared), state);
    auto doc = serialise(shared);
    EXPECT_EQ(doc, serialise(state)) << (golden.empty() ? "invalid path" : golden);
    if (!golden.empty()) {
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(*doc, test::golden(golden));
    }
  }
}

// The file is written from the document in pieces as it is made: the
// pieces, whatever their size, join to the document `serialise` gives, for
// the state and its shared form; a path that cannot be written fails alike.
TEST(StateDocument, PiecesJoinToTheWholeDocument) {
  store::State bad = test::full_state();
  bad.sessions.emplace_back().cwd = std::filesystem::path(std::string("/tmp/bad\xfe"));
  const std::vector<std::pair<std::string, store::State>> cases = {
      {"default", store::State{}}, {"full", test::full_state()}, {"invalid path", bad}};
  for (const auto& [name, state] : cases) {
    const auto whole = serialise(state);
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(300), std::size_t(1) << 16}) {
      std::string joined;
      std::size_t pieces = 0;
      auto sink = [&](std::string_view piece) {
        joined += piece;
        ++pieces;
      };
      auto plain = store::serialise_to(state, sink, chunk);
      const std::string from_state = std::exchange(joined, {});
      auto shared = store::serialise_to(store::share(state), sink, chunk);
      const std::string label = name + ", pieces of " + std::to_string(chunk);
      if (!whole) {
        ASSERT_FALSE(plain || shared) << label;
        EXPECT_EQ(plain.error(), whole.error()) << label;
        EXPECT_EQ(shared.error(), whole.error()) << label;
        continue;
      }
      ASSERT_TRUE(plain && shared) << label;
      EXPECT_EQ(from_state, *whole) << label;
      EXPECT_EQ(joined, *whole) << label;
      // Small pieces really split the document (a writer that kept it whole
      // and handed it over at the end would pass the joins above).
      if (chunk < whole->size() / 4) EXPECT_GT(pieces, 2u) << label;
    }
  }
}

TEST(StateDocument, OnlyProjectsAndSessionsReadsAsDefaults) {
  auto s = parse(R"({"projects": [], "sessions": []})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, store::State{});
  EXPECT_EQ(*serialise(*s), test::golden("state_default.json"));
}

TEST(StateDocument, MemberOrderAndUnknownKeysDoNotMatter) {
  auto s = parse(R"({"ui": {"main_mode": "Grid"}, "newer": {"x": [1, {"y": null}]}, "Settings": 5,
                    "sessions": [], "projects": []})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->ui.main_mode, ui_state::MainMode::Grid);
  EXPECT_EQ(s->settings, settings::Settings{});
  auto doc = *serialise(*s);
  EXPECT_EQ(doc.find("newer"), std::string::npos);
  EXPECT_LT(doc.find("\"projects\""), doc.find("\"ui\""));
}

TEST(StateDocument, ArrayFormReadsLikeTheObject) {
  auto s = parse(R"([[], [], {"zoom_percent": 120}])");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->settings.zoom_percent, 120);
  auto full = *serialise(test::full_state());
  // Turn the written object into the positional array of its nine values.
  auto arr = parse(test::as_positional(full));
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(*arr, test::full_state());
}

struct ErrorCase {
  std::string_view doc;
  std::string_view error;
};

TEST(StateDocument, ReaderErrors) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {R"({"projects": []})", "missing field `sessions` at line 1 column 16"},
      {R"({"ui": {}})", "missing field `projects` at line 1 column 10"},
      {R"({"projects": [], "sessions": [], "ui": {}, "ui": {}})", "duplicate field `ui` at line 1 column 48"},
      {"[[]]", "invalid length 1, expected struct State with 9 elements at line 1 column 4"},
      {"[]", "invalid length 0, expected struct State with 9 elements at line 1 column 2"},
      {R"([[], [], {}, {}, {}, {}, {"entries": []}, {}, [], 1])", "trailing characters at line 1 column 51"},
      {R"({"projects": [], "sessions": []} {})", "trailing characters at line 1 column 34"},
      {R"({"projects": [], "sessions": []}x)", "trailing characters at line 1 column 33"},
      {R"("state")", "invalid type: string \"state\", expected struct State at line 1 column 7"},
      {"42", "invalid type: integer `42`, expected struct State at line 1 column 2"},
      {R"({"projects": [], "sessions": [], "settings": null})",
       "invalid type: null, expected struct Settings at line 1 column 49"},
      {R"({"projects": [], "sessions": [], "layout": null})",
       "invalid type: null, expected struct PanelWidths at line 1 column 47"},
      {R"({"projects": [], "sessions": [], "scheduled": null})",
       "invalid type: null, expected a sequence at line 1 column 50"},
      {R"({"projects": null, "sessions": []})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"projects": [], "sessions": [], "ui": "x"})",
       "invalid type: string \"x\", expected struct UiState at line 1 column 42"},
      {R"({"projects": [], "sessions": [], "grid": null})",
       "invalid type: null, expected struct Grid at line 1 column 45"},
      {R"({"projects": [], "sessions": [], "undo": null})",
       "invalid type: null, expected struct UndoLog at line 1 column 45"},
      {R"({"projects": [], "sessions": [], "explorer": null})",
       "invalid type: null, expected struct ExplorerState at line 1 column 49"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.doc), c.error) << c.doc;
}

TEST(StateDocument, NestingDeeperThan128Fails) {
  std::string deep = R"({"projects": [], "sessions": [], "x": )" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(error_of(deep), "");
  deep = R"({"projects": [], "sessions": [], "x": )" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 166");
}

TEST(StateDocument, InvalidUtf8PathCannotBeWritten) {
  store::State s;
  model::Project p;
  p.id = "p";
  p.name = "n";
  p.path = std::filesystem::path(std::string("/tmp/bad\xfe"));
  s.projects.push_back(p);
  auto doc = serialise(s);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "path contains invalid UTF-8 characters");

  // The explorer's open folders are another matter: one that is not UTF-8 is
  // left out of the file, and the rest of the state is still written.
  store::State e;
  e.explorer.roots[std::filesystem::path(std::string("/r\xff"))] = {};
  auto written = serialise(e);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->find("/r"), std::string::npos);

  // So are the undo entries of a file renamed or trashed by a name that is
  // not UTF-8: they undo in the run that made them, and the others are kept.
  namespace undo = tarnwick_core::undo;
  const undo::Fingerprint none{undo::UnknownFingerprint{}};
  const std::string bad = "/r/bad\xfdname.txt";
  store::State u;
  u.undo.push("/r", undo::UndoOp{undo::RenamedOp{bad, "/r/fine.txt", none}});
  u.undo.push("/r", undo::UndoOp{undo::TrashedOp{"/r/kept.txt", "/t/kept.txt", none}});
  u.undo.push("/r", undo::UndoOp{undo::TrashedOp{bad, "/t/bad\xfdname.txt", none}});
  u.undo.push("/r", undo::UndoOp{undo::CreatedOp{"/r/new\xff", none}});
  u.undo.push(std::string("/r\xfe"), undo::UndoOp{undo::CreatedOp{"/r/x", none}});
  auto with_undo = serialise(u);
  ASSERT_TRUE(with_undo) << with_undo.error();
  auto back = parse(*with_undo);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->undo.entries.size(), 1u) << *with_undo;
  EXPECT_EQ(back->undo.entries[0], u.undo.entries[1]);
  EXPECT_EQ(u.undo.entries.size(), 5u);
}

TEST(StateDocument, NonFiniteDocRatioComesBackAbsent) {
  store::State s;
  s.ui.doc_ratio = std::numeric_limits<float>::quiet_NaN();
  auto back = parse(*serialise(s));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->ui.doc_ratio);
}
