// Contacts both ways through the real store: random phone contacts (as the
// phone simulator's model answers a load) are added to Outlook and read back
// with the fingerprints of their stored form, then random edits carried as
// updates read back likewise; under several time zones. Also: values
// Outlook has no place for survive an update of the phone record made from
// an Outlook edit.
//
// The seed is fixed; TARVIO_TEST_SEED picks another. A failure names the
// seed and the rows whose hashes differ.

#include <cstdlib>
#include <map>
#include <random>

#include "support/outlook/OutlookAdapterFixture.h"
#include "outlook/uSyncAdapterOutlookContacts.h"
#include "platform/mapi/MapiPicture.h"
#include "sync/uSyncEntityContact.h"
#include "tools/phone-sim/PhoneModel.h"

namespace {

using namespace outlooktest;

// Reads the seed from TARVIO_TEST_SEED and falls back to the fixed default when the variable is
// unset or empty; the text is parsed as base 10, so text that is not a number gives seed 0.
uint64_t testSeed() {
  const char* s = std::getenv("TARVIO_TEST_SEED");
  return s && *s ? std::strtoull(s, nullptr, 10) : 20261213ULL;
}

// ---------------------------------------------------------------- generator

// Outlook's telephone slots: type code and slot (0: none).
const std::pair<int, int> PHONE_SLOTS[18] = {{1, 1}, {1, 2}, {2, 0},  {3, 1},  {3, 2},  {4, 0},
                                             {5, 0}, {6, 0}, {7, 0},  {8, 0},  {9, 0},  {10, 0},
                                             {11, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {19, 0}};

// Fifteen named slots plus phone0 to phone17, 33 in all; the number after "phone" indexes
// PHONE_SLOTS. The order is fixed because randomContact draws once per slot in this order, so a
// seed only reproduces a run while the list stays the same.
std::vector<std::string> allSlots() {
  std::vector<std::string> s = {"email1", "email2", "email3", "event1", "event3", "im",      "nickname", "note",
                                "org",    "photo",  "name",   "postal1", "postal2", "postal3", "website"};
  for (int i = 0; i < 18; ++i) s.push_back("phone" + std::to_string(i));
  return s;
}

// Random values for contact rows. Every draw goes through between or chance on the one engine, so
// a seed and the sequence of calls fix every value; adding or reordering a draw changes all later
// values.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng(seed) {}

  // Both bounds are included: between(1, 3) yields 1, 2 or 3.
  int between(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    // Picks a uniformly random element by drawing an index from 0 to size minus one.
    return v[static_cast<size_t>(between(0, static_cast<int>(v.size()) - 1))];
  }

  // Words with accents, CJK, emoji and right-to-left text, blanks inside only.
  std::string text(int maxWords = 3) {
    static const std::vector<std::string> words = {
        "Ann", "Lee", "Ødegaard", "Zoë", "Ñandú", "Straße", "张伟", "東京", "😀", "👍🏽", "שלום", "مرحبا",
        "O'Neil", "x\"y", "back\\slash", "a/b", "Łódź", "Ελένη", "Владимир", "ß", "e\xcc\x81t\xc3\xa9"};
    std::string s;
    // From one to maxWords words; they are joined by single blanks, so nothing leads or trails.
    const int n = between(1, maxWords);
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + pick(words);
    return s;
  }
  // Empty with probability 1 - p, which gives the rows optional columns.
  std::string maybe(double p = 0.7) { return chance(p) ? text() : ""; }
  // An optional "+", 3 to 12 digits, and in 30% of cases an extension with a non-ASCII sign, for
  // example "+04417 ext. ☎12".
  std::string number() {
    std::string s = chance(0.5) ? "+" : "";
    const int n = between(3, 12);
    for (int i = 0; i < n; ++i) s += char('0' + between(0, 9));
    if (chance(0.3)) s += " ext. ☎" + std::to_string(between(1, 99));
    return s;
  }
  std::string date() {
    const int y = between(1901, 2099);
    // A leap day: y - y % 4 rounds down to a multiple of 4, and 1900, the only such year in range
    // that is not a leap year, becomes 1904. For example, y = 1902 gives 1900 and then 1904, while
    // y = 2001 gives 2000, which is a leap year and stays.
    if (chance(0.15)) return std::to_string(y - y % 4 == 1900 ? 1904 : y - y % 4) + "-02-29";
    // February has 28 days here, so the other dates are valid in any year.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int m = between(1, 12);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, between(1, days[m - 1]));
    return buf;
  }
  // Adds 0 to 3 further lines, sometimes with a blank line before them and sometimes a trailing
  // newline, to test how line breaks survive.
  std::string note() {
    std::string s = text();
    const int lines = between(0, 3);
    for (int i = 0; i < lines; ++i) s += (chance(0.3) ? "\n\n" : "\n") + text(5);
    if (chance(0.3)) s += "\n";
    return s;
  }
  // A JPEG or a 24-bit bitmap of a random size, as Base64.
  std::string picture() {
    // Width and height from 1 to 24 pixels; about half the pictures are JPEGs of random RGB bytes
    // and the rest are bitmaps.
    const int w = between(1, 24), h = between(1, 24);
    if (chance(0.5)) {
      mapi::Image img{w, h, {}};
      for (int i = 0; i < w * h * 3; ++i) img.rgb.push_back(static_cast<uint8_t>(between(0, 255)));
      return mapi::base64Encode(mapi::encodeJpeg(img));
    }
    // Bitmap rows are padded to a multiple of 4 bytes: w = 5 needs 15 bytes and gets (15 + 3) / 4
    // * 4 = 16.
    const int stride = (w * 3 + 3) / 4 * 4;
    std::string bmp = "BM";
    auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bmp += char((v >> (8 * i)) & 0xFF); };
    auto le16 = [&](uint16_t v) { bmp += char(v & 0xFF); bmp += char(v >> 8); };
    // The file header holds the total size (54 header bytes plus the pixel bytes), a reserved zero
    // and the offset 54 at which the pixels start, after 14 bytes of file header and 40 of info
    // header.
    le32(54 + stride * h); le32(0); le32(54);
    // The 40-byte info header holds the width and height (a positive height means the rows run
    // bottom-up), 1 plane, 24 bits per pixel, no compression, the pixel byte count, the horizontal
    // and vertical resolution, and zero palette counts.
    le32(40); le32(w); le32(h); le16(1); le16(24); le32(0); le32(stride * h); le32(2835); le32(2835); le32(0); le32(0);
    // The padding bytes are random too, like the pixels.
    for (int i = 0; i < stride * h; ++i) bmp += char(between(0, 255));
    return mapi::base64Encode(bmp);
  }
  // Thirty-two uppercase hex digits. It becomes the photo row's data5, which the round trip
  // expects back in the read-back row's data4.
  std::string hex32() {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 32; ++i) s += d[between(0, 15)];
    return s;
  }
  std::string category() {
    // The names include a doubled blank and non-Latin text, to check that category names are kept
    // exactly.
    static const std::vector<std::string> names = {"Work", "Family", "Ski  Team", "Ünï Club", "家族", "😀 fans",
                                                   "עבודה", "VIP"};
    return pick(names);
  }

  // The row of an Outlook slot with fresh values.
  TJson row(const std::string& slot) {
    TJson r = TJson::object();
    auto set = [&r](const char* k, const std::string& v) { r[k] = v; };
    // rfind(prefix, 0) == 0 tests whether the slot name starts with prefix. The e-mail slot's
    // number goes into data5, so "email2" gives "2".
    if (slot.rfind("email", 0) == 0) {
      r["mimetype"] = std::string(MT_EMAIL);
      set("data1", text(1) + "@例え.example");
      set("data2", std::to_string(between(0, 3)));
      set("data3", maybe(0.6));
      set("data5", slot.substr(5));
    } else if (slot.rfind("event", 0) == 0) {
      // data2 comes from the slot name: "event1" gives "1" and "event3" gives "3".
      r["mimetype"] = std::string(MT_EVENT);
      set("data1", date());
      set("data2", slot.substr(5));
    } else if (slot == "im" || slot == "nickname" || slot == "website") {
      // The instant-messaging row gets type "2"; the nickname and website rows get "1".
      r["mimetype"] = std::string(slot == "im" ? MT_IM : slot == "nickname" ? MT_NICKNAME : MT_WEBSITE);
      set("data1", text());
      set("data2", slot == "im" ? "2" : "1");
    } else if (slot == "note") {
      r["mimetype"] = std::string(MT_NOTE);
      set("data1", note());
    } else if (slot == "org") {
      r["mimetype"] = std::string(MT_ORGANIZATION);
      set("data1", text());
      set("data2", "1");
      // Title, department and the other organization columns are each present with probability
      // 0.6.
      for (const char* k : {"data4", "data5", "data6", "data9"}) set(k, maybe(0.6));
    } else if (slot.rfind("phone", 0) == 0) {
      // "phone4" gives PHONE_SLOTS[4] = {3, 2}, that is data2 "3" and data5 "2"; a slot of 0
      // leaves data5 out.
      const auto [type, sub] = PHONE_SLOTS[std::stoi(slot.substr(5))];
      r["mimetype"] = std::string(MT_PHONE);
      set("data1", number());
      set("data2", std::to_string(type));
      if (sub) set("data5", std::to_string(sub));
    } else if (slot == "photo") {
      // The photo row carries the generated hash in data5 and the Base64 picture in data15.
      r["mimetype"] = std::string(MT_PHOTO);
      set("data5", hex32());
      set("data15", picture());
    } else if (slot == "name") {
      r["mimetype"] = std::string(MT_NAME);
      set("data1", text());
      set("data2", text(2));
      // The display and given names are always set; the other name parts appear with probability
      // 0.5 each.
      for (const char* k : {"data3", "data4", "data5", "data6"}) set(k, maybe(0.5));
    } else if (slot.rfind("postal", 0) == 0) {
      r["mimetype"] = std::string(MT_POSTAL);
      set("data1", text(5));
      set("data2", slot.substr(6));
      set("data4", text());
      // Every name from allSlots matches one of the branches, so each row gets a mimetype.
      for (const char* k : {"data5", "data7", "data8", "data9", "data10"}) set(k, maybe(0.7));
    }
    return r;
  }

  std::mt19937_64 rng;
};

