// Reading debug-bridge output as long as a command's captured output may be
// (8 MiB): the device listing and the other readers, each over the whole text.
//
//   build/bin/tarvio-bench-adb-parse

#include <string>

#include <benchmark/benchmark.h>

#include "phone/uAdbParser.h"
#include "platform/win/Process.h"

namespace {

// A listing of phone rows filling the capture limit.
std::string listing(std::string_view lineEnd) {
  std::string text = "List of devices attached" + std::string(lineEnd);
  for (int i = 0; text.size() < win::kDefaultOutputLimit; ++i)
    text += "SERIAL" + std::to_string(i) + "\tdevice" + std::string(lineEnd);
  return text;
}

// The header, then lines that are not rows (a tool printing noise).
std::string noise() {
  std::string text = "List of devices attached\n";
  while (text.size() < win::kDefaultOutputLimit) text += "no permissions; see [http://example.invalid/device.html]\n";
  return text;
}

void parse(benchmark::State& state, const std::string& text) {
  std::vector<TAdbListedDevice> rows;
  for (auto _ : state) {
    TAdbParser::parseDevices(text, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["rows"] = static_cast<double>(rows.size());
}

void BM_ListingLF(benchmark::State& state) { parse(state, listing("\n")); }
void BM_ListingCRLF(benchmark::State& state) { parse(state, listing("\r\n")); }
void BM_ListingNoise(benchmark::State& state) { parse(state, noise()); }
// One line without end: no row at all.
void BM_ListingOneLine(benchmark::State& state) {
  parse(state, "List of devices attached\n" + std::string(win::kDefaultOutputLimit, 'x'));
}

void BM_StripDaemonLines(benchmark::State& state) {
  const std::string text = listing("\n");
  for (auto _ : state) benchmark::DoNotOptimize(TAdbParser::isErrorOutput(text, 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_PackageListed(benchmark::State& state) {
  std::string text;
  while (text.size() < win::kDefaultOutputLimit) text += "package:com.example.some.app\n";
  for (auto _ : state) benchmark::DoNotOptimize(TAdbParser::packageListed(text, "com.tarvio.connector"));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_ListingLF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingCRLF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingOneLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StripDaemonLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageListed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
