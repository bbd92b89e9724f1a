// Calendar events through whole runs: what the phone sends and how the store
// holds it.

#include "support/TestSupport.h"
#include "support/e2e/E2eFixture.h"
#include "platform/mapi/RecurrencePattern.h"

namespace e2e {
namespace {

class CalendarE2e : public E2eTest {
 protected:
  // The items of the store's default Calendar folder as exported.
  TJson outlookEvents() const {
    TJson out = TJson::array();
    const TJson all = mapi::exportProfile(h->store(), syncharness::PROFILE);
    for (const TJson& s : all["stores"])
      for (const TJson& f : s["folders"])
        if (jsonStr(f, "name") == "Calendar" && f.contains("items"))
          for (const TJson& item : f["items"]) out.push_back(item);
    return out;
  }

  // The phone's one series reaches the store and settles; in mode 1, which
  // mirrors the store, it reaches the store first in mode 0.
  void firstSyncIn(int mode) {
    h->enable(stCalendar, mode == 1 ? 0 : mode);
    auto r = sync();
    EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
    ASSERT_EQ(outlookEvents().size(), 1u) << errors();
    h->enable(stCalendar, mode);
    EXPECT_FALSE(sync().reviewed) << "the second run planned work";
  }
};

// A series of all-day events with one occurrence changed, on the phone or in
// Outlook, in a zone east of UTC: both sides name the occurrence by its date
// at 00:00 UTC, so a later edit of the series on the phone reaches Outlook
// with its exception row matched, and then nothing is left to do.
class AllDaySeriesE2e : public CalendarE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(AllDaySeriesE2e, AChangedOccurrenceKeepsItsNameAndTheSeriesTakesPhoneEdits) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const int64_t day = 86400000, first = 1711324800000;  // 2024-03-25 00:00 UTC
  const bool onPhone = GetParam();
  h->enable(stCalendar, 0);
  TJson rows = TJson::array();
  if (onPhone)
    rows.push_back({{"mimetype", "exception"}, {"title", "Moved"}, {"eventStatus", 0}, {"allDay", 1},
                    {"dtstart", first + 3 * day}, {"dtend", first + 4 * day},
                    {"originalInstanceTime", first + 3 * day}, {"originalAllDay", 1}});
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Holiday"}, {"dtstart", first}, {"dtend", first + day}, {"eventTimezone", "UTC"},
                           {"allDay", 1}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 10}},
                          rows, &id, &error))
        << error;
  });
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  TJson events = outlookEvents();
  ASSERT_EQ(events.size(), 1u) << errors();

  if (!onPhone) {
    auto conn = h->connect();
    mapi::Message item =
        conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(jsonStr(events[0], "entryid")));
    mapi::RecurrencePattern p(item);
    const mapi::WallTime date = p.values().StartDate.addDays(3);
    auto& changed = p.Exceptions().Add(date);
    changed.setDescription("Moved");
    changed.setStartDate(date);
    changed.setEndDate(date);
    p.SaveChanges();
    item.saveChanges();
    r = sync();
    EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
    h->phone().edit([&](phonesim::PhoneModel& m) {
      const phonesim::KindStore& store = m.store(Kind::Calendar);
      ASSERT_EQ(store.records.at(id).rows.size(), 1u);
      const TJson row = store.rows.at(store.records.at(id).rows[0]).values.parse();
      EXPECT_EQ(jsonAsInt64(row.at("originalInstanceTime")), first + 3 * day) << row.dump();
    });
  }

  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userChange(Kind::Calendar, id, {{"title", "Holidays"}}, TJson(), &error)) << error;
  });
  r = sync();
  EXPECT_TRUE(r.reviewed);
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  events = outlookEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(jsonStr(events[0]["props"], "PR_SUBJECT"), "Holidays");
  EXPECT_FALSE(sync().reviewed) << "the third run planned work";
}

