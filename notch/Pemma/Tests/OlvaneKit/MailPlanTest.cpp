// Reading the chat model's mail plans: splitting a reply around its block
// (also mid-stream), every action type with its aliases and loose value
// forms, and the fixed texts of every fault.

#include <OlvaneKit/Mail/MailPlan.hpp>

#include <gtest/gtest.h>

using namespace pemma;
namespace P = MailPlanParser;

namespace {

// Wraps JSON in the fence the parser looks for; the closing fence needs a line of its own.
std::string block(const std::string& json) { return "```olvane-mail\n" + json + "\n```"; }

}  // namespace

TEST(MailPlan, SplittingAReply) {
  // Without a block the text comes back untouched, outer whitespace included, and with neither a
  // plan nor an error.
  auto none = P::extract("  Just prose.\n");
  EXPECT_EQ(none.prose, "  Just prose.\n");
  EXPECT_FALSE(none.plan || none.error);

  // An opened block without its end is hidden, along with the line break before it. It is not an
  // error, since the rest may still be streaming in; the same broken JSON inside a closed block is
  // one, as `bad` shows below.
  auto streaming = P::extract("I will flag it.\n```olvane-mail\n{\"actions\":[");
  EXPECT_EQ(streaming.prose, "I will flag it.");
  EXPECT_FALSE(streaming.plan || streaming.error);

  auto whole = P::extract("A\n" + block(R"({"summary":"Flag two","actions":[{"type":"flag","messages":[1,2]}]})") +
                          "\nB\n" + block(R"({"actions":[]})"));
  ASSERT_TRUE(whole.plan) << whole.error.value_or("");
  // Only the block itself is cut out. The line breaks on both sides of it stay, which gives the
  // empty line between A and B, and the second block remains as plain text.
  EXPECT_EQ(whole.prose, "A\n\nB\n" + block(R"({"actions":[]})")) << "only the first block is read";
  EXPECT_EQ(whole.plan->summary, "Flag two");
  // "flag" is read as the rule action `important`, so flagging shares its type with the other
  // sorting actions.
  EXPECT_EQ(whole.plan->actions[0], MailPlanAction(MailPlanSort{{MailRuleAction::Kind::important, {}}, {1, 2}}));

  auto bad = P::extract("Here.\n" + block("{\"actions\": [1,"));
  EXPECT_FALSE(bad.plan);
  ASSERT_TRUE(bad.error);
  // The JSON library's own message is passed on, so only a part of it is compared.
  EXPECT_NE(bad.error->find("parse error"), std::string::npos) << *bad.error;
  EXPECT_EQ(bad.prose, "Here.");
}

TEST(MailPlan, Faults) {
  // One faulty action fails the whole plan, even beside good ones. Actions are counted from 1, and
  // the type is reported in lower case and under its main name: "mail_merge" appears as "merge".
  // An entry that is no object spoils its list, so the 3 among the actions gives "no actions", and
  // the "x" among the recipients asks for "recipients" despite the good address before it. Blank
  // text counts as missing for "mailbox" and "to".
  struct Case {
    std::string json, error;
  } cases[] = {
      {"[1]", "not a JSON object"},
      {"{}", "no actions"},
      {R"({"actions":{}})", "no actions"},
      {R"({"actions":[{"type":"flag","messages":[1]}, 3]})", "no actions"},
      {R"({"actions":[{"kind":"flag"}]})", "action 1 has no type"},
      {R"({"actions":[{"type":"Delete"}]})", "action 1 has an unknown type \"delete\""},
      {R"({"actions":[{"type":"flag","messages":"1, 2"}]})", "action 1 (flag) needs \"messages\""},
      {R"({"actions":[{"type":"move","messages":[1],"mailbox":"  "}]})", "action 1 (move) needs \"mailbox\""},
      {R"({"actions":[{"type":"move","mailbox":"X"}]})", "action 1 (move) needs \"messages\""},
      {R"({"actions":[{"type":"reply","messages":[1],"body":"x"}]})", "action 1 (reply) needs \"message\""},
      {R"({"actions":[{"type":"flag","messages":[1]},{"type":"reply","message":2},{"type":"junk","messages":[3]}]})",
       "action 2 (reply) needs \"body\""},
      {R"({"actions":[{"type":"save","message":1}]})", "action 1 (save) needs \"folder\""},
      {R"({"actions":[{"type":"send","to":" , "}]})", "action 1 (send) needs \"to\""},
      {R"({"actions":[{"type":"mail_merge","recipients":[{"email":""},{"name":"x"}]}]})", "action 1 (merge) needs \"recipients\""},
      {R"({"actions":[{"type":"merge","recipients":[{"email":"a@b.c"}, "x"]}]})", "action 1 (merge) needs \"recipients\""},
  };
  for (const auto& c : cases) {
    auto plan = P::decode(c.json);
    ASSERT_FALSE(plan) << c.json;
    EXPECT_EQ(plan.error(), c.error) << c.json;
  }
}

