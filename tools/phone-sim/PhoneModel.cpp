/*
 * Simulates a phone's synced data for four kinds (contact, calendar, task, note), together with
 * its device properties, app versions, accounts and status. Each kind's KindStore keeps records by
 * id and rows in a separate map by row id; each row names its owner, and each record lists its row
 * ids in order, with nextId and nextRowId handing out new ids. loadState checks a whole state
 * document before replacing anything, and state() writes the same shape back. load() answers a
 * sync's read, process() applies a sync's add, update or delete, and the user* methods apply edits
 * made on the phone.
 */
#include "tools/phone-sim/PhoneModel.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace phonesim {

namespace {

// kindName indexes this by the Kind's integer value, so the names follow the order of the
// enumerators.
const char* const KIND_NAMES[] = {"contact", "calendar", "task", "note"};

// A whole number sent as a JSON integer, an integral float or a decimal text.
std::optional<int64_t> wholeNumber(const TJson& v) {
  if (v.is_number_integer()) return jsonAsInt64(v);
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A float counts only when clampToInt64 of it compares equal to the float itself; any other
    // float gives no number.
    if (d == static_cast<double>(clampToInt64(d))) return clampToInt64(d);
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars must consume the whole text, so "12" gives 12, while "12a", " 12" and the empty
  // text give nothing; "-5" parses to -5 and is left to the callers' range checks.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// A non-object, a missing key and an unusable value all give nullopt, so callers cannot tell these
// cases apart.
std::optional<int64_t> wholeMember(const TJson& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) return std::nullopt;
  return wholeNumber(obj.at(key));
}

// Gives a std::string so error messages can be built with operator+.
std::string kindText(Kind k) { return kindName(k); }

// The two keys that setMaster reads into a record's account and that sameAccount compares.
TJson account(const char* name, const char* type) {
  return TJson{{"account_name", name}, {"account_type", type}};
}

// One empty store per kind, with both counters at 1, the lowest id that parseStore accepts.
TJson emptyData() {
  TJson data = TJson::object();
  for (Kind k : ALL_KINDS)
    data[kindName(k)] = TJson{{"next_id", 1}, {"next_row_id", 1}, {"master", TJson::array()},
                              {"slaves", TJson::array()}};
  return data;
}

// Ids stay well inside 64 bits, so counting on from the largest never overflows.
constexpr int64_t kMaxId = int64_t{1} << 62;

// Stores a record's master values, with the account a load is filtered by.
void setMaster(Record& rec, const TJson& master) {
  rec.master = master;
  // Cleared first, so a master without both account texts is never picked by an account-filtered
  // load.
  rec.account.reset();
  if (!master.is_object()) return;
  auto name = master.find("account_name"), type = master.find("account_type");
  if (name != master.end() && type != master.end() && name->is_string() && type->is_string())
    rec.account.emplace(name->get_ref<const std::string&>(), type->get_ref<const std::string&>());
}

// Masters are read before slaves so that each row's owner can be checked against the full set of
// records; out is reset first and is left partly filled when an error is returned.
bool parseStore(const TJson& doc, KindStore& out, std::string* error) {
  out = KindStore{};
  const TJson& masters = jsonArr(doc, "master");
  for (const TJson& m : masters) {
    auto id = m.is_object() ? wholeMember(m, "_id") : std::nullopt;
    // Ids must lie in 1..kMaxId and be unique within the kind.
    if (!id || *id <= 0 || *id > kMaxId || out.records.count(*id)) {
      *error = "record without a unique positive \"_id\" up to " + std::to_string(kMaxId) + ": " + jsonWrite(m);
      return false;
    }
    TJson master = m;
    // The id is written back as an integer, so a master sent with "_id":"7" is stored with 7.
    master["_id"] = *id;
    setMaster(out.records[*id], master);
    // The counter stays above the largest id seen: masters 3 and 9 leave nextId at 10.
    out.nextId = std::max(out.nextId, *id + 1);
  }
  for (const TJson& r : jsonArr(doc, "slaves")) {
    auto id = r.is_object() ? wholeMember(r, "_id") : std::nullopt;
    auto owner = r.is_object() ? wholeMember(r, "slave_id_master") : std::nullopt;
    // A row needs its own unique id and an owner that is a record already read.
    if (!id || *id <= 0 || *id > kMaxId || out.rows.count(*id) || !owner || !out.records.count(*owner)) {
      *error = "row without a unique \"_id\" or a known \"slave_id_master\": " + jsonWrite(r);
      return false;
    }
    out.rows[*id] = Row{*owner, StoredJson(r)};
    out.records[*owner].rows.push_back(*id);
    out.nextRowId = std::max(out.nextRowId, *id + 1);
  }
  // Stored counters are bounded like ids, so adding to the largest never passes what kMaxId
  // allows.
  const int64_t nextId = jsonInt64(doc, "next_id"), nextRowId = jsonInt64(doc, "next_row_id");
  if (nextId > kMaxId || nextRowId > kMaxId) {
    *error = "\"next_id\" and \"next_row_id\" may not exceed " + std::to_string(kMaxId);
    return false;
  }
  // The larger value wins, so next_id 5 with a record 9 still gives 10, and new ids never reuse a
  // stored one.
  out.nextId = std::max(out.nextId, nextId);
  out.nextRowId = std::max(out.nextRowId, nextRowId);
  return true;
}

// Writes each record's master followed by its rows in the record's row order, in the shape
// parseStore reads.
TJson storeState(const KindStore& s) {
  TJson masters = TJson::array();
  TJson slaves = TJson::array();
  for (const auto& [id, rec] : s.records) {
    masters.push_back(rec.master.parse());
    for (int64_t rowId : rec.rows) slaves.push_back(s.rows.at(rowId).values.parse());
  }
  return TJson{{"next_id", s.nextId}, {"next_row_id", s.nextRowId}, {"master", std::move(masters)},
               {"slaves", std::move(slaves)}};
}

// The request's account is two texts (checked by the load).
bool sameAccount(const Record& rec, const TJson& acct) {
  // get_ref requires strings; load checks both fields before it calls this. A record with no
  // account never matches.
  return rec.account && rec.account->first == acct["account_name"].get_ref<const std::string&>() &&
         rec.account->second == acct["account_type"].get_ref<const std::string&>();
}

// Merges values into a master; the record's own id cannot be changed.
void mergeMaster(TJson& master, const TJson& values) {
  // Keys in values overwrite those in the master and keys that values lacks keep their old value;
  // "_id" is skipped so a write cannot move the record.
  for (auto it = values.begin(); it != values.end(); ++it)
    if (it.key() != "_id") master[it.key()] = it.value();
}

// One item of "master_slaves", checked before anything is changed.
struct RowChange {
  // 1 adds a row, 2 replaces one and 3 removes one, as processUpdate applies them.
  int op = 0;
  // The existing row an op 2 or 3 acts on; 0 when the item names none.
  int64_t slaveId = 0;
  TJson values;
};

// The rows' values are moved out of items.
bool readRowChanges(Kind k, TJson& items, std::vector<RowChange>& out, std::string* error) {
  // Items are checked in order and the first bad one stops the read; out may already hold earlier
  // changes, which callers drop when they return the error.
  for (TJson& item : items) {
    if (!item.is_object() || !item.contains("slave_values") || !item["slave_values"].is_object()) {
      *error = "master_slaves item without slave_values: " + jsonWrite(item);
      return false;
    }
    RowChange c;
    // A missing or non-whole slave_operation becomes 0 and is rejected below.
    c.op = static_cast<int>(wholeMember(item, "slave_operation").value_or(0));
    c.slaveId = wholeMember(item, "slave_id").value_or(0);
    c.values = std::move(item["slave_values"]);
    if (c.op < 1 || c.op > 3) {
      // The values go back into the item so that the error text shows the item whole.
      item["slave_values"] = std::move(c.values);
      *error = "slave_operation must be 1, 2 or 3: " + jsonWrite(item);
      return false;
    }
    // For calendar rows, a mimetype given beside slave_values is copied in when the values carry
    // none.
    if (k == Kind::Calendar && item.contains("mimetype") && !c.values.contains("mimetype"))
      c.values["mimetype"] = item["mimetype"];
    out.push_back(std::move(c));
  }
  return true;
}

// Fills what the contact store derives from a row's values when the write
// left it out.
void deriveContactValues(TJson& values) {
  if (!values.is_object()) return;
  // A value counts as missing when it is absent, null or an empty text.
  auto missing = [&](const char* key) {
    auto v = values.find(key);
    return v == values.end() || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
  };
  const std::string mimetype = jsonStr(values, "mimetype");
  // Fills data1 of a postal row from its parts; nothing is written when all of them are empty.
  if (mimetype == "vnd.android.cursor.item/postal-address_v2" && missing("data1")) {
    std::string formatted = formattedAddress(values);
    if (!formatted.empty()) values["data1"] = std::move(formatted);
  } else if (mimetype == "vnd.android.cursor.item/phone_v2" && missing("data4")) {
    // Fills data4 of a phone row from data1, for example "+1 (555) 010-0199" gives "+15550100199".
    std::string normalized = normalizedNumber(jsonStr(values, "data1"));
    if (!normalized.empty()) values["data4"] = std::move(normalized);
  }
}

}  // namespace