// A contact as Outlook can hold it: rows by slot plus categories.
struct Contact {
  // Keyed by slot name, so a contact has at most one row per slot, and rows() emits them in sorted
  // key order.
  std::map<std::string, TJson> slots;
  // May hold duplicates; rows() emits each occurrence as its own group row.
  std::vector<std::string> categories;

  TJson rows() const {
    TJson out = TJson::array();
    // Category rows come first, one group row per entry with the category name in data2.
    for (const auto& c : categories) out.push_back({{"mimetype", std::string(MT_GROUP)}, {"data1", "7"}, {"data2", c}});
    for (const auto& [k, r] : slots) out.push_back(r);
    return out;
  }
};

// The full contact has every slot and four categories plus a copy of the first; any other contact
// has each slot with probability 0.4 and 0 to 3 categories.
Contact randomContact(Gen& g, bool full) {
  Contact c;
  for (const auto& s : allSlots())
    if (full || g.chance(0.4)) c.slots[s] = g.row(s);
  const int n = full ? 4 : g.between(0, 3);
  for (int i = 0; i < n; ++i) c.categories.push_back(g.category());
  // categories[0] exists here, because n is 4 when full is set.
  if (full) c.categories.push_back(c.categories[0]);  // a duplicate, which the store keeps once
  return c;
}

