/*
 * Feeds short source texts to the extractor and compares the symbols and references that come back
 * with lists written by hand, order included. The language tests go through run, which reports a
 * failed extraction as a test failure, and build their expected symbols with sym. The test of
 * failing queries compiles its own queries and hands them to extract_with, because it needs to
 * look at the error itself.
 */
#include <tarnwick_kb/extract/extract.hpp>

#include <gtest/gtest.h>

#include <tarnwick_kb/extract/query.hpp>

#include "print.hpp"

namespace {

using namespace tarnwick_kb::model;
namespace ex = tarnwick_kb::extract;

// A failed extraction is recorded with its error text and yields an empty Extracted, so the
// comparisons in the caller still have a valid value to work on.
auto run(Lang lang, std::string_view text) -> Extracted {
  auto r = ex::extract(lang, text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? *r : Extracted{};
}

auto sym(std::string name, SymbolKind kind, std::uint32_t line, std::uint32_t end,
         std::optional<std::string> parent = std::nullopt) -> Symbol {
  return {std::move(name), kind, line, end, std::move(parent)};
}

// The text after the last dot of the last path component decides, case included: x.d.ts is
// Typescript by its ts, while a.rs/b has no extension although its directory has one. A name whose
// only dot comes first, such as .rs, counts as having no extension.
TEST(LangOf, ByExtensionOnly) {
  struct Case {
    const char* path;
    std::optional<Lang> lang;
  } cases[] = {
      {"src/main.rs", Lang::Rust}, {"main.RS", std::nullopt}, {"x.Py", std::nullopt}, {".rs", std::nullopt},
      {".py", std::nullopt},       {"x.mjs", Lang::Javascript}, {"x.cjs", Lang::Javascript},
      {"x.jsx", Lang::Javascript}, {"x.js", Lang::Javascript}, {"x.tsx", Lang::Tsx}, {"x.ts", Lang::Typescript},
      {"a/x.py", Lang::Python},    {"a/..", std::nullopt},      {"README.md", std::nullopt}, {"rs", std::nullopt},
      {"x.d.ts", Lang::Typescript}, {"dir.rs/", std::nullopt}, {"a//b.rs", Lang::Rust}, {"/abs/x.py", Lang::Python},
      {"a.rs/b", std::nullopt},     {"a.rs/.py", std::nullopt},  {"a/b.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::lang_of(c.path), c.lang) << c.path;
}

// A query that does not compile is a null pointer with the reason in error, so a pattern that no
// longer fits its grammar is reported here with its language.
TEST(Extract, EveryQueryCompiles) {
  for (Lang l : ALL_LANGS) {
    const auto& q = ex::query::get(l);
    EXPECT_NE(q.query, nullptr) << name_of(l) << ": " << q.error;
  }
}

TEST(Extract, RustKindsAndContainers) {
  auto e = run(Lang::Rust, R"(mod outer {}
struct Wrapper<T>(T);
fn top() {}
impl<T> Display for Wrapper<T> {
    fn fmt(&self) {
        fn inner() {}
        struct Local;
    }
}
impl a::b::Foo { fn new() -> Self { helper(); self.run(); todo!() } }
trait Shape { fn area(&self) -> f64 { 0.0 } }
macro_rules! m { () => {} }
enum E { A }
union U { a: u32 }
type Alias = u32;
)");
  // The parent is the bare type name of the enclosing impl or trait: Wrapper<T> gives Wrapper and
  // a::b::Foo gives Foo. inner and Local lie in the body of fmt, so they have no parent although
  // an impl encloses them further out. The impl blocks themselves give no symbol.
  std::vector<Symbol> want = {
      sym("outer", SymbolKind::Module, 1, 1),
      sym("Wrapper", SymbolKind::Struct, 2, 2),
      sym("top", SymbolKind::Function, 3, 3),
      sym("fmt", SymbolKind::Method, 5, 8, "Wrapper"),
      sym("inner", SymbolKind::Function, 6, 6),
      sym("Local", SymbolKind::Struct, 7, 7),
      sym("new", SymbolKind::Method, 10, 10, "Foo"),
      sym("Shape", SymbolKind::Trait, 11, 11),
      sym("area", SymbolKind::Method, 11, 11, "Shape"),
      sym("m", SymbolKind::Macro, 12, 12),
      sym("E", SymbolKind::Enum, 13, 13),
      sym("U", SymbolKind::Union, 14, 14),
      sym("Alias", SymbolKind::TypeAlias, 15, 15),
  };
  EXPECT_EQ(e.symbols, want);
  std::vector<Ref> refs = {{"Display", 4, false}, {"helper", 10, false}, {"run", 10, true}, {"todo", 10, false}};
  EXPECT_EQ(e.refs, refs);
}

TEST(Extract, PythonMethodsConstantsAndCalls) {
  auto e = run(Lang::Python, R"(X = 1
class A:
    @decorator
    def m(self):
        y = 2
        def nested():
            pass
        self.go()
        run()
def f():
    pass
)");
  std::vector<Symbol> want = {
      sym("X", SymbolKind::Constant, 1, 1),     sym("A", SymbolKind::Class, 2, 9),
      sym("m", SymbolKind::Method, 4, 9, "A"),  sym("nested", SymbolKind::Function, 6, 7),
      sym("f", SymbolKind::Function, 10, 11),
  };
  EXPECT_EQ(e.symbols, want);
  std::vector<Ref> refs = {{"decorator", 3, false}, {"go", 8, true}, {"run", 9, false}};
  // A bare decorator is no call: only the calls are references.
  refs.erase(refs.begin());
  EXPECT_EQ(e.refs, refs);
}

TEST(Extract, JavaScriptPredicatesAndMembers) {
  auto e = run(Lang::Javascript, R"(const f = () => 1
class K {
  constructor() {}
  run() { obj.m(); go(); require("x"); new a.B(); }
}
const o = { p: function () {} };
)");
  // An arrow function or function expression takes the name of the const or property that holds
  // it, as f and p show. The constructor is left out, so K has run as its single method.
  std::vector<Symbol> want = {
      sym("f", SymbolKind::Function, 1, 1),
      sym("K", SymbolKind::Class, 2, 5),
      sym("run", SymbolKind::Method, 4, 4, "K"),
      sym("p", SymbolKind::Function, 6, 6),
  };
  EXPECT_EQ(e.symbols, want);
  // obj.m() keeps just m and sets the member flag, while new a.B() keeps its dotted name whole and
  // does not. The call of require gives no reference.
  std::vector<Ref> refs = {{"m", 4, true}, {"go", 4, false}, {"a.B", 4, false}};
  EXPECT_EQ(e.refs, refs);
}

TEST(Extract, TypeScriptInterfaceSignatures) {
  auto e = run(Lang::Typescript, R"(interface Shape {
  area(): number;
}
function g(s: Shape) { return new Thing(); }
)");
  // A signature without a body still counts as a method, with the interface as its parent.
  std::vector<Symbol> want = {
      sym("Shape", SymbolKind::Interface, 1, 3),
      sym("area", SymbolKind::Method, 2, 2, "Shape"),
      sym("g", SymbolKind::Function, 4, 4),
  };
  EXPECT_EQ(e.symbols, want);
  // The `new Thing()` matched by both halves of the query is one reference.
  std::vector<Ref> refs = {{"Shape", 4, false}, {"Thing", 4, false}};
  EXPECT_EQ(e.refs, refs);
}

TEST(Extract, TsxComponents) {
  auto e = run(Lang::Tsx, "export function App() { return <div>{render()}</div>; }\nconst Item = () => <li/>;\n");
  std::vector<Symbol> want = {sym("App", SymbolKind::Function, 1, 1), sym("Item", SymbolKind::Function, 2, 2)};
  EXPECT_EQ(e.symbols, want);
}

TEST(Extract, BrokenAndEmptyFiles) {
  EXPECT_EQ(run(Lang::Rust, ""), Extracted{});
  // Broken input is not an error: run would report a failure if it were. Beyond the first symbol
  // nothing is pinned, since what the parser recovers after the unclosed parenthesis is left open.
  auto e = run(Lang::Rust, "fn ok() {}\nfn broken( {\nstruct S;\n");
  ASSERT_FALSE(e.symbols.empty());
  EXPECT_EQ(e.symbols[0].name, "ok");
}

TEST(Extract, QueryThatFailsToCompileFailsEveryFile) {
  // The pattern lacks its last closing parenthesis, so compile gives no query and extract_with
  // must answer with an error of kind Query instead of using the null pointer.
  auto bad = ex::query::compile(Lang::Python, "(class_definition name: (identifier) @name");
  EXPECT_EQ(bad.query, nullptr);
  EXPECT_FALSE(bad.error.empty());
  auto r = ex::extract_with(bad, Lang::Python, "class A: pass\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ex::ExtractError::Kind::Query);
  // This pattern is well formed but captures no name for its definition, so a source text with a
  // matching class still ends in an error.
  auto nameless = ex::query::compile(Lang::Python, "(class_definition) @definition.class");
  auto r2 = ex::extract_with(nameless, Lang::Python, "class A: pass\n");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text, "no @name capture");
}

TEST(Extract, DeepNestingNeedsNoStack) {
  // A definition nested a hundred thousand blocks deep: the parent walk is a loop.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "{";
  text += "fn deep() {}";
  for (int i = 0; i < 100000; ++i) text += "}";
  auto r = ex::extract(Lang::Rust, text);
  // Success is the whole check, not which symbols are found. A recursive walk would take a call
  // frame for each level and could exhaust the stack before returning.
  EXPECT_TRUE(r.has_value());
}

}  // namespace
