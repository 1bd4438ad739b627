// memory.jsonl (append, fold, approval) and the documents files (docs.json,
// notes.md, document kinds, what a reader still has to read).

#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/memory.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace m = tarnwick_kb::memory;
namespace d = tarnwick_kb::docs;
namespace fs = std::filesystem;

// Gives each test a new directory and removes it with its contents afterwards, so no test sees the
// files of another. write and read take names relative to it and work in binary mode, which keeps
// line ends and byte counts exact.
class KbFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kb-files-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next call reads it.
  void write(const std::string& name, std::string_view text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string read(const std::string& name) {
    std::stringstream ss;
    ss << std::ifstream(dir_ / name, std::ios::binary).rdbuf();
    return ss.str();
  }
  static m::Entry fact(std::string id, std::string text) { return {std::move(id), 1700000000, std::nullopt, std::nullopt, std::move(text)}; }
  fs::path dir_;
};

TEST(MemoryText, Cleaning) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: refused as empty
  };
  // A carriage return and a line feed each become a space, so the pair gives two, while other
  // control characters such as the vertical tab and U+0085 vanish. No-break spaces are trimmed at
  // the ends but kept inside, and runs of inner spaces are not shortened.
  const Case cases[] = {
      {"a\r\nb", "a  b"},
      {"a\vb", "ab"},
      {"a\u0085b", "ab"},
      {"\u00a0mid\u00a0dle\u00a0", "mid\u00a0dle"},
      {" \t\n\x01 ", std::nullopt},
      {"  keep   runs  ", "keep   runs"},
  };
  for (const auto& c : cases) {
    auto got = m::clean_text(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, *c.out);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "the text is empty");
    }
  }
  std::string four;
  // Each round adds an emoji of four bytes and a letter of one, so the text has 2000 characters in
  // 5000 bytes; a limit counted in bytes would give another result.
  for (int i = 0; i < 1000; ++i) four += "\U0001F600a";
  EXPECT_TRUE(m::clean_text(four)) << "2000 characters pass, whatever their bytes";
  auto over = m::clean_text(four + "b");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "the text has 2001 characters; the limit is 2000");
}

TEST_F(KbFiles, LinesAreWrittenInTheirOrder) {
  m::Entry e = fact("a1", "say \"hi\"");
  e.session = "abcdef12";
  // The directories kb and p do not exist yet, so append has to create them.
  ASSERT_TRUE(m::append(dir_ / "kb" / "p", m::Add{e}));
  ASSERT_TRUE(m::append(dir_ / "kb" / "p", m::Delete{"a1", 5}));
  // Pins the file byte for byte: the order of the keys, null for the absent project, escaped
  // quotes, and a line feed after each entry.
  EXPECT_EQ(read("kb/p/memory.jsonl"),
            "{\"op\":\"add\",\"id\":\"a1\",\"at\":1700000000,\"session\":\"abcdef12\",\"project_id\":null,\"text\":\"say "
            "\\\"hi\\\"\"}\n{\"op\":\"delete\",\"id\":\"a1\",\"at\":5}\n");
}

TEST_F(KbFiles, FoldingSkipsDamagedLinesAndKeepsTheFirstAdd) {
  // For x the first add wins. The delete of gone takes effect although its add comes later in the
  // file. An unknown op, a fractional time, a repeated key and a line cut off in the middle each
  // cost just their own line.
  write("memory.jsonl",
        "{\"op\":\"add\",\"id\":\"x\",\"at\":1,\"text\":\"first\"}\n"
        "{\"op\":\"add\",\"id\":\"x\",\"at\":2,\"text\":\"second\"}\n"
        "{\"op\":\"delete\",\"id\":\"gone\",\"at\":3}\n"
        "{\"op\":\"add\",\"id\":\"gone\",\"at\":1,\"text\":\"removed before it came\"}\n"
        "{\"op\":\"nope\",\"id\":\"y\",\"at\":1,\"text\":\"t\"}\n"
        "{\"op\":\"add\",\"id\":\"z\",\"at\":1.5,\"text\":\"fraction\"}\n"
        "{\"op\":\"add\",\"id\":\"d\",\"id\":\"d\",\"at\":1,\"text\":\"duplicate key\"}\n"
        "{\"op\":\"add\",\"id\":\"cut\",\"at\":1,\"te\n"
        "  {\"at\":9,\"text\":\"op last\",\"id\":\"w\",\"op\":\"add\",\"extra\":[1]}\r\n"
        "{\"op\":\"add\",\"id\":\"tail\",\"at\":1,\"text\":\"no line feed\"}");
  auto facts = m::load(dir_);
  ASSERT_TRUE(facts);
  std::vector<std::string> texts;
  for (const auto& f : *facts) texts.push_back(f.text);
  // The line of "op last" shows that leading spaces, another key order, an unknown key and a
  // carriage return are accepted, and the last line counts without its line feed.
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "op last", "no line feed"}));
}