INSTANTIATE_TEST_SUITE_P(ChangedOn, AllDaySeriesE2e, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Phone" : "Outlook"; });

// The phone's rows of a calendar record, without their bookkeeping keys.
TJson phoneRows(SyncHarness& h, int64_t id) {
  TJson out = TJson::array();
  h.phone().edit([&](phonesim::PhoneModel& m) {
    const phonesim::KindStore& store = m.store(Kind::Calendar);
    for (int64_t row : store.records.at(id).rows) out.push_back(store.rows.at(row).values.parse());
  });
  return out;
}

TJson phoneMaster(SyncHarness& h, Kind k, int64_t id) {
  TJson out;
  h.phone().edit([&](phonesim::PhoneModel& m) { out = m.store(k).records.at(id).master.parse(); });
  return out;
}

// A phone series whose start has seconds, which the store's whole minutes
// drop: an occurrence Outlook's user then changes reaches the phone as a row
// named by the phone's own occurrence, seconds and all, so the phone shows
// the change in its place and not beside it, and nothing is planned again.
TEST_F(CalendarE2e, AnOutlookChangeOfAPhoneSeriesWithSecondsNamesThePhonesOccurrence) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const int64_t day = 86400000, first = 1739797230000;  // 2025-02-17 13:00:30 UTC
  h->enable(stCalendar, 0);
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Stand-up"}, {"dtstart", first}, {"dtend", first + 900000},
                           {"eventTimezone", "Europe/Berlin"}, {"allDay", 0}, {"rrule_type", 1},
                           {"rrule_interval", 1}, {"rrule_dow", 2}, {"rrule_occurrences", 10}},
                          TJson::array(), &id, &error))
        << error;
  });
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  const TJson events = outlookEvents();
  ASSERT_EQ(events.size(), 1u) << errors();
  {
    auto conn = h->connect();
    mapi::Message item =
        conn->DefaultMsgStore().mapi_msgstore.openMessage(mapi::fromHex(jsonStr(events[0], "entryid")));
    mapi::RecurrencePattern p(item);
    const mapi::WallTime original = p.values().StartDate.addDays(14) + p.values().StartTime;
    auto& changed = p.Exceptions().Add(original);
    changed.setDescription("Moved");
    changed.setStartDate(original.addMinutes(60));
    changed.setEndDate(original.addMinutes(75));
    p.SaveChanges();
    item.saveChanges();
  }
  r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  const TJson rows = phoneRows(*h, id);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(jsonAsInt64(rows[0].at("originalInstanceTime")), first + 14 * day) << rows[0].dump();
  EXPECT_FALSE(sync().reviewed) << "the third run planned work";
}

// A series on the phone's Google account, which takes no changed occurrences:
// its moved and cancelled occurrences stay on the phone and never travel, so
// no run fails on them, edits of the series itself go through, nothing is
// planned again, and no run removes the phone's rows.
class GoogleSeriesE2e : public CalendarE2e, public ::testing::WithParamInterface<int> {};

