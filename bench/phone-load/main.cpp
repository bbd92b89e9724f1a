// Loading the phone's records through the four phone adapters' loadAll from
// the in-process phone simulator: N records of each kind (contacts with four
// rows, events with a reminder and an exception, tasks and notes with a
// category), half of them linked in a link database in a temporary folder.
// Prints one JSON line per kind and a total.
//
//   tarvio-bench-phone-load --n 40000

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/uJson.h"
#include "bench/support/BenchReport.h"
#include "phone/uSyncAdapterAndroidCalendar.h"
#include "phone/uSyncAdapterAndroidContacts.h"
#include "phone/uSyncAdapterAndroidNote.h"
#include "phone/uSyncAdapterAndroidTask.h"
#include "sync/uSyncDatabase.h"
#include "tools/phone-sim/PhoneSim.h"

namespace {

namespace fs = std::filesystem;

// The same id names the simulated phone, the device the adapters read from and the Android side of
// every link, so links and loaded records refer to one device.
const char* const DEVICE_ID = "bench-phone";
// These accounts are written into each contact and calendar record and into the adapters'
// preferences below, so records and preferences name the same account.
const TJson CONTACT_ACCOUNT{{"account_name", "owner@example.com"}, {"account_type", "com.google"}};
const TJson CALENDAR_ACCOUNT{{"account_name", "My calendar"}, {"account_type", "LOCAL"}};

// Takes the master by value, copies the account's name and type into it and returns the copy.
TJson withAccount(TJson master, const TJson& account) {
  master["account_name"] = account["account_name"];
  master["account_type"] = account["account_type"];
  return master;
}

// Record i of a kind: its master values and rows.
void record(phonesim::Kind k, int i, TJson& master, TJson& rows) {
  // The decimal index makes each record's text distinct within its kind.
  const std::string n = std::to_string(i);
  switch (k) {
    case phonesim::Kind::Contact:
      master = withAccount(TJson::object(), CONTACT_ACCOUNT);
      rows = TJson::array(
          {{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Person " + n}, {"data2", "Person"}, {"data3", n}},
           {{"mimetype", "vnd.android.cursor.item/phone_v2"}, {"data1", "+1 555 " + n}, {"data2", "2"}},
           {{"mimetype", "vnd.android.cursor.item/email_v2"}, {"data1", "p" + n + "@example.com"}, {"data5", "1"}},
           {{"mimetype", "vnd.android.cursor.item/organization"}, {"data1", "Company " + n}}});
      break;
    case phonesim::Kind::Calendar:
      // Starts are i hours after a fixed millisecond time, and each event lasts 30 minutes. For
      // example, i = 2 gives dtstart 1700007200000 and dtend 1700009000000.
      master = withAccount({{"title", "Meeting " + n}, {"dtstart", 1700000000000 + i * 3600000LL},
                            {"dtend", 1700001800000 + i * 3600000LL}, {"allDay", 0}, {"rrule_type", 1},
                            {"rrule_interval", 1}, {"rrule_dow", "0100000"}},
                           CALENDAR_ACCOUNT);
      rows = TJson::array({{{"mimetype", "reminder"}, {"minutes", 15}},
                           {{"mimetype", "exception"}, {"originalInstanceTime", 1700604800000 + i * 3600000LL},
                            {"eventStatus", 2}}});
      break;
    case phonesim::Kind::Task:
      master = {{"title", "Task " + n}, {"note", "to do"}, {"due_date", 1700600000000}, {"priority", 1}};
      // i % 7 spreads the tasks over seven shared category names, and the notes below use five.
      rows = TJson::array({{{"title", "Category " + std::to_string(i % 7)}}});
      break;
    case phonesim::Kind::Note:
      master = {{"title", "Note " + n}, {"note", "text of note " + n}};
      rows = TJson::array({{{"title", "Category " + std::to_string(i % 5)}}});
      break;
  }
}

// Exit code 2 marks bad usage, and 1 marks a failed start or a failed load.
int usage() {
  std::cerr << "usage: tarvio-bench-phone-load --n N   (N >= 1)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing "--n", a non-integer, a value below 1 or any other argument all yield nothing and
  // end in usage().
  const std::optional<long> count = bench::countArgument(argc, argv, 1);
  if (!count) return usage();
  const long n = *count;

  phonesim::Options options;
  options.deviceId = DEVICE_ID;
  options.serviceStarted = true;
  phonesim::PhoneSim sim(options);
  std::string error;
  if (!sim.start(0, &error)) {
    std::cerr << "tarvio-bench-phone-load: " << error << "\n";
    return 1;
  }
  // The simulator's port is read back after start() and exported before any adapter or device is
  // made.
  setenv("TARVIO_SERVICE_PORT", std::to_string(sim.port()).c_str(), 1);

  // The folder is named by process id, so runs started at the same time keep separate link
  // databases.
  const fs::path dir = fs::temp_directory_path() / ("tarvio-bench-phone-" + std::to_string(getpid()));
  int status = 0;
  {
    // The inner scope ends before sim.stop() and remove_all below, so the link database is
    // destroyed before its folder is deleted.
    TSyncDatabase db(dir.string());
    const phonesim::Kind kinds[] = {phonesim::Kind::Contact, phonesim::Kind::Calendar, phonesim::Kind::Task,
                                    phonesim::Kind::Note};
    {
      // The batch groups every addLink made inside the edit and takes effect at commit().
      TSyncDatabase::TBatch batch(db);
      sim.edit([&](phonesim::PhoneModel& m) {
        // The cast of k to TSyncType pairs each link with the kind at the same position in kinds.
        for (int k = 0; k < 4; ++k) {
          for (long i = 0; i < n; ++i) {
            TJson master, rows;
            record(kinds[k], static_cast<int>(i), master, rows);
            int64_t id = 0;
            m.userAdd(kinds[k], master, rows, &id, &error);
            // Only even indexes get a link, so n = 5 links records 0, 2 and 4. The Outlook entry
            // id embeds the phone id after "0E", and the Android id is that id as text.
            if (i % 2 == 0)
              db.addLink(static_cast<TSyncType>(k), TSyncIdOutlook{"Profile", "0A0B", "0C0D", "0E" + std::to_string(id), 45000},
                         TSyncIdAndroid{DEVICE_ID, std::to_string(id), ""});
          }
        }
      });
      batch.commit();
    }

    TAndroidDevice device;
    TDeviceInfo_Service service;
    // The device reports the simulator's device id, which matches the links' Android side.
    service.android_deviceid = DEVICE_ID;
    device.setDeviceInfo_Service(service);
    TSyncAndroidPhone phone(device);
    auto prefs = std::make_shared<TSyncPrefValues>();
    prefs->set("contact_account", CONTACT_ACCOUNT);
    prefs->set("calendar_account", CALENDAR_ACCOUNT);

    double total = 0;
    for (TSyncType k : ALL_SYNC_TYPES) {
      std::unique_ptr<TSyncAdapterAndroidCustom> a;
      switch (k) {
        case stContact: a = TSyncAdapterCustom::make<TSyncAdapterAndroidContacts>(prefs, &db, nullptr, &phone, 0); break;
        case stCalendar: a = TSyncAdapterCustom::make<TSyncAdapterAndroidCalendar>(prefs, &db, nullptr, &phone, 0); break;
        case stTask: a = TSyncAdapterCustom::make<TSyncAdapterAndroidTask>(prefs, &db, nullptr, &phone, 0); break;
        case stNote: a = TSyncAdapterCustom::make<TSyncAdapterAndroidNote>(prefs, &db, nullptr, &phone, 0); break;
      }
      // Only loadAll and the parsing of its reply are timed. Building the adapter is left out of
      // both the kind's figure and the total.
      const auto t0 = bench::Clock::now();
      const TJson result = jsonParseObject(a->loadAll());
      const double s = bench::secondsSince(t0);
      total += s;
      // A failed status or an entity count other than n prints the reply and sets exit status 1.
      // The loop still goes on and reports the kind's time.
      if (jsonStr(result, "status") != "S" || a->Entities().count() != n) {
        std::cerr << "tarvio-bench-phone-load: " << jsonWrite(result) << "\n";
        status = 1;
      }
      bench::reportLine({{"phase", "load"}, {"kind", SYNC_TYPE_NAMES[k]}, {"n", n}, {"seconds", s}});
    }
    // Peak resident memory covers the whole process, including the simulator's copy of every
    // record.
    bench::reportLine({{"phase", "total"}, {"n", n}, {"seconds", total}, {"max_rss_mb", bench::peakRssMb()}});
  }
  sim.stop();
  std::error_code ec;
  // Removal errors go into ec and are ignored, so a leftover folder never changes the exit status.
  fs::remove_all(dir, ec);
  return status;
}
