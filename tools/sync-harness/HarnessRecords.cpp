/*
 * Reads and changes the records of every kind that has a record generator, on both sides, and
 * compares what the sides hold. Store records are loaded through the sync's own adapters, with
 * links kept in a scratch folder. They are also read as the profile export describes them, keyed
 * by upper-case hex entry id. Phone records come from the simulator model both raw and through the
 * phone adapter, in the form the sync reads. The generator's label keys each record across the
 * sides. loadSides and sideDifference compare fingerprints per label, while rewrittenPhoneValues,
 * movedOutlookValues, timesEdits and undoneEdits compare snapshots taken before and after a
 * round's runs.
 */
#include "tools/sync-harness/HarnessRecords.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>

#include "outlook/uGlobalOutlook.h"
#include "outlook/uOutlookStoredForm.h"
#include "outlook/uSyncAdapterOutlookContacts.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiMessage.h"
#include "platform/mapi/MapiMsgStore.h"
#include "platform/mapi/MapiTable.h"
#include "platform/mapi/MapiTags.h"
#include "platform/mapi/MapiTypes.h"
#include "sync/uOperationEntity.h"
#include "sync/uSyncAdapterCustom.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"
#include "tools/sync-harness/StoreItemGen.h"

namespace syncharness {

namespace {

// Raises for a kind that has no generator, so every helper here that labels records raises for
// such a kind.
const TPhoneRecordGen& generator(TSyncType AKind) {
  const TPhoneRecordGen* g = phoneRecordGen(AKind);
  if (!g) throw std::runtime_error("no record generator for kind " + std::to_string(static_cast<int>(AKind)));
  return *g;
}

// Maps by position: the kind's integer value indexes phonesim::ALL_KINDS.
phonesim::Kind simKind(TSyncType AKind) { return phonesim::ALL_KINDS[static_cast<int>(AKind)]; }

// Edits outside a run write their links here, never into the run's database.
std::string scratchFolder(SyncHarness& AHarness) { return (AHarness.root() / "scratch").string(); }

// Wraps the values in a document under "Values" and builds the kind's own entity class, so
// fingerprints and operations come from the sync's code. Any other enumerator falls through to the
// throw.
std::unique_ptr<TSyncEntityCustom> entityOf(TSyncType AKind, const TJson& AValues) {
  const TJson doc = {{"Values", AValues}};
  switch (AKind) {
    case stContact: return TEntityCustom::createFromDocument<TSyncEntityContact>(doc);
    case stCalendar: return TEntityCustom::createFromDocument<TSyncEntityCalendar>(doc);
    case stTask: return TEntityCustom::createFromDocument<TSyncEntityTask>(doc);
    case stNote: return TEntityCustom::createFromDocument<TSyncEntityNote>(doc);
  }
  throw std::runtime_error("no entity class for the kind");
}

void mustLoad(TSyncAdapterCustom& AAdapter) {
  const std::string status = AAdapter.loadAll();
  // loadAll answers with a JSON status. Anything other than "S" raises, carrying the whole status
  // text.
  if (jsonStr(jsonParseObject(status), "status") != "S") throw std::runtime_error("load failed: " + status);
}

// The phone's records of a kind that are not marked deleted: label -> id,
// with their values as the phone holds them.
std::map<std::string, std::pair<int64_t, TJson>> phoneRecords(SyncHarness& AHarness, TSyncType AKind) {
  const TPhoneRecordGen& gen = generator(AKind);
  std::map<std::string, std::pair<int64_t, TJson>> out;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    const phonesim::KindStore& s = m.store(simKind(AKind));
    for (const auto& [id, rec] : s.records) {
      // The stored master is parsed, and records flagged deleted are skipped before their rows are
      // read.
      TJson master = rec.master.parse();
      if (jsonInt(master, "deleted") != 0) continue;
      TJson slaves = TJson::array();
      for (int64_t row : rec.rows) slaves.push_back(s.rows.at(row).values.parse());
      TJson values = {{"master", std::move(master)}, {"slaves", std::move(slaves)}};
      // The label first: the assignment's right side is evaluated (and moves the values) before its left.
      const std::string label = gen.label(values);
      // Two records with the same label leave only the one visited last.
      out[label] = {id, std::move(values)};
    }
  });
  return out;
}

int64_t phoneIdOf(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel) {
  auto records = phoneRecords(AHarness, AKind);
  auto it = records.find(ALabel);
  if (it == records.end()) throw std::runtime_error("no phone record " + ALabel);
  return it->second.first;
}

// The loaded Outlook entity with this label; raises when there is none.
TSyncEntityCustom& outlookEntity(TSyncAdapterCustom& AOutlook, TSyncType AKind, const std::string& ALabel) {
  const TPhoneRecordGen& gen = generator(AKind);
  // Linear search over every loaded entity; the first one whose label matches is returned.
  for (TSyncEntityCustom* e : AOutlook.Entities())
    if (gen.label(e->Values()) == ALabel) return *e;
  throw std::runtime_error("no store record " + ALabel);
}

