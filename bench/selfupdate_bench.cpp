// The download and check of a 64 MiB update package from the test gateway on loopback (TLS 1.3
// with the device certificate, through the self-update's own look for an offer), against
// hashing that file as the package check does. Items are package bytes.
//
// Also reported, as the counter peak_memory_ratio: the growth of the process's peak resident
// memory during one download and check, as a share of the package's size (the package is
// streamed to its file, so this stays far below 1).
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/core/selfupdate/fixtures_for_tests.hpp"
#include "agent/internal/core/selfupdate/self_update.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "shared/updates/package.hpp"

namespace vls::core {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPackageBytes = 64 << 20;

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// The gateway, the device and the package, made once for every benchmark of the run.
struct Bench {
  Bench() {
    package = dir.path() / "package.bin";
    {
      std::ofstream out(package, std::ios::binary);
      std::mt19937_64 rng(7);
      std::string piece(1 << 20, '\0');
      for (std::int64_t done = 0; done < kPackageBytes; done += piece.size()) {
        for (char& c : piece) c = static_cast<char>(rng());
        out << piece;
      }
    }
    gateway = std::make_unique<testing::TestGateway>(
        dir.path(), R"({"registry": {"accept_unknown": true}, "next": {"default": {"status": 200,
          "version": "9.9.9", "package_file": ")" +
                        package.string() + "\"}}}");
    if (!gateway->Started()) throw std::runtime_error(gateway->Errors());
    auto cert = testing::DeviceCertificateForTests(gateway->InfoPath("pki_dir"),
                                                   dir.path() / "platform", "agt-bench");
    if (!cert) throw std::runtime_error(cert.error().message());
    certificate = *cert;
    pool = config::testing::PoolFromFile(gateway->InfoPath("ca_file"));
    auto parsed =
        updates::ParseKeys({{gateway->Info("update_key_id"), gateway->Info("update_public_key")}});
    if (!parsed) throw std::runtime_error(parsed.error().message());
    keys = *parsed;
  }

  platform::TempDirForTests dir;
  fs::path package;
  std::unique_ptr<testing::TestGateway> gateway;
  identity::ClientCertificate certificate;
  config::CertPool pool;
  updates::KeyList keys;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// The baseline: the package check over the file already on disk.
void HashPackage(benchmark::State& state) {
  Bench& b = Shared();
  std::ifstream probe(b.package, std::ios::binary);
  updates::Manifest manifest;
  manifest.size = kPackageBytes;
  manifest.sha256 = std::string(64, '0');  // the digest is computed all the same
  for (auto _ : state) {
    std::ifstream in(b.package, std::ios::binary);
    base::Error err = updates::VerifyPackage(in, manifest);
    benchmark::DoNotOptimize(err);
  }
  state.SetItemsProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(HashPackage)->Name("selfupdate/hash_package")->Unit(benchmark::kMillisecond);

// One look for an offer taken: the offer, the download into the updater's file, the check,
// the INSTALLING report and the pending record. The package is not a program, so its start
// fails and is reported; that is outside the figure's interest but inside its time.
void DownloadAndCheck(benchmark::State& state) {
  Bench& b = Shared();
  config::Paths paths = config::NewPaths(b.dir.path() / "data");
  testing::ServiceForTests service(paths, logging::Logger(), base::SystemClock(), "agt-bench",
                                   b.gateway->Info("gateway_url"));
  auto dialer = std::make_shared<netpath::Dialer>(netpath::Dialer::Options{});
  auto processes = platform::NewSystemForTests(b.dir.path() / "platform").processes;
  selfUpdate updater(service, {dialer, processes, b.keys, "0.3.0", nullptr});
  updateClient client(dialer, base::SystemClock(), b.pool, &b.certificate,
                      b.gateway->Info("gateway_url"));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    long before = StatusKiB("VmRSS");
    state.ResumeTiming();
    base::Error err = updater.checkUpdate(base::Background(), client);
    state.PauseTiming();
    if (!err || err.message().find("intégrité") != std::string::npos) {
      state.SkipWithError(("unexpected outcome: " + err.message()).c_str());
    }
    peak = std::max(peak, static_cast<double>(StatusKiB("VmHWM") - before) * 1024.0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPackageBytes);
  state.counters["peak_memory_ratio"] = peak / static_cast<double>(kPackageBytes);
  state.SetLabel("baseline=selfupdate/hash_package");
}
BENCHMARK(DownloadAndCheck)
    ->Name("selfupdate/download_and_check")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vls::core

BENCHMARK_MAIN();
