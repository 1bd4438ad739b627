// The transcript reader: status topics, questions, language, web searches,
// applications to open, spoken mail requests and addresses, and the clean-up
// of the mail conversation's answers, each as a table of heard sentences.

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/IntentParser.hpp>
#include <OlvaneKit/Voice/VoiceQuery.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using Maybe = std::optional<std::string>;
using Folder = MailRequest::Folder;

// Naming a subject is not enough for a topic: "la musique" is a statement, and the question mark
// makes it a status question. An action verb rules it out, as in "mets la météo", which has to
// stay a command.
TEST(VoiceQueryTopic, RulesInTheirOrder) {
  // Several rows fix which rule wins. "Codex" beside "usage" gives codexPlan, while "forfait"
  // without a product gives claudePlan. "demain" beside "rendez-vous" leads to calcom, not to the
  // weather. Mails need a counting word: "combien de mails ?" is resend, "mes mails ?" is nothing.
  const std::pair<const char*, std::optional<VoiceTopic>> cases[] = {
      {"Quel temps fera-t-il demain ?", VoiceTopic::weatherTomorrow},
      {"météo", VoiceTopic::weatherToday},  // no question needed
      {"mets la météo", std::nullopt},      // an action verb
      {"Combien d'étoiles sur GitHub ?", VoiceTopic::github},
      {"combien d'étoiles ?", VoiceTopic::github},
      {"combien de mails envoyés ?", VoiceTopic::resend},
      {"combien de mails ?", VoiceTopic::resend},
      {"mes mails ?", std::nullopt},
      {"Quel est mon usage Codex ?", VoiceTopic::codexPlan},
      {"quel est mon forfait ?", VoiceTopic::claudePlan},
      {"la musique", std::nullopt},  // a statement
      {"la musique ?", VoiceTopic::music},
      {"combien de ventes sur stripe ?", VoiceTopic::stripe},
      {"what's my balance", VoiceTopic::stripe},  // "what" is a question marker
      {"any deployment on vercel?", VoiceTopic::vercel},
      {"how many n8n workflows failed", VoiceTopic::n8n},
      {"quels rendez-vous demain ?", VoiceTopic::calcom},
      {"où en est Claude ?", VoiceTopic::agents},
      {"quelles pilules sont actives ?", VoiceTopic::pills},
      {"will it rain tomorrow", VoiceTopic::weatherTomorrow},
      {"notion ?", VoiceTopic::notion},
      {"", std::nullopt},
      {"?!", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(VoiceQuery::topic(text), expected) << text;
}

// Names must survive the way to text and back, and reading them is case-sensitive, so "claudeplan"
// and "Stripe" are refused instead of being matched loosely.
TEST(VoiceQueryTopic, RawNamesRoundTripExactly) {
  // The loop relies on weatherTomorrow being the last enumerator and on values running from 0
  // without gaps. A topic added after it would not be covered.
  for (int i = 0; i <= static_cast<int>(VoiceTopic::weatherTomorrow); ++i) {
    const auto t = static_cast<VoiceTopic>(i);
    EXPECT_EQ(voiceTopic(rawValue(t)), t);
  }
  EXPECT_EQ(rawValue(VoiceTopic::claudePlan), "claudePlan");
  EXPECT_EQ(voiceTopic("claudeplan"), std::nullopt);
  EXPECT_EQ(voiceTopic("Stripe"), std::nullopt);
  EXPECT_EQ(mailFolder("pictures"), Folder::pictures);
  EXPECT_EQ(mailFolder("Pictures"), std::nullopt);
}

// A question mark does not settle the matter: a request such as "tu peux mettre de la musique ?"
// is still a command. In the other direction "Pourquoi" or "Dis-moi" makes a question without a
// mark, and a leading "and" does not hide the question word behind it.
TEST(VoiceQueryText, QuestionsAndLanguage) {
  const std::pair<const char*, bool> questions[] = {
      {"Olvane, tu peux mettre de la musique ?", false},
      {"ok", false},
      {"Pourquoi le ciel est bleu", true},
      {"Dis-moi la capitale du Pérou", true},
      {"mets de la musique", false},
      {"c'est quoi un trou noir", true},
      {"and who won", true},
      {"la météo？", true},
      {"please tell me?", false},
      {"", false},
  };
  for (const auto& [text, expected] : questions) EXPECT_EQ(VoiceQuery::looksLikeQuestion(text), expected) << text;

  // French has to outweigh English. In "le the" one word speaks for either side, so the answer is
  // false, and text without a telling word, like "ok" or the empty string, is not French either.
  const std::pair<const char*, bool> french[] = {
      {"merci", true}, {"ok", false}, {"le test is ready", false}, {"je suis prête", true}, {"", false},
      {"le the", false},  // a tie is not French
  };
  for (const auto& [text, expected] : french) EXPECT_EQ(VoiceQuery::looksFrench(text), expected) << text;
}

// Three outcomes must be kept apart: no value means the sentence is not a web search, an empty
// string means a search was asked for without saying what, and other text is the query. "quelle
// est la météo sur internet" names the web but has no search verb, so it gives no value.
TEST(VoiceQueryText, WebQueriesKeepTheUsersWording) {
  // In the first row the opening "Est-ce que tu peux", the search words and the closing "s'il te
  // plaît" are removed, and what is left keeps its capitals and accents: "la météo à Lyon".
  const std::pair<const char*, Maybe> cases[] = {
      {"Est-ce que tu peux chercher sur internet la météo à Lyon s'il te plaît", "la météo à Lyon"},
      {"cherche sur internet", ""},
      {"quelle est la météo sur internet", std::nullopt},
      {"Google les horaires du musée", "les horaires du musée"},
      {"search the web for the tallest building, please!", "the tallest building"},
      {"cherche la recette des crêpes", std::nullopt},  // no web marker
      {"look up who invented the zipper", "who invented the zipper"},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(VoiceQuery::webQuery(text), expected) << text;
}

// The opening verb, the article and the word for application are dropped, and the name keeps its
// capitals. If nothing remains, as in "open the app" or "ouvre", there is no value rather than an
// empty name.
TEST(VoiceQueryText, ApplicationsToOpen) {
  const std::pair<const char*, Maybe> cases[] = {
      {"Ouvre-moi l'application Visual Studio Code.", "Visual Studio Code"},
      {"open the app", std::nullopt},
      {"ouvre Safari", "Safari"},
      {"Open Files!", "Files"},
      {"joue de la musique", std::nullopt},
      {"ouvre", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(VoiceQuery::appToOpen(text), expected) << text;
}

// Tokens carry a folded form for comparing and a range in the original text for quoting, so
// callers can match loosely and still return the user's own wording.
TEST(VoiceQueryText, TokensAndRawWordsPointIntoTheTranscript) {
  const std::string text = "Qu'est-ce que c'est ?\nÉté…";
  const auto toks = VoiceQuery::tokens(text);
  std::vector<std::string> norms, spans;
  for (const auto& t : toks) {
    norms.push_back(t.norm);
    // The offsets count bytes, with end one past the last, so they fit substr directly even though
    // "É" takes two bytes in UTF-8.
    spans.push_back(text.substr(t.begin, t.end - t.begin));
  }
  EXPECT_EQ(norms, (std::vector<std::string>{"qu", "est", "ce", "que", "c", "est", "ete"}));
  // The ellipsis is not a separator: it stays inside the last span although the folded form is
  // just "ete".
  EXPECT_EQ(spans, (std::vector<std::string>{"Qu", "est", "ce", "que", "c", "est", "Été…"}));
  EXPECT_EQ(VoiceQuery::rawWords("Ouvre l'App Store !"), (std::vector<std::string>{"Ouvre", "l", "App", "Store"}));
}

// Leads are removed repeatedly, together with the commas and colons after them, until none fits.
TEST(VoiceQueryText, StripLeadAndCollapseRepeat) {
  EXPECT_EQ(VoiceQuery::stripLead("Euh, le sujet : réunion", {"euh", "le sujet"}), "réunion");
  // The leads come in another order in the list than in the sentence. "alors" goes first, then
  // "euh", then "le sujet c'est", which leaves "lundi".
  EXPECT_EQ(VoiceQuery::stripLead("alors, euh, le sujet c'est lundi", {"euh", "le sujet c'est", "alors"}), "lundi");
  EXPECT_EQ(VoiceQuery::stripLead("sujets divers", {"sujet"}), "sujets divers");  // never cuts a word
  // If the shorter "écris" were taken first, "lui" would be left in front of "demain".
  EXPECT_EQ(VoiceQuery::stripLead("ÉCRIS-lui demain", {"écris-lui", "écris"}), "demain");  // longest first, case/accents
  EXPECT_EQ(VoiceQuery::stripLead("  rien  ", {}), "rien");

  // The text collapses when its two halves have the same words apart from case, and the first
  // half's spelling is returned. "a b a" has an odd number of words and cannot be halved. Two
  // halves without words would compare equal, so that case has to leave the text as it is.
  const std::pair<const char*, const char*> repeats[] = {
      {"Paul Martin Paul Martin", "Paul Martin"},
      {"Paul", "Paul"},
      {"a b a", "a b a"},
      {"oui oui", "oui"},
      {"Paul Martin paul martin", "Paul Martin"},
      {"Paul Martin Paul Dupont", "Paul Martin Paul Dupont"},
      {"! ?", "! ?"},  // halves with no words
  };
  for (auto [text, expected] : repeats) EXPECT_EQ(VoiceQuery::collapseRepeat(text), expected) << text;
}

// An empty MailRequest means a mail was asked for with its details still open; no value means the
// sentence is not a mail request at all.
TEST(VoiceQueryMail, RequestsReadFromTheSentence) {
  struct Case {
    const char* text;
    std::optional<MailRequest> expected;
  };
  // Fields left out of an initialiser keep their defaults, so a row also checks that nothing else
  // was filled in. A file or photo needs a recipient to become a mail: "envoie la photo" gives no
  // value, "envoie la photo du bureau à Paul" gives Paul and the desktop folder.
  const Case cases[] = {
      {"Envoie un mail à Paul Martin pour lui dire que la réunion est déplacée à demain",
       MailRequest{.recipient = "Paul Martin", .instruction = "la réunion est déplacée à demain"}},
      {"Envoie un mail à paul arobase gmail point com avec pour objet test",
       MailRequest{.recipient = "paul@gmail.com", .subject = "test"}},
      {"Envoie un mail", MailRequest{}},
      {"envoie un mail à", MailRequest{}},
      {"envoie la photo", std::nullopt},
      {"envoie-lui un message", std::nullopt},
      {"Envoie le fichier rapport point pdf à Paul", MailRequest{.recipient = "Paul", .file = "rapport.pdf"}},
      {"envoie le pdf à Paul", MailRequest{.recipient = "Paul", .file = "pdf"}},
      {"envoie la photo du bureau à Paul", MailRequest{.recipient = "Paul", .folder = Folder::desktop}},
      {"envoie un mail à paul demain matin", MailRequest{.recipient = "paul", .instruction = "demain matin"}},
      {"Envoie un mail à Paul avec le texte je serai en retard",
       MailRequest{.recipient = "Paul", .body = "je serai en retard"}},
      {"send an email to Anna Smith with the subject Budget saying that the numbers are in.",
       MailRequest{.recipient = "Anna Smith", .subject = "Budget", .instruction = "the numbers are in"}},
      {"envoie le fichier qui s'appelle devis final des téléchargements à Marc",
       MailRequest{.recipient = "Marc", .file = "devis final", .folder = Folder::downloads}},
      {"écris un mail à Léa en objet : Vacances, en texte : je pars lundi et",
       MailRequest{.recipient = "Léa", .subject = "Vacances", .body = "je pars lundi"}},
      {"quelle heure est-il", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(VoiceQuery::mail(c.text), c.expected) << c.text;
}

// Spoken signs are joined in both languages: "arobase" or "at", "point" or "dot", and "tiret" for
// the hyphen. The result is in lower case. A domain without a dot, as in "paul arobase gmail", is
// not an address.
TEST(VoiceQueryMail, SpokenAddressesAndContactNames) {
  const std::pair<const char*, Maybe> addresses[] = {
      {"paul point martin arobase gmail point com", "paul.martin@gmail.com"},
      {"Anna.Smith@Example.org", "anna.smith@example.org"},
      {"jean tiret luc at free dot fr", "jean-luc@free.fr"},
      {"a arobase b point c", std::nullopt},  // one-letter top level
      {"Paul", std::nullopt},
      {"paul arobase gmail", std::nullopt},
  };
  for (const auto& [text, expected] : addresses) EXPECT_EQ(VoiceQuery::spokenEmail(text), expected) << text;

  // Candidates run from the full wording to single words, so a caller trying them in order meets
  // the most specific name first. The family name comes before the first name, and a one-word name
  // is listed once.
  EXPECT_EQ(VoiceQuery::contactCandidates("mon ami Paul Martin"),
            (std::vector<std::string>{"mon ami Paul Martin", "Paul Martin", "Martin", "Paul"}));
  EXPECT_EQ(VoiceQuery::contactCandidates("Paul."), (std::vector<std::string>{"Paul"}));
  EXPECT_TRUE(VoiceQuery::contactCandidates(" ?! ").empty());
}

// An answer is given to a known question, so the lead that repeats the question is cut and only
// the content is kept.
TEST(VoiceQueryMail, ConversationAnswersAreCleaned) {
  // An empty string here is an answer in itself: the user wants no subject.
  EXPECT_EQ(VoiceQuery::subjectAnswer("Pas d'objet"), "");
  EXPECT_EQ(VoiceQuery::subjectAnswer("L'objet c'est la réunion de lundi."), "la réunion de lundi");
  EXPECT_EQ(VoiceQuery::subjectAnswer("« Budget 2027 »"), "Budget 2027");

  EXPECT_EQ(VoiceQuery::recipientAnswer("c'est pour Paul Martin."), "Paul Martin");
  EXPECT_EQ(VoiceQuery::recipientAnswer("son mail c'est paul arobase gmail point com"), "paul@gmail.com");
  EXPECT_EQ(VoiceQuery::recipientAnswer("to Anna"), "Anna");

  using B = VoiceQuery::BodyAnswer;
  // Body is text to send word for word, instruction is what the mail should say. "mot pour mot"
  // selects the first and "dis-lui que" the second; a plain sentence without either is taken as
  // the body.
  EXPECT_EQ(VoiceQuery::bodyAnswer("mot pour mot : je serai en retard"), (B{.body = "je serai en retard"}));
  EXPECT_EQ(VoiceQuery::bodyAnswer("dis-lui que je serai en retard"), (B{.instruction = "je serai en retard"}));
  EXPECT_EQ(VoiceQuery::bodyAnswer("je serai en retard,"), (B{.body = "je serai en retard"}));  // shortened: verbatim
  // A lone "que" comes back whole, so the answer is not empty.
  EXPECT_EQ(VoiceQuery::bodyAnswer("que"), (B{.instruction = "que"}));

  // The extension is lowered while the name keeps its case, so "Notes DOT TXT" gives "Notes.txt".
  // A bare "la photo." names no file and gives no value. A single period at the end belongs to the
  // sentence and is dropped.
  const std::pair<const char*, Maybe> attachments[] = {
      {"oui c'est rapport point pdf", "rapport.pdf"},
      {"la photo.", std::nullopt},
      {"the file called Notes DOT TXT", "Notes.txt"},
      {"facture.pdf.", "facture.pdf."},  // more than one period: kept
      {"budget.", "budget"},
  };
  for (const auto& [text, expected] : attachments) EXPECT_EQ(VoiceQuery::attachmentAnswer(text), expected) << text;

  EXPECT_EQ(VoiceQuery::instructionText("écris-lui que « on décale »"), "on décale");
  // The greeting and closing follow the language of the text. The lead is removed, the first
  // letter raised and a period added, unless the sentence already ends with a mark of its own, as
  // the "!" in the English example does.
  EXPECT_EQ(VoiceQuery::simpleMail("dis-lui que je serai en retard"),
            "Bonjour,\n\nJe serai en retard.\n\nBonne journée !");
  EXPECT_EQ(VoiceQuery::simpleMail("tell him that the report is ready!"), "Hi,\n\nThe report is ready!\n\nBest,");
  // With nothing to say after the lead, the text is returned without greeting or closing.
  EXPECT_EQ(VoiceQuery::simpleMail("que"), "que");
}

// The command parser asks the reader first: a mail, a web search, a status
// question, an application; the word rules only after.
TEST(VoiceQueryParser, ReaderRequestsBecomeIntents) {
  // The last row falls through to the word rules: "ajoute github" names a topic but asks nothing,
  // so it must become a pill command with the catalogue's identifier and not a status question.
  const std::pair<const char*, VoiceIntent> cases[] = {
      {"envoie un mail à Paul", VoiceIntent::mailing(MailRequest{.recipient = "Paul"})},
      {"cherche sur le web le prix du cuivre", VoiceIntent::webSearch("le prix du cuivre")},
      {"combien de ventes aujourd'hui ?", VoiceIntent::query(VoiceTopic::stripe)},
      {"What's the weather tomorrow?", VoiceIntent::query(VoiceTopic::weatherTomorrow)},
      {"ouvre Firefox", VoiceIntent::openApp("Firefox")},
      {"ajoute github", VoiceIntent::pill(VoiceIntent::Kind::pillAdd, "integration_github")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IntentParser::parse(text, PillCatalog::all()), expected) << text;
}

}  // namespace
}  // namespace pemma