// A loaded record's values without what the fingerprint and the load add.
TJson plainValues(const TSyncEntityCustom& AEntity) {
  // A missing master or one of the wrong type becomes an empty object, and the same goes for the
  // rows with an array. The result therefore always has both keys, even for an entity that loaded
  // without values.
  TJson master = entityField(AEntity.Values(), "master");
  if (!master.is_object()) master = TJson::object();
  for (const char* k : {"hash", "subject", "processed"}) master.erase(k);
  TJson slaves = entityField(AEntity.Values(), "slaves");
  if (!slaves.is_array()) slaves = TJson::array();
  for (TJson& r : slaves)
    for (const char* k : {"hash", "hashtype", "processed"}) r.erase(k);
  return {{"master", std::move(master)}, {"slaves", std::move(slaves)}};
}

namespace {

// A phone record's values as the phone holds them.
TJson heldValues(const TSyncEntityCustom& AEntity) {
  TJson values = plainValues(AEntity);
  // Each row and the master are turned into the form the phone holds, so heldValues can be
  // fingerprinted against the store's records.
  values["master"] = outlookform::phoneHeld(values["master"]);
  for (TJson& row : values["slaves"]) row = outlookform::phoneHeld(row);
  return values;
}

}  // namespace

std::string listText(const std::vector<std::string>& AList) {
  std::string out;
  // Joins with commas, with no comma before the first: {"a","b"} gives "a,b", and an empty list
  // gives "".
  for (const std::string& s : AList) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

KindSides loadSides(SyncHarness& AHarness, TSyncType AKind) {
  const TPhoneRecordGen& gen = generator(AKind);
  KindSides sides;
  SideFingerprints held;  // the phone's records as it holds them
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom& phone, TOutlookConnection&) {
                          // Both adapters load fully. Each label collects every fingerprint found
                          // under it, so two records with one label give two hashes, while its
                          // values text keeps the last record's. Deleted phone entities are left
                          // out.
                          mustLoad(outlook);
                          mustLoad(phone);
                          for (TSyncEntityCustom* e : outlook.Entities()) {
                            const std::string label = gen.label(e->Values());
                            sides.outlook[label].push_back(e->Hash());
                            sides.outlookValues[label] = jsonWrite(plainValues(*e));
                          }
                          for (TSyncEntityCustom* e : phone.Entities()) {
                            if (e->isDeleted()) continue;
                            const std::string label = gen.label(e->Values());
                            sides.phone[label].push_back(e->Hash());
                            sides.phoneValues[label] = jsonWrite(plainValues(*e));
                            held[label].push_back(entityOf(AKind, heldValues(*e))->Hash());
                          }
                        });
  // Sorted so that the lists compare equal whatever order the adapters loaded in.
  for (auto* side : {&sides.outlook, &sides.phone, &held})
    for (auto& [label, hashes] : *side) std::sort(hashes.begin(), hashes.end());
  // When the phone's records, turned into the form the phone holds, fingerprint exactly like the
  // store's, those fingerprints replace the phone's. Example: store [h1], phone [h2] and held form
  // [h1] give phone [h1], so the label no longer differs.
  for (auto& [label, hashes] : held) {
    auto outlook = sides.outlook.find(label);
    if (outlook != sides.outlook.end() && hashes == outlook->second) sides.phone[label] = hashes;
  }
  return sides;
}

std::string sideDifference(const SideFingerprints& AOutlook, const SideFingerprints& APhone,
                           const std::string& AOutlookName, const std::string& APhoneName) {
  std::string out;
  // Builds one "; "-ended note per label: present on one side only, or with different sorted
  // fingerprint lists. Example: "Ann differs: store [a], phone [b]; ".
  for (const auto& [label, hashes] : AOutlook) {
    auto p = APhone.find(label);
    if (p == APhone.end()) out += label + " only on the " + AOutlookName + "; ";
    else if (p->second != hashes)
      out += label + " differs: " + AOutlookName + " [" + listText(hashes) + "], " + APhoneName + " [" +
             listText(p->second) + "]; ";
  }
  for (const auto& [label, hashes] : APhone)
    if (!AOutlook.count(label)) out += label + " only on the " + APhoneName + "; ";
  return out;
}

std::vector<std::string> phoneLabels(SyncHarness& AHarness, TSyncType AKind) {
  std::vector<std::string> out;
  // Map keys, so the labels come sorted and each appears once even when two records share it.
  for (const auto& [label, record] : phoneRecords(AHarness, AKind)) out.push_back(label);
  return out;
}