// Inserts, changes and deletes rows of random slots.
void edit(Gen& g, Contact& c) {
  const std::vector<std::string> slots = allSlots();
  // One to five steps. Each step draws a slot even when it ends up changing a category, so the
  // stream of random values does not depend on which branch runs.
  const int n = g.between(1, 5);
  for (int i = 0; i < n; ++i) {
    const int what = g.between(0, 3);
    const std::string& s = g.pick(slots);
    // Deleting a slot the contact lacks does nothing; a value of 2 with no categories falls
    // through to adding one.
    if (what == 0) c.slots.erase(s);
    else if (what == 1) c.slots[s] = g.row(s);
    else if (what == 2 && !c.categories.empty())
      c.categories.erase(c.categories.begin() + g.between(0, static_cast<int>(c.categories.size()) - 1));
    else c.categories.push_back(g.category());
  }
}

// Builds a contact entity from a master object and its slave rows, in the Values document layout.
std::unique_ptr<TSyncEntityContact> entityOf(const TJson& master, const TJson& rows) {
  return TEntityCustom::createFromDocument<TSyncEntityContact>({{"Values", {{"master", master}, {"slaves", rows}}}});
}

// A phone record as the compare sees it: in the form the store keeps it.
std::unique_ptr<TSyncEntityContact> storedFormOf(const TEntityCustom& AEntity) {
  // Works on a copy, because contactStoredForm rewrites the values in place and the source entity
  // must stay as the phone holds it.
  TJson values = AEntity.Values();
  contactStoredForm(values);
  return entityOf(values["master"], values["slaves"]);
}

