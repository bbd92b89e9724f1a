// Engine benchmark: builds N contact entities from JSON (fingerprints
// included), indexes them in an entity list, finds each by every key, deletes
// half in a scattered order, then writes N links in one batch to a link
// database in a temporary folder. Prints one JSON line per phase.
//
//   tarvio-bench-engine --n 100000

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "base/uJson.h"
#include "bench/support/BenchReport.h"
#include "sync/uEntityCustom.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncEntityContact.h"

namespace {

// Passes the phase name, the count and the seconds since t0 to bench::reportLine.
void report(const char* phase, long n, bench::Clock::time_point t0) {
  bench::reportLine({{"phase", phase}, {"n", n}, {"seconds", bench::secondsSince(t0)}});
}

// The entry id, item id and master _id all carry i, so the keys differ per record, while the
// company name repeats every 97 records.
std::string contactJson(long i) {
  const std::string n = std::to_string(i);
  TJson values = {
      {"outlook_profile", "Outlook"},
      {"outlook_storeid", "00AA"},
      {"outlook_folderid", "00BB"},
      {"outlook_entryid", "E" + n},
      {"outlook_date", 45000.5},
      {"android_deviceid", "PHONE"},
      {"android_itemid", n},
      {"master", {{"_id", i}, {"deleted", 0}}},
      {"slaves",
       {{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Person " + n}, {"data2", "Person"}, {"data3", n}},
        {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "p" + n + "@example.org"}, {"data5", "1"}},
        {{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "+64 21 " + n}, {"data2", "2"}},
        {{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "+64 9 " + n}, {"data2", "1"}, {"data5", "1"}},
        {{"mimetype", "vnd.android.cursor.item/organization"}, {"data1", "Company " + std::to_string(i % 97)}}}}};
  // Wrapped under Values and written as text, because TEntityCustom::create is fed text.
  return jsonWrite(TJson{{"Values", values}});
}

int usage() {
  std::cerr << "usage: tarvio-bench-engine --n N   (N >= 2)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // 2 is the lowest count accepted, as usage states.
  const std::optional<long> count = bench::countArgument(argc, argv, 2);
  if (!count) return usage();
  const long n = *count;

  const auto total0 = bench::Clock::now();
  std::vector<std::string> texts;
  texts.reserve(n);
  // The texts are built before t0, so the build phase times only entity creation; the total still
  // includes them.
  for (long i = 0; i < n; ++i) texts.push_back(contactJson(i));

  auto t0 = bench::Clock::now();
  std::vector<std::unique_ptr<TSyncEntityContact>> built;
  built.reserve(n);
  for (const auto& text : texts) built.push_back(TEntityCustom::create<TSyncEntityContact>(text));
  report("build", n, t0);

  t0 = bench::Clock::now();
  TEntityList<TSyncEntityCustom> list;
  std::vector<TSyncIdOutlook> outlookIds(n);
  std::vector<TSyncIdAndroid> androidIds(n);
  std::vector<std::string> hashes(n);
  std::vector<THashSimilar> similar(n);
  // The keys are copied out before AddEntity takes ownership, since built[i] is moved from.
  for (long i = 0; i < n; ++i) {
    outlookIds[i] = built[i]->SyncIdOutlook();
    androidIds[i] = built[i]->SyncIdAndroid();
    hashes[i] = built[i]->Hash();
    similar[i] = built[i]->HashSimilar();
    list.AddEntity(std::move(built[i]));
  }
  report("index", n, t0);

  t0 = bench::Clock::now();
  long misses = 0;
  for (long i = 0; i < n; ++i) {
    // No entity has been removed yet and all were added in order, so each lookup should give
    // position i.
    if (list.findByHash(hashes[i]) != i) ++misses;
    if (list.findByHashSimilar(similar[i]) != i) ++misses;
    if (list.findByOutlook(outlookIds[i]) != i) ++misses;
    if (list.findByAndroid(androidIds[i]) != i) ++misses;
    if (list.findByOutlookAndroid(outlookIds[i], androidIds[i]) != i) ++misses;
  }
  report("find", n, t0);

  // Every other record, visited with a stride coprime to n/2 so the order is scattered.
  t0 = bench::Clock::now();
  // The odd last record of an odd n is never deleted, so n - half must remain.
  const long half = n / 2;
  long stride = 7919;
  while (std::gcd(stride, half) != 1) ++stride;
  for (long k = 0; k < half; ++k) {
    // Because stride is coprime to half, k*stride mod half visits each value once. With n=10,
    // half=5 and stride 7919, k=0..4 give i = 0, 8, 6, 4, 2.
    const long i = 2 * ((k * stride) % half);
    // The position is looked up again before each deletion rather than taken as i.
    const int pos = list.findByOutlook(outlookIds[i]);
    if (pos < 0) {
      ++misses;
      continue;
    }
    list.DeleteEntity(pos);
  }
  if (list.count() != n - half) ++misses;
  report("delete", n, t0);

  t0 = bench::Clock::now();
  std::string folder;
  {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the folder's name.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tarvio-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::cerr << "cannot create a temporary folder\n";
      return 1;
    }
    folder = tmpl;
  }
  try {
    TSyncDatabase db(folder);
    // All n links are written in one batch committed once; a failure removes the folder and exits
    // with 1.
    TSyncDatabase::TBatch batch(db);
    for (long i = 0; i < n; ++i) db.addLink(stContact, outlookIds[i], androidIds[i]);
    batch.commit();
  } catch (const std::exception& e) {
    std::cerr << "link database: " << e.what() << "\n";
    std::filesystem::remove_all(folder);
    return 1;
  }
  // The folder is removed before the report, so the links time includes its removal.
  std::filesystem::remove_all(folder);
  report("links", n, t0);

  report("total", n, total0);
  // The misses are checked only after every phase has been reported, and then the exit code is 1.
  if (misses) {
    std::cerr << misses << " lookups did not give the expected entity\n";
    return 1;
  }
  return 0;
}