TEST_F(KbFiles, ApprovalLifeOfGlobalFacts) {
  fs::path g = m::global_dir(dir_);
  EXPECT_EQ(g, dir_ / "kb" / "global");
  // A file that does not exist yet loads as an empty list and not as an error.
  ASSERT_TRUE(m::load(g) && m::load(g)->empty());
  // A pending fact waits until a later entry with its id settles it: the add approves A and the
  // delete removes C, so B alone is still waiting. load must return A and leave out B.
  for (const char* id : {"A", "B", "C"}) ASSERT_TRUE(m::append(g, m::Pending{fact(id, id)}));
  ASSERT_TRUE(m::append(g, m::Add{fact("A", "A")}));
  ASSERT_TRUE(m::append(g, m::Delete{"C", 9}));
  auto waiting = m::pending(g);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ((*waiting)[0].id, "B");
  auto approved = m::load(g);
  ASSERT_TRUE(approved && approved->size() == 1u);
  EXPECT_EQ((*approved)[0].id, "A");
  EXPECT_EQ(read("kb/global/memory.jsonl").find("\"session\":null"), read("kb/global/memory.jsonl").find("\"session\""));
}

TEST_F(KbFiles, UnreadableMemoryIsAnError) {
  // A directory in place of the file makes both reading and appending fail, even for root, whom
  // missing permissions would not stop.
  fs::create_directories(dir_ / "memory.jsonl");
  EXPECT_FALSE(m::load(dir_));
  EXPECT_FALSE(m::append(dir_, m::Delete{"x", 1}));
}

// A write that ends early (here: the file size limit cuts it) says how much
// of the line went out, and nothing retries the rest after another writer.
TEST_F(KbFiles, AShortWriteSaysHowMuchOfTheLineWentOut) {
  // With 100 bytes in the file and a limit of 110 set below, exactly 10 bytes of the next line
  // fit.
  write("memory.jsonl", std::string(100, 'x'));
  const std::string line = m::line_of(m::Delete{"abc", 7});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The size limit and the ignored signal belong to the child process and so cannot disturb later
  // tests. The child sends its result through the pipe and leaves with _exit, so it does not go on
  // to run the rest of the test program.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ would end the process when a write meets the limit. With the signal
    // ignored, a write that crosses the limit is cut short instead.
    rlimit limit{110, 110};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = m::append(dir_, m::Delete{"abc", 7});
    std::string said = r ? "appended" : r.error().message();
    (void)!::write(fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buf[256];
  // Reads until the child's end of the pipe is closed. The parent must have closed its own write
  // end before this, or read would never report the end and the loop would hang.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(said, "wrote 10 of " + std::to_string(line.size()) + " bytes of the memory line");
  // The 100 old bytes and the 10 that went out: the partial line stays in the file.
  EXPECT_EQ(read("memory.jsonl").size(), 110u);
}

TEST(DocKind, ByLastExtension) {
  // Upper case does not matter here, and .md alone counts as Text although the name has nothing
  // before its dot. A dot in a directory name, as in build/notes.d/file, is ignored.
  struct Case {
    const char* path;
    std::optional<d::DocKind> kind;
  };
  for (const auto& c : {Case{"docs/Guide.MD", d::DocKind::Text}, Case{"scan.JPEG", d::DocKind::Image},
                        Case{"README", std::nullopt}, Case{"name.", std::nullopt}, Case{".md", d::DocKind::Text},
                        Case{"build/notes.d/file", std::nullopt}, Case{"report.docx", std::nullopt},
                        Case{"a/b.pdf", d::DocKind::Pdf}, Case{"x.webp", d::DocKind::Image}})
    EXPECT_EQ(d::doc_kind(c.path), c.kind) << c.path;
}

TEST_F(KbFiles, DocsRoundTripAndSchema) {
  auto absent = d::load_docs(dir_);
  ASSERT_TRUE(absent);
  // A missing docs.json is a success that holds no documents, so a caller can tell it from a file
  // that cannot be read.
  EXPECT_FALSE(absent->has_value());
  d::Docs docs;
  // One finished and one failed record, so both forms of the state pass through saving and
  // loading.
  docs.records.push_back({"a.md", "h1", d::DocKind::Text, "claude",
                          d::Done{{{"Cache", "place", "where builds go", "target/", true}}, {{"Cache", "Cache", "is"}}, 2}});
  docs.records.push_back({"b.pdf", "h2", d::DocKind::Pdf, "codex", d::Failed{"no concepts"}});
  ASSERT_TRUE(d::save_docs(dir_ / "new", docs));
  auto back = d::load_docs(dir_ / "new");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, docs);
  ASSERT_TRUE(d::save_docs(dir_, d::Docs{}));
  // Pins the exact text of an empty set, with two spaces of indent and no line feed at the end.
  EXPECT_EQ(read("docs.json"), "{\n  \"schema\": 1,\n  \"records\": []\n}");

  struct Case {
    std::string text;
    std::string error;
  };
  // A schema given as a string, one of 4294967296, which is past the largest 32-bit value, and an
  // array as the root are all reported as schema 0. The last two cases have the right schema but
  // an unknown kind, and a done state with nothing beyond concepts and relations.
  const Case cases[] = {
      {R"({"schema":2,"records":[]})", "docs schema 2 is not the supported schema 1"},
      {R"({"schema":"1","records":[]})", "docs schema 0 is not the supported schema 1"},
      {R"({"schema":4294967296,"records":[]})", "docs schema 0 is not the supported schema 1"},
      {R"([1])", "docs schema 0 is not the supported schema 1"},
      {R"({"schema":1,"records":[{"path":"a","hash":"h","kind":"video","agent":"c","state":{"state":"failed","reason":"r"}}]})",
       "map JSON is invalid: "},
      {R"({"schema":1,"records":[{"path":"a","hash":"h","kind":"text","agent":"c","state":{"state":"done","concepts":[],"relations":[]}}]})",
       "map JSON is invalid: "},
  };
  for (const auto& c : cases) {
    write("docs.json", c.text);
    auto got = d::load_docs(dir_);
    ASSERT_FALSE(got) << c.text;
    // Compares just the beginning, so the detail after "map JSON is invalid: " may vary.
    EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error) << c.text;
  }
  write("docs.json", R"({"schema":1,"records":[{"path":"a","hash":"h","kind":"text","agent":"c","more":1,"state":{"state":"failed","reason":"r"}}]})");
  EXPECT_TRUE(d::load_docs(dir_)) << "an unknown key is ignored";
}