TEST_P(GoogleSeriesE2e, ChangedOccurrencesStayOnThePhoneAndTheSeriesSyncs) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const int mode = GetParam();
  const int64_t hour = 3600000, day = 24 * hour, first = 1767261600000;  // 2026-01-01 10:00 UTC
  const TJson google{{"account_name", "owner@example.com"}, {"account_type", "com.google"}};
  h->prefs().set("calendar_account", google);
  const TJson rows = TJson::array(
      {{{"mimetype", "exception"}, {"title", "Moved"}, {"eventStatus", 1}, {"allDay", 0},
        {"dtstart", first + 2 * day + hour}, {"dtend", first + 2 * day + 2 * hour},
        {"originalInstanceTime", first + 2 * day}, {"originalAllDay", 0}},
       {{"mimetype", "exception"}, {"eventStatus", 2}, {"allDay", 0}, {"dtstart", first + 4 * day},
        {"dtend", first + 4 * day + hour}, {"originalInstanceTime", first + 4 * day}, {"originalAllDay", 0}},
       {{"mimetype", "reminder"}, {"minutes", 15}}});
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Standup"}, {"dtstart", first}, {"dtend", first + hour},
                           {"eventTimezone", "Europe/Berlin"}, {"allDay", 0}, {"rrule_type", 0},
                           {"rrule_interval", 1}, {"rrule_occurrences", 10}, {"account_name", google["account_name"]},
                           {"account_type", google["account_type"]}},
                          rows, &id, &error))
        << error;
  });
  ASSERT_NO_FATAL_FAILURE(firstSyncIn(mode));
  syncharness::RunResult r;

  if (mode == 1) {
    // An Outlook edit of the series reaches the phone; its rows stay.
    auto conn = h->connect();
    mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(
        mapi::fromHex(jsonStr(outlookEvents()[0], "entryid")));
    item.setString(mapi::PR_SUBJECT, "Daily standup");
    item.saveChanges();
    r = sync();
    EXPECT_TRUE(r.reviewed);
    EXPECT_EQ(jsonStr(phoneMaster(*h, Kind::Calendar, id), "title"), "Daily standup");
  } else {
    h->phone().edit([&](phonesim::PhoneModel& m) {
      EXPECT_TRUE(m.userChange(Kind::Calendar, id, {{"title", "Daily standup"}}, TJson(), &error)) << error;
    });
    r = sync();
    EXPECT_TRUE(r.reviewed);
    ASSERT_EQ(outlookEvents().size(), 1u);
    EXPECT_EQ(jsonStr(outlookEvents()[0]["props"], "PR_SUBJECT"), "Daily standup");
  }
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  EXPECT_FALSE(sync().reviewed) << "the run after the edit planned work";
  const TJson left = phoneRows(*h, id);
  ASSERT_EQ(left.size(), 3u) << left.dump();
  EXPECT_EQ(jsonStr(left[0], "title"), "Moved");
  EXPECT_EQ(jsonInt(left[1], "eventStatus"), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, GoogleSeriesE2e, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// All-day occurrences the phone names by the instant of local midnight (as
// an earlier reader wrote them) are the occurrences of that date: such a
// series settles, and a later phone edit of it commits.
class OldAllDayNamesE2e : public CalendarE2e, public ::testing::WithParamInterface<int> {};

TEST_P(OldAllDayNamesE2e, TheSeriesSettlesAndTakesPhoneEdits) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const int mode = GetParam();
  const int64_t hour = 3600000, day = 24 * hour, first = 1711324800000;  // 2024-03-25 00:00 UTC
  // 28 March and 2 April at 00:00 in Berlin, before and after the clock change.
  const int64_t moved = first + 3 * day, cancelled = first + 8 * day;
  auto rows = [&](bool oldNames) {
    return TJson::array({{{"mimetype", "exception"}, {"title", "Moved"}, {"eventStatus", 0}, {"allDay", 1},
                          {"dtstart", moved}, {"dtend", moved + day},
                          {"originalInstanceTime", oldNames ? moved - hour : moved}, {"originalAllDay", 1}},
                         {{"mimetype", "exception"}, {"eventStatus", 2}, {"allDay", 1}, {"dtstart", cancelled},
                          {"dtend", cancelled + day},
                          {"originalInstanceTime", oldNames ? cancelled - 2 * hour : cancelled},
                          {"originalAllDay", 1}}});
  };
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Holiday"}, {"dtstart", first}, {"dtend", first + day}, {"eventTimezone", "UTC"},
                           {"allDay", 1}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 14}},
                          rows(mode != 1), &id, &error))
        << error;
  });
  h->enable(stCalendar, mode == 1 ? 0 : mode);
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  ASSERT_EQ(outlookEvents().size(), 1u) << errors();
  if (mode == 1) {
    // The phone's rows named the old way after the series is linked.
    TJson renamed = phoneRows(*h, id);
    renamed[0]["originalInstanceTime"] = moved - hour;
    renamed[1]["originalInstanceTime"] = cancelled - 2 * hour;
    h->phone().edit([&](phonesim::PhoneModel& m) {
      EXPECT_TRUE(m.userChange(Kind::Calendar, id, TJson(), renamed, &error)) << error;
    });
    h->enable(stCalendar, 1);
  }
  r = sync();
  EXPECT_FALSE(r.reviewed) << "the second run planned work";
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  if (mode == 1) return;

  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userChange(Kind::Calendar, id, {{"title", "Holidays"}}, TJson(), &error)) << error;
  });
  r = sync();
  EXPECT_TRUE(r.reviewed);
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  EXPECT_EQ(jsonStr(outlookEvents()[0]["props"], "PR_SUBJECT"), "Holidays");
  EXPECT_FALSE(sync().reviewed) << "the run after the edit planned work";
}

