#pragma once
// The calendar, task and note kinds through the adapter base on the store
// stand-in: records added and updated with commitAdd/commitUpdate, read back
// with loadAll, and the stored item opened for its properties. Also the PC
// zone of a test (an IANA zone through TZ) and the time-zone structures of a
// few zones.

#include <cstdlib>
#include <memory>
#include <string>

#include "support/outlook/OutlookAdapterFixture.h"
#include "core/uGlobalPref.h"
#include "outlook/uSyncAdapterOutlookCalendar.h"
#include "outlook/uSyncAdapterOutlookNote.h"
#include "outlook/uSyncAdapterOutlookTask.h"
#include "base/LocalZone.h"
#include "platform/mapi/TimeZoneStruct.h"
#include "sync/uOperationEntity.h"

namespace outlooktest {

// A test name for a zone parameter: "Europe/Berlin" gives "Europe_Berlin".
struct ZoneTestName {
  template <class TParam>
  std::string operator()(const ::testing::TestParamInfo<TParam>& AInfo) const {
    std::string n = AInfo.param;
    for (char& c : n)
      if (c == '/') c = '_';
    return n;
  }
};

// The PC's zone for a scope: an IANA zone name through TZ.
class ScopedPcZone {
 public:
  explicit ScopedPcZone(const std::string& tz) {
    const char* old = std::getenv("TZ");
    if (old) FOld = old;
    FHad = old != nullptr;
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }
  ~ScopedPcZone() {
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ScopedPcZone(const ScopedPcZone&) = delete;
  ScopedPcZone& operator=(const ScopedPcZone&) = delete;

 private:
  std::string FOld;
  bool FHad = false;
  mapi::ScopedLocalZone FZone{std::make_shared<mapi::SystemLocalZone>()};
};

// Structures of zones with yearly rules (week of month, Sunday).
inline std::string zoneStruct(int bias, int dltBias, int stdMonth, int stdWeek, int stdHour, int dltMonth,
                              int dltWeek, int dltHour) {
  mapi::TimeZoneStruct tz;
  tz.bias = bias;
  tz.standardBias = 0;
  tz.daylightBias = dltBias;
  tz.standardDate = {0, static_cast<uint16_t>(stdMonth), 0, static_cast<uint16_t>(stdWeek),
                     static_cast<uint16_t>(stdHour), 0, 0, 0};
  tz.daylightDate = {0, static_cast<uint16_t>(dltMonth), 0, static_cast<uint16_t>(dltWeek),
                     static_cast<uint16_t>(dltHour), 0, 0, 0};
  return tz.serialize();
}
inline std::string berlinStruct() { return zoneStruct(-60, -60, 10, 5, 3, 3, 5, 2); }
inline std::string newYorkStruct() { return zoneStruct(300, -60, 11, 1, 2, 3, 2, 2); }
inline std::string tokyoStruct() {
  mapi::TimeZoneStruct tz;
  tz.bias = -540;
  return tz.serialize();
}

inline int64_t utcMs(int y, int mo, int d, int h = 0, int mi = 0) {
  return mapi::WallTime::fromCivil(y, mo, d, h, mi).unixMs();
}

// A category row of a task or note, with its operation (1: add).
inline TJson category(const std::string& name, int op = 1) { return {{"title", name}, {"slave_operation", op}}; }

// Removes the fingerprint and bookkeeping keys from a record's values.
inline TJson plainValues(const TJson& values) {
  TJson v = {{"master", values.value("master", TJson::object())}, {"slaves", values.value("slaves", TJson::array())}};
  auto strip = [](TJson& o) {
    for (const char* k : {"hash", "hashtype", "processed", "master_operation", "slave_operation", "subject"})
      o.erase(k);
  };
  if (v.contains("master")) strip(v["master"]);
  if (v.contains("slaves"))
    for (auto& r : v["slaves"]) strip(r);
  return v;
}

class OutlookKindTest : public OutlookAdapterTest {
 protected:
  void SetUp() override {
    OutlookAdapterTest::SetUp();
    for (TSyncType k : {stCalendar, stTask, stNote}) {
      prefs->setSyncMethod(k, 0);
      prefs->set(PREF_KEY_DELETE[k], 3);
    }
    prefs->set(PREF_CALENDAR_ACCOUNT, TJson{{"account_name", "My calendar"}, {"account_type", "LOCAL"}});
  }

  template <class T>
  std::unique_ptr<T> make() {
    if (!connection) connection = connect();
    return TSyncAdapterCustom::make<T>(prefs, &db, connection.get(), &phone, window.handle());
  }

  static std::unique_ptr<TOperationEntity> operation(int code, TJson master, TJson slaves) {
    master["master_operation"] = code;
    for (auto& r : slaves)
      if (!r.contains("slave_operation")) r["slave_operation"] = code;
    return TEntityCustom::createFromDocument<TOperationEntity>(
        TJson{{"Values", {{"master", std::move(master)}, {"slaves", std::move(slaves)}}}});
  }

  // Adds one record; the new item's entry id, "" when the add failed.
  template <class T>
  std::string add(TJson master, TJson slaves = TJson::array()) {
    auto a = make<T>();
    auto op = operation(1, std::move(master), std::move(slaves));
    op->setSyncIdAndroid(phoneId(std::to_string(++FLastId)));
    a->operationAdd(std::move(op));
    a->commitAdd();
    if (!a->OperationsAdd().Items(0)->isCommitted()) return "";
    return db.findByAndroid(a->syncType(), phoneId(std::to_string(FLastId))).SyncIdOutlook.entryid;
  }

  // Applies an update to the item; whether it was committed.
  template <class T>
  bool update(const std::string& entryid, TJson master, TJson slaves) {
    auto a = make<T>();
    a->loadAll();
    TSyncIdOutlook id;
    for (TSyncEntityCustom* e : a->Entities())
      if (e->SyncIdOutlook().entryid == entryid) id = e->SyncIdOutlook();
    EXPECT_FALSE(id.entryid.empty()) << "no item " << entryid;
    auto op = operation(2, std::move(master), std::move(slaves));
    op->setSyncIdOutlook(id);
    op->setSyncIdAndroid(phoneId("u"));
    a->operationUpdate(std::move(op));
    a->commitUpdate();
    return a->OperationsUpdate().Items(0)->isCommitted();
  }

  // The loaded record of the item, without fingerprints.
  template <class T>
  TJson load(const std::string& entryid) {
    auto a = make<T>();
    a->loadAll();
    for (TSyncEntityCustom* e : a->Entities())
      if (e->SyncIdOutlook().entryid == entryid) return plainValues(e->Values());
    ADD_FAILURE() << "no item " << entryid;
    return TJson();
  }

  // The stored item.
  mapi::Message open(const std::string& entryid) {
    if (!connection) connection = connect();
    return connection->MapiSession()->openDefaultMsgStore().openMessage(mapi::fromHex(entryid));
  }

  static mapi::WallTime timeOf(const mapi::Message& m, const mapi::PropDef& p) {
    return mapi::WallTime::fromFileTime(m.getDateTime(p).ticks);
  }

  std::vector<std::string> logOf(const char* unit, TLogLevel atLeast = llVerbose) const {
    std::vector<std::string> out;
    for (const auto& e : linesOf(unit))
      if (e.level >= atLeast) out.push_back(e.msg);
    return out;
  }

 private:
  int FLastId = 0;
};

}  // namespace outlooktest
