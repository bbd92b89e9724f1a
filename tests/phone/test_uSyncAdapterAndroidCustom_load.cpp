// loadAll of the phone adapters against the phone simulator: grouping of the
// reply's rows, identities, links, disabled kinds, failed and malformed replies.

#include <cctype>

#include "support/phone/PhoneAdapterFixture.h"

namespace {

using namespace phonetest;

// Feeds note load replies through the simulator and reads loadAll's status text back as JSON.
class PhoneAdapterLoad : public PhoneAdapterTest {
 protected:
  // Wraps a result in a success envelope tagged /v1/load_note, so only the result varies between
  // cases and only the note adapter reads it.
  std::string envelope(const std::string& result) {
    return R"({"tag":"/v1/load_note","status":"S","msg":"","result":)" + result + "}";
  }
  TJson load(TSyncAdapterAndroidCustom& a) { return jsonParseObject(a.loadAll()); }
};

// Masters 5 and 7 with rows pointing at 7, 5, 9 and 7. Record 5 gets "b" and record 7 gets "a",
// "d" in reply order. The row for 9 is dropped because no record 9 was loaded. "2" in the message
// counts records, not rows.
TEST_F(PhoneAdapterLoad, GroupsRowsByRecordInReplyOrder) {
  reply("/v1/load_note", envelope(R"({"master":[{"_id":5,"title":"five","_sync_id":"s5"},{"_id":7,"title":"seven"}],
      "slaves":[{"slave_id_master":7,"title":"a"},{"slave_id_master":5,"title":"b"},
                {"slave_id_master":9,"title":"c"},{"slave_id_master":7,"title":"d"}]})"));
  auto a = make<TSyncAdapterAndroidNote>();
  EXPECT_EQ(load(*a), TJson::parse(R"({"tag":"loadAll","status":"S","msg":"notes load 2 OK","errors":null})"));
  ASSERT_EQ(a->Entities().count(), 2);
  auto titles = [](TSyncEntityCustom* e) {
    std::vector<std::string> out;
    for (const TJson& row : e->Values()["slaves"]) out.push_back(jsonStr(row, "title"));
    return out;
  };
  // Entities keep the order of the master array: 5 first, then 7.
  TSyncEntityCustom* five = a->Entities()[0];
  TSyncEntityCustom* seven = a->Entities()[1];
  EXPECT_EQ(titles(five), std::vector<std::string>{"b"});
  EXPECT_EQ(titles(seven), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(jsonStr(five->Values()["master"], "title"), "five");
  EXPECT_EQ(five->SyncIdAndroid().toString(), androidId("5", "s5").toString());
  // A record without _sync_id gets an empty sync id in its phone identity.
  EXPECT_EQ(seven->SyncIdAndroid().toString(), androidId("7", "").toString());
  // The link database is empty here, so no record gets an Outlook identity.
  EXPECT_FALSE(seven->SyncIdOutlook().isAssigned());
  EXPECT_EQ(five->Subject(), "five");  // fingerprints computed as it loaded
  EXPECT_FALSE(five->Hash().empty());
}

// Reply shapes that must load. They cover a missing slaves key, empty arrays, ids given as "3" or
// 4.0, the whole result sent as a JSON text, and a row pointing at no loaded record.
TEST_F(PhoneAdapterLoad, ResultShapesThatLoad) {
  struct Case {
    const char* name;
    std::string result;
    int count;
  };
  const std::vector<Case> cases = {
      {"no slaves: every record has an empty row list", R"({"master":[{"_id":1},{"_id":2}]})", 2},
      {"an empty phone answers an empty array", R"({"master":[],"slaves":[]})", 0},
      {"ids as digit texts and whole floats", R"({"master":[{"_id":"3"},{"_id":4.0}],"slaves":[{"slave_id_master":"3"}]})", 2},
      {"the result as a JSON text", R"("{\"master\":[{\"_id\":0}]}")", 1},
      {"a row of a record that was not loaded is dropped", R"({"master":[{"_id":1}],"slaves":[{"slave_id_master":-4}]})", 1},
  };
  for (const Case& c : cases) {
    reply("/v1/load_note", envelope(c.result));
    auto a = make<TSyncAdapterAndroidNote>();
    const TJson status = load(*a);
    EXPECT_EQ(jsonStr(status, "status"), "S") << c.name << " " << status.dump();
    EXPECT_EQ(jsonStr(status, "msg"), "notes load " + std::to_string(c.count) + " OK") << c.name;
    // Every loaded record has an array of rows, even when the reply had no slaves key.
    for (TSyncEntityCustom* e : a->Entities()) EXPECT_TRUE(e->Values()["slaves"].is_array()) << c.name;
    // A successful load leaves the sync method at 0; compare the 3 that a failed load sets in
    // FailedReplyDisablesTheKind.
    EXPECT_EQ(prefs->syncMethod(stNote), 0) << c.name;
  }
}

// A reply that cannot be taken whole loads nothing: a record without a usable
// id could never be linked, and a dropped row would be deleted in Outlook.
TEST_F(PhoneAdapterLoad, MalformedRepliesFailTheLoad) {
  struct Case {
    const char* name;
    std::string result;
    std::string msg;
  };
  // Four shapes (no master, master not an array, null, array) share this message.
  const std::string noMaster = "notes EXCEPTION: load reply has no \"master\" array";
  const std::vector<Case> cases = {
      {"no master array", R"({"slaves":[]})", noMaster},
      {"master not an array", R"({"master":{"_id":1}})", noMaster},
      {"result missing", "null", noMaster},
      {"result an array", "[]", noMaster},
      {"result a text that is no JSON", R"("master")", "notes EXCEPTION: load result is not JSON"},
      {"record without _id", R"({"master":[{"_id":1},{"title":"x"}]})",
       "notes EXCEPTION: load reply: record 1 has no whole-number \"_id\" of 0 or more"},
      {"negative _id", R"({"master":[{"_id":-2}]})", "record 0 has no whole-number \"_id\""},
      {"_id with a fraction", R"({"master":[{"_id":2.5}]})", "record 0 has no whole-number \"_id\""},
      {"_id text that is no number", R"({"master":[{"_id":"12x"}]})", "record 0 has no whole-number \"_id\""},
      {"record not an object", R"({"master":[3]})", "record 0 has no whole-number \"_id\""},
      {"two records with one _id", R"({"master":[{"_id":4},{"_id":"4"}]})",
       "notes EXCEPTION: load reply: two records with \"_id\" 4"},
      {"row without slave_id_master", R"({"master":[{"_id":1}],"slaves":[{"slave_id_master":1},{"title":"x"}]})",
       "notes EXCEPTION: load reply: row 1 has no whole-number \"slave_id_master\""},
      {"row naming its record by text that is no number", R"({"master":[{"_id":1}],"slaves":[{"slave_id_master":"one"}]})",
       "row 0 has no whole-number \"slave_id_master\""},
  };
  // The check looks for c.msg inside the status message, so some cases give only the tail of the
  // full text.
  for (const Case& c : cases) {
    reply("/v1/load_note", envelope(c.result));
    auto a = make<TSyncAdapterAndroidNote>();
    const TJson status = load(*a);
    EXPECT_EQ(jsonStr(status, "status"), "E") << c.name;
    EXPECT_NE(jsonStr(status, "msg").find(c.msg), std::string::npos) << c.name << ": " << status.dump();
    // Any bad part of the reply leaves the adapter with no entities at all, not a partial load.
    EXPECT_EQ(a->Entities().count(), 0) << c.name;
  }
}

// A failed reply returns the phone's message with status "E", loads nothing and sets the kind's
// sync method to 3.
TEST_F(PhoneAdapterLoad, FailedReplyDisablesTheKind) {
  fault("/v1/load_task", "error", 1, [](phonesim::Fault& f) { f.msg = "database locked"; });
  auto a = make<TSyncAdapterAndroidTask>();
  EXPECT_EQ(load(*a), TJson::parse(R"({"tag":"loadAll","status":"E","msg":"database locked","errors":null})"));
  EXPECT_EQ(a->Entities().count(), 0);
  EXPECT_EQ(prefs->syncMethod(stTask), 3);

  // No reply at all.
  sim->setServiceStarted(false);
  auto b = make<TSyncAdapterAndroidContacts>();
  const TJson status = load(*b);
  EXPECT_EQ(jsonStr(status, "status"), "E");
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(jsonStr(status, "msg").rfind("service_cmd_post EXCEPTION: ", 0), 0u) << status.dump();
  EXPECT_EQ(prefs->syncMethod(stContact), 3);
}

// With sync method 3 set beforehand, the calendar load reports "S" with "calendars sync disabled",
// loads nothing and sends no request.
TEST_F(PhoneAdapterLoad, DisabledKindSendsNothing) {
  prefs->setSyncMethod(stCalendar, 3);
  phoneAdd(phonesim::Kind::Calendar, {{"title", "x"}});
  auto a = make<TSyncAdapterAndroidCalendar>();
  // Cleared after phoneAdd so the empty-log check covers loadAll alone.
  sim->clearRequests();
  EXPECT_EQ(load(*a), TJson::parse(R"({"tag":"loadAll","status":"S","msg":"calendars sync disabled","errors":null})"));
  EXPECT_EQ(a->Entities().count(), 0);
  EXPECT_TRUE(sim->requests().empty());
}

// The link on this device carries its Outlook identity and the stored date 45321.625 into the
// loaded record. The link held for "another-phone" is not applied.
TEST_F(PhoneAdapterLoad, LinksAreAppliedWithTheirStoredTime) {
  const int64_t linked = phoneAdd(phonesim::Kind::Task, {{"title", "linked"}});
  const int64_t other = phoneAdd(phonesim::Kind::Task, {{"title", "other"}});
  const TSyncIdOutlook stored = outlookId("0E77", 45321.625);
  db.addLink(stTask, stored, androidId(std::to_string(linked)));
  db.addLink(stTask, outlookId("0E78"), TSyncIdAndroid{"another-phone", std::to_string(other), ""});
  auto a = make<TSyncAdapterAndroidTask>();
  ASSERT_EQ(jsonStr(load(*a), "status"), "S");
  TSyncEntityCustom* l = a->findByAndroid(androidId(std::to_string(linked)));
  TSyncEntityCustom* o = a->findByAndroid(androidId(std::to_string(other)));
  ASSERT_TRUE(l && o);
  EXPECT_EQ(l->SyncIdOutlook().toString(), stored.toString());
  EXPECT_DOUBLE_EQ(l->SyncIdOutlook().date, 45321.625);
  EXPECT_TRUE(l->isLinked());
  EXPECT_FALSE(o->isLinked());  // a link of another phone is not this record's
}

// Contacts and events come from the chosen account only.
TEST_F(PhoneAdapterLoad, AccountKindsLoadTheirAccount) {
  // Two contacts in different accounts. Only the first belongs to the chosen account, so one
  // record loads, with subject "Ann".
  phoneAdd(phonesim::Kind::Contact, {{"account_name", "owner@example.com"}, {"account_type", "com.google"}},
           TJson::array({{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Ann"}, {"data2", "Ann"}}}));
  phoneAdd(phonesim::Kind::Contact, {{"account_name", "work@example.com"}, {"account_type", "com.example.exchange"}},
           TJson::array({{{"mimetype", "vnd.android.cursor.item/name"}, {"data1", "Bob"}}}));
  auto a = make<TSyncAdapterAndroidContacts>();
  ASSERT_EQ(jsonStr(load(*a), "msg"), "contacts load 1 OK");
  EXPECT_EQ(a->Entities()[0]->Subject(), "Ann");
}


// A stand-in for the kind's Outlook adapter: its stored form drops the rows
// titled "nowhere" and upper-cases the master's title.
class TFormSource : public TSyncAdapterCustom {
 public:
  // Marks this adapter as a note adapter on the Outlook side; the load and commit methods do
  // nothing and return empty text.
  void setSyncType() override { FSyncType = stNote; }
  std::string loadAll() override { return ""; }
  std::string commitAdd() override { return ""; }
  std::string commitUpdate() override { return ""; }
  std::string commitDelete() override { return ""; }
  TSyncSide syncSide() const override { return ssOutlook; }
  // Upper-cases the master's title, rebuilds the rows without those titled "nowhere", and counts
  // each call.
  void storedForm(TJson& AValues) const override {
    ++calls;
    TJson& master = AValues["master"];
    std::string title = jsonStr(master, "title");
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    master["title"] = title;
    TJson kept = TJson::array();
    for (TJson& row : AValues["slaves"])
      if (jsonStr(row, "title") != "nowhere") kept.push_back(std::move(row));
    AValues["slaves"] = std::move(kept);
  }
  // Mutable because storedForm is const yet must count its calls.
  mutable int calls = 0;
};

// The load gives every record the stored form of its source before the
// entity is made: the fingerprint and the rows are the form's, the identity
// and the row ids stay the phone's.
TEST_F(PhoneAdapterLoad, RecordsTakeTheStoredFormOfTheirSource) {
  // Record 5 has rows 51 ("kept") and 52 ("nowhere"). Record 7's only row, 71, is titled
  // "nowhere".
  const std::string result = R"({"master":[{"_id":5,"title":"five","_sync_id":"s5"},{"_id":7,"title":"seven"}],
      "slaves":[{"slave_id_master":5,"_id":51,"title":"kept"},{"slave_id_master":5,"_id":52,"title":"nowhere"},
                {"slave_id_master":7,"_id":71,"title":"nowhere"}]})";
  reply("/v1/load_note", envelope(result));
  TFormSource source;
  auto a = make<TSyncAdapterAndroidNote>();
  // Attaches the form source before loading, so each record passes through storedForm.
  a->setStoredFormSource(&source);
  ASSERT_EQ(jsonStr(load(*a), "status"), "S");
  // One call per record: 2.
  EXPECT_EQ(source.calls, 2);
  ASSERT_EQ(a->Entities().count(), 2);
  const TSyncEntityCustom& five = *a->Entities()[0];
  EXPECT_EQ(five.Subject(), "FIVE");
  ASSERT_EQ(five.Values()["slaves"].size(), 1u);
  EXPECT_EQ(jsonInt(five.Values()["slaves"][0], "_id"), 51);
  // The phone identity, including the sync id "s5", is untouched by the form.
  EXPECT_EQ(five.SyncIdAndroid().toString(), androidId("5", "s5").toString());
  // Record 7 loses its only row, leaving an empty list.
  EXPECT_TRUE(a->Entities()[1]->Values()["slaves"].empty());

  // The same records as the form gives them fingerprint alike.
  reply("/v1/load_note", envelope(R"({"master":[{"_id":5,"title":"FIVE"}],
      "slaves":[{"slave_id_master":5,"_id":51,"title":"kept"}]})"));
  // Loads the form's own output as a plain reply; its fingerprint must equal the one computed
  // through the source.
  auto plain = make<TSyncAdapterAndroidNote>();
  ASSERT_EQ(jsonStr(load(*plain), "status"), "S");
  EXPECT_EQ(plain->Entities()[0]->Hash(), five.Hash());
}

// The rows are packed as the reply is parsed: what loads is what the same
// result gives as a whole tree, value for value.
TEST_F(PhoneAdapterLoad, RowsPackedWhileParsingLoadUnchanged) {
  // Mixes ids given as numbers, text and 2.0, a 64-bit unsigned maximum, a float, nested values,
  // escaped characters, and rows for -1 and for 8, neither of which is loaded.
  const std::string result =
      R"({"master":[{"_id":2,"title":"two \u00e9"},{"_id":"3","title":"three"}],
          "slaves":[{"slave_id_master":3,"title":"a","n":18446744073709551615,"f":0.1,"o":{"x":[1,null]}},
                    {"slave_id_master":"2","title":"\ud83d\ude00"},{"slave_id_master":2.0,"title":"c","k":-7},
                    {"slave_id_master":-1,"title":"nobody's"},{"slave_id_master":8,"title":"not loaded"}]})";
  // The result is sent once as an object and once quoted as a JSON text, the two forms
  // ResultShapesThatLoad accepts.
  for (const std::string& sent : {result, jsonQuote(result)}) {
    reply("/v1/load_note", envelope(sent));
    auto streamed = make<TSyncAdapterAndroidNote>();
    ASSERT_EQ(jsonStr(load(*streamed), "status"), "S");
    auto whole = make<TSyncAdapterAndroidNote>();
    // Parses the raw result whole and hands it to convertMessages, giving the reference the
    // streamed load must match.
    TJson tree = TJson::parse(result);
    whole->convertMessages(tree);
    ASSERT_EQ(streamed->Entities().count(), 2);
    ASSERT_EQ(whole->Entities().count(), 2);
    for (int i = 0; i < 2; ++i) {
      const TSyncEntityCustom& s = *streamed->Entities()[i];
      const TSyncEntityCustom& w = *whole->Entities()[i];
      // The CBOR bytes also differ when a number's stored type differs (2 as an integer versus 2.0
      // as a float), which a value comparison could let pass.
      EXPECT_EQ(TJson::to_cbor(s.Values()), TJson::to_cbor(w.Values())) << i << " " << s.exportAsJSON();
      EXPECT_EQ(s.Hash(), w.Hash()) << i;
    }
  }
}

}  // namespace