INSTANTIATE_TEST_SUITE_P(Modes, OldAllDayNamesE2e, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// A moved occurrence on the phone that keeps the series' title, location and
// availability is its own event: a phone edit of the series changes none of
// them, so the store's occurrence keeps them too, and nothing is left to do.
class SeriesEditE2e : public CalendarE2e, public ::testing::WithParamInterface<int> {};

TEST_P(SeriesEditE2e, AnOccurrenceKeepsTheSeriesOldValues) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const int64_t hour = 3600000, day = 24 * hour, first = 1767261600000;  // 2026-01-01 10:00 UTC
  h->enable(stCalendar, GetParam());
  const TJson rows = TJson::array({{{"mimetype", "exception"}, {"title", "Standup"}, {"eventLocation", "Room 1"},
                                    {"eventStatus", 0}, {"allDay", 0}, {"availability", 0},
                                    {"dtstart", first + 2 * day + hour}, {"dtend", first + 2 * day + 2 * hour},
                                    {"originalInstanceTime", first + 2 * day}, {"originalAllDay", 0}}});
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Standup"}, {"eventLocation", "Room 1"}, {"availability", 0},
                           {"dtstart", first}, {"dtend", first + hour}, {"eventTimezone", "Europe/Berlin"},
                           {"allDay", 0}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 10}},
                          rows, &id, &error))
        << error;
  });
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  ASSERT_EQ(outlookEvents().size(), 1u) << errors();

  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userChange(Kind::Calendar, id,
                             {{"title", "Daily standup"}, {"eventLocation", "Hall"}, {"availability", 1}}, TJson(),
                             &error))
        << error;
  });
  r = sync();
  EXPECT_TRUE(r.reviewed);
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  ASSERT_EQ(outlookEvents().size(), 1u);
  EXPECT_EQ(jsonStr(outlookEvents()[0]["props"], "PR_SUBJECT"), "Daily standup");
  auto conn = h->connect();
  mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(
      mapi::fromHex(jsonStr(outlookEvents()[0], "entryid")));
  mapi::RecurrencePattern p(item);
  ASSERT_EQ(p.Exceptions().Count(), 1);
  EXPECT_EQ(p.Exceptions().Item(0).Description(), "Standup");
  EXPECT_EQ(p.Exceptions().Item(0).Location(), "Room 1");
  EXPECT_NE(p.Exceptions().Item(0).BusyStatus(), 0);
  EXPECT_FALSE(sync().reviewed) << "the run after the edit planned work";
  const TJson left = phoneRows(*h, id);
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(jsonStr(left[0], "title"), "Standup");
}

