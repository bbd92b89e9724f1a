/*
 * Works out the form in which the Outlook store reads back what the writer stored, and keeps the
 * phone's values that this form replaced. Bodies lose every CR, multi-line texts are joined by CR
 * LF, and category rows hold each line once, with case ignored through sameCategoryName. While
 * forming, rememberPhoneValue and rememberPhoneValues record each replaced value under
 * KEY_PHONE_OWN. phoneHeld turns a formed record back into the phone's values. keepPhoneValues
 * runs a caller's form function over candidate updates, so a recorded value goes back only where
 * it leaves every Outlook value unchanged.
 */
#include "outlook/uOutlookStoredForm.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/mapi/MapiTypes.h"
#include "sync/uEntityCustom.h"
#include "sync/uGlobalSync.h"

namespace outlookform {

namespace {

// Only ASCII letters fold; every other byte, including the bytes of multi-byte UTF-8, compares as
// it is.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every byte up to 32 (space and control characters) counts as blank, and an empty text counts as
// blank.
bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  // Both ends stop at the first byte above 32, so an all-blank text gives an empty string.
  return std::string(s.substr(b, e - b));
}

}  // namespace

bool sameCategoryName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string storedBody(std::string_view text) {
  std::string out(text);
  std::erase(out, '\r');
  return out;
}

std::string storedLines(std::string_view text) {
  std::string joined;
  for (const std::string& line : mapi::splitLines(text)) joined += line + "\r\n";
  // Each line gets CR LF after it, and trimming then drops the last one; lines "a" and "b" give
  // "a\r\nb".
  return trimmed(joined);
}

void storedCategoryRows(TJson& ASlaves) {
  if (!ASlaves.is_array()) return;
  // The writer's list: each non-empty line of each name once (lines equal
  // without regard to case are one), in the order the rows give them. The
  // first line a row adds is that row's; further lines it adds are new rows.
  struct Line {
    std::string name;
    // Index in ASlaves of the row that first added this line.
    size_t row;
    // True only for a row's first new line, which takes over that row's object; later lines of the
    // row start from an empty object.
    bool rowsOwn;
  };
  std::vector<Line> list;
  // Rows that add no line: each goes with the line its first name joined.
  std::vector<std::pair<size_t, size_t>> joined;
  for (size_t i = 0; i < ASlaves.size(); ++i) {
    bool adds = false;
    std::optional<size_t> joins;
    for (std::string& line : mapi::splitLines(jsonStr(ASlaves[i], "title"))) {
      if (line.empty()) continue;
      auto at = std::find_if(list.begin(), list.end(), [&](const Line& l) { return sameCategoryName(l.name, line); });
      if (at != list.end()) {
        // Only the first repeated line counts, so a row that adds nothing goes with the row of its
        // first name already listed.
        if (!joins) joins = static_cast<size_t>(at - list.begin());
        continue;
      }
      list.push_back({std::move(line), i, !adds});
      adds = true;
    }
    // A row whose lines are all empty neither adds nor joins, and it drops out of the result.
    if (!adds && joins) joined.emplace_back(i, *joins);
  }
  // The reader's rows: one per line, none when every line is blank.
  TJson out = TJson::array();
  // A line can be non-empty yet blank (spaces only); when every line is like that, the result is
  // an empty array.
  if (std::any_of(list.begin(), list.end(), [](const Line& l) { return !isBlank(l.name); })) {
    for (Line& l : list) {
      // Each source row is moved at most once: a row in joined added no line, so no list entry
      // points at it.
      TJson row = l.rowsOwn && ASlaves[l.row].is_object() ? std::move(ASlaves[l.row]) : TJson::object();
      // The phone's title is copied before it is overwritten; for "Work\nHome", the row becomes
      // "Work" and records "Work\nHome" under KEY_PHONE_OWN.
      TJson own = entityField(row, "title");
      row["title"] = l.name;
      if (l.rowsOwn && own != row["title"]) rememberPhoneValue(row, "title", std::move(own));
      out.push_back(std::move(row));
    }
    // A row whose names the store holds once already goes with that line's
    // row: when the compare deletes the one, it deletes the other with it.
    for (auto& [row, line] : joined) {
      if (!ASlaves[row].is_object()) continue;
      // out holds one row per list entry, in list order, so the index stored in joined addresses
      // the row of that line.
      TJson& folded = out[line][std::string(KEY_FOLDED)];
      if (!folded.is_array()) folded = TJson::array();
      folded.push_back(std::move(ASlaves[row]));
    }
  }
  ASlaves = std::move(out);
}

void addCategoryLines(std::vector<std::string>& AList, std::string_view AName) {
  for (std::string& line : mapi::splitLines(AName)) {
    if (line.empty()) continue;
    if (std::none_of(AList.begin(), AList.end(), [&](const std::string& l) { return sameCategoryName(l, line); }))
      AList.push_back(std::move(line));
  }
}

void removeCategoryName(std::vector<std::string>& AList, std::string_view AName) {
  // Compares the whole name, not its lines, so "A\nB" removes only a value equal to all of it.
  std::erase_if(AList, [&](const std::string& l) { return sameCategoryName(l, AName); });
}

std::vector<std::string> readCategoryLines(std::string_view AText) {
  std::vector<std::string> names;
  // The blank test comes before splitting, so a list of only spaces and line breaks reads as no
  // category.
  if (isBlank(AText)) return names;
  for (std::string& line : mapi::splitLines(AText)) {
    if (line.empty()) continue;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameCategoryName(n, line); }))
      names.push_back(std::move(line));
  }
  return names;
}

