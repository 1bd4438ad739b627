// WhatsApp's two costs, each beside what it should stay near: the card's
// frame with 2,000 chats of 20 messages (300 of them unread) against the
// same frame with 20 chats (the list is sorted once per change of the
// inbox and only the rows in the card are drawn); and installing GOWA from
// a downloaded 40 MB archive (its SHA-256, then the secure unpack) against
// `sha256sum` then `unzip -q` of the same file, side by side.

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAInstaller.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppViews.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>

#include <platform/process.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;
namespace fs = std::filesystem;
using C = WhatsAppController;

void BM_WhatsAppCardFrame(benchmark::State& st) {
  const int chats = int(st.range(0));
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  KeychainStore keys;
  WhatsAppSettings settings{s.defaults, keys, {}};
  WhatsAppWebhook listener;
  const Instant now = instantFromUnix(1'800'000'000);
  C wa(settings, s.state, s.queue, listener, C::Services{.now = [now] { return now; }});
  wa.filters = {};
  wa.link = {C::LinkKind::connected, {}};
  // Unread in the same share as 300 of 2,000 chats.
  const int unreadChats = std::max(1, chats * 300 / 2000);
  for (int c = 0; c < chats; ++c)
    for (int m = 0; m < 20; ++m) {
      WAMessage msg;
      msg.id = std::to_string(c) + "-" + std::to_string(m);
      msg.chat = std::to_string(15550000000 + c) + "@s.whatsapp.net";
      msg.senderName = "Person " + std::to_string(c);
      msg.text = "A message of an ordinary length, number " + std::to_string(m);
      msg.date = now - secondsOf(double(c * 60 + m));
      wa.inbox.add(msg, wa.filters, std::nullopt, c >= unreadChats);
    }
  WhatsAppCardState view;
  CardRegistry cards;
  cards.add(CardRoute::whatsapp, ServiceCard{{}, [&](CardFrame& f) { drawWhatsAppCard(f, wa, view); }});
  IntegrationCard card;
  card.services.now = [now] { return now; };
  const AgentTask pill{.id = C::PILL, .name = "WhatsApp", .color = "#25D366", .isIntegration = true};
  const auto draw = [&] {
    drawIntegrationCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 160}, card, cards, pill, s.state, s.bus, nullptr);
    return false;
  };
  frames.frame(draw);
  for (auto _ : st) frames.frame(draw);
  st.SetLabel(std::to_string(chats) + " chats");
}
BENCHMARK(BM_WhatsAppCardFrame)->Arg(20)->Arg(2000)->Unit(benchmark::kMicrosecond);

/// A release archive of 40 MB: the executable (random bytes, as a built
/// program barely compresses) and a README.
struct Archive {
  tw_test::TempHome home;
  fs::path zip;
  std::string digest;
  Archive() {
    zip = home.path() / "release.zip";
    std::ofstream(home.path() / "zip.py") << R"PY(
import random, stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("README.md", "GOWA")
    info = zipfile.ZipInfo("bin/linux-amd64")
    info.external_attr = (stat.S_IFREG | 0o755) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, random.Random(7).randbytes(40 << 20))
)PY";
    platform::process::Command make{.argv = {"python3", (home.path() / "zip.py").string(), zip.string()}};
    make.timeout = std::chrono::seconds(120);
    auto made = platform::process::run(make);
    if (made && made->ok()) digest = WhatsAppGOWAInstaller::fileDigest(zip).value_or("");
  }
};

Archive& archive() {
  static Archive a;
  return a;
}

void BM_GOWAInstallFromDownload(benchmark::State& st) {
  Archive& a = archive();
  const fs::path download = a.home.path() / "download.zip", target = a.home.path() / "GOWA" / "gowa";
  for (auto _ : st) {
    st.PauseTiming();
    fs::copy_file(a.zip, download, fs::copy_options::overwrite_existing);  // the installer deletes its download
    st.ResumeTiming();
    const auto digest = WhatsAppGOWAInstaller::fileDigest(download);
    if (digest != a.digest) st.SkipWithError("the digest differs");
    if (!WhatsAppGOWAInstaller::unpack(download, "linux-amd64", target)) st.SkipWithError("the unpack failed");
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(fs::file_size(a.zip)));
}
BENCHMARK(BM_GOWAInstallFromDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumThenUnzip(benchmark::State& st) {
  Archive& a = archive();
  const fs::path out = a.home.path() / "unzipped";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(out);
    st.ResumeTiming();
    platform::process::Command sum{.argv = {"sha256sum", a.zip.string()}};
    platform::process::Command unzip{.argv = {"unzip", "-q", a.zip.string(), "-d", out.string()}};
    auto summed = platform::process::run(sum);
    auto unzipped = platform::process::run(unzip);
    if (!summed || !summed->ok() || !unzipped || !unzipped->ok()) st.SkipWithError("sha256sum or unzip failed");
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(fs::file_size(a.zip)));
}
BENCHMARK(BM_Sha256sumThenUnzip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