INSTANTIATE_TEST_SUITE_P(Modes, SeriesEditE2e, ::testing::Values(0, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// A phone event with several reminders: the store keeps the last. When the
// store's user takes the reminder away, the phone's reminders all go with it
// (one removed per run would show the next and plan again on every run);
// where the phone wins, the store takes the last reminder back.
class ReminderRemovedE2e : public CalendarE2e, public ::testing::WithParamInterface<int> {};

TEST_P(ReminderRemovedE2e, EveryReminderTheStoreHeldAsOneGoes) {
  const int mode = GetParam();
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Holiday"}, {"dtstart", 1728950400000}, {"dtend", 1729036800000},
                           {"eventTimezone", "UTC"}, {"allDay", 1}, {"hasAlarm", 1}, {"rrule_type", -1}},
                          TJson::array({{{"mimetype", "reminder"}, {"minutes", 10}, {"method", 1}},
                                        {{"mimetype", "reminder"}, {"minutes", 30}},
                                        {{"mimetype", "reminder"}, {"minutes", 60}}}),
                          &id, &error))
        << error;
  });
  h->enable(stCalendar, 0);
  sync();
  ASSERT_EQ(outlookEvents().size(), 1u) << errors();
  EXPECT_EQ(jsonInt(outlookEvents()[0]["props"], "Common:0x8501"), 60);  // the reminder minutes
  h->enable(stCalendar, mode);
  EXPECT_FALSE(sync().reviewed) << "the second run planned work";

  {
    auto conn = h->connect();
    mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(
        mapi::fromHex(jsonStr(outlookEvents()[0], "entryid")));
    item.setBoolean(mapi::NPR_COMMON_REMINDERSET, false);
    item.saveChanges();
  }
  auto r = sync();
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  EXPECT_FALSE(sync().reviewed) << "the run after the edit planned work";
  const TJson left = phoneRows(*h, id);
  if (mode == 2) {
    EXPECT_EQ(left.size(), 3u) << left.dump();
    ASSERT_EQ(outlookEvents().size(), 1u);
    EXPECT_TRUE(outlookEvents()[0]["props"]["Common:0x8503"] == true);  // the reminder is set
  } else {
    EXPECT_TRUE(left.empty()) << left.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReminderRemovedE2e, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// A tentative phone series with CR LF in its description and a moved
// occurrence the phone marks confirmed (status 1); the store reads it busy,
// with LF and with status 0. The Outlook user changes the series' title, and
// once its description too. Where the edit reaches the phone (modes 0 and 1)
// it changes only what was edited: the series stays tentative and keeps its
// CR LF unless the description was the edited value, and the occurrence,
// which shows the new title, keeps its status and availability. In mode 2
// the phone's record wins and stays as it was. Then nothing is left to do.
class OutlookEditE2e : public CalendarE2e, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(OutlookEditE2e, ThePhoneKeepsWhatTheOutlookUserDidNotChange) {
  testsupport::ScopedEnv tz("TZ", std::string("Europe/Berlin"));
  const auto [mode, editDescription] = GetParam();
  const int64_t hour = 3600000, day = 24 * hour, first = 1767261600000;  // 2026-01-01 10:00 UTC
  const std::string agenda = "Agenda\r\n1. budget\r\n2. hires";
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Standup"}, {"description", agenda}, {"availability", 2}, {"eventStatus", 1},
                           {"dtstart", first}, {"dtend", first + hour}, {"eventTimezone", "Europe/Berlin"},
                           {"allDay", 0}, {"rrule_type", 0}, {"rrule_interval", 1}, {"rrule_occurrences", 10}},
                          TJson::array({{{"mimetype", "exception"}, {"title", "Standup"}, {"eventStatus", 1},
                                         {"allDay", 0}, {"availability", 2}, {"dtstart", first + 2 * day + hour},
                                         {"dtend", first + 2 * day + 2 * hour},
                                         {"originalInstanceTime", first + 2 * day}, {"originalAllDay", 0}}}),
                          &id, &error))
        << error;
  });
  ASSERT_NO_FATAL_FAILURE(firstSyncIn(mode));
  const TJson masterBefore = phoneMaster(*h, Kind::Calendar, id);
  const TJson rowsBefore = phoneRows(*h, id);

  {
    auto conn = h->connect();
    mapi::Message item = conn->DefaultMsgStore().mapi_msgstore.openMessage(
        mapi::fromHex(jsonStr(outlookEvents()[0], "entryid")));
    item.setString(mapi::PR_SUBJECT, "Daily standup");
    if (editDescription) item.setMessageText("New agenda\r\nonly this");
    item.saveChanges();
  }
  const auto r = sync();
  EXPECT_TRUE(r.reviewed);
  EXPECT_TRUE(failedOperations(r).empty()) << testing::PrintToString(failedOperations(r)) << errors();
  const TJson master = phoneMaster(*h, Kind::Calendar, id);
  const TJson rows = phoneRows(*h, id);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  if (mode == 2) {
    EXPECT_EQ(master, masterBefore);
    EXPECT_EQ(rows, rowsBefore);
    EXPECT_EQ(jsonStr(outlookEvents()[0]["props"], "PR_SUBJECT"), "Standup");
  } else {
    EXPECT_EQ(jsonStr(master, "title"), "Daily standup");
    EXPECT_EQ(jsonStr(master, "description"), editDescription ? "New agenda\nonly this" : agenda);
    EXPECT_EQ(jsonInt(master, "availability"), 2) << master.dump();
    EXPECT_EQ(jsonInt(master, "eventStatus"), 1) << master.dump();
    EXPECT_EQ(jsonStr(rows[0], "title"), "Daily standup") << rows.dump();
    EXPECT_EQ(jsonInt(rows[0], "eventStatus"), 1) << rows.dump();
    EXPECT_EQ(jsonInt(rows[0], "availability"), 2) << rows.dump();
    EXPECT_EQ(jsonAsInt64(rows[0]["originalInstanceTime"]), first + 2 * day) << rows.dump();
  }
  EXPECT_FALSE(sync().reviewed) << "the run after the edit planned work";
}

