// An Outlook edit of one value of a task or note changes on the phone only the
// value it maps to. Generated phone records are put on the simulated phone and
// written to the store through the kind's adapter; one property of each item
// is changed as an Outlook user would; the update the compare builds toward
// the phone (the phone's record in stored form against the item read back,
// then the kind's keepPhoneValues) goes to the simulator as the phone adapter
// sends it. Every other value stays as the phone held it (CR LF and lone CR
// in the text, a priority outside 0-2, companies' line ends, categories the
// phone holds twice), and the record then fingerprints as the item. An item
// nobody edited plans no update.

#include <functional>
#include <random>

#include "support/outlook/OutlookKindFixture.h"
#include "outlook/uOutlookStoredForm.h"
#include "phone/uSyncAdapterAndroidCustom.h"
#include "platform/mapi/MapiTags.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"
#include "tools/phone-sim/PhoneModel.h"
#include "tools/sync-harness/PhoneRecordGenKinds.h"

namespace {

using namespace outlooktest;
using mapi::DateTime;
using mapi::Message;

// The update body of the task and note phone adapters.
struct PhoneBodies : TSyncAdapterAndroidCustom {
  using TSyncAdapterAndroidCustom::plainUpdateBody;
};

constexpr int64_t kDayMs = 86400000;

// One change an Outlook user makes to an item: the key of the phone record it
// maps to ("slaves": a category), and the category it adds or removes.
struct Edit {
  const char* key;
  std::function<std::string(Message&)> apply;
};

std::string appendText(Message& m, const mapi::PropDef& p, const std::string& more) {
  m.setString(p, m.getString(p) + more);
  return "";
}

std::string shiftDate(Message& m, const mapi::PropDef& p) {
  const int64_t now = m.hasProp(p) ? m.getDateTime(p).roundedToMs().toUnixMs() : 0;
  m.setDateTime(p, DateTime::fromUnixMs(now != 0 ? now + kDayMs : utcMs(2026, 3, 10, 9)));
  return "";
}

std::string addCategory(Message& m) {
  std::vector<std::string> list = m.getStrings(mapi::NPR_CATEGORIES);
  list.push_back("Ideas");
  m.setStrings(mapi::NPR_CATEGORIES, list);
  return "Ideas";
}

// Removes the item's first category (every spelling of it); adds one to an
// item that has none.
std::string removeCategory(Message& m) {
  std::vector<std::string> list = m.getStrings(mapi::NPR_CATEGORIES);
  auto first = std::find_if(list.begin(), list.end(), [](const std::string& n) { return !n.empty(); });
  if (first == list.end()) return addCategory(m);
  const std::string name = *first;
  outlookform::removeCategoryName(list, name);
  m.setStrings(mapi::NPR_CATEGORIES, list);
  return name;
}

const std::vector<Edit> NOTE_EDITS = {
    {"title", [](Message& m) { return appendText(m, mapi::PR_SUBJECT, " (moved)"); }},
    {"note",
     [](Message& m) {
       m.setMessageText(m.bodyText() + "\r\ncall first");
       return "";
     }},
    {"slaves", addCategory},
    {"slaves", removeCategory},
};

const std::vector<Edit> TASK_EDITS = {
    NOTE_EDITS[0],
    NOTE_EDITS[1],
    NOTE_EDITS[2],
    NOTE_EDITS[3],
    {"priority",
     [](Message& m) {
       const int now = m.getInteger(mapi::PR_PRIORITY);
       const int next = now == 1 ? -1 : now + 1;
       m.setInteger(mapi::PR_PRIORITY, next);
       m.setInteger(mapi::PR_IMPORTANCE, next + 1);
       return "";
     }},
    {"complete_percent",
     [](Message& m) {
       const double d = m.getDouble(mapi::NPR_TASK_PERCENTCOMPLETE);
       m.setDouble(mapi::NPR_TASK_PERCENTCOMPLETE, d >= 0.5 ? d - 0.25 : d + 0.25);
       return "";
     }},
    {"status",
     [](Message& m) {
       m.setInteger(mapi::NPR_TASK_STATUSVALUE, (m.getInteger(mapi::NPR_TASK_STATUSVALUE) + 1) % 5);
       return "";
     }},
    {"mileage", [](Message& m) { return appendText(m, mapi::NPR_COMMON_MILEAGE, " (est.)"); }},
    {"billing", [](Message& m) { return appendText(m, mapi::NPR_COMMON_BILLINGINFORMATION, " (paid)"); }},
    {"company",
     [](Message& m) {
       std::vector<std::string> list = m.getStrings(mapi::NPR_COMMON_COMPANIES);
       list.push_back("Hooli");
       m.setStrings(mapi::NPR_COMMON_COMPANIES, list);
       return "";
     }},
    {"iscomplete",
     [](Message& m) {
       m.setBoolean(mapi::NPR_TASK_COMPLETE, !m.getBoolean(mapi::NPR_TASK_COMPLETE));
       return "";
     }},
    {"start_date", [](Message& m) { return shiftDate(m, mapi::NPR_TASK_STARTDATE); }},
    {"due_date", [](Message& m) { return shiftDate(m, mapi::NPR_TASK_DUEDATE); }},
    {"complete_date", [](Message& m) { return shiftDate(m, mapi::NPR_TASK_DATECOMPLETED); }},
    {"alert_time",
     [](Message& m) {
       m.setBoolean(mapi::NPR_COMMON_REMINDERSET, true);
       shiftDate(m, mapi::NPR_REMINDERSIGNALTIME);
       m.setDateTime(mapi::NPR_COMMON_REMINDERTIME, m.getDateTime(mapi::NPR_REMINDERSIGNALTIME));
       return "";
     }},
};

// The phone's record as its load gives it: the master and the rows, with ids.
TJson phoneRecord(const phonesim::PhoneModel& AModel, phonesim::Kind AKind, int64_t AId) {
  const phonesim::KindStore& s = AModel.store(AKind);
  const phonesim::Record& rec = s.records.at(AId);
  TJson rows = TJson::array();
  for (int64_t row : rec.rows) rows.push_back(s.rows.at(row).values.parse());
  return {{"master", rec.master.parse()}, {"slaves", std::move(rows)}};
}

TJson rowsById(const TJson& ARows) {
  TJson out = TJson::object();
  for (const TJson& r : ARows) out[std::to_string(jsonInt64(r, "_id"))] = r;
  return out;
}

class KeepPhoneValues : public OutlookKindTest, public ::testing::WithParamInterface<const char*> {
 protected:
  template <class Adapter, class Entity>
  void checkKind(phonesim::Kind AKind, TJson (*AGen)(std::mt19937&), const std::vector<Edit>& AEdits, int ARounds);
};

template <class Adapter, class Entity>
void KeepPhoneValues::checkKind(phonesim::Kind AKind, TJson (*AGen)(std::mt19937&), const std::vector<Edit>& AEdits,
                                int ARounds) {
  auto kindOwned = make<Adapter>();
  const Adapter& kind = *kindOwned;
  auto formed = [&](TJson values) {
    kind.storedForm(values);
    return TEntityCustom::createFromDocument<Entity>(TJson{{"Values", std::move(values)}});
  };
  phonesim::PhoneModel phone;
  std::mt19937 rng(20261214u);

  struct Case {
    int64_t id;
    std::string entryid;
    int edit;  // -1: none
    std::string category;
  };
  std::vector<Case> cases;
  for (int round = 0; round < ARounds; ++round) {
    for (int edit = -1; edit < static_cast<int>(AEdits.size()); ++edit) {
      const TJson r = AGen(rng);
      Case c{0, "", edit, ""};
      std::string error;
      ASSERT_TRUE(phone.userAdd(AKind, r["master"], r["slaves"], &c.id, &error)) << error;
      const auto p = formed(phoneRecord(phone, AKind, c.id));
      c.entryid = add<Adapter>(p->Values()["master"], p->Values()["slaves"]);
      ASSERT_FALSE(c.entryid.empty()) << r.dump();
      if (edit >= 0) {
        Message item = open(c.entryid);
        c.category = AEdits[static_cast<size_t>(edit)].apply(item);
        item.saveChanges(mapi::FORCE_SAVE);
      }
      cases.push_back(c);
    }
  }

  auto reader = make<Adapter>();
  reader->loadAll();
  for (const Case& c : cases) {
    TSyncEntityCustom* o = nullptr;
    for (TSyncEntityCustom* e : reader->Entities())
      if (e->SyncIdOutlook().entryid == c.entryid) o = e;
    ASSERT_NE(o, nullptr);
    o->setSyncIdAndroid(TSyncIdAndroid{"phone", std::to_string(c.id), ""});
    const TJson before = phoneRecord(phone, AKind, c.id);
    const char* key = c.edit >= 0 ? AEdits[static_cast<size_t>(c.edit)].key : "";
    SCOPED_TRACE(std::string("edited: ") + (c.edit >= 0 ? key : "nothing") + "\nphone " + before.dump() + "\nitem " +
                 plainValues(o->Values()).dump());

    auto p = formed(before);
    auto op = p->genUpdateCompare(*o);
    if (c.edit < 0) {
      EXPECT_EQ(op, nullptr) << "an update of an item nobody edited";
      continue;
    }
    ASSERT_NE(op, nullptr) << "the edit planned no update";
    kind.keepPhoneValues(op->Values(), p->Values());
    TJson request;
    ASSERT_TRUE(jsonParse(PhoneBodies::plainUpdateBody(*op), request));
    const phonesim::Reply reply = phone.process(AKind, request);
    ASSERT_EQ(reply.status, "S") << reply.msg;
    const TJson after = phoneRecord(phone, AKind, c.id);
    SCOPED_TRACE("after " + after.dump());

    // The edit arrived: the phone's record now fingerprints as the item.
    EXPECT_EQ(formed(after)->Hash(), o->Hash());
    // Nothing else changed.
    TJson was = before["master"], is = after["master"];
    is.erase("master_operation");  // the request's mark the simulator keeps
    was.erase(key);
    is.erase(key);
    EXPECT_EQ(is, was);
    // Rows: only the category the edit added or removed (every spelling).
    const TJson rowsWere = rowsById(before["slaves"]), rowsAre = rowsById(after["slaves"]);
    if (c.category.empty()) {
      EXPECT_EQ(rowsAre, rowsWere);
    }
    for (auto it = rowsWere.begin(); it != rowsWere.end(); ++it) {
      if (rowsAre.contains(it.key())) {
        EXPECT_EQ(rowsAre[it.key()], it.value());
      } else {
        EXPECT_TRUE(outlookform::sameCategoryName(jsonStr(it.value(), "title"), c.category)) << it.value();
      }
    }
    for (auto it = rowsAre.begin(); it != rowsAre.end(); ++it) {
      if (!rowsWere.contains(it.key())) {
        EXPECT_EQ(jsonStr(it.value(), "title"), c.category) << it.value();
      }
    }
  }
}

TEST_P(KeepPhoneValues, Tasks) {
  ScopedPcZone pc(GetParam());
  checkKind<TSyncAdapterOutlookTask, TSyncEntityTask>(phonesim::Kind::Task, syncharness::genPhoneTask, TASK_EDITS, 4);
}

TEST_P(KeepPhoneValues, Notes) {
  ScopedPcZone pc(GetParam());
  checkKind<TSyncAdapterOutlookNote, TSyncEntityNote>(phonesim::Kind::Note, syncharness::genPhoneNote, NOTE_EDITS, 8);
}

INSTANTIATE_TEST_SUITE_P(Zones, KeepPhoneValues, ::testing::Values("Europe/Berlin", "America/New_York"),
                         ZoneTestName());

}  // namespace