TEST_F(KbFiles, Notes) {
  EXPECT_EQ(d::load_notes(dir_), "");
  // Saving empty notes must still create the file, although a missing file and an empty one read
  // the same.
  ASSERT_TRUE(d::save_notes(dir_, ""));
  EXPECT_TRUE(fs::exists(dir_ / "notes.md"));
  EXPECT_EQ(d::load_notes(dir_), "");
  ASSERT_TRUE(d::save_notes(dir_, "line\n"));
  EXPECT_EQ(d::load_notes(dir_), "line\n");
  // The byte 0xFF never occurs in UTF-8, so loading must fail instead of returning the broken
  // text.
  write("notes.md", "\xff");
  EXPECT_FALSE(d::load_notes(dir_));
}

TEST(DocsPending, ByPathHashAndAgent) {
  std::vector<d::DocInput> inputs{{"a.md", "h", d::DocKind::Text}, {"b.md", "h", d::DocKind::Text}};
  d::Docs docs;
  docs.records.push_back({"a.md", "h", d::DocKind::Text, "claude", d::Done{}});
  docs.records.push_back({"b.md", "h", d::DocKind::Text, "claude", d::Failed{"x"}});
  auto paths = [](const auto& list) {
    std::vector<std::string> out;
    for (const d::DocInput& i : list) out.push_back(i.path);
    return out;
  };
  // a.md is settled by its finished record for the same path, hash and agent, while the failed
  // b.md is due again. For another agent these records do not count, so both are due.
  EXPECT_EQ(paths(d::pending(inputs, docs, "claude")), std::vector<std::string>{"b.md"});
  EXPECT_EQ(paths(d::pending(inputs, docs, "codex")), (std::vector<std::string>{"a.md", "b.md"}));
  // The record of a.md still carries the old hash, so its finished result no longer counts and the
  // file is due again.
  inputs[0].hash = "changed";
  EXPECT_EQ(paths(d::pending(inputs, docs, "claude")), (std::vector<std::string>{"a.md", "b.md"}));
}

}  // namespace