INSTANTIATE_TEST_SUITE_P(Modes, OutlookEditE2e, ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool()),
                         [](const auto& info) {
                           return "Mode" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "TitleAndDescription" : "Title");
                         });

// The phone's service leaves the recurrence keys out of a single event; such
// an event used to be written to the store as a daily series with interval 0,
// which the store refused.
TEST_F(CalendarE2e, PhoneEventWithoutRecurrenceKeysStaysSingle) {
  h->enable(stCalendar, 0);
  std::string error;
  int64_t id = 0;
  h->phone().edit([&](phonesim::PhoneModel& m) {
    EXPECT_TRUE(m.userAdd(Kind::Calendar,
                          {{"title", "Dentist"}, {"dtstart", 1767261600000}, {"dtend", 1767265200000},
                           {"eventTimezone", "UTC"}, {"allDay", 0}},
                          TJson::array(), &id, &error))
        << error;
  });
  sync();
  const TJson events = outlookEvents();
  ASSERT_EQ(events.size(), 1u) << errors();
  const TJson& props = events[0]["props"];
  EXPECT_EQ(jsonStr(props, "PR_SUBJECT"), "Dentist");
  EXPECT_FALSE(props.contains("NPR_APPT_ISRECURRING") && props["NPR_APPT_ISRECURRING"] == true) << props.dump();
  EXPECT_NE(jsonInt(props, "PR_ICON_INDEX"), 1025);
  EXPECT_FALSE(sync().reviewed) << "the second run planned work";
  // The phone's event was not turned into a series either.
  h->phone().edit([&](phonesim::PhoneModel& m) {
    const TJson& master = m.store(Kind::Calendar).records.at(id).master;
    EXPECT_TRUE(!master.contains("rrule_type") || jsonInt(master, "rrule_type") == -1) << master.dump();
  });
}

}  // namespace
}  // namespace e2e