int64_t phoneAddRecord(SyncHarness& AHarness, TSyncType AKind, const TJson& AValues) {
  int64_t id = 0;
  std::string error;
  bool ok = false;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    // The values' master and rows go to the model as they are; the model fills in the new id.
    ok = m.userAdd(simKind(AKind), entityField(AValues, "master"), entityField(AValues, "slaves"), &id, &error);
  });
  if (!ok) throw std::runtime_error("phone add: " + error);
  return id;
}

void phoneEditRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, std::mt19937& ARng) {
  auto records = phoneRecords(AHarness, AKind);
  auto it = records.find(ALabel);
  if (it == records.end()) throw std::runtime_error("no phone record " + ALabel);
  // The record is copied and edited by the generator; the model receives its id as its own
  // argument and a master with _id removed.
  TJson values = it->second.second;
  generator(AKind).edit(values, ARng);
  TJson master = values["master"];
  master.erase("_id");
  std::string error;
  bool ok = false;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    ok = m.userChange(simKind(AKind), it->second.first, master, values["slaves"], &error);
  });
  if (!ok) throw std::runtime_error("phone edit " + ALabel + ": " + error);
}

void phoneDeleteRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, bool ASoft) {
  const int64_t id = phoneIdOf(AHarness, AKind, ALabel);
  std::string error;
  bool ok = false;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) { ok = m.userDelete(simKind(AKind), id, ASoft, &error); });
  if (!ok) throw std::runtime_error("phone delete " + ALabel + ": " + error);
}

std::vector<std::string> outlookLabels(SyncHarness& AHarness, TSyncType AKind) {
  std::vector<std::string> out;
  // Goes through a full loadSides, so the phone side is loaded too just to list the store's
  // labels.
  for (const auto& [label, hashes] : loadSides(AHarness, AKind).outlook) out.push_back(label);
  return out;
}

void outlookAddRecord(SyncHarness& AHarness, TSyncType AKind, const TJson& AValues) {
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom&, TOutlookConnection&) {
                          outlook.operationAdd(entityOf(AKind, AValues)->genAdd());
                          outlook.commitAdd();
                          // Items(0) is this add, the only one queued on the fresh adapter; it
                          // raises with the values when not committed.
                          if (!outlook.OperationsAdd().Items(0)->isCommitted())
                            throw std::runtime_error("store add failed: " + AValues.dump());
                        });
}

namespace {

// Whether an edit gives a series another rule or first date.
bool newRule(const TJson& ABefore, const TJson& AAfter) {
  const TJson& was = entityField(ABefore, KEY_MASTER);
  const TJson& now = entityField(AAfter, KEY_MASTER);
  for (const char* key : {"dtstart", "allDay", "rrule_type", "rrule_interval", "rrule_dow", "rrule_dom", "rrule_wom",
                          "rrule_moy"})
    if (was.value(key, TJson()) != now.value(key, TJson())) return true;
  return false;
}

TJson withoutExceptions(const TJson& AValues) {
  TJson out = AValues;
  TJson kept = TJson::array();
  for (const TJson& row : jsonArr(AValues, KEY_SLAVES))
    if (jsonStr(row, KEY_MIMETYPE) != MIMETYPE_EXCEPTION) kept.push_back(row);
  out[std::string(KEY_SLAVES)] = std::move(kept);
  return out;
}

// Writes AValues to the store item ALabel as its user would.
void commitStoreEdit(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel,
                     const std::function<TJson(const TJson&)>& AEdit) {
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom&, TOutlookConnection&) {
                          mustLoad(outlook);
                          TSyncEntityCustom& item = outlookEntity(outlook, AKind, ALabel);
                          // The edit receives the item's values as loaded, without the fingerprint
                          // keys, and its result is compared with the item by genUpdateCompare.
                          const TJson values = AEdit(plainValues(item));
                          std::unique_ptr<TOperationEntity> op = item.genUpdateCompare(*entityOf(AKind, values));
                          if (!op) return;  // the edit left nothing the store holds changed
                          // The operation carries the loaded item's store id so that the update
                          // lands on this item.
                          op->setSyncIdOutlook(item.SyncIdOutlook());
                          outlook.operationUpdate(std::move(op));
                          outlook.commitUpdate();
                          if (!outlook.OperationsUpdate().Items(0)->isCommitted())
                            throw std::runtime_error("store edit failed: " + ALabel);
                        });
}

}  // namespace

void outlookEditRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, std::mt19937& ARng) {
  // Outlook drops a series' changed and cancelled occurrences when its user
  // gives it another rule or first date: they go first, then the rule.
  bool ruleChanged = false;
  TJson edited;
  // For a calendar record whose rule or first date changes, the first write keeps the rule but
  // drops the exceptions. The second write then stores the edited values, also without exceptions.
  // Every other edit goes in one write, exceptions included as edited.
  commitStoreEdit(AHarness, AKind, ALabel, [&](const TJson& AItem) {
    edited = AItem;
    generator(AKind).edit(edited, ARng);
    ruleChanged = AKind == stCalendar && newRule(AItem, edited);
    return ruleChanged ? withoutExceptions(AItem) : edited;
  });
  if (ruleChanged) commitStoreEdit(AHarness, AKind, ALabel, [&](const TJson&) { return withoutExceptions(edited); });
}

void outlookDeleteRecord(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel) {
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom&, TOutlookConnection& connection) {
                          mustLoad(outlook);
                          // The entry id comes from the adapter load, but the delete goes straight
                          // to the default folder, not through an adapter operation.
                          const std::string entryid = outlookEntity(outlook, AKind, ALabel).SyncIdOutlook().entryid;
                          connection.getDefaultFolder(AKind).mapi_folder.deleteMessage(mapi::fromHex(entryid));
                        });
}

namespace {

// The item with this entry id (hex, either case) in a description's folders;
// null when none.
const TJson* findItem(const TJson& AFolders, const std::string& AEntryId) {
  // Depth first: each folder's items, then its subfolders. Ids are compared as decoded bytes, so
  // the hex case may differ.
  for (const TJson& f : AFolders) {
    for (const TJson& item : jsonArr(f, "items"))
      if (mapi::tryFromHex(jsonStr(item, "entryid")) == mapi::tryFromHex(AEntryId)) return &item;
    if (const TJson* hit = findItem(jsonArr(f, "folders"), AEntryId)) return hit;
  }
  return nullptr;
}

// Writes what an edit changed of an item's description into the stored item.
void applyItemEdit(mapi::Message& AMessage, const TJson& ABefore, const TJson& AAfter) {
  const TJson& before = jsonObj(ABefore, "props");
  const TJson& after = jsonObj(AAfter, "props");
  // Sets every property that is new or whose value changed, then deletes every property the edit
  // left out; unchanged ones are not written.
  for (auto it = after.begin(); it != after.end(); ++it) {
    auto was = before.find(it.key());
    if (was != before.end() && *was == *it) continue;
    const auto [def, value] = mapi::propOfDescription(it.key(), *it);
    AMessage.setProp(def, value);
  }
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!after.contains(it.key())) AMessage.deleteProp(mapi::propOfDescription(it.key(), *it).first);
  // Attachments are all or nothing: any difference removes every attachment and recreates those of
  // AAfter.
  if (jsonArr(ABefore, "attachments") == jsonArr(AAfter, "attachments")) return;
  mapi::Table table = AMessage.attachmentTable();
  table.addColumn(mapi::PR_ATTACH_NUM);
  table.open();
  std::vector<int32_t> numbers;
  // The numbers are collected and the table closed before any deletion, so the walk reads the
  // table as it was.
  for (table.first(); !table.eof(); table.next()) numbers.push_back(table.fieldAsInteger(mapi::PR_ATTACH_NUM));
  table.close();
  for (int32_t n : numbers) AMessage.deleteAttachment(n);
  for (const TJson& a : jsonArr(AAfter, "attachments")) {
    mapi::Attachment att = AMessage.createAttachment();
    const TJson& props = jsonObj(a, "props");
    for (auto it = props.begin(); it != props.end(); ++it) {
      const auto [def, value] = mapi::propOfDescription(it.key(), *it);
      att.setProp(def, value);
    }
  }
}

}  // namespace

void outlookAddStoreItem(SyncHarness& AHarness, TSyncType AKind, const TJson& AItem) {
  // Goes through seedStore with a one-item description of the kind.
  AHarness.seedStore(storeItemsDescription(AKind, {AItem}));
}

void outlookEditStoreItem(SyncHarness& AHarness, TSyncType AKind, const std::string& ALabel, std::mt19937& ARng) {
  TSyncIdOutlook id;
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom&, TOutlookConnection&) {
                          mustLoad(outlook);
                          // The entry id and store id come from the adapter load. The item is then
                          // looked up by entry id in the export across all stores, and a later
                          // store's match replaces an earlier one.
                          id = outlookEntity(outlook, AKind, ALabel).SyncIdOutlook();
                        });
  TJson before;
  const TJson all = mapi::exportProfile(AHarness.store(), PROFILE);
  for (const TJson& store : jsonArr(all, "stores"))
    if (const TJson* item = findItem(jsonArr(store, "folders"), id.entryid)) before = *item;
  if (!before.is_object()) throw std::runtime_error("no store item " + ALabel);
  // before and after both start from the props as knownPropNames gives them, so applyItemEdit
  // compares like with like.
  before["props"] = knownPropNames(before["props"]);
  TJson after = before;
  storeItemGen(AKind).edit(after, ARng);
  // An edit that changed nothing in the description writes nothing.
  if (after == before) return;
  std::unique_ptr<TOutlookConnection> connection = AHarness.connect();
  mapi::Message m =
      connection->MapiSession()->openMsgStore(mapi::fromHex(id.storeid)).openMessage(mapi::fromHex(id.entryid));
  applyItemEdit(m, before, after);
  m.saveChanges();
}