// The rows whose hashes one entity has and the other lacks (as multisets).
std::string rowDifference(const TEntityCustom& want, const TEntityCustom& got) {
  // Multimaps keyed by row hash, so equal rows are counted as often as they occur.
  std::multimap<std::string, std::string> a, b;
  for (const auto& r : want.Values()["slaves"]) a.emplace(jsonStr(r, "hash"), jsonWrite(r));
  for (const auto& r : got.Values()["slaves"]) b.emplace(jsonStr(r, "hash"), jsonWrite(r));
  std::string out;
  // Each wanted row uses up one got row with the same hash; rows left over in b are the extras.
  // Row text is cut to 300 characters to keep the failure message readable.
  for (auto it = a.begin(); it != a.end(); ++it) {
    auto m = b.find(it->first);
    if (m != b.end()) b.erase(m);
    else out += "\n  missing: " + it->second.substr(0, 300);
  }
  for (const auto& [h, r] : b) out += "\n  extra:   " + r.substr(0, 300);
  return out;
}

// ---------------------------------------------------------------- round trip

class ContactsRoundTrip : public OutlookAdapterTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Sets TZ to the test parameter for the fixture's lifetime, so each instantiation runs entirely
  // under one time zone.
  testsupport::ScopedEnv tz{"TZ", std::string(GetParam())};
};