// Empty parts are skipped. data7, data8 and data9 share one line joined by spaces, so data4 "Main
// St 1", data7 "Springfield", data9 "12345" and data10 "US" give "Main St 1\nSpringfield
// 12345\nUS".
std::string formattedAddress(const TJson& row) {
  std::string out;
  auto line = [&](const std::string& text) {
    if (text.empty()) return;
    if (!out.empty()) out += '\n';
    out += text;
  };
  line(jsonStr(row, "data4"));
  line(jsonStr(row, "data5"));
  line(jsonStr(row, "data6"));
  std::string place;
  for (const char* key : {"data7", "data8", "data9"}) {
    const std::string part = jsonStr(row, key);
    if (part.empty()) continue;
    if (!place.empty()) place += ' ';
    place += part;
  }
  line(place);
  line(jsonStr(row, "data10"));
  return out;
}

// Keeps the digits, plus a '+' only when no digit came before it: "0+1" gives "01" and "++1" gives
// "+1". A text made of a lone "+" gives the empty text.
std::string normalizedNumber(std::string_view number) {
  std::string out;
  for (char c : number) {
    if (c >= '0' && c <= '9') out += c;
    else if (c == '+' && out.empty()) out = "+";
  }
  return out == "+" ? std::string() : out;
}

// An empty stored text yields a default-constructed TJson without calling the parser.
TJson StoredJson::parse() const {
  TJson value;
  if (!text_.empty()) jsonParse(text_, value);
  return value;
}