PhoneRows phoneRows(SyncHarness& AHarness, TSyncType AKind) {
  PhoneRows out;
  AHarness.phone().edit([&](phonesim::PhoneModel& m) {
    const phonesim::KindStore& s = m.store(simKind(AKind));
    for (const auto& [id, rec] : s.records) {
      TJson master = rec.master.parse();
      if (jsonInt(master, KEY_DELETED) != 0) continue;
      // Raw rows are keyed (record id, 0) for the master and (record id, row id) for each row, as
      // the model holds them; deleted records are skipped.
      out.raw[{id, 0}] = std::move(master);
      for (int64_t row : rec.rows) out.raw[{id, row}] = s.rows.at(row).values.parse();
    }
  });
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom&, TSyncAdapterCustom& phone, TOutlookConnection&) {
                          mustLoad(phone);
                          for (TSyncEntityCustom* e : phone.Entities()) {
                            if (e->isDeleted()) continue;
                            // The phone adapter's item id is parsed as an integer, and std::stoll
                            // raises on one that is not a number.
                            const int64_t id = std::stoll(e->SyncIdAndroid().itemid);
                            out.formed[{id, 0}] = entityField(e->Values(), KEY_MASTER);
                            for (const TJson& row : jsonArr(e->Values(), KEY_SLAVES))
                              out.formed[{id, jsonAsInt64(entityField(row, KEY_ID))}] = row;
                          }
                        });
  return out;
}

std::string rewrittenPhoneValues(const PhoneRows& ABefore, const PhoneRows& AAfter, int& ACount) {
  ACount = 0;
  std::string out;
  auto formedValue = [](const PhoneRows& ARows, const PhoneRows::Key& AKey, const std::string& AName) {
    auto row = ARows.formed.find(AKey);
    if (row == ARows.formed.end() || !row->second.is_object()) return TJson();
    auto v = row->second.find(AName);
    return v == row->second.end() ? TJson() : *v;
  };
  for (const auto& [key, before] : ABefore.raw) {
    auto found = AAfter.raw.find(key);
    // Only rows present in both snapshots are compared: removed rows are skipped and added rows
    // are never visited.
    if (found == AAfter.raw.end()) continue;
    const TJson& after = found->second;
    std::set<std::string> names;
    // Names come from both rows, so a column added or removed counts; engine keys are left out.
    for (const TJson* row : {&before, &after})
      for (auto it = row->begin(); it != row->end(); ++it)
        if (!outlookform::isEngineKey(it.key())) names.insert(it.key());
    // A value the phone derives from the row's others follows them: it counts
    // only when the row's stored form stayed the same.
    const std::span<const std::string_view> derived = contactDerivedColumns(jsonStr(before, KEY_MIMETYPE));
    auto formedRow = [&](const PhoneRows& ARows) {
      auto row = ARows.formed.find(key);
      TJson out = row == ARows.formed.end() ? TJson() : row->second;
      // KEY_PHONE_OWN is dropped before the whole formed row is compared, so a change in it alone
      // does not mark the row as changed.
      if (out.is_object()) out.erase(KEY_PHONE_OWN);
      return out;
    };
    const bool rowChanged = formedRow(ABefore) != formedRow(AAfter);
    for (const std::string& name : names) {
      const TJson was = before.contains(name) ? before[name] : TJson();
      const TJson now = after.contains(name) ? after[name] : TJson();
      if (was == now) continue;
      // A changed stored form means the change is one the compare sees, carried by the sync or
      // made by a user, so it is not counted here.
      if (formedValue(ABefore, key, name) != formedValue(AAfter, key, name)) continue;
      // An e-mail's label that the phone's app left as another address, given
      // the row's own address as Outlook's display name follows it.
      if (name == "data3" && jsonStr(after, KEY_MIMETYPE) == MT_EMAIL && now == after.value("data1", TJson()) &&
          was.is_string() && was.get<std::string>().find('@') != std::string::npos &&
          was.get<std::string>().find(' ') == std::string::npos)
        continue;
      // A series' count and end date are one end: the phone's count may
      // stand for an end date, and follows it.
      auto formedChanged = [&](const char* AName) {
        return formedValue(ABefore, key, AName) != formedValue(AAfter, key, AName);
      };
      if ((name == "rrule_occurrences" || name == "rrule_until") &&
          (formedChanged("rrule_occurrences") || formedChanged("rrule_until")))
        continue;
      if (rowChanged && std::find(derived.begin(), derived.end(), name) != derived.end()) continue;
      // A phone's daily rule on Monday to Friday is its form of a weekly one
      // on those days alone: once the days change it is given as weekly.
      if (name == "rrule_type" && (formedValue(ABefore, key, "rrule_dow") != formedValue(AAfter, key, "rrule_dow") ||
                                   formedValue(ABefore, key, "rrule_interval") != formedValue(AAfter, key, "rrule_interval")))
        continue;
      // An empty value that the form fills from the row's others (an
      // e-mail's display name from its address) is given as the form showed
      // it once those others change, so that the form keeps showing it: it
      // too counts only when the row's stored form stayed the same.
      const bool filledIn = (was.is_null() || was == "") && now == formedValue(AAfter, key, name);
      if (rowChanged && filledIn) continue;
      // Counted once per column per row, after the exceptions above let the explained changes
      // through.
      ++ACount;
      const std::string where = "record " + std::to_string(key.first) +
                                (key.second ? " row " + std::to_string(key.second) : std::string(" master"));
      out += "\n  " + where + ", " + name + ": " + jsonWrite(was) + " -> " + jsonWrite(now) + " (stored form " +
             jsonWrite(formedValue(ABefore, key, name)) + ")\n    before " + jsonWrite(before) + "\n    after  " +
             jsonWrite(after);
    }
  }
  return out;
}