TEST_P(ContactsRoundTrip, AddedContactsReadBackAndUpdatesApply) {
  const uint64_t seed = testSeed();
  // Names the seed on every failure so the run can be repeated with TARVIO_TEST_SEED.
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TARVIO_TEST_SEED), TZ " + GetParam());
  Gen g(seed);
  constexpr int kContacts = 16;

  // The phone side: records as the phone simulator answers a load.
  phonesim::PhoneModel phone;
  const TJson account = {{"account_name", "Phone"}, {"account_type", "vnd.sec.contact.phone"}};
  std::vector<Contact> contacts;
  for (int i = 0; i < kContacts; ++i) {
    // Only the first contact is full, so every slot and a duplicate category are exercised at
    // least once per run.
    contacts.push_back(randomContact(g, i == 0));
    int64_t id = 0;
    std::string error;
    ASSERT_TRUE(phone.userAdd(phonesim::Kind::Contact, account, contacts.back().rows(), &id, &error)) << error;
  }
  // Loads every contact record of the account back from the simulator, in the form it answers a
  // sync load.
  const phonesim::Reply reply =
      phone.load(phonesim::Kind::Contact, account);
  ASSERT_EQ(reply.status, "S") << reply.msg;
  TJson loaded;
  ASSERT_TRUE(jsonParse(reply.resultText, loaded)) << reply.resultText;
  std::vector<std::unique_ptr<TSyncEntityContact>> sources;
  // The slave rows arrive as one flat list; each record gets the rows whose slave_id_master equals
  // its master _id.
  for (const auto& master : loaded["master"]) {
    TJson rows = TJson::array();
    for (const auto& r : loaded["slaves"])
      if (jsonInt64(r, "slave_id_master") == jsonInt64(master, "_id")) rows.push_back(r);
    sources.push_back(entityOf(master, rows));
    // The phone id is the simulator's master _id, which the database link at 447 is looked up by.
    sources.back()->setSyncIdAndroid(phoneId(std::to_string(jsonInt64(master, "_id"))));
  }
  ASSERT_EQ(sources.size(), static_cast<size_t>(kContacts));

  {
    // The adding adapter lives only in this block.
    auto a = this->contacts();
    for (const auto& s : sources) a->operationAdd(s->genAdd());
    a->commitAdd();
    for (TOperationEntity* op : a->OperationsAdd()) ASSERT_TRUE(op->isCommitted()) << op->Subject();
  }

  // The read-back goes over a new connection made after the adds were committed.
  connection = connect();
  auto read = this->contacts();
  const TJson status = jsonParseObject(read->loadAll());
  ASSERT_EQ(status["errors"], TJson::array()) << status.dump();
  std::vector<TSyncEntityCustom*> readBack;
  for (const auto& s : sources) {
    // The database maps each phone id to the Outlook item written for it.
    const TSyncDatabaseEntity link = db.findByAndroid(stContact, s->SyncIdAndroid());
    ASSERT_TRUE(link.isAssigned());
    TSyncEntityCustom* o = read->findByOutlook(link.SyncIdOutlook);
    ASSERT_NE(o, nullptr);
    const auto form = storedFormOf(*s);
    // The read-back item must hash like the phone record in its stored form, not like the raw
    // record.
    EXPECT_EQ(o->Hash(), form->Hash()) << rowDifference(*form, *o);
    readBack.push_back(o);
    // A picture comes back as a JPEG of the same size, carrying the phone's hash.
    for (const auto& r : s->Values()["slaves"]) {
      if (jsonStr(r, "mimetype") != MT_PHOTO) continue;
      for (const auto& got : o->Values()["slaves"]) {
        if (jsonStr(got, "mimetype") != MT_PHOTO) continue;
        // The read-back data4 must be the phone's data5 hash, even though the picture bytes are
        // re-encoded.
        EXPECT_EQ(jsonStr(got, "data4"), jsonStr(r, "data5"));
        const mapi::Bytes jpeg = mapi::base64Decode(jsonStr(got, "data15"));
        EXPECT_EQ(mapi::sniffImage(jpeg), mapi::ImageFormat::Jpeg);
        const mapi::Image want = mapi::decodeImage(mapi::base64Decode(jsonStr(r, "data15")));
        const mapi::Image have = mapi::decodeImage(jpeg);
        // Only the pixel size is compared, because JPEG encoding does not keep the pixel values
        // exactly.
        EXPECT_EQ(std::make_pair(have.width, have.height), std::make_pair(want.width, want.height));
      }
    }
  }

  // Random edits on the phone side, carried as updates.
  std::vector<std::unique_ptr<TSyncEntityContact>> edited;
  auto commit = this->contacts();
  for (size_t i = 0; i < sources.size(); ++i) {
    // Edits the generated contact i and pairs it with the i-th loaded record and its read-back
    // item.
    edit(g, contacts[i]);
    // An empty master: the update carries only rows, and the ids are set on the next lines.
    edited.push_back(entityOf(TJson::object(), contacts[i].rows()));
    edited.back()->setSyncIdOutlook(readBack[i]->SyncIdOutlook());
    edited.back()->setSyncIdAndroid(sources[i]->SyncIdAndroid());
    // Compares the read-back Outlook item with the edited phone contact to build the update toward
    // Outlook.
    commit->operationUpdate(readBack[i]->genUpdateCompare(*edited.back()));
  }
  commit->commitUpdate();
  for (TOperationEntity* op : commit->OperationsUpdate()) ASSERT_TRUE(op->isCommitted()) << op->Subject();

  // Reads back over a new connection, as after the adds.
  connection = connect();
  auto again = this->contacts();
  again->loadAll();
  for (const auto& e : edited) {
    TSyncEntityCustom* o = again->findByOutlook(e->SyncIdOutlook());
    ASSERT_NE(o, nullptr);
    const auto form = storedFormOf(*e);
    // The updated item must hash like the edited contact's stored form.
    EXPECT_EQ(o->Hash(), form->Hash()) << rowDifference(*form, *o);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ContactsRoundTrip,
                         ::testing::Values("UTC", "Europe/Berlin", "America/Sao_Paulo", "Pacific/Auckland"),
                         [](const auto& info) {
                           // Test names must use only letters, digits and underscores, so
                           // "Europe/Berlin" becomes "Europe_Berlin".
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '/') c = '_';
                           return n;
                         });

// ---------------------------------------------------------------- phone-only values

// Applies an update operation's rows to a phone record's rows by "_id".
TJson applied(const TJson& rows, const TOperationEntity& op) {
  // Code 1 appends the row as sent; code 3 removes the row with the same _id and any other code
  // replaces it. Only the first row with that _id is affected, and an _id that is not present
  // changes nothing.
  TJson out = rows;
  for (const auto& r : op.Values()["slaves"]) {
    const int code = jsonInt(r, "slave_operation");
    const int64_t id = jsonInt64(r, "_id");
    if (code == 1) {
      out.push_back(r);
      continue;
    }
    for (size_t i = 0; i < out.size(); ++i) {
      if (jsonInt64(out[i], "_id") != id) continue;
      if (code == 3) out.erase(out.begin() + static_cast<long>(i));
      else out[i] = r;
      break;
    }
  }
  return out;
}