TEST(MailPlan, ActionsAndCoercions) {
  // Models write values loosely, and each action here bends a different field. Numbers may come as
  // text or as fractions, which are cut off: 1.9 reads as 1 and " +5 " as 5. Words and booleans in
  // a number list are dropped.
  auto plan = P::decode(R"({"actions":[
    {"type":"MARK_READ","message":"[4]"},
    {"type":"important","messages":[2,"3","word",3.7,true]},
    {"type":"move","message":" +5 ","mailbox":" Bills "},
    {"type":"reply","message":1.9,"body":"Thanks!"},
    {"type":"send","to":"a@b.org, c@d.org","files":["~/x.pdf",""," "],"attachments_from":"2"},
    {"type":"merge","match":"ORDER","from_message":3,"recipients":[{"email":"a@b.org","city":"Lyon"},{"email":"c@d.org","name":"C","key":"K"}]},
    {"type":"mail_merge","match":4,"message":6,"split_pages":"no","file":"~/m.pdf","recipients":[{"email":"e@f.org"}]},
    {"type":"save_attachments","message":7,"folder":"~/Invoices"}
  ]})");
  ASSERT_TRUE(plan) << plan.error();
  using K = MailRuleAction::Kind;
  const auto& a = plan->actions;
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0], MailPlanAction(MailPlanSort{{K::markRead, {}}, {4}}));
  // "3" and 3.7 both read as 3, and the duplicate stays in the list.
  EXPECT_EQ(a[1], MailPlanAction(MailPlanSort{{K::important, {}}, {2, 3, 3}}));
  // The mailbox keeps its outer spaces, although a name made only of spaces is refused.
  EXPECT_EQ(a[2], MailPlanAction(MailPlanSort{{K::move, " Bills "}, {5}}));
  EXPECT_EQ(a[3], MailPlanAction(MailPlanReply{1, "Thanks!"}));
  // The "to" text is split at its commas and trimmed. Of the files only the empty string is
  // dropped; the single space stays.
  MailOutgoing send{{"a@b.org", "c@d.org"}, {}, "", "", 2, {"~/x.pdf", " "}};
  EXPECT_EQ(a[4], MailPlanAction(send));
  const auto& byOrder = std::get<MailMerge>(a[5]);
  EXPECT_FALSE(byOrder.matchByKey);
  EXPECT_EQ(byOrder.fromMessage, 3);
  // A recipient without "key" is matched by its "city"; a given "key" is used as it stands.
  EXPECT_EQ(byOrder.recipients, (std::vector<MailMergeRecipient>{{"a@b.org", "", "Lyon"}, {"c@d.org", "C", "K"}}));
  EXPECT_TRUE(byOrder.splitPages);
  const auto& byKey = std::get<MailMerge>(a[6]);
  // Only the word "order", in either case, turns matching by key off; the number 4 leaves it on.
  EXPECT_TRUE(byKey.matchByKey);
  // A merge also takes "message" where "from_message" is absent.
  EXPECT_EQ(byKey.fromMessage, 6);
  // "no" is text, not a boolean, so the default of splitting the pages holds.
  EXPECT_TRUE(byKey.splitPages);
  EXPECT_EQ(byKey.file, "~/m.pdf");
  EXPECT_EQ(a[7], MailPlanAction(MailPlanSave{7, "~/Invoices"}));
  EXPECT_EQ(plan->summary, "");
  // Numbers beyond 64 bits read as absent rather than failing the plan.
  auto huge = P::decode(R"({"actions":[{"type":"flag","messages":[18446744073709551615, 1e300, 2]}]})");
  ASSERT_TRUE(huge);
  // 18446744073709551615 still fits an unsigned 64-bit number but not the signed type of
  // `messages`, so only the 2 is left.
  EXPECT_EQ(std::get<MailPlanSort>(huge->actions[0]).messages, std::vector<std::int64_t>{2});
  EXPECT_EQ(ruleLine({K::move, "Bills"}), "Move to Bills");
}

TEST(MailPlan, TheReplyAsTheChatShowsIt) {
  // Text without a block passes through with its markup intact.
  EXPECT_EQ(mailReplyText("Plain *answer*."), "Plain *answer*.");
  // While the block is still arriving, the reader sees just the prose, with no half-written JSON
  // and no error.
  EXPECT_EQ(mailReplyText("Working on it.\n```olvane-mail\n{\"actions\":[{\"type\":\"fl"), "Working on it.");
  EXPECT_EQ(mailReplyText("Done.\n" + block(R"({"summary":"Tidy *inbox*","actions":[
      {"type":"junk","messages":[2]},{"type":"move","messages":[1,3],"mailbox":"Bills"},
      {"type":"reply","message":4,"body":"Yes"},{"type":"send","to":"a@b.org","subject":"Hi","files":["~/x_y.pdf"]},
      {"type":"save","message":5,"folder":"~/Invoices"},
      {"type":"merge","match":"order","recipients":[{"email":"c@d.org"}]}]})")),
            "Done.")
      << "the plan shows as its card";
  // A closed block that cannot be read is replaced by the parser's error, set off by an empty
  // line, so the failure is visible in the chat.
  EXPECT_EQ(mailReplyText("Sure.\n" + block("[]")), "Sure.\n\nThe mail plan could not be read: not a JSON object");
}
