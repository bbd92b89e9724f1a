// A whole sync run through the real run factory between the message-store
// stand-in and the in-process phone simulator, timed by phase.
//
//   tarvio-bench-sync --kind contacts|calendar|tasks|notes --n N --case first|nochange|edit
//
// first: the source holds N records, the other side none, mode 0 (contacts:
// Outlook holds them; the other kinds: the phone does). nochange: a second run
// after first. edit: after first, 1% of the records edited on one side and 1%
// deleted on the other. Prints one JSON line per phase and a last line with
// the peak resident memory (the simulator's copy of the phone included). The
// phone load is timed on its own, on the phone state the measured run loads,
// and the size of its reply is printed (the phone then holds the records the
// run loaded or wrote).

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/MemoryPolicy.h"
#include "core/uGlobalMessages.h"
#include "core/uHttpClient.h"
#include "outlook/uGlobalOutlook.h"
#include "phone/uSyncAdapterAndroidCustom.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiPicture.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncWizard.h"
#include "tools/sync-harness/SyncHarness.h"

namespace {

using syncharness::SyncHarness;
using phonesim::Kind;

int usage() {
  std::cerr << "usage: tarvio-bench-sync --kind contacts|calendar|tasks|notes --n N --case first|nochange|edit\n";
  return 2;
}

std::string num(int i, int width) {
  std::string s = std::to_string(i);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

TJson contactItem(int i) {
  const std::string n = num(i, 6);
  TJson p{{"PR_GIVEN_NAME", "Given" + n},
          {"PR_SURNAME", "Family" + n},
          {"PR_MOBILE_TELEPHONE_NUMBER", "+1 555 1" + n},
          {"PR_BUSINESS_TELEPHONE_NUMBER", "+1 555 2" + n},
          {"NPR_CONTACT_EMAILEMAILADDRESS", "person" + n + "@example.com"},
          {"NPR_CONTACT_EMAIL2EMAILADDRESS", "work" + n + "@example.org"},
          {"PR_HOME_ADDRESS_STREET", std::to_string(i % 900 + 1) + " Long Street"},
          {"PR_HOME_ADDRESS_CITY", "Springfield"},
          {"PR_HOME_ADDRESS_POSTAL_CODE", num(i % 99999, 5)},
          {"PR_HOME_ADDRESS_COUNTRY", "Utopia"},
          {"PR_BIRTHDAY", {{"time", "19" + num(50 + i % 50, 2) + "-" + num(i % 12 + 1, 2) + "-" + num(i % 28 + 1, 2) +
                                        "T00:00:00.000Z"}}},
          {"PR_BODY", "Met at the conference, number " + n + "."}};
  return {{"class", "IPM.Contact"}, {"props", p}};
}

// The phone's record i of a kind other than contacts.
TJson phoneMaster(Kind k, int i) {
  const std::string n = num(i, 6);
  switch (k) {
    case Kind::Calendar: {
      const int64_t start = 1767261600000LL + static_cast<int64_t>(i) * 3600000LL;
      TJson m{{"title", "Meeting " + n}, {"eventLocation", "Room " + std::to_string(i % 40)},
              {"description", "Agenda " + n}, {"dtstart", start}, {"dtend", start + 1800000},
              {"eventTimezone", "UTC"}, {"allDay", 0}, {"rrule_type", -1}, {"rrule_interval", 1},
              {"rrule_dow", -1}, {"rrule_dom", -1}, {"rrule_wom", -1}, {"rrule_moy", -1},
              {"rrule_occurrences", -1}, {"rrule_until", ""}};
      if (i % 5 == 0) {
        // Weekly, ten times.
        m["rrule_type"] = 1;
        m["rrule_dow"] = 2;
        m["rrule_occurrences"] = 10;
      }
      return m;
    }
    case Kind::Task: return {{"title", "Task " + n}, {"note", "Details of task " + n}, {"status", 0}};
    default: return {{"title", "Note " + n}, {"note", "Text of note " + n}};
  }
}

// The size of the kind's load reply from the phone as it stands, read as the
// run's phone client reads it (without its limit on the size).
size_t loadReplyBytes(SyncHarness& AHarness, TSyncType AKind) {
  const char* const ACCOUNT_KEYS[] = {"contact_account", "calendar_account"};
  const std::string request = AKind == stContact || AKind == stCalendar
                                  ? jsonWrite(AHarness.prefs().get(ACCOUNT_KEYS[AKind]))
                                  : std::string("{}");
  THttpClient http;
  http.setBodyLimit(SIZE_MAX);
  const THttpResult r = http.post("http://127.0.0.1:" + std::to_string(AHarness.phonePort()) +
                                      std::string(ANDROID_LOAD_PATHS[AKind]),
                                  request);
  if (!r.ok) throw std::runtime_error("load request failed: " + r.error);
  return r.body.size();
}

double peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The entry id of every k-th item of the kind's default folder, in table order.
std::vector<mapi::Bytes> everyKthEntryId(TOutlookConnection& AConn, TSyncType AKind, int AK) {
  mapi::Folder folder = AConn.getDefaultFolder(AKind).mapi_folder;
  mapi::Table t = folder.getContentsTable();
  t.addColumn(mapi::PR_ENTRYID);
  t.open();
  std::vector<mapi::Bytes> ids;
  int i = 0;
  for (t.first(); !t.eof(); t.next())
    if (i++ % AK == 0) ids.push_back(t.fieldAsBinary(mapi::PR_ENTRYID));
  return ids;
}

void phase(const std::string& c, const std::string& kind, int n, const char* name, double s) {
  std::cout << jsonWrite(TJson{{"case", c}, {"kind", kind}, {"n", n}, {"phase", name}, {"seconds", s}}) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The program's malloc policy, as its main() sets it.
  applyMemoryPolicy();
  std::string kindName = "contacts", caseName = "first";
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind" && i + 1 < argc) kindName = argv[++i];
    else if (a == "--n" && i + 1 < argc) n = std::atoi(argv[++i]);
    else if (a == "--case" && i + 1 < argc) caseName = argv[++i];
    else return usage();
  }
  const std::map<std::string, std::pair<TSyncType, Kind>> kinds{{"contacts", {stContact, Kind::Contact}},
                                                               {"calendar", {stCalendar, Kind::Calendar}},
                                                               {"tasks", {stTask, Kind::Task}},
                                                               {"notes", {stNote, Kind::Note}}};
  if (n < 1 || !kinds.count(kindName) || (caseName != "first" && caseName != "nochange" && caseName != "edit"))
    return usage();
  // Plain variables, not a structured binding: the lambdas below capture them.
  const TSyncType kind = kinds.at(kindName).first;
  const Kind phoneKind = kinds.at(kindName).second;

  double peakMb = 0;
  try {
    SyncHarness h;
    // The simulator's log of every request is for tests; the real phone keeps none.
    h.phone().setRecordRequests(false);
    h.enable(kind, 0);
    if (kind == stContact) {
      TJson items = TJson::array();
      for (int i = 0; i < n; ++i) items.push_back(contactItem(i));
      h.seedStore({{"stores", TJson::array({{{"default", true},
                                            {"folders", TJson::array({{{"name", "Contacts"}, {"items", items}}})}}})}});
      // Every tenth contact with a picture.
      mapi::Image img;
      img.width = img.height = 96;
      img.rgb.assign(96 * 96 * 3, 0);
      for (size_t p = 0; p < img.rgb.size(); ++p) img.rgb[p] = static_cast<uint8_t>(p * 7);
      const mapi::Bytes jpeg = mapi::encodeJpeg(img);
      auto conn = h.connect();
      for (const auto& id : everyKthEntryId(*conn, stContact, 10)) {
        mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(id);
        m.loadContactPicture(jpeg);
        m.saveChanges();
      }
    } else {
      h.phone().edit([&](phonesim::PhoneModel& m) {
        std::string error;
        int64_t id = 0;
        for (int i = 0; i < n; ++i) m.userAdd(phoneKind, phoneMaster(phoneKind, i), TJson::array(), &id, &error);
      });
    }

    // The phone load sends no progress and overlaps the Outlook load, so it is
    // timed on its own on the phone state the measured run loads: before a first
    // run of contacts (the phone is empty then), otherwise after the run (the
    // phone then holds as many records as the run loaded: an edit run's phone
    // deletions travel to Outlook), once the peak memory was read, as the
    // memory of the lone load is not the run's.
    const bool loadBefore = caseName == "first" && kind == stContact;
    double phoneLoad = loadBefore ? h.timePhoneLoad(kind) : 0;
    syncharness::RunResult r = h.run();
    if (r.finalStatus != static_cast<int>(TSyncStatus::AllDone)) {
      std::cerr << "the first run ended with status " << r.finalStatus << "\n";
      return 1;
    }
    if (caseName == "nochange") {
      r = h.run();
    } else if (caseName == "edit") {
      const int share = std::max(1, n / 100);
      // 1% edited in Outlook.
      auto conn = h.connect();
      const std::vector<mapi::Bytes> ids = everyKthEntryId(*conn, kind, 100);
      int i = 0;
      for (const auto& id : ids) {
        mapi::Message m = conn->DefaultMsgStore().mapi_msgstore.openMessage(id);
        m.setString(kind == stContact ? mapi::PR_BODY : mapi::PR_SUBJECT, "Edited " + std::to_string(i++));
        m.saveChanges();
      }
      conn.reset();
      // 1% deleted on the phone (the records 50, 150, ...).
      h.phone().edit([&](phonesim::PhoneModel& m) {
        std::vector<int64_t> ids;
        int j = 0;
        for (const auto& [id, rec] : m.store(phoneKind).records)
          if (j++ % 100 == 50 && static_cast<int>(ids.size()) < share) ids.push_back(id);
        std::string error;
        for (int64_t id : ids) m.userDelete(phoneKind, id, false, &error);
      });
      r = h.run();
    }
    if (r.finalStatus != static_cast<int>(TSyncStatus::AllDone)) {
      std::cerr << "the run ended with status " << r.finalStatus << "\n";
      return 1;
    }
    peakMb = peakRssMb();
    if (!loadBefore) phoneLoad = h.timePhoneLoad(kind);
    const double load = r.statusAt(static_cast<int>(TSyncStatus::Load)).value_or(0);
    const double compare = r.statusAt(static_cast<int>(TSyncStatus::Compare)).value_or(load);
    const double review = r.statusAt(static_cast<int>(TSyncStatus::WaitReview)).value_or(r.seconds);
    const double commit = r.statusAt(static_cast<int>(TSyncStatus::Commit)).value_or(r.seconds);
    auto after = [&](std::optional<double> t, double from) { return t && *t > from ? *t - from : 0.0; };
    phase(caseName, kindName, n, "init", load);
    phase(caseName, kindName, n, "loadOutlook", after(r.lastProgressAt(sptLoad, ssOutlook), load));
    phase(caseName, kindName, n, "loadAndroid", phoneLoad);
    phase(caseName, kindName, n, "compare", std::max(0.0, std::min(review, r.seconds) - compare));
    phase(caseName, kindName, n, "commitOutlook", after(r.lastProgressAt(sptCommit, ssOutlook), commit));
    phase(caseName, kindName, n, "commitAndroid", after(r.lastProgressAt(sptCommit, ssAndroid), commit));
    phase(caseName, kindName, n, "total", r.seconds);
    std::cout << jsonWrite(TJson{{"case", caseName}, {"kind", kindName}, {"n", n},
                                 {"load_reply_bytes", loadReplyBytes(h, kind)}})
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "tarvio-bench-sync: " << e.what() << "\n";
    return 1;
  }
  std::cout << jsonWrite(TJson{{"peak_rss_mb", peakMb}}) << "\n";
  return 0;
}
