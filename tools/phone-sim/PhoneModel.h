#pragma once
// The phone as the companion service sees it: device facts, app versions,
// accounts, battery and storage, and the records of the four kinds with their
// data rows. Pure data and rules, no I/O and no locking; the server owns one
// instance and serialises access to it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uJson.h"

namespace phonesim {

inline constexpr const char* PKG_CONNECTOR = "com.tarviosync.connector";
inline constexpr const char* PKG_TASK = "com.tarviosync.app.task";
inline constexpr const char* PKG_NOTE = "com.tarviosync.app.note";

enum class Kind { Contact, Calendar, Task, Note };
inline constexpr Kind ALL_KINDS[] = {Kind::Contact, Kind::Calendar, Kind::Task, Kind::Note};

// "contact", "calendar", "task", "note": the suffix of the kind's data paths.
const char* kindName(Kind k);
std::optional<Kind> kindFromName(std::string_view name);
// Contacts and calendar events live in accounts; their loads are filtered by one.
bool kindHasAccount(Kind k);

// Values a phone's contact store computes from a data row's other values
// whenever a write leaves them out (a value a write gives is kept as given).
// A postal row's formatted address ("data1"): street, post-office box and
// neighbourhood each on a line, then city, region and postcode on one line
// (separated by spaces), then the country; empty parts are left out.
std::string formattedAddress(const TJson& row);
// A number's normalized form ("data4"): its digits, with a leading "+" kept;
// empty for a number without digits.
std::string normalizedNumber(std::string_view number);

// What a command answers: the envelope's status, message and payload.
struct Reply {
  std::string status;  // "S" or "E"
  std::string msg;
  TJson result;  // written as the envelope's "result"
  // When not empty: the "result" already written as JSON text (a large load
  // reply is written straight from the records, without a copy of them).
  std::string resultText;
  static Reply ok(TJson result = TJson::object()) { return {"S", "", std::move(result), {}}; }
  static Reply error(std::string msg) { return {"E", std::move(msg), "", {}}; }
};

// A JSON value kept as its compact text and parsed when read: a phone of tens
// of thousands of records then costs its text, not a tree per record, and a
// load reply is written from the texts as they stand. Reads convert to TJson.
class StoredJson {
 public:
  StoredJson() = default;
  explicit StoredJson(const TJson& value) : text_(jsonWrite(value)) {}
  StoredJson& operator=(const TJson& value) {
    text_ = jsonWrite(value);
    return *this;
  }
  // The value (null when nothing was stored).
  TJson parse() const;
  operator TJson() const { return parse(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A data row of a record. Its values hold "_id" and "slave_id_master" too.
struct Row {
  int64_t owner = 0;
  StoredJson values;
};

// A record: its master values (with "_id" and "deleted") and its rows in order.
struct Record {
  StoredJson master;
  std::vector<int64_t> rows;
  // The master's "account_name" and "account_type" when both are texts (a
  // load by account compares them without reading the master).
  std::optional<std::pair<std::string, std::string>> account;
};

// The records of one kind. Ids are never reused, as on the phone.
struct KindStore {
  std::map<int64_t, Record> records;
  std::unordered_map<int64_t, Row> rows;
  int64_t nextId = 1;
  int64_t nextRowId = 1;
};

class PhoneModel {
 public:
  // A set-up phone: the three apps current, the phone's own contact store and
  // calendar, a Google account and one account of a kind the program does not know.
  static TJson defaultState(const std::string& deviceId);

  // Replaces everything from a state document; on error nothing changes.
  bool loadState(const TJson& state, std::string* error);
  TJson state() const;

  // The service's own commands ("/v1/service").
  Reply service(const TJson& request);
  // The data paths.
  Reply load(Kind k, const TJson& request) const;
  // The request's values are moved into the store.
  Reply process(Kind k, TJson request);

  // Edits as the phone's user makes them. slaves is an array of row values.
  bool userAdd(Kind k, const TJson& master, const TJson& slaves, int64_t* id, std::string* error);
  // Merges master into the record; when slaves is an array it replaces the
  // record's rows (a row whose "_id" is one of the record's keeps that id).
  bool userChange(Kind k, int64_t id, const TJson& master, const TJson& slaves, std::string* error);
  // Soft deletion marks the record "deleted": 1, as the phone does before its
  // sync adapters have seen the deletion; a hard deletion removes it and its rows.
  bool userDelete(Kind k, int64_t id, bool soft, std::string* error);

  void setDeviceId(const std::string& id) { device_["android_deviceid"] = id; }
  int appVersion(const std::string& package) const;
  void setAppVersion(const std::string& package, int version);
  const std::vector<TJson>& notifications() const { return notifications_; }
  const KindStore& store(Kind k) const { return stores_[static_cast<int>(k)]; }

 private:
  KindStore& storeOf(Kind k) { return stores_[static_cast<int>(k)]; }
  Reply getprop() const;
  Reply processAdd(Kind k, TJson& request);
  Reply processUpdate(Kind k, TJson& request);
  Reply processDelete(Kind k, const TJson& request);
  int64_t insertRecord(KindStore& s, TJson master);
  // Adds a row to record owner of kind k, with the values the phone derives.
  int64_t insertRow(Kind k, int64_t owner, TJson values, int64_t id = 0);
  void removeRecord(KindStore& s, int64_t id);

  TJson device_ = TJson::object();
  TJson apps_ = TJson::object();
  TJson accounts_ = TJson::object();
  TJson status_ = TJson::object();
  KindStore stores_[4];
  std::vector<TJson> notifications_;
};

}  // namespace phonesim
