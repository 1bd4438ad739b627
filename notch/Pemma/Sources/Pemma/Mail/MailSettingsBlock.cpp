/*
 * Draws the mail account settings and carries out their edits: listing, switching on and off,
 * adding, editing, testing and removing. draw reads the accounts from the defaults each frame,
 * while the open form, the status line and the busy flag live in the block between frames.
 * Keychain access and the connection test go through MailSettingsServices, whose program version
 * runs them on a worker and reports through a callback. Saving stores the password before the
 * account is written.
 */
#include "MailSettingsBlock.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <charconv>

#include <platform/desktop/keychain.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/ImapSmtpBackend.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>
#include <Pemma/Settings/IntegrationBlocks.hpp>

namespace pemma {

namespace {

// The work runs off the main thread and returns a second function that delivers the result, which
// keeps slow calls out of drawing.
void onWorker(MainQueue& queue, const char* name, std::function<std::function<void()>()> work) {
  if (auto started = queue.offMain(name, std::move(work)); !started)
    appendAppLog("lk.log", std::string("[Mail] ") + name + " could not start: " + started.error().text());
}

// An empty port is the usual one of the protection chosen.
std::optional<int> port(const std::string& text, MailSecurity security, bool imap) {
  // So an empty IMAP port with STARTTLS becomes 143, and an empty SMTP port with STARTTLS 587.
  if (text.empty())
    return imap ? (security == MailSecurity::tls ? 993 : 143)
                : (security == MailSecurity::tls ? 465 : security == MailSecurity::starttls ? 587 : 25);
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be one number that fits an int: "99x" and an overflowing value both give
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

bool field(const char* label, const char* id, std::string& value, ImGuiInputTextFlags flags = 0, float width = 280,
           const char* hint = "") {
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(width);
  return ImGui::InputTextWithHint(id, hint, &value, flags);
}

void security(const char* id, MailSecurity& value) {
  // The index is cast to and from the enum, so the names must stand in the order of MailSecurity's
  // values.
  int at = static_cast<int>(value);
  const char* names[] = {"TLS", "STARTTLS", "None (this computer only)"};
  ImGui::SetNextItemWidth(200);
  if (ImGui::Combo(id, &at, names, 3)) value = static_cast<MailSecurity>(at);
}

}  // namespace

// The functions keep a reference to the queue, which must outlive them.
MailSettingsServices programMailSettingsServices(MainQueue& queue) {
  MailSettingsServices s;
  // No password means removing the stored one. `done` receives nothing on success, otherwise the
  // error text.
  s.storePassword = [&queue](const std::string& account, std::optional<std::string> password,
                             std::function<void(std::optional<std::string>)> done) {
    onWorker(queue, "pemma-mail-key", [account, password = std::move(password), done = std::move(done)] {
      std::optional<std::string> failure;
      if (password) {
        if (auto r = platform::desktop::keychain::set(account, "Pemma mail password", *password); !r) failure = r.error();
      } else if (auto r = platform::desktop::keychain::remove(account); !r) {
        failure = r.error();
      }
      return std::function<void()>([done, failure] { done(failure); });
    });
  };
  s.test = [&queue](const MailAccount& account, const std::string& password, std::function<void(MailResult)> done) {
    // Read before the worker starts; an unset variable gives an empty path.
    const char* ca = std::getenv("PEMMA_MAIL_CA_FILE");
    std::string caFile = ca ? ca : "";
    onWorker(queue, "pemma-mail-test", [account, password, caFile, done = std::move(done)] {
      // The probe gets an empty account list and no password lookup, because the account and
      // password are handed to test directly. That way a form can be tried before it is saved.
      ImapSmtpBackend probe([] { return std::vector<MailAccount>{}; }, [](const MailAccount&) { return std::nullopt; },
                            caFile);
      MailResult result = probe.test(account, password);
      return std::function<void()>([done, result] { done(result); });
    });
  };
  s.newId = [] { return Uuid::random().text(); };
  return s;
}

void registerMailSettingsBlock(MailSettingsServices services) {
  // The draw function shares ownership of one block, so the open form and status survive from
  // frame to frame.
  registerIntegrationBlock({.anchor = "integrations.mail",
                            .slot = IntegrationSlot::services,
                            .draw = [block = std::make_shared<MailSettingsBlock>(),
                                     services = std::move(services)](IntegrationContext& c) {
                              block->draw(c.defaults, services);
                            },
                            .searchWords = {"Mail", "IMAP", "SMTP", "account"}});
}

// Needs an open form. Works on a copy, so the form keeps its port texts as typed; when it returns
// nothing, `problem` holds the reason.
std::optional<MailAccount> MailSettingsBlock::formAccount(std::string& problem) const {
  MailAccount a = form_->account;
  auto imap = port(form_->imapPort, a.imapSecurity, true), smtp = port(form_->smtpPort, a.smtpSecurity, false);
  if (!imap || !smtp) {
    problem = "The ports must be numbers";
    return std::nullopt;
  }
  a.imapPort = *imap;
  a.smtpPort = *smtp;
  if (auto p = mailAccountProblem(a)) {
    problem = *p;
    return std::nullopt;
  }
  return a;
}

void MailSettingsBlock::drawForm(Defaults& defaults, const MailSettingsServices& services) {
  Form& f = *form_;
  ImGui::PushID("mail.form");
  field("Name", "##name", f.account.name);
  field("Address", "##address", f.account.address);
  field("User name", "##user", f.account.user);
  field(f.isNew ? "Password" : "Password (empty keeps the saved one)", "##password", f.password,
        ImGuiInputTextFlags_Password);
  field("IMAP server", "##imapHost", f.account.imapHost);
  field("IMAP port", "##imapPort", f.imapPort, ImGuiInputTextFlags_CharsDecimal, 80, "usual");
  security("##imapSecurity", f.account.imapSecurity);
  field("SMTP server", "##smtpHost", f.account.smtpHost);
  field("SMTP port", "##smtpPort", f.smtpPort, ImGuiInputTextFlags_CharsDecimal, 80, "usual");
  security("##smtpSecurity", f.account.smtpSecurity);
  ImGui::BeginDisabled(busy_);
  const bool save = ImGui::Button("Save");
  ImGui::SameLine();
  const bool test = ImGui::Button("Test");
  ImGui::EndDisabled();
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel");
  ImGui::PopID();
  // Callbacks may arrive after the block is gone; they check this before they touch any member.
  std::weak_ptr<bool> alive = alive_;
  if (cancel) {
    // `f` refers into form_, so nothing may use it after the reset.
    form_.reset();
    status_.clear();
    return;
  }
  if (!save && !test) return;
  std::string problem;
  auto account = formAccount(problem);
  if (!account) {
    status_ = problem;
    return;
  }
  if (f.isNew && f.password.empty()) {
    status_ = "The password is missing";
    return;
  }
  if (test) {
    // The saved password is not fetched for a test, so it has to be typed even for an existing
    // account.
    if (f.password.empty()) {
      status_ = "Type the password to test the account";
      return;
    }
    busy_ = true;
    status_ = "Testing…";
    services.test(*account, f.password, [this, alive](MailResult r) {
      if (auto a = alive.lock(); !a || !*a) return;
      busy_ = false;
      status_ = r.outcome == MailOutcome::success ? r.text : r.text.empty() ? "The test failed" : r.text;
    });
    return;
  }
  // Save: the password first, then the account, so an account is never
  // listed without its password.
  auto writeAccount = [this, &defaults, account = *account] {
    // Read again at the moment of writing, so changes made while the password was being stored are
    // kept. An entry with the same id is replaced, otherwise the account is appended.
    auto accounts = readMailAccounts(defaults);
    bool replaced = false;
    for (auto& a : accounts)
      if (a.id == account.id) a = account, replaced = true;
    if (!replaced) accounts.push_back(account);
    writeMailAccounts(defaults, accounts);
    form_.reset();
    status_ = "Saved";
  };
  // Only an existing account gets here with an empty password; the stored one stays untouched.
  if (f.password.empty()) {
    writeAccount();
    return;
  }
  busy_ = true;
  status_ = "Saving…";
  services.storePassword(mailPasswordAccount(account->id), f.password,
                         [this, alive, writeAccount](std::optional<std::string> failure) {
                           if (auto a = alive.lock(); !a || !*a) return;
                           busy_ = false;
                           // On failure the account is not written and the form stays as it is, so
                           // Save can be pressed again.
                           if (failure) {
                             status_ = "The password could not be saved: " + *failure;
                             return;
                           }
                           writeAccount();
                         });
}

void MailSettingsBlock::draw(Defaults& defaults, const MailSettingsServices& services) {
  ImGui::PushID("integrations.mail");
  ImGui::TextUnformatted("Mail");
  auto accounts = readMailAccounts(defaults);
  if (accounts.empty() && !form_) ImGui::TextDisabled("No mail account is set up.");
  // Remembered and carried out after the loop, because erasing inside it would shift the entries
  // still to be drawn.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    bool enabled = accounts[i].enabled;
    // Takes effect at once, without the form or Save.
    if (ImGui::Checkbox("##enabled", &enabled)) {
      accounts[i].enabled = enabled;
      writeMailAccounts(defaults, accounts);
    }
    ImGui::SameLine();
    ImGui::Text("%s  %s", accounts[i].name.c_str(), accounts[i].address.c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Edit") && !busy_) {
      // The stored ports are shown as numbers, and the password starts empty, which on saving
      // means keep the old one.
      form_ = Form{accounts[i], false, std::to_string(accounts[i].imapPort), std::to_string(accounts[i].smtpPort), {}};
      status_.clear();
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove") && !busy_) remove = i;
    ImGui::PopID();
  }
  if (remove) {
    // Copied before the erase, since the form check and the password removal still need it.
    const std::string id = accounts[*remove].id;
    accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(*remove));
    writeMailAccounts(defaults, accounts);
    // A form left open for the removed account would add it back on Save, as its id would no
    // longer be found in the list.
    if (form_ && form_->account.id == id) form_.reset();
    services.storePassword(mailPasswordAccount(id), std::nullopt, [this, alive = std::weak_ptr<bool>(alive_)](auto failure) {
      if (auto a = alive.lock(); !a || !*a) return;
      if (failure) status_ = "The password could not be removed: " + *failure;
    });
    // Shown right away; a failure reported later replaces it.
    status_ = "Removed";
  }
  if (!form_ && ImGui::Button("Add account")) {
    Form f;
    // The id is made when the form opens because the password is stored under a name derived from
    // it, before the account itself is written.
    f.account.id = services.newId ? services.newId() : std::string();
    form_ = std::move(f);
    status_.clear();
  }
  if (form_) drawForm(defaults, services);
  if (!status_.empty()) ImGui::TextWrapped("%s", status_.c_str());
  ImGui::PopID();
}

}  // namespace pemma