// No range check; k must be one of the four kinds.
const char* kindName(Kind k) { return KIND_NAMES[static_cast<int>(k)]; }

// The name must match exactly; any other text gives nullopt.
std::optional<Kind> kindFromName(std::string_view name) {
  for (Kind k : ALL_KINDS)
    if (name == kindName(k)) return k;
  return std::nullopt;
}

// Only these two kinds are filtered by account in load and given a default account in userAdd.
bool kindHasAccount(Kind k) { return k == Kind::Contact || k == Kind::Calendar; }

// A state that loadState accepts. The account app's version lives under "device" rather than
// "apps", which is where getprop reads it from.
TJson PhoneModel::defaultState(const std::string& deviceId) {
  TJson state;
  state["device"] = TJson{{"android_deviceid", deviceId},
                          {"android_version_display", "SIM.28.1"},
                          {"android_version_manufactor", "Tarvio"},
                          {"android_version_model", "Phone Simulator"},
                          {"android_version_product", "phonesim"},
                          {"android_version_sdk_int", 28},
                          {"service_app_account_version", 1111}};
  state["apps"] = TJson{{PKG_CONNECTOR, 1111}, {PKG_TASK, 1111}, {PKG_NOTE, 1111}};
  TJson google = account("owner@example.com", "com.google");
  TJson exchange = account("work@example.com", "com.example.exchange");
  state["accounts"] = TJson{
      {"contacts_accounts",
       TJson::array({account("vnd.sec.contact.phone", "vnd.sec.contact.phone"), google, exchange})},
      {"calendar_accounts", TJson::array({account("My calendar", "LOCAL"), google, exchange})}};
  state["status"] = TJson{{"battery_level", 80},
                          {"battery_voltage", 4100},
                          {"storage_blockSize", 4096},
                          {"storage_availableBlocks", 3000000},
                          {"storage_blockCount", 7500000}};
  state["data"] = emptyData();
  return state;
}

