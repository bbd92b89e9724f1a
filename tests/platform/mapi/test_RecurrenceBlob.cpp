/*
 * Checks the low-level recurrence blob codec against stored fixture files and against damaged
 * input. Each golden test decodes a fixture into an AppointmentRecurrence and checks its fields.
 * It then encodes the value back to the identical bytes and enumerates the occurrences. Last it
 * repeats the round trip through RecurrenceModel, whose values and exception list are the
 * higher-level view of the same bytes. The remaining tests cut, flip or overwrite fixture bytes
 * and expect either a RecurrenceError or a decode that re-encodes unchanged. They also probe the
 * largest periods the fields allow and the text conversions used for exception strings.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/RecurrenceFixtures.h"
#include "platform/mapi/RecurrenceBlob.h"
#include "platform/mapi/RecurrencePattern.h"

using namespace mapi;

namespace {

WallTime day(int y, int m, int d, int h = 0, int mi = 0) { return WallTime::fromCivil(y, m, d, h, mi); }

// Drains the enumerator until next() returns empty, so it is called only on series whose
// enumeration ends: counted, dated, or stopped at the format's last date as in
// LongestPeriodsStayInRange.
std::vector<WallTime> occurrences(const AppointmentRecurrence& r) {
  std::vector<WallTime> out;
  OccurrenceEnumerator it(r);
  while (auto d = it.next()) out.push_back(*d);
  return out;
}

}  // namespace

TEST(RecurrenceBlob, GoldenWeeklyWithException) {
  const std::string bytes = recurrence_fixtures::load("recurrence_weekly_exception.hex");
  ASSERT_EQ(bytes.size(), 0x106u);
  const AppointmentRecurrence r = decodeRecurrence(bytes);
  EXPECT_EQ(r.recurFrequency, recur::kWeekly);
  EXPECT_EQ(r.dayMask, 0x32u);  // Monday, Thursday, Friday
  EXPECT_EQ(r.endType, recur::kEndAfterN);
  EXPECT_EQ(r.occurrenceCount, 12u);
  // startDate and endDate are stored as minutes since 1601; this pattern runs from Monday 26 March
  // to Friday 20 April 2007.
  EXPECT_EQ(WallTime::fromMinutes1601(r.startDate), day(2007, 3, 26));
  EXPECT_EQ(WallTime::fromMinutes1601(r.endDate), day(2007, 4, 20));
  ASSERT_EQ(r.exceptions.size(), 1u);
  EXPECT_EQ(r.exceptions[0].subject, "Simple Recurrence with exceptions");
  EXPECT_EQ(r.extended[0].location, u"34/4141");
  EXPECT_EQ(encodeRecurrence(r), bytes);
  // The FirstDateTime stored in the blob must equal the one computed from the pattern fields; here
  // the month count passed in is 0.
  EXPECT_EQ(computeFirstDateTime(r, 0), r.firstDateTime);
  const auto dates = occurrences(r);
  // Monday, Thursday and Friday from 26 March give 26, 29 and 30 March, then 2, 5, 6, 9, 12, 13,
  // 16, 19 and 20 April. That is twelve dates, so the last one equals endDate, and the moved 16
  // April occurrence is still among them.
  ASSERT_EQ(dates.size(), 12u);
  EXPECT_EQ(dates.back(), day(2007, 4, 20));

  // The same through the pattern model, and written back byte for byte.
  const RecurrenceModel m = RecurrenceModel::fromBlob(bytes, false);
  EXPECT_EQ(m.values.RecurrenceType, rtWeekly);
  EXPECT_EQ(m.values.Interval, 1);
  // The model keeps the day bits shifted left by three, so the blob's 0x32 reads as 0x190.
  EXPECT_EQ(m.values.WeekDays, 0x32 << 3);
  EXPECT_EQ(m.values.StartDate + m.values.StartTime, day(2007, 3, 26, 10, 0));
  EXPECT_EQ(m.values.Duration, 30);
  EXPECT_EQ(m.values.RecurrenceEndType, etAfterCount);
  ASSERT_EQ(m.exceptions.Count(), 1);
  const RecurrenceException& e = m.exceptions.Item(0);
  EXPECT_EQ(e.OriginalStartDate(), day(2007, 4, 16, 10, 0));
  // OriginalStartDate joins the occurrence's date with the series' 10:00 start; the exception
  // moves it one hour later and keeps the 30-minute length.
  EXPECT_EQ(e.StartDate() + e.StartTime(), day(2007, 4, 16, 11, 0));
  EXPECT_EQ(e.EndDate() + e.EndTime(), day(2007, 4, 16, 11, 30));
  EXPECT_TRUE(e.DescriptionChanged());
  EXPECT_EQ(e.Description(), "Simple Recurrence with exceptions");
  EXPECT_TRUE(e.LocationChanged());
  EXPECT_EQ(e.Location(), "34/4141");
  EXPECT_FALSE(e.BusyStatusChanged() || e.AllDayChanged() || e.Deleted());
  // The argument is the series' all-day flag; this series is timed.
  EXPECT_EQ(m.toBlob(false), bytes);
}

TEST(RecurrenceBlob, GoldenDailyWithDeletedOccurrences) {
  const std::string bytes = recurrence_fixtures::load("recurrence_daily_deleted.hex");
  const AppointmentRecurrence r = decodeRecurrence(bytes);
  // A daily period is kept in minutes: 4320 is 3 × 1440, which the model reads as Interval 3.
  EXPECT_EQ(r.period, 4320u);
  EXPECT_EQ(r.firstDateTime, 1440u);
  EXPECT_EQ(r.endType, recur::kEndAfterDate);
  EXPECT_EQ(encodeRecurrence(r), bytes);
  const auto dates = occurrences(r);
  // Every three days from 7 April to 4 May 2011 gives 7, 10, 13, 16, 19, 22, 25 and 28 April, then
  // 1 and 4 May, ten dates. The deleted occurrences on 19 and 22 April are still enumerated.
  ASSERT_EQ(dates.size(), 10u);
  EXPECT_EQ(dates.front(), day(2011, 4, 7));
  EXPECT_EQ(dates.back(), day(2011, 5, 4));

  const RecurrenceModel m = RecurrenceModel::fromBlob(bytes, false);
  EXPECT_EQ(m.values.RecurrenceType, rtDaily);
  EXPECT_EQ(m.values.Interval, 3);
  EXPECT_EQ(m.values.RecurrenceEndType, etByDate);
  EXPECT_EQ(m.values.EndDate, day(2011, 5, 4));
  // Though the series ends by date, the model still carries the derived count of 10.
  EXPECT_EQ(m.values.OccurrenceCount, 10);
  ASSERT_EQ(m.exceptions.Count(), 2);
  EXPECT_EQ(m.exceptions.Item(0).OriginalStartDate(), day(2011, 4, 19, 8, 0));
  EXPECT_EQ(m.exceptions.Item(1).OriginalStartDate(), day(2011, 4, 22, 8, 0));
  EXPECT_TRUE(m.exceptions.Item(0).Deleted() && m.exceptions.Item(1).Deleted());
  EXPECT_EQ(m.toBlob(false), bytes);
}

TEST(RecurrenceBlob, GoldenWeeklyWithoutExceptions) {
  const std::string bytes = recurrence_fixtures::load("recurrence_weekly.hex");
  const RecurrenceModel m = RecurrenceModel::fromBlob(bytes, false);
  EXPECT_EQ(m.values.OccurrenceCount, 12);
  EXPECT_EQ(m.exceptions.Count(), 0);
  EXPECT_EQ(m.toBlob(false), bytes);
}

TEST(RecurrenceBlob, EveryTruncationIsAnError) {
  for (const char* name : recurrence_fixtures::kAll) {
    const std::string bytes = recurrence_fixtures::load(name);
    // Every proper prefix, the empty one included, must fail, and so must one extra zero byte: the
    // decoder has to consume the buffer exactly.
    for (size_t n = 0; n < bytes.size(); ++n)
      EXPECT_THROW(decodeRecurrence(std::string_view(bytes).substr(0, n)), RecurrenceError)
          << name << " cut to " << n;
    EXPECT_THROW(decodeRecurrence(bytes + '\0'), RecurrenceError) << name << " with a trailing byte";
  }
}

// A flipped byte either gives an error or data that is still well formed, in
// which case it encodes back to exactly the flipped bytes.
TEST(RecurrenceBlob, FlippedBytesDecodeToAnErrorOrToWhatTheyHold) {
  // A fixed seed makes each run flip the same bytes.
  std::mt19937 rng(20240510);
  for (const char* name : recurrence_fixtures::kAll) {
    const std::string bytes = recurrence_fixtures::load(name);
    int errors = 0;
    for (int i = 0; i < 3000; ++i) {
      std::string b = bytes;
      const int flips = 1 + static_cast<int>(rng() % 3);
      // XOR with a value from 1 to 255 changes the chosen byte, though two flips on the same index
      // can cancel.
      for (int f = 0; f < flips; ++f)
        b[rng() % b.size()] ^= static_cast<char>(1 + rng() % 255);
      try {
        const AppointmentRecurrence r = decodeRecurrence(b);
        // Anything the decoder accepts must re-encode to the same bytes, so it cannot accept bytes
        // the encoder would write differently.
        EXPECT_EQ(encodeRecurrence(r), b);
        try {
          // The model may still refuse data the low-level decoder accepts; only a RecurrenceError
          // is tolerated at that stage.
          const RecurrenceModel m = RecurrenceModel::fromBlob(b, false);
          // Writing it again enumerates counted series; keep those short.
          if (r.endType != recur::kEndAfterN || r.occurrenceCount <= 1000) m.toBlob(false);
        } catch (const RecurrenceError&) {
        }
      } catch (const RecurrenceError&) {
        ++errors;
      }
    }
    // At least one mutation per fixture must fail, so a decoder that accepted everything could not
    // pass.
    EXPECT_GT(errors, 0) << name;
  }
}

TEST(RecurrenceBlob, MalformedFieldsAreNamed) {
  const std::string good = recurrence_fixtures::load("recurrence_weekly_exception.hex");
  struct Case {
    size_t offset;
    std::string bytes;
    const char* message;
  };
  // Each case overwrites bytes at an offset in the weekly-with-exception fixture, keeping its
  // length, and the error message must contain the given phrase.
  const Case cases[] = {
      {0, std::string("\x05\x30", 2), "version"},
      {4, std::string("\x0E\x20", 2), "frequency"},
      {6, std::string("\x02\x00", 2), "does not go with"},
      {14, std::string("\x00\x00\x00\x00", 4), "period"},
      {22, std::string("\x00\x00\x00\x00", 4), "day mask"},
      {26, std::string("\x99\x20\x00\x00", 4), "end type"},
      {38, std::string("\xFF\xFF\xFF\xFF", 4), "truncated"},  // deleted count
      {46, std::string("\xFF\xFF\xFF\x00", 4), "truncated"},  // modified count
      {78, std::string("\x02\x00", 2), "exception count"},
      {92, std::string("\x00\x04", 2), "override flags"},
      {94, std::string("\x23\x00", 2), "subject lengths"},
      // What the writer would refuse: a start that is no time of day, a count
      // of occurrences that runs past the format's last date.
      {70, std::string("\xA0\x05\x00\x00\xDC\x05\x00\x00", 8), "not a time of day"},
      {26, std::string("\x22\x20\x00\x00\xFF\xFF\xFF\x7F", 8), "last date the format holds"},
      {26, std::string("\x22\x20\x00\x00\x00\x00\x00\x00", 8), "after 0 occurrences"},
      // A moved occurrence whose original day is not among the deleted dates.
      {42, std::string("\x00\x00\x00\x00", 4), "not a deleted instance date"},
  };
  for (const Case& c : cases) {
    std::string b = good;
    b.replace(c.offset, c.bytes.size(), c.bytes);
    try {
      decodeRecurrence(b);
      // ADD_FAILURE records the miss and the loop goes on with the next case.
      ADD_FAILURE() << "no error for a change at " << c.offset;
    } catch (const RecurrenceError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << "at " << c.offset << ": " << e.what();
    }
  }
}

// Periods as long as the fields allow end the series at the format's last
// date instead of overflowing.
TEST(RecurrenceBlob, LongestPeriodsStayInRange) {
  struct Case {
    uint16_t freq, pattern;
    uint32_t period;
  };
  // Each period is the largest its field allows for that frequency. The daily one is rounded down
  // to whole days of 1440 minutes, and the weekly one is sized so its weeks of 10080 minutes fit
  // in 32 bits. The yearly one is rounded down to a multiple of 12.
  const Case cases[] = {{recur::kDaily, recur::kPatDay, 0xFFFFFFFF / 1440 * 1440},
                        {recur::kWeekly, recur::kPatWeek, 0xFFFFFFFF / 10080},
                        {recur::kMonthly, recur::kPatMonthNth, 0xFFFFFFFF},
                        {recur::kYearly, recur::kPatMonth, 0xFFFFFFFF / 12 * 12}};
  for (const Case& c : cases) {
    AppointmentRecurrence r;
    r.recurFrequency = c.freq;
    r.patternType = c.pattern;
    r.period = c.period;
    // Each pattern gets just the fields it needs: one day bit for weekly, all seven days with nth
    // 5 for the month-nth case, and the 31st for yearly.
    if (c.pattern == recur::kPatWeek) r.dayMask = 0x02;
    if (c.pattern == recur::kPatMonthNth) {
      r.dayMask = 0x7F;
      r.nth = 5;
    }
    if (c.pattern == recur::kPatMonth) r.dayOfMonth = 31;
    r.startDate = static_cast<uint32_t>(day(2024, 1, 1).minutes1601());
    r.firstDateTime = computeFirstDateTime(r, monthsSince1601(day(2024, 1, 1)));
    r.endType = recur::kEndAfterN;
    r.occurrenceCount = 5;
    // With such a period the second occurrence would lie past the format's last date. Asking for
    // the fifth therefore throws, and the enumerator yields only the first.
    EXPECT_THROW(lastOccurrenceDate(r, 5), RecurrenceError) << c.freq;
    EXPECT_EQ(occurrences(r).size(), 1u) << c.freq;
    // Such a count could never be written back, so it does not read either.
    EXPECT_THROW(decodeRecurrence(encodeRecurrence(r)), RecurrenceError) << c.freq;
    // Without an end, the same fields encode and decode to an equal value.
    r.endType = recur::kEndNever;
    const AppointmentRecurrence back = decodeRecurrence(encodeRecurrence(r));
    EXPECT_EQ(back, r);
  }
}

TEST(RecurrenceBlob, EightBitAndWideText) {
  // é becomes 0xE9 and € becomes 0x80. Characters with no 8-bit form become one '?' per code
  // point, so the CJK character and the emoji, a surrogate pair, give two question marks.
  EXPECT_EQ(utf16To8Bit(u"Caf\u00e9 \u20ac \u4e2d\U0001F600"), "Caf\xe9 \x80 ??");
  EXPECT_EQ(utf16ToUtf8(eightBitToUtf16("Caf\xe9 \x80")), "Caf\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("\xf0\x9f\x98\x80 \xe4\xb8\xad")), "\xf0\x9f\x98\x80 \xe4\xb8\xad");
  // Invalid UTF-8 turns into U+FFFD: the lone 0xFF gives one, and the cut-off three-byte sequence
  // at the end gives one per byte.
  EXPECT_EQ(utf8ToUtf16("a\xff" "b\xe4\xb8"), u"a\uFFFDb\uFFFD\uFFFD");
}
