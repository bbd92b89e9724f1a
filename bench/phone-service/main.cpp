// Loading and writing records through the companion-service client against
// the phone simulator on 127.0.0.1: what a sync of tens of thousands of
// contacts costs on the phone side of the wire.
//
//   build/bin/tarvio-bench-phone-service

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "core/uHttpClient.h"
#include "base/uJson.h"
#include "phone/uGlobalDevice.h"
#include "tools/phone-sim/PhoneSim.h"

namespace {

const TJson kAccount{{"account_name", "vnd.sec.contact.phone"}, {"account_type", "vnd.sec.contact.phone"}};

TJson contactRows(int i) {
  std::string n = std::to_string(i);
  return TJson::array(
      {TJson{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Person " + n}, {"data2", "Person"}, {"data3", n}},
       TJson{{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "+1 555 " + n}, {"data2", "2"}},
       TJson{{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "p" + n + "@example.com"}},
       TJson{{"mimetype", "vnd.android.cursor.item/organization"}, {"data1", "Company " + n}}});
}

// A simulator holding n contacts, and the service port pointed at it.
struct Phone {
  explicit Phone(int n) {
    std::string error;
    sim.start(0, &error);
    setenv("TARVIO_SERVICE_PORT", std::to_string(sim.port()).c_str(), 1);
    sim.setServiceStarted(true);
    sim.edit([&](phonesim::PhoneModel& m) {
      int64_t id = 0;
      for (int i = 0; i < n; ++i) m.userAdd(phonesim::Kind::Contact, kAccount, contactRows(i), &id, &error);
    });
  }
  phonesim::PhoneSim sim;
};

void BM_LoadContacts(benchmark::State& state) {
  Phone phone(static_cast<int>(state.range(0)));
  TAndroidDevice dev;
  const std::string body = jsonWrite(kAccount);
  for (auto _ : state) {
    TService_Response r = dev.service_cmd_post("/v1/load_contact", body);
    if (r.status != "S") state.SkipWithError(r.msg.c_str());
    TJson parsed;
    jsonParse(r.result, parsed);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadContacts)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One contact addition per request on a kept-alive client, as a commit sends them.
void BM_AddContact(benchmark::State& state) {
  Phone phone(0);
  TAndroidDevice dev;
  THttpClient http;
  int i = 0;
  for (auto _ : state) {
    TJson slaves = TJson::array();
    for (const TJson& row : contactRows(i++))
      slaves.push_back(TJson{{"slave_operation", 1}, {"slave_id", 0}, {"slave_values", row}});
    TJson req{{"master_operation", 1}, {"master_values", kAccount}, {"master_slaves", slaves}};
    TService_Response r = dev.service_cmd_post("/v1/process_contact", jsonWrite(req), &http);
    if (r.status != "S") state.SkipWithError(r.msg.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddContact)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