std::map<std::string, TJson> phoneValuesByLabel(SyncHarness& AHarness, TSyncType AKind) {
  std::map<std::string, TJson> out;
  // Labels key the map, so a label shared by two records keeps the values of the one phoneRecords
  // kept.
  for (auto& [label, record] : phoneRecords(AHarness, AKind)) out[label] = std::move(record.second);
  return out;
}

namespace {

// Every item of a description's folders by entry id (upper-case hex): its
// properties and attachments.
void collectStoredItems(const TJson& AFolders, std::map<std::string, TJson>& AOut) {
  for (const TJson& f : AFolders) {
    for (const TJson& item : jsonArr(f, "items"))
      if (const auto id = mapi::tryFromHex(jsonStr(item, "entryid")))
        AOut[mapi::toHex(*id)] = {{"class", jsonStr(item, "class")},
                                  {"props", jsonObj(item, "props")},
                                  {"attachments", jsonArr(item, "attachments")}};
    collectStoredItems(jsonArr(f, "folders"), AOut);
  }
}

}  // namespace

OutlookItems outlookItems(SyncHarness& AHarness, TSyncType AKind) {
  const TPhoneRecordGen& gen = generator(AKind);
  OutlookItems out;
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom&, TOutlookConnection&) {
                          mustLoad(outlook);
                          for (TSyncEntityCustom* e : outlook.Entities()) {
                            // Loaded entities without a readable entry id are left out.
                            const auto id = mapi::tryFromHex(e->SyncIdOutlook().entryid);
                            if (!id) continue;
                            OutlookItem& item = out[mapi::toHex(*id)];
                            item.label = gen.label(e->Values());
                            item.read = jsonWrite(plainValues(*e));
                          }
                        });
  std::map<std::string, TJson> stored;
  const TJson all = mapi::exportProfile(AHarness.store(), PROFILE);
  for (const TJson& store : jsonArr(all, "stores")) collectStoredItems(jsonArr(store, "folders"), stored);
  for (auto& [id, item] : out) {
    auto s = stored.find(id);
    // An item the adapter loaded but the export lacks keeps an empty stored value.
    if (s != stored.end()) item.stored = std::move(s->second);
  }
  return out;
}