bool PhoneModel::loadState(const TJson& state, std::string* error) {
  std::string dummy;
  // The error text is optional; a local text takes it when none is passed.
  if (!error) error = &dummy;
  if (!state.is_object()) {
    *error = "state is not a JSON object";
    return false;
  }
  // Everything is checked and parsed into local stores before any member changes, so a rejected
  // state leaves the model as it was.
  for (const char* key : {"device", "apps", "accounts", "status"}) {
    if (!state.contains(key) || !state[key].is_object()) {
      *error = std::string("state has no \"") + key + "\" object";
      return false;
    }
  }
  for (auto it = state["apps"].begin(); it != state["apps"].end(); ++it) {
    if (!it.value().is_number_integer()) {
      *error = "app version of " + it.key() + " is not an integer";
      return false;
    }
  }
  KindStore stores[4];
  for (Kind k : ALL_KINDS)
    if (!parseStore(jsonObj(jsonObj(state, "data"), kindName(k)), stores[static_cast<int>(k)], error)) {
      *error = std::string(kindName(k)) + ": " + *error;
      return false;
    }
  device_ = state["device"];
  apps_ = state["apps"];
  accounts_ = state["accounts"];
  status_ = state["status"];
  // Committed only after all four stores have parsed.
  for (int i = 0; i < 4; ++i) stores_[i] = std::move(stores[i]);
  return true;
}

TJson PhoneModel::state() const {
  TJson data = TJson::object();
  for (Kind k : ALL_KINDS) data[kindName(k)] = storeState(store(k));
  return TJson{{"device", device_}, {"apps", apps_}, {"accounts", accounts_}, {"status", status_},
               {"data", std::move(data)}};
}

int PhoneModel::appVersion(const std::string& package) const { return jsonInt(apps_, package); }

void PhoneModel::setAppVersion(const std::string& package, int version) { apps_[package] = version; }

// connect always succeeds. Notifications are kept in arrival order. A missing method and an
// unknown one get different errors.
Reply PhoneModel::service(const TJson& request) {
  std::string method = jsonStr(request, "method");
  if (method == "connect") return Reply::ok();
  if (method == "getprop") return getprop();
  if (method == "getaccounts")
    return Reply::ok(TJson{{"contacts_accounts", jsonArr(accounts_, "contacts_accounts")},
                           {"calendar_accounts", jsonArr(accounts_, "calendar_accounts")}});
  if (method == "getstatus") return Reply::ok(status_);
  if (method == "setnotification") {
    notifications_.push_back(
        TJson{{"text", jsonStr(request, "text")}, {"progress", jsonInt64(request, "progress")}});
    return Reply::ok();
  }
  if (method.empty()) return Reply::error("request has no method");
  return Reply::error("unknown method: " + method);
}