std::vector<std::string> heldCategoryLines(std::string_view AText) {
  if (isBlank(AText)) return {};
  return mapi::splitLines(AText);
}

// ---- the phone's own values ----

bool isEngineKey(std::string_view AKey) {
  static constexpr std::string_view ENGINE[] = {KEY_ID,         KEY_SYNC_ID,          KEY_HASH,
                                                KEY_HASHTYPE,   KEY_PROCESSED,        KEY_FOLDED,
                                                KEY_PHONE_OWN,  KEY_DELETED,          KEY_SUBJECT,
                                                KEY_MASTER_OPERATION, KEY_SLAVE_OPERATION, KEY_SLAVE_ID_MASTER};
  return std::find(std::begin(ENGINE), std::end(ENGINE), AKey) != std::end(ENGINE);
}

void rememberPhoneValue(TJson& AFormed, std::string_view AKey, TJson AOwn) {
  // KEY_PHONE_OWN is itself an engine key, so the record never records itself.
  if (!AFormed.is_object() || isEngineKey(AKey)) return;
  TJson& own = AFormed[std::string(KEY_PHONE_OWN)];
  if (!own.is_object()) own = TJson::object();
  // The first recorded value wins, so forming an already formed record keeps the phone's value
  // rather than a formed one.
  if (own.find(AKey) == own.end()) own[std::string(AKey)] = std::move(AOwn);
}

void rememberPhoneValues(const TJson& ARaw, TJson& AFormed) {
  if (!ARaw.is_object() || !AFormed.is_object()) return;
  for (auto it = ARaw.begin(); it != ARaw.end(); ++it) {
    if (isEngineKey(it.key())) continue;
    auto f = AFormed.find(it.key());
    if (f == AFormed.end() || *f != *it) rememberPhoneValue(AFormed, it.key(), *it);
  }
  // Keys are gathered first because recording inserts KEY_PHONE_OWN into AFormed, which would
  // disturb the loop over it.
  std::vector<std::string> added;
  for (auto it = AFormed.begin(); it != AFormed.end(); ++it)
    if (!isEngineKey(it.key()) && ARaw.find(it.key()) == ARaw.end()) added.push_back(it.key());
  // A null record marks a key the phone did not hold, so phoneHeld removes it again.
  for (const std::string& key : added) rememberPhoneValue(AFormed, key, TJson());
}

TJson phoneHeld(const TJson& AFormed) {
  TJson held = AFormed;
  if (!held.is_object()) return held;
  auto own = held.find(KEY_PHONE_OWN);
  if (own == held.end()) return held;
  // The record is copied out before the erase invalidates the iterator.
  const TJson kept = std::move(*own);
  held.erase(own);
  if (!kept.is_object()) return held;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->is_null()) held.erase(it.key());
    else held[it.key()] = *it;
  }
  return held;
}

namespace {

// Whether AForm gives every value AOutlook holds.
bool givesOutlook(const TJson& AForm, const TJson& AOutlook) {
  if (!AForm.is_object()) return false;
  for (auto it = AOutlook.begin(); it != AOutlook.end(); ++it) {
    if (isEngineKey(it.key())) continue;
    auto f = AForm.find(it.key());
    if (f == AForm.end() || *f != *it) return false;
  }
  return true;
}

void putOwn(TJson& ATarget, const std::string& AKey, const TJson& AOwn) {
  if (AOwn.is_null()) ATarget.erase(AKey);
  else ATarget[AKey] = AOwn;
}

}  // namespace

void keepPhoneValues(TJson& AOutlook, const TJson& APhone, const TFormOf& AFormOf, bool AWholeRow,
                     std::span<const std::string_view> ADerived) {
  if (!AOutlook.is_object() || !APhone.is_object()) return;
  auto derived = [&](std::string_view key) {
    return std::find(ADerived.begin(), ADerived.end(), key) != ADerived.end();
  };
  const TJson& own = entityField(APhone, KEY_PHONE_OWN);
  TJson kept = AOutlook;
  if (AWholeRow) {
    // Only keys that are neither recorded nor derived are carried, and Outlook's own values always
    // win over the phone's.
    for (auto it = APhone.begin(); it != APhone.end(); ++it)
      if (!isEngineKey(it.key()) && !derived(it.key()) && !kept.contains(it.key()) &&
          !(own.is_object() && own.contains(it.key())))
        kept[it.key()] = *it;
  }
  if (own.is_object() && !own.empty()) {
    TJson all = kept;
    for (auto it = own.begin(); it != own.end(); ++it)
      if (!derived(it.key())) putOwn(all, it.key(), *it);
    // First, every record at once; this is accepted only when the kind's form of the candidate
    // still gives each value Outlook holds.
    if (givesOutlook(AFormOf(all), AOutlook)) {
      kept = std::move(all);
    } else {
      // Otherwise keys are tried one at a time on top of those already accepted, so one key that
      // would change Outlook's form stays out while the others still return.
      for (auto it = own.begin(); it != own.end(); ++it) {
        if (derived(it.key())) continue;
        TJson trial = kept;
        putOwn(trial, it.key(), *it);
        if (givesOutlook(AFormOf(trial), AOutlook)) kept = std::move(trial);
      }
    }
  }
  AOutlook = std::move(kept);
}

void keepPhoneMaster(TJson& AUpdate, const TJson& APhone, const TFormOf& AMasterForm) {
  if (!AUpdate.is_object()) return;
  // The phone merges a master, so keys only the phone holds are not added.
  if (auto m = AUpdate.find(KEY_MASTER); m != AUpdate.end())
    keepPhoneValues(*m, entityField(APhone, KEY_MASTER), AMasterForm, false);
}

}  // namespace outlookform