TJson outlookOwnValuesWritten(SyncHarness& AHarness, TSyncType AKind, const OutlookItem& AItem) {
  std::unique_ptr<TOutlookConnection> connection = AHarness.connect();
  const mapi::Folder folder = connection->getDefaultFolder(AKind).mapi_folder;
  // A copy is made in the default folder from the item's stored description, written from an empty
  // description so every stored property is set.
  mapi::Message copy = folder.createMessage(jsonStr(AItem.stored, "class"));
  applyItemEdit(copy, TJson::object(), AItem.stored);
  copy.saveChanges();
  const std::string id = mapi::toHex(copy.entryId());
  AHarness.withAdapters(AKind, scratchFolder(AHarness),
                        [&](TSyncAdapterCustom& outlook, TSyncAdapterCustom&, TOutlookConnection&) {
                          mustLoad(outlook);
                          for (TSyncEntityCustom* e : outlook.Entities()) {
                            if (mapi::tryFromHex(e->SyncIdOutlook().entryid) != mapi::fromHex(id)) continue;
                            TJson master = entityField(plainValues(*e), KEY_MASTER);
                            // Writes the copy's own loaded master back to it as an update with no
                            // rows. That shows what a write changes whatever the edit.
                            member(master, KEY_MASTER_OPERATION) = static_cast<int>(opUpdate);
                            auto op = TEntityCustom::create<TOperationEntity>("");
                            op->setSyncIdOutlook(e->SyncIdOutlook());
                            member(op->Values(), KEY_MASTER) = std::move(master);
                            member(op->Values(), KEY_SLAVES) = TJson::array();
                            outlook.operationUpdate(std::move(op));
                            outlook.commitUpdate();
                            if (!outlook.OperationsUpdate().Items(0)->isCommitted())
                              throw std::runtime_error("store write of own values failed: " + AItem.label);
                            return;
                          }
                          // Reached only when no loaded entity has the copy's entry id.
                          throw std::runtime_error("the copy of store item " + AItem.label + " does not load");
                        });
  std::map<std::string, TJson> stored;
  const TJson all = mapi::exportProfile(AHarness.store(), PROFILE);
  for (const TJson& store : jsonArr(all, "stores")) collectStoredItems(jsonArr(store, "folders"), stored);
  folder.deleteMessage(mapi::fromHex(id));
  // The copy is deleted once its stored form is exported, and its props as the write left them are
  // returned; id uses the same hex form as the export's keys.
  return jsonObj(stored[id], "props");
}

std::string movedOutlookValues(const OutlookItems& ABefore, const OutlookItems& AAfter,
                               const std::set<std::string>& ACarried,
                               const std::function<TJson(const OutlookItem&)>& AOwnValuesWritten, int& ACount) {
  ACount = 0;
  std::string out;
  // The last modification time is left out because each save changes it.
  const std::string modified = mapi::propKey(mapi::PropDef(mapi::PR_LAST_MODIFICATION_TIME));
  // A property held empty ("", [], false) is one not held; a number is read
  // to 15 significant digits, as the fingerprints read it.
  auto valueOf = [](const TJson& AProps, const std::string& AKey) {
    const TJson v = AProps.contains(AKey) ? AProps[AKey] : TJson();
    if (v == "" || v == TJson::array() || v == false) return TJson();
    if (v.is_number_float()) {
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", v.get<double>());
      return TJson(std::string(text));
    }
    return v;
  };
  for (const auto& [id, before] : ABefore) {
    auto found = AAfter.find(id);
    if (found == AAfter.end()) continue;
    const OutlookItem& after = found->second;
    const TJson& was = jsonObj(before.stored, "props");
    const TJson& now = jsonObj(after.stored, "props");
    std::set<std::string> keys;
    for (const TJson* props : {&was, &now})
      for (auto it = props->begin(); it != props->end(); ++it)
        if (it.key() != modified && valueOf(was, it.key()) != valueOf(now, it.key())) keys.insert(it.key());
    const bool attachments = jsonArr(before.stored, "attachments") != jsonArr(after.stored, "attachments");
    // Items without changes are skipped, as are items gone after the runs; items added during the
    // runs are never visited.
    if (keys.empty() && !attachments) continue;
    // A carried edit that shows in the item's values explains what it
    // changes, but not what the write changes whatever the edit.
    std::string why = ACarried.count(before.label) ? "beside an edit, reading the same" : "edited by no user";
    if (ACarried.count(before.label) && before.read != after.read) {
      why = "as a write of the item's own values does";
      // A value the write derives from the item's others where the item held
      // none (a contact's display name from its names) fills no user's value in.
      const TJson own = AOwnValuesWritten(before);
      for (auto k = keys.begin(); k != keys.end();) {
        const TJson ownValue = valueOf(own, *k);
        const bool written = ownValue != valueOf(was, *k) && ownValue == valueOf(now, *k);
        // Example: a key that was "A" and is now "B" stays when the own-values write gives "B"; it
        // is dropped when the write gives "A", when the key was empty before, or when the write
        // leaves it empty.
        k = written && !valueOf(was, *k).is_null() ? std::next(k) : keys.erase(k);
      }
      if (keys.empty()) continue;
    } else if (attachments) {
      // Attachments count only outside the carried-and-changed case, where they are never added to
      // the keys.
      keys.insert("attachments");
    }
    ACount += static_cast<int>(keys.size());
    out += "\n  item " + before.label + " (" + id + "), " + why + ":";
    for (const std::string& k : keys)
      out += "\n    " + k + ": " + jsonWrite(valueOf(was, k)) + " -> " + jsonWrite(valueOf(now, k));
    out += "\n    read " + before.read;
  }
  return out;
}

std::map<std::string, TJson> outlookRecordsRead(const OutlookItems& AItems) {
  std::map<std::string, TJson> out;
  // Keyed by label, so of two items with one label only the later entry id's stays.
  for (const auto& [id, item] : AItems) out[item.label] = jsonParseObject(item.read);
  return out;
}

