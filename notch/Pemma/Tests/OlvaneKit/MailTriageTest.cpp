// Sorting new mail: whole-word and address matching with folding, VIP
// domains, banned terms, rules in order and what beats what; the search
// box's syntax; the JSON of settings, actions and reasons (case objects);
// and the script texts of one action, names escaped.

#include <OlvaneKit/Mail/MailTriage.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace pemma;
using Kind = MailRuleAction::Kind;

namespace {

// A missing text is not the same as an empty one: nullopt means the body was not supplied, and a
// condition on the text then has nothing to match.
MailFacts facts(std::string sender, std::string subject = "", std::optional<std::string> text = std::nullopt,
                std::string account = "Work") {
  return MailFacts{std::move(sender), std::move(subject), std::move(account), std::move(text)};
}

// The rules share one id, which does no harm here because a decision names its rule by name.
MailRule rule(std::string name, std::vector<MailCondition> conditions, MailRuleAction action, bool enabled = true) {
  return MailRule{"7C1E4B0A-2D3F-4A5B-8C6D-9E0F1A2B3C4D", std::move(name), enabled, std::move(conditions),
                  std::move(action)};
}

}  // namespace

TEST(MailTriage, WholeWords) {
  // A letter or digit next to the term spoils a match, as in "casinos" and "casino1", while
  // brackets, dots and underscores end a word. A spoiled hit doesn't stop the search: "casinos and
  // a casino" still matches at its second place. Terms may hold signs themselves, so "@spammer.io"
  // is found right after a letter. A blank term matches nothing.
  struct Case {
    std::string text, term;
    bool found;
  } cases[] = {
      {"Cheap casino offer", "casino", true},
      {"(casino)!", "casino", true},
      {"casinos here", "casino", false},
      {"casino1 here", "casino", false},
      {"casinos and a casino", "casino", true},
      {"CASÍNO ｃａｓｉｎｏ", "casino", true},
      {"my_casino_x", "casino", true},
      {"xcasino", " Casino ", false},
      {"from spam@bad.example.org", "bad.example", true},
      {"evil@spammer.io", "@spammer.io", true},
      {"anything", "  ", false},
      {"niño", "nino", true},
      {"Ärger", "arger", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MailTriage::containsWord(c.text, c.term), c.found) << c.text << " / " << c.term;
}

TEST(MailTriage, VipEntries) {
  // An entry without a name part covers the domain and its subdomains, with or without the leading
  // @. The match must begin at a dot or at the @, so notcorp.com is not corp.com. A full address
  // matches only that address.
  struct Case {
    std::string sender;
    std::vector<std::string> vip;
    // The hit is the entry as the user wrote it, with its spaces and capitals, not the folded form
    // used to compare.
    std::optional<std::string> hit;
  } cases[] = {
      {"Boss <boss@corp.com>", {"corp.com"}, "corp.com"},
      {"Boss <boss@mail.corp.com>", {"@corp.com"}, "@corp.com"},
      {"Boss <boss@notcorp.com>", {"corp.com"}, std::nullopt},
      {"boss@corp.com", {" BOSS@corp.com "}, " BOSS@corp.com "},
      {"Boss <boss@corp.com>", {"other@corp.com"}, std::nullopt},
      {"Boss <boss@corp.com>", {"", "x.org", "Corp.COM"}, "Corp.COM"},
  };
  for (const auto& c : cases) EXPECT_EQ(MailTriage::isVIP(facts(c.sender), c.vip), c.hit) << c.sender;
}

TEST(MailTriage, DecisionOrder) {
  MailTriageSettings s;
  s.vip = {"corp.com"};
  s.banned = {"casino"};
  // The first three rules must never fire: one has no conditions, one is switched off, one has a
  // blank value. They stand first so that a mistake shows: "empty" would otherwise mark every mail
  // as read before "bills" had its turn.
  s.rules = {rule("empty", {}, {Kind::markRead, {}}),
             rule("off", {{MailRuleField::subject, "invoice"}}, {Kind::junk, {}}, false),
             rule("blank", {{MailRuleField::subject, "  "}}, {Kind::junk, {}}),
             rule("bills", {{MailRuleField::domain, "@shop.example"}, {MailRuleField::subject, "invoice"}},
                  {Kind::move, "Bills"}),
             rule("shop", {{MailRuleField::domain, "shop.example"}}, {Kind::markRead, {}}),
             rule("body", {{MailRuleField::text, "unsubscribe"}}, {Kind::junk, {}})};
  // The order is VIP, then banned terms, then rules from the top. The boss's "casino night" is
  // important although the term is banned. The sender named Casino is junk although "bills" would
  // match. "Your INVOICE" from eu.shop.example fits both "bills" and "shop", and the earlier one
  // wins. "News" fails the subject condition of "bills", since all conditions must hold, and falls
  // to "shop". Banned terms are looked for in the sender and the body too.
  struct Case {
    MailFacts facts;
    std::optional<MailDecision> decision;
  } cases[] = {
      {facts("Boss <boss@corp.com>", "casino night"), MailDecision{{Kind::important, {}}, {MailReason::Kind::vip, "corp.com"}}},
      {facts("Casino <x@shop.example>", "Invoice"), MailDecision{{Kind::junk, {}}, {MailReason::Kind::banned, "casino"}}},
      {facts("Shop <bills@eu.shop.example>", "Your INVOICE"), MailDecision{{Kind::move, "Bills"}, {MailReason::Kind::rule, "bills"}}},
      {facts("Shop <news@shop.example>", "News"), MailDecision{{Kind::markRead, {}}, {MailReason::Kind::rule, "shop"}}},
      {facts("a@b.org", "hi", std::string("Click to Unsubscribe")), MailDecision{{Kind::junk, {}}, {MailReason::Kind::rule, "body"}}},
      {facts("a@b.org", "hi"), std::nullopt},
      {facts("a@b.org", "hi", std::string("a casino inside")), MailDecision{{Kind::junk, {}}, {MailReason::Kind::banned, "casino"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(MailTriage::decide(c.facts, s), c.decision) << c.facts.sender;
  // True here because the enabled "body" rule looks at the text.
  EXPECT_TRUE(MailTriage::needsText(s));
  MailTriageSettings plain;
  // A rule that is switched off doesn't ask for the text.
  plain.rules = {rule("body off", {{MailRuleField::text, "x"}}, {Kind::junk, {}}, false)};
  EXPECT_FALSE(MailTriage::needsText(plain));
  plain.rules[0].enabled = true;
  plain.rules[0].conditions[0].value = "";
  EXPECT_TRUE(MailTriage::needsText(plain)) << "a text condition of any value";
  // The address is what stands between the angle brackets. Without a closing bracket the whole
  // sender string is used instead.
  EXPECT_EQ(facts("  Ann <a@b.org>  ").address(), "a@b.org");
  EXPECT_EQ(facts("Ann <a@b.org").address(), "Ann <a@b.org");
}

TEST(MailTriage, SearchSyntax) {
  // The three lists of a query are senders, subjects and free words. Keywords work in several
  // languages and in any case. A value may follow after a space, and quotes keep several words
  // together; a quote left open runs to the end. In "from: subject:Hi Ann" the sender is still
  // awaited when the subject arrives, so Hi becomes the subject and Ann the sender. A keyword with
  // no value adds nothing.
  struct Case {
    std::string text;
    MailQuery query;
  } cases[] = {
      {"", {}},
      {"hello world", {{}, {}, {"hello", "world"}}},
      {"from: \"Ann Lee\" report", {{"Ann Lee"}, {}, {"report"}}},
      {"De:Ann asunto:Factura", {{"Ann"}, {"Factura"}, {}}},
      {"FROM:Bob", {{"Bob"}, {}, {}}},
      {"from: subject:Hi Ann", {{"Ann"}, {"Hi"}, {}}},
      {"betreff:", {}},
      {"\"open quote rest", {{}, {}, {"open quote rest"}}},
      {"von:\"Max M\" oggetto: \"a b\"", {{"Max M"}, {"a b"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(MailQuery::parse(c.text), c.query) << c.text;
}

TEST(MailTriage, SettingsJson) {
  MailTriageSettings s;
  s.autoSort = true;
  s.autoSortSince = 1741336860;
  s.vip = {"corp.com"};
  s.banned = {"casino"};
  s.rules = {rule("bills", {{MailRuleField::domain, "shop.example"}}, {Kind::move, "Bills"})};
  const auto json = mailSettingsJson(s);
  // An action is an object whose single key is the case, with the value under "_0".
  EXPECT_EQ(json["rules"][0]["action"], nlohmann::json::parse(R"({"move":{"_0":"Bills"}})"));
  EXPECT_EQ(json["autoSortSince"], "2025-03-07T08:41:00Z");
  // Going through dump and parse tests the text as it would be saved, not just the object in
  // memory.
  EXPECT_EQ(mailSettingsFromJson(nlohmann::json::parse(json.dump())), s);
  // A case without a value still needs its key, with an empty object behind it.
  EXPECT_EQ(mailReasonJson({MailReason::Kind::manual, {}}), nlohmann::json::parse(R"({"manual":{}})"));
  // A key that names no case is ignored as long as one known case is present. Two known cases are
  // refused, as a row below shows.
  EXPECT_EQ(mailReasonFromJson(nlohmann::json::parse(R"({"rule":{"_0":"bills"},"other":1})")),
            (MailReason{MailReason::Kind::rule, "bills"}));
  // What stands inside a case that takes no value is ignored.
  EXPECT_EQ(mailActionFromJson(nlohmann::json::parse(R"({"junk":{"anything":1}})")), (MailRuleAction{Kind::junk, {}}));

  // Each row is well-formed JSON with one thing wrong, so the refusal comes from
  // mailSettingsFromJson and not from the parser. One bad rule or term refuses the whole settings
  // object; nothing is dropped silently.
  struct Bad {
    const char* what;
    std::string json;
  } bad[] = {
      {"no banned", R"({"autoSort":false,"vip":[],"rules":[]})"},
      {"two cases", R"({"autoSort":false,"banned":[],"vip":[],"rules":[{"id":"A","name":"n","enabled":true,"conditions":[],"action":{"junk":{},"important":{}}}]})"},
      {"unknown case", R"({"autoSort":false,"banned":[],"vip":[],"rules":[{"id":"A","name":"n","enabled":true,"conditions":[],"action":{"delete":{}}}]})"},
      {"unknown field", R"({"autoSort":false,"banned":[],"vip":[],"rules":[{"id":"A","name":"n","enabled":true,"conditions":[{"field":"cc","value":"x"}],"action":{"junk":{}}}]})"},
      {"move without mailbox", R"({"autoSort":false,"banned":[],"vip":[],"rules":[{"id":"A","name":"n","enabled":true,"conditions":[],"action":{"move":{}}}]})"},
      {"a number as a term", R"({"autoSort":false,"banned":[3],"vip":[],"rules":[]})"},
      {"a bad date", R"({"autoSort":false,"autoSortSince":"yesterday","banned":[],"vip":[],"rules":[]})"},
  };
  for (const auto& b : bad) EXPECT_FALSE(mailSettingsFromJson(nlohmann::json::parse(b.json))) << b.what;
  // A null date is accepted, unlike a date that can't be read.
  EXPECT_TRUE(mailSettingsFromJson(nlohmann::json::parse(R"({"autoSort":false,"autoSortSince":null,"banned":[],"vip":[],"rules":[]})")));
}

TEST(MailTriage, ActionScripts) {
  EXPECT_EQ(MailScript::list({}), "{}");
  // Both the quote and the backslash get a backslash in front, so a name can't end the script's
  // string early.
  EXPECT_EQ(MailScript::list({"a\"b", "c\\d"}), "{\"a\\\"b\", \"c\\\\d\"}");
  // The script first addresses the message directly by id; "get id of m" forces that reference to
  // be resolved inside the try, so a failure reaches the slower "whose" search. The message id is
  // read before the move and is returned as an empty string if reading fails. The move tries the
  // account's own mailbox first, then one outside any account. The C++ literal is split after \xAB
  // because the c of "class" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(MailScript::applyScript("Work \"A\"", "IN\\BOX", 42, {Kind::move, "Bills"}),
            "tell application id \"com.apple.mail\"\n"
            "    set acc to account \"Work \\\"A\\\"\"\n"
            "    set m to missing value\n"
            "try\n"
            "    set m to \xC2\xAB" "class mssg\xC2\xBB id 42 of mailbox \"IN\\\\BOX\" of acc\n"
            "    get id of m\n"
            "on error\n"
            "    set m to first message of mailbox \"IN\\\\BOX\" of acc whose id is 42\n"
            "end try\n"
            "    set rid to \"\"\n"
            "    try\n"
            "        set rid to message id of m\n"
            "    end try\n"
            "    try\n"
            "        move m to mailbox \"Bills\" of acc\n"
            "    on error\n"
            "        move m to mailbox \"Bills\"\n"
            "    end try\n"
            "    return rid\n"
            "end tell");
  // apply gives only the part for the action, without the surrounding tell block or the lookup of
  // m.
  const std::string junk = MailScript::apply({Kind::junk, {}});
  // Counting line breaks pins the length of the script without repeating its text: 14 breaks are
  // 15 lines if none ends the script.
  EXPECT_EQ(std::count(junk.begin(), junk.end(), '\n'), 14);
  // Junk mailboxes have different names by provider and language, so the script goes through a
  // list of them, in this order.
  EXPECT_NE(junk.find("repeat with nm in {\"Junk\", \"Junk E-mail\", \"Junk Email\", \"Spam\", \"[Gmail]/Spam\", "
                      "\"Courrier indésirable\", \"Indésirables\", \"Spam-Verdacht\", \"Correo no deseado\"}"),
            std::string::npos);
  // Flagging and marking as read need no mailbox, so each is a single line.
  EXPECT_EQ(MailScript::apply({Kind::important, {}}), "set flagged status of m to true");
  EXPECT_EQ(MailScript::apply({Kind::markRead, {}}), "set read status of m to true");
}