// Only the account version comes from device_; the connector, task and note versions come from the
// installed apps.
Reply PhoneModel::getprop() const {
  TJson r;
  r["service_app_connector_version"] = appVersion(PKG_CONNECTOR);
  r["service_app_account_version"] = jsonInt(device_, "service_app_account_version");
  r["service_app_task_version"] = appVersion(PKG_TASK);
  r["service_app_note_version"] = appVersion(PKG_NOTE);
  for (const char* key : {"android_deviceid", "android_version_display", "android_version_manufactor",
                          "android_version_model", "android_version_product"})
    r[key] = jsonStr(device_, key);
  r["android_version_sdk_int"] = jsonInt(device_, "android_version_sdk_int");
  return Reply::ok(std::move(r));
}

// Contacts and calendars need both account texts and return only that account's records; tasks and
// notes return every record.
Reply PhoneModel::load(Kind k, const TJson& request) const {
  if (!request.is_object()) return Reply::error("load request is not a JSON object");
  bool byAccount = kindHasAccount(k);
  if (byAccount && (!jsonHas(request, "account_name") || !jsonHas(request, "account_type") ||
                    !request["account_name"].is_string() || !request["account_type"].is_string()))
    return Reply::error("load request names no account");
  const KindStore& s = store(k);
  // {"master":[...],"slaves":[...]}, written from the stored texts into one
  // text of the final size: a phone of many records answers with megabytes.
  std::vector<const Record*> picked;
  // An upper bound on the reply: the empty envelope plus each stored text and one comma each,
  // though n items need only n - 1 commas.
  size_t size = std::string_view("{\"master\":[],\"slaves\":[]}").size();
  for (const auto& [id, rec] : s.records) {
    if (byAccount && !sameAccount(rec, request)) continue;
    picked.push_back(&rec);
    size += rec.master.text().size() + 1;
    for (int64_t rowId : rec.rows) size += s.rows.at(rowId).values.text().size() + 1;
  }
  Reply reply = Reply::ok();
  std::string& text = reply.resultText;
  // Room for the reply's envelope around it as well.
  text.reserve(size + 256);
  text += "{\"master\":[";
  for (size_t i = 0; i < picked.size(); ++i) {
    if (i > 0) text += ',';
    text += picked[i]->master.text();
  }
  text += "],\"slaves\":[";
  bool firstRow = true;
  // Rows follow the order of the picked records, so each record's rows stay together.
  for (const Record* rec : picked) {
    for (int64_t rowId : rec->rows) {
      if (!firstRow) text += ',';
      firstRow = false;
      text += s.rows.at(rowId).values.text();
    }
  }
  text += "]}";
  return reply;
}

// The request is taken by value so that the add and update handlers may move values out of it. A
// deletion needs no values; an add or update needs a master_values object and a master_slaves
// array.
Reply PhoneModel::process(Kind k, TJson request) {
  if (!request.is_object()) return Reply::error("process request is not a JSON object");
  int64_t op = wholeMember(request, "master_operation").value_or(0);
  if (op == 3) return processDelete(k, request);
  if (op != 1 && op != 2) return Reply::error("master_operation must be 1, 2 or 3");
  if (!request.contains("master_values") || !request["master_values"].is_object())
    return Reply::error("master_values is not an object");
  if (!request.contains("master_slaves") || !request["master_slaves"].is_array())
    return Reply::error("master_slaves is not an array");
  return op == 1 ? processAdd(k, request) : processUpdate(k, request);
}

// Every row change is checked before the record is inserted, so a rejected request leaves the
// store unchanged; any slave_id in an item is ignored.
Reply PhoneModel::processAdd(Kind k, TJson& request) {
  std::vector<RowChange> rows;
  std::string error;
  if (!readRowChanges(k, request["master_slaves"], rows, &error)) return Reply::error(error);
  for (const RowChange& c : rows)
    if (c.op != 1) return Reply::error("an addition can only add rows");
  KindStore& s = storeOf(k);
  int64_t id = insertRecord(s, std::move(request["master_values"]));
  for (RowChange& c : rows) insertRow(k, id, std::move(c.values));
  return Reply::ok(TJson{{"master_id", id}});
}