TEST_F(OutlookAdapterTest, PhoneOnlyValuesSurviveAnOutlookEdit) {
  // Two mobiles (type "2"), a type-12 number, a yearless birthday, phonetic names in data7 and
  // data9, and a neighbourhood in data6, all held by the phone.
  const TJson rows = TJson::parse(R"([
    {"_id":1,"mimetype":"vnd.android.cursor.item/name","data1":"Ann Lee","data2":"Ann","data3":"Lee","data7":"アン","data9":"リー"},
    {"_id":2,"mimetype":"vnd.android.cursor.item/contact_event","data1":"--05-04","data2":"3"},
    {"_id":3,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"111","data2":"2"},
    {"_id":4,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"222","data2":"2"},
    {"_id":5,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"333","data2":"12"},
    {"_id":6,"mimetype":"vnd.android.cursor.item/email_v2","data1":"x@y","data2":"1"},
    {"_id":7,"mimetype":"vnd.android.cursor.item/postal-address_v2","data2":"1","data4":"Main St","data6":"Old Town"},
    {"_id":8,"mimetype":"vnd.android.cursor.item/nickname","data1":"Annie","data2":"1"}])");
  // The master _id 10 matches the phone id 10 given on the next line.
  auto phoneRecord = entityOf({{"_id", 10}}, rows);
  phoneRecord->setSyncIdAndroid(phoneId("10"));
  {
    auto a = contacts();
    a->operationAdd(phoneRecord->genAdd());
    a->commitAdd();
  }
  // The user edits the contact in Outlook: a new given name, no nickname.
  {
    // Opens the store directly under the "Outlook" profile to change the item as an Outlook user
    // would, bypassing the adapter.
    auto s = std::make_unique<mapi::Session>(iso.mapiRoot());
    s->logonInfo().profileName = "Outlook";
    s->logon();
    const TSyncDatabaseEntity link = db.findByAndroid(stContact, phoneId("10"));
    mapi::Message m = s->openMsgStore(mapi::fromHex(link.SyncIdOutlook.storeid))
                          .openMessage(mapi::fromHex(link.SyncIdOutlook.entryid));
    m.setString(mapi::PR_GIVEN_NAME, "Anna");
    // Clearing the nickname is expected to remove the phone's nickname row (_id 8).
    m.setString(mapi::PR_NICKNAME, "");
    m.saveChanges(mapi::FORCE_SAVE);
  }
  // The edited item is read over a new connection; the store holds only this one contact.
  connection = connect();
  auto a = contacts();
  a->loadAll();
  ASSERT_EQ(a->Entities().count(), 1);
  // The run compares the phone's record in its stored form, and the update
  // toward the phone keeps the phone's own values.
  TJson form = {{"master", {{"_id", 10}}}, {"slaves", rows}};
  contactStoredForm(form);
  auto formed = entityOf(form["master"], form["slaves"]);
  // The compare runs from the phone's stored form toward the Outlook item, so the operation
  // updates the phone.
  auto op = formed->genUpdateCompare(*a->Entities().Items(0));
  ASSERT_NE(op, nullptr);
  // Carries the phone's own values into the update rows before they are applied.
  contactKeepPhoneValues(op->Values(), formed->Values());
  // Applies the update to the raw phone rows, as the phone would.
  const TJson after = applied(rows, *op);

  std::map<int64_t, TJson> byId;
  // Rows without an _id are left out of the index.
  for (const auto& r : after)
    if (r.contains("_id")) byId[jsonInt64(r, "_id")] = r;
  // Outlook's edit arrives ...
  EXPECT_EQ(jsonStr(byId[1], "data2"), "Anna");
  EXPECT_FALSE(byId.count(8)) << "the nickname removed in Outlook is removed on the phone";
  // ... and what Outlook cannot hold stays.
  EXPECT_EQ(jsonStr(byId[1], "data7"), "アン");
  EXPECT_EQ(jsonStr(byId[1], "data9"), "リー");
  // Asserted first because byId[2] would otherwise insert an empty row and the next check would
  // fail less clearly.
  ASSERT_TRUE(byId.count(2));
  EXPECT_EQ(jsonStr(byId[2], "data1"), "--05-04");
  EXPECT_TRUE(byId.count(5));  // a type Outlook has no property for
  EXPECT_EQ(jsonStr(byId[7], "data6"), "Old Town");
  EXPECT_TRUE(byId.count(6));  // an e-mail without an Outlook slot
  std::vector<std::string> mobiles;
  for (const auto& r : after)
    if (jsonStr(r, "mimetype") == MT_PHONE && jsonStr(r, "data2") == "2") mobiles.push_back(jsonStr(r, "data1"));
  // Outlook holds the later mobile number; the other one is not lost.
  EXPECT_EQ(mobiles, (std::vector<std::string>{"111", "222"}));
}

