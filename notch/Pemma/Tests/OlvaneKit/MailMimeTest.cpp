// Messages through GMime: a built message read back (encoded subject and
// names, base64 attachments, reply headers), header fields of a listed
// message with encoded words, the text of HTML-only mail, and headers that
// would carry a line break refused.

#include <OlvaneKit/Mail/MailMime.hpp>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace mime = pemma::mime;

TEST(MailMime, BuiltMessageReadsBack) {
  tw_test::TempHome home;
  const auto file = home.path() / "Factura marzo.pdf";
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 256; ++i) pdf += static_cast<char>(i);
  std::ofstream(file, std::ios::binary) << pdf;
  mime::Outgoing mail;
  mail.fromName = "José";
  mail.fromAddress = "jose@example.org";
  mail.to = {"ann@example.org"};
  mail.cc = {"bob@example.org"};
  mail.subject = "Re: Café ☕ plans";
  mail.body = "Hola,\nsee you at 9.\n";
  mail.attachments = {file.string()};
  mail.inReplyTo = "orig-1@example.org";
  auto bytes = mime::build(mail);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_NE(bytes->find("\r\n"), std::string::npos);
  EXPECT_EQ(bytes->find("Café"), std::string::npos) << "the subject goes out as encoded words";
  EXPECT_NE(bytes->find("In-Reply-To: <orig-1@example.org>"), std::string::npos);
  EXPECT_NE(bytes->find("References: <orig-1@example.org>"), std::string::npos);
  EXPECT_NE(bytes->find("Content-Transfer-Encoding: base64"), std::string::npos);
  auto fields = mime::headerFields(bytes->substr(0, bytes->find("\r\n\r\n") + 4));
  EXPECT_EQ(fields.subject, "Re: Café ☕ plans");
  EXPECT_EQ(fields.sender, "José <jose@example.org>");
  EXPECT_TRUE(fields.messageId.ends_with("@example.org"));
  auto content = mime::content(*bytes, 4000);
  EXPECT_EQ(content.text, "Hola,\nsee you at 9.\n");
  EXPECT_EQ(content.attachmentNames, std::vector<std::string>{"Factura marzo.pdf"});
  EXPECT_EQ(mime::content(*bytes, 4).text, "Hola");
}

TEST(MailMime, HeaderFieldsAreDecodedAndCleaned) {
  auto f = mime::headerFields(
      "From: =?UTF-8?Q?Mar=C3=ADa_L=C3=B3pez?= <maria@x.org>\r\n"
      "Subject: =?ISO-8859-1?Q?=A1Hola!?= and\r\n more\x1f\r\n"
      "Message-ID: <abc@x.org>\r\n\r\n");
  EXPECT_EQ(f.sender, "María López <maria@x.org>");
  EXPECT_EQ(f.subject, "¡Hola! and more");
  EXPECT_EQ(f.messageId, "abc@x.org");
  EXPECT_EQ(mime::headerFields("From: bare@x.org\r\n\r\n").sender, "bare@x.org");
}

TEST(MailMime, HtmlOnlyMailGivesItsText) {
  const std::string message =
      "From: a@x.org\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><head><style>p{color:red}</style></head><body><p>Hello&nbsp;<b>there</b></p>"
      "<p>Second &amp; last</p></body></html>\r\n";
  EXPECT_EQ(mime::content(message, 100).text, "Hello there\nSecond & last");
}

TEST(MailMime, HeadersWithLineBreaksAreRefused) {
  mime::Outgoing mail;
  mail.fromAddress = "a@x.org";
  mail.to = {"b@x.org"};
  for (auto change : {+[](mime::Outgoing& m) { m.subject = "Hi\r\nBcc: c@evil.org"; },
                      +[](mime::Outgoing& m) { m.to = {"b@x.org\nBcc: c@evil.org"}; },
                      +[](mime::Outgoing& m) { m.fromName = std::string("x\0y", 3); }}) {
    auto m = mail;
    change(m);
    EXPECT_FALSE(mime::build(m));
  }
  auto ok = mail;
  ok.attachments = {"/nonexistent/file.pdf"};
  EXPECT_EQ(mime::build(ok).error(), "Could not read the attachment /nonexistent/file.pdf");
}