Reply PhoneModel::processUpdate(Kind k, TJson& request) {
  std::vector<RowChange> rows;
  std::string error;
  if (!readRowChanges(k, request["master_slaves"], rows, &error)) return Reply::error(error);
  KindStore& s = storeOf(k);
  // The record: its id, or for a contact (whose updates carry none) the owner
  // of the rows it changes and the record named by its new rows.
  std::set<int64_t> owners;
  // With a master_id, new rows go to that record and every changed row must belong to it,
  // otherwise the owners differ and the update is rejected.
  auto masterId = wholeMember(request, "master_id");
  if (masterId) owners.insert(*masterId);
  else if (k != Kind::Contact) return Reply::error("update without master_id");
  std::set<int64_t> touched;
  for (const RowChange& c : rows) {
    if (c.op == 1) {
      if (masterId) continue;
      // Without a master_id, a contact's new row names its record by raw_contact_id: changing row
      // 12 of record 4 and adding a row with raw_contact_id 4 gives the owners {4}; raw_contact_id
      // 5 instead would be rejected.
      auto raw = wholeMember(c.values, "raw_contact_id");
      if (!raw) return Reply::error("new contact row without raw_contact_id: " + jsonWrite(c.values));
      owners.insert(*raw);
      continue;
    }
    auto row = s.rows.find(c.slaveId);
    if (row == s.rows.end()) return Reply::error("no row with _id " + std::to_string(c.slaveId));
    // Each existing row may be changed or removed at most once in one update.
    if (!touched.insert(c.slaveId).second)
      return Reply::error("row " + std::to_string(c.slaveId) + " is changed twice");
    owners.insert(row->second.owner);
  }
  if (owners.empty()) return Reply::error("update names no " + kindText(k));
  if (owners.size() > 1) return Reply::error("update touches rows of several records");
  int64_t id = *owners.begin();
  auto rec = s.records.find(id);
  // All checks are done before this point, so a rejected update changes nothing.
  if (rec == s.records.end()) return Reply::error("no " + kindText(k) + " with _id " + std::to_string(id));

  TJson master = rec->second.master;
  mergeMaster(master, request["master_values"]);
  setMaster(rec->second, master);
  for (RowChange& c : rows) {
    if (c.op == 1) {
      insertRow(k, id, std::move(c.values));
    } else if (c.op == 2) {
      // The row is replaced whole: what the update leaves out is derived anew.
      if (k == Kind::Contact) deriveContactValues(c.values);
      // _id and slave_id_master are forced back, so a write cannot move a row to another record or
      // id.
      c.values["_id"] = c.slaveId;
      c.values["slave_id_master"] = id;
      s.rows[c.slaveId].values = c.values;
    } else {
      // Removed from both the record's list and the row map, keeping the two in step.
      auto& list = rec->second.rows;
      list.erase(std::remove(list.begin(), list.end(), c.slaveId), list.end());
      s.rows.erase(c.slaveId);
    }
  }
  return Reply::ok();
}

// Removes the record and all its rows for good; other fields of the request are ignored.
Reply PhoneModel::processDelete(Kind k, const TJson& request) {
  auto id = wholeMember(request, "master_id");
  if (!id) return Reply::error("deletion without master_id");
  KindStore& s = storeOf(k);
  if (!s.records.count(*id)) return Reply::error("no " + kindText(k) + " with _id " + std::to_string(*id));
  removeRecord(s, *id);
  return Reply::ok();
}

int64_t PhoneModel::insertRecord(KindStore& s, TJson master) {
  // The id always comes from the counter, overriding any _id in the given master.
  int64_t id = s.nextId++;
  master["_id"] = id;
  // A new record counts as not deleted unless its values say otherwise.
  if (!master.contains("deleted")) master["deleted"] = 0;
  setMaster(s.records[id], master);
  return id;
}

// An id of 0 takes the next row id; a non-zero id reuses that row, as userChange does. Shown
// callers only pass owners that exist, since s.records[owner] would otherwise create an empty
// record.
int64_t PhoneModel::insertRow(Kind k, int64_t owner, TJson values, int64_t id) {
  KindStore& s = storeOf(k);
  if (k == Kind::Contact) deriveContactValues(values);
  if (id == 0) id = s.nextRowId++;
  values["_id"] = id;
  values["slave_id_master"] = owner;
  s.rows[id] = Row{owner, StoredJson(values)};
  s.records[owner].rows.push_back(id);
  return id;
}