// Numbers whose type and slot run together alike (home 1 and ISDN: "1" "1"
// and "11"; home 2 and main: "1" "2" and "12"): the phone deletes one of
// them and Outlook loses that number only.
TEST_F(OutlookAdapterTest, APhoneDeletionRemovesOnlyItsNumber) {
  // Home slots 1 and 2 (data2 "1" with data5 "1" or "2"), ISDN (11), main (12) and company main
  // (10).
  const TJson rows = TJson::parse(R"([
    {"_id":1,"mimetype":"vnd.android.cursor.item/name","data1":"Ann Lee","data2":"Ann","data3":"Lee"},
    {"_id":2,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"111","data2":"1","data5":"1"},
    {"_id":3,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"222","data2":"1","data5":"2"},
    {"_id":4,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"333","data2":"11"},
    {"_id":5,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"444","data2":"12"},
    {"_id":6,"mimetype":"vnd.android.cursor.item/phone_v2","data1":"555","data2":"10"}])");
  struct Case {
    int64_t deleted;
    std::map<std::string, std::string> numbers;  // what Outlook holds afterwards
  };
  // Deleting row 2 clears only the home number, and deleting row 3 clears only home 2; ISDN and
  // company main stay in both cases.
  const std::vector<Case> cases = {
      {2, {{"home", ""}, {"home 2", "222"}, {"ISDN", "333"}, {"company main", "555"}}},
      {3, {{"home", "111"}, {"home 2", ""}, {"ISDN", "333"}, {"company main", "555"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("phone deletes row " + std::to_string(c.deleted));
    // A separate record per case: deleting row 2 uses id "12" and deleting row 3 uses "13".
    const std::string id = std::to_string(10 + c.deleted);
    auto phoneRecord = entityOf({{"_id", id}}, rows);
    phoneRecord->setSyncIdAndroid(phoneId(id));
    {
      auto a = contacts();
      a->operationAdd(phoneRecord->genAdd());
      a->commitAdd();
      // The update below needs the added item to exist.
      ASSERT_TRUE(a->OperationsAdd()[0]->isCommitted());
    }
    // The phone's record after the deletion: every row except the deleted one.
    TJson left = TJson::array();
    for (const auto& r : rows)
      if (jsonInt64(r, "_id") != c.deleted) left.push_back(r);
    auto edited = entityOf({{"_id", id}}, left);
    edited->setSyncIdAndroid(phoneId(id));

    connection = connect();
    auto read = contacts();
    read->loadAll();
    const TSyncDatabaseEntity link = db.findByAndroid(stContact, phoneId(id));
    TSyncEntityCustom* outlook = read->findByOutlook(link.SyncIdOutlook);
    ASSERT_NE(outlook, nullptr);
    edited->setSyncIdOutlook(outlook->SyncIdOutlook());
    auto commit = contacts();
    // The compare runs from the read-back Outlook item toward the phone record, so the operation
    // updates Outlook.
    commit->operationUpdate(outlook->genUpdateCompare(*edited));
    commit->commitUpdate();
    ASSERT_TRUE(commit->OperationsUpdate()[0]->isCommitted());

    // Reads the telephone properties directly from the store, not through the adapter.
    auto s = std::make_unique<mapi::Session>(iso.mapiRoot());
    s->logonInfo().profileName = "Outlook";
    s->logon();
    const mapi::Message m = s->openMsgStore(mapi::fromHex(link.SyncIdOutlook.storeid))
                                .openMessage(mapi::fromHex(link.SyncIdOutlook.entryid));
    const std::map<std::string, std::string> numbers = {
        {"home", m.getString(mapi::PR_HOME_TELEPHONE_NUMBER)},
        {"home 2", m.getString(mapi::PR_HOME2_TELEPHONE_NUMBER)},
        {"ISDN", m.getString(mapi::PR_ISDN_NUMBER)},
        {"company main", m.getString(mapi::PR_COMPANY_MAIN_PHONE_NUMBER)}};
    // The map compares all four numbers at once, so a failure shows each of them.
    EXPECT_EQ(numbers, c.numbers);
  }
}

}  // namespace
