// Cost of writing one link as the phone commit does after each confirmed
// addition: the record's older links cleaned and the new one added, in a
// transaction of their own, on a link file that already holds range(0) links.
// And the cost of opening a link file of range(0) links at the start of a
// run, which checks its pages for damage.
// Run: build/bin/tarvio-bench-link-db

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sync/uSyncDatabase.h"

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvio-bench-link-db-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

TSyncIdOutlook item(int i) {
  TSyncIdOutlook o;
  o.profile = "Outlook";
  o.storeid = "0000000038A1BB1005E5101AA1BB08002B2A56C20000";
  o.folderid = "00000000C8D1E2F3A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90A1B0000";
  o.entryid = "00000000C8D1E2F3A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90A1B" + std::to_string(1000000 + i);
  o.date = 46000.5 + i;
  return o;
}

TSyncIdAndroid record(int i) { return TSyncIdAndroid{"device-0123456789abcdef", std::to_string(i + 1), ""}; }

void BM_CommitAddLink(benchmark::State& state) {
  Folder folder;
  TSyncDatabase db(folder.path);
  const int existing = static_cast<int>(state.range(0));
  {
    TSyncDatabase::TBatch batch(db);
    for (int i = 0; i < existing; ++i) db.addLink(stContact, item(i), record(i));
    batch.commit();
  }
  int i = existing;
  for (auto _ : state) {
    const TSyncIdOutlook o = item(i);
    const TSyncIdAndroid a = record(i);
    TSyncDatabase::TBatch batch(db);
    db.cleanOutlook(stContact, o, a);
    db.addLink(stContact, o, a);
    batch.commit();
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CommitAddLink)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_Open(benchmark::State& state) {
  Folder folder;
  {
    TSyncDatabase db(folder.path);
    TSyncDatabase::TBatch batch(db);
    for (int i = 0; i < static_cast<int>(state.range(0)); ++i) db.addLink(stContact, item(i), record(i));
    batch.commit();
  }
  for (auto _ : state) {
    TSyncDatabase db(folder.path);
    benchmark::DoNotOptimize(db.failed());
  }
}
BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
