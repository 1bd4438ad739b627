#include <tarnwick_kb/extract/region.hpp>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <tarnwick_kb/build.hpp>
#include <tarnwick_kb/extract/extract.hpp>
#include <tarnwick_kb/highlight.hpp>

#include "print.hpp"

namespace {

using namespace tarnwick_kb::model;
namespace ex = tarnwick_kb::extract;
namespace region = tarnwick_kb::extract::region;

// `modules` modules of one struct and its impl of `methods` methods each,
// with the symbols and references extraction must find in it.
struct Generated {
  std::string text;
  std::vector<Symbol> symbols;
  std::vector<Ref> refs;
};
auto generated(int modules, int methods) -> Generated {
  Generated g;
  std::uint32_t line = 1;
  for (int m = 0; m < modules; ++m) {
    const std::uint32_t mod_line = line;
    g.text += fmt::format("mod m{} {{\n    pub struct S{} {{ a: u32 }}\n    impl S{} {{\n", m, m, m);
    g.symbols.push_back({fmt::format("m{}", m), SymbolKind::Module, mod_line, 0, std::nullopt});
    g.symbols.push_back({fmt::format("S{}", m), SymbolKind::Struct, line + 1, line + 1, std::nullopt});
    g.refs.push_back({fmt::format("S{}", m), line + 2, false});  // the impl
    line += 3;
    for (int f = 0; f < methods; ++f, ++line) {
      g.text += fmt::format("        pub fn f{}(&self) -> u32 {{ self.a.wrapping_add({}) }}\n", f, f);
      g.symbols.push_back({fmt::format("f{}", f), SymbolKind::Method, line, line, fmt::format("S{}", m)});
      g.refs.push_back({"wrapping_add", line, true});
    }
    g.text += "    }\n}\n";
    line += 2;
    g.symbols[g.symbols.size() - std::size_t(methods) - 2].end_line = line - 1;
  }
  return g;
}

auto extracted(const std::string& text) -> Extracted {
  auto r = ex::extract(Lang::Rust, text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
  return r ? *r : Extracted{};
}

TEST(ParseRegion, ALargeFileGivesItsSymbolsOnEveryParseAndOnAnyThread) {
  // Well past the first block and the largest step: the parse grows its
  // arrays across several blocks, and the thread keeps one for the next file.
  const Generated g = generated(300, 60);
  const Extracted first = extracted(g.text);
  ASSERT_EQ(first.symbols.size(), g.symbols.size());
  EXPECT_EQ(first.symbols, g.symbols);
  EXPECT_EQ(first.refs, g.refs);

  const std::size_t held = region::held_bytes();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, std::size_t(16) << 20) << "a thread keeps at most one block between files";
  // A small file, then the large one again, in the block kept from before.
  EXPECT_EQ(extracted("fn small() {}\n").symbols.size(), 1u);
  EXPECT_EQ(extracted(g.text), first);
  EXPECT_EQ(region::held_bytes(), held) << "the memory kept does not grow from file to file";

  Extracted elsewhere;
  std::thread([&] { elsewhere = extracted(g.text); }).join();
  EXPECT_EQ(elsewhere, first);

  // A map build keeps nothing of its parses on the thread that called it,
  // on one thread or several.
  const Generated mapped = generated(100, 60);  // below the largest size mapped
  const tarnwick_kb::build::FileInput inputs[] = {{"big.rs", mapped.text.size(), 0}, {"small.rs", 14, 0}};
  auto read = [&](const std::filesystem::path& p) -> std::expected<std::string, std::string> {
    return p == "big.rs" ? mapped.text : std::string("fn small() {}\n");
  };
  for (unsigned threads : {1u, 2u}) {
    const Map map = tarnwick_kb::build::build_with_limit(inputs, nullptr, "t", 10, read, threads);
    ASSERT_EQ(map.files.size(), 2u);
    EXPECT_EQ(map.files[0].symbols, mapped.symbols);
    EXPECT_EQ(region::held_bytes(), 0u) << threads;
  }
}

TEST(ParseRegion, ParsesOutsideARegionAllocateAsBefore) {
  // The colouring parses with no region open: its trees are the C library's
  // and outlive any region of the same thread.
  auto before = tarnwick_kb::highlight::grammar_sections("fn a() { let x = 1; }\n", "rs");
  ASSERT_TRUE(before);
  TSParser* parser = ts_parser_new();
  ASSERT_TRUE(ts_parser_set_language(parser, ex::grammar(Lang::Rust)));
  const std::string kept = "struct Kept { a: u32 }\n";
  TSTree* tree = ts_parser_parse_string(parser, nullptr, kept.data(), std::uint32_t(kept.size()));
  {
    region::Region open;
    EXPECT_FALSE(region::owns(tree));
    EXPECT_EQ(extracted(generated(20, 20).text).symbols.size(), 20u * 22u);
    EXPECT_EQ(std::string_view(ts_node_type(ts_node_named_child(ts_tree_root_node(tree), 0))), "struct_item");
  }
  EXPECT_EQ(ts_node_named_child_count(ts_tree_root_node(tree)), 1u);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  EXPECT_EQ(tarnwick_kb::highlight::grammar_sections("fn a() { let x = 1; }\n", "rs"), before);
}

TEST(ParseRegion, AnInnerRegionLeavesTheOuterOnesMemory) {
  // A tree parsed in an outer region stays whole while extractions open and
  // close their own (inner, so no-op) regions after it.
  region::Region outer;
  TSParser* parser = ts_parser_new();
  ASSERT_TRUE(ts_parser_set_language(parser, ex::grammar(Lang::Rust)));
  const std::string text = generated(5, 5).text;
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), std::uint32_t(text.size()));
  EXPECT_TRUE(region::owns(tree));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(extracted(generated(30, 30).text).symbols.size(), 30u * 32u);
  TSNode root = ts_tree_root_node(tree);
  ASSERT_EQ(ts_node_named_child_count(root), 5u);
  for (std::uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::string_view(ts_node_type(ts_node_named_child(root, i))), "mod_item");
  ts_tree_delete(tree);
  ts_parser_delete(parser);
}

}  // namespace