void PhoneModel::removeRecord(KindStore& s, int64_t id) {
  auto rec = s.records.find(id);
  // An unknown id is ignored.
  if (rec == s.records.end()) return;
  for (int64_t rowId : rec->second.rows) s.rows.erase(rowId);
  s.records.erase(rec);
}

// Simulates a record added on the phone. A row that is not an object is stored as an empty row
// holding only its _id and owner. error is set only when the shape is wrong.
bool PhoneModel::userAdd(Kind k, const TJson& master, const TJson& slaves, int64_t* id, std::string* error) {
  if (!master.is_object() || !slaves.is_array()) {
    *error = "a record needs a master object and a slaves array";
    return false;
  }
  TJson m = master;
  // A record added on the phone goes to the kind's first account unless the user picks one.
  if (kindHasAccount(k) && !m.contains("account_name")) {
    const TJson& list = jsonArr(accounts_, k == Kind::Contact ? "contacts_accounts" : "calendar_accounts");
    // With no accounts listed the record is stored with none, and no account-filtered load returns
    // it.
    if (!list.empty()) {
      m["account_name"] = jsonStr(list[0], "account_name");
      m["account_type"] = jsonStr(list[0], "account_type");
    }
  }
  KindStore& s = storeOf(k);
  *id = insertRecord(s, std::move(m));
  for (const TJson& row : slaves) {
    TJson values = row.is_object() ? row : TJson::object();
    insertRow(k, *id, std::move(values));
  }
  return true;
}

// A master object is merged in; when slaves is not an array the rows are left as they are.
// Otherwise the array replaces all rows. The first row naming one of the record's old ids keeps
// that id, other rows get new ids, and old rows not kept are erased. For old rows [5,6] and slaves
// [{_id:6},{_id:6},{}], row 6 is kept, the other two get new ids, and row 5 goes.
bool PhoneModel::userChange(Kind k, int64_t id, const TJson& master, const TJson& slaves, std::string* error) {
  KindStore& s = storeOf(k);
  auto rec = s.records.find(id);
  if (rec == s.records.end()) {
    *error = "no " + kindText(k) + " with _id " + std::to_string(id);
    return false;
  }
  if (master.is_object()) {
    TJson merged = rec->second.master;
    mergeMaster(merged, master);
    setMaster(rec->second, merged);
  }
  if (!slaves.is_array()) return true;
  std::vector<int64_t> old = std::move(rec->second.rows);
  rec->second.rows.clear();
  std::set<int64_t> kept;
  for (const TJson& row : slaves) {
    TJson values = row.is_object() ? row : TJson::object();
    auto rowId = wholeMember(values, "_id").value_or(0);
    bool own = std::find(old.begin(), old.end(), rowId) != old.end() && !kept.count(rowId);
    if (own) kept.insert(rowId);
    insertRow(k, id, std::move(values), own ? rowId : 0);
  }
  // Done after the inserts so that kept rows, overwritten in place, are not removed.
  for (int64_t rowId : old)
    if (!kept.count(rowId)) s.rows.erase(rowId);
  return true;
}

bool PhoneModel::userDelete(Kind k, int64_t id, bool soft, std::string* error) {
  KindStore& s = storeOf(k);
  auto rec = s.records.find(id);
  if (rec == s.records.end()) {
    *error = "no " + kindText(k) + " with _id " + std::to_string(id);
    return false;
  }
  // A soft delete only sets deleted to 1, so the record and its rows stay and loads still return
  // it; a hard delete removes both.
  if (soft) {
    TJson master = rec->second.master;
    master["deleted"] = 1;
    setMaster(rec->second, master);
  } else {
    removeRecord(s, id);
  }
  return true;
}

}  // namespace phonesim