std::map<std::string, TJson> phoneRecordsFormed(const PhoneRows& ARows, TSyncType AKind) {
  const TPhoneRecordGen& gen = generator(AKind);
  std::map<int64_t, TJson> byId;
  for (const auto& [key, values] : ARows.formed) {
    TJson& record = byId[key.first];
    if (!record.is_object()) record = {{"master", TJson::object()}, {"slaves", TJson::array()}};
    // Row id 0 is the master; other rows are appended in key order, which is row id order within a
    // record.
    if (key.second == 0) record["master"] = values;
    else record["slaves"].push_back(values);
  }
  std::map<std::string, TJson> out;
  for (auto& [id, record] : byId) {
    const std::string label = gen.label(record);
    out[label] = std::move(record);
  }
  return out;
}

namespace {

// The master values that say when a calendar record happens.
constexpr const char* TIMES_KEYS[] = {"dtstart",   "dtend",     "allDay",    "rrule_type",        "rrule_interval",
                                      "rrule_dow", "rrule_dom", "rrule_wom", "rrule_moy",         "rrule_occurrences",
                                      "rrule_until"};

TJson timesOf(const TJson& ARecord) {
  const TJson& master = jsonObj(ARecord, "master");
  TJson out = TJson::object();
  for (const char* k : TIMES_KEYS)
    if (master.is_object() && master.contains(k)) out[k] = master[k];
  return out;
}

// The fingerprint of a record with only these values: what the compare reads of them.
std::string timesPrint(const TJson& ATimes) {
  // Fingerprints a calendar record holding only these master values, as the compare would.
  return TEntityCustom::createFromDocument<TSyncEntityCalendar>(
             TJson{{"Values", {{"master", ATimes}, {"slaves", TJson::array()}}}})
      ->Hash();
}

}  // namespace

std::vector<TimesEdit> timesEdits(const std::map<std::string, TJson>& ABefore,
                                  const std::map<std::string, TJson>& AAfter, bool AOnPhone) {
  std::vector<TimesEdit> out;
  for (const auto& [label, record] : AAfter) {
    auto was = ABefore.find(label);
    // Only records present before and after are compared: new ones are skipped and removed ones
    // are never visited.
    if (was == ABefore.end()) continue;
    TimesEdit e{label, AOnPhone, {}, timesOf(was->second), timesOf(record)};
    const std::string before = timesPrint(e.before);
    if (before == timesPrint(e.after)) continue;
    // A value the edit changed: the one that, taken alone into the record as
    // it was, changes what the compare reads.
    for (const char* k : TIMES_KEYS) {
      TJson one = e.before;
      if (e.after.contains(k)) one[k] = e.after[k];
      else one.erase(k);
      // A key is listed when setting or removing it alone changes the fingerprint. Example: moving
      // only dtstart lists "dtstart", while a key whose change shows only together with another is
      // not listed.
      if (timesPrint(one) != before) e.keys.push_back(k);
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string undoneEdits(const std::vector<TimesEdit>& AEdits, const std::map<std::string, TJson>& AOutlook,
                        const std::map<std::string, TJson>& APhone, int& ACount) {
  ACount = 0;
  std::string out;
  for (const TimesEdit& e : AEdits) {
    const std::string edited = timesPrint(e.after);
    auto holds = [&](const std::map<std::string, TJson>& ASide) {
      auto r = ASide.find(e.label);
      return r != ASide.end() && timesPrint(timesOf(r->second)) == edited;
    };
    const bool onOutlook = holds(AOutlook), onPhone = holds(APhone);
    // The edit stands only when both sides read the edited times; a record missing on a side
    // counts as not holding them.
    if (onOutlook && onPhone) continue;
    ++ACount;
    const char* const own = e.onPhone ? "phone" : "Outlook";
    const char* const other = e.onPhone ? "Outlook" : "phone";
    // When the editing side still holds the edit, it was not carried over; when it does not, the
    // sync undid it there.
    const bool stands = e.onPhone ? onPhone : onOutlook;
    std::string keys;
    for (const std::string& k : e.keys) keys += (keys.empty() ? "" : ", ") + k;
    auto record = [&](const std::map<std::string, TJson>& ASide) {
      auto r = ASide.find(e.label);
      return r == ASide.end() ? std::string("(none)") : jsonWrite(r->second);
    };
    out += "\n  record " + e.label + ", " + own + " edit of " + keys + ": " + jsonWrite(e.before) + " -> " +
           jsonWrite(e.after) + (stands ? ", not carried to the " + std::string(other)
                                        : ", undone on the " + std::string(own)) +
           "\n    Outlook " + record(AOutlook) + "\n    phone   " + record(APhone);
  }
  return out;
}

}  // namespace syncharness
