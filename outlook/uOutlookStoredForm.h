#pragma once
// Stored-form rules the task and note kinds share: what the store gives back
// of a body, a multi-line text property and a record's category rows after
// the writer has stored them. The kind classes apply them in storedForm, so
// the compare holds a phone record in the form the store reads it back.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uJson.h"

namespace outlookform {

// Category names are compared without regard to ASCII case, as the writer
// looks them up in an item's list.
bool sameCategoryName(std::string_view a, std::string_view b);

// A body after the writer's rule (CR removed, LF stored as CR LF) and the
// reader's (CR removed): every carriage return gone.
std::string storedBody(std::string_view text);

// A text stored in a multi-valued text property (one value per line) and
// read back as text trimmed: its lines joined by CR LF.
std::string storedLines(std::string_view text);

// The category rows of a record ({"title": name} and whatever else the phone
// keeps on a row) as a new item reads them back: the writer adds each
// non-empty line of a name once (lines equal without regard to case are
// one), the reader gives a row per line, none when every line is blank. A
// row keeps its first line (its own title under KEY_PHONE_OWN when that
// differs); its further lines become new rows; a row that adds no line goes,
// under KEY_FOLDED, with the row of the line it repeats: when an update
// deletes that row on the phone, it deletes this one with it.
void storedCategoryRows(TJson& ASlaves);

// A contact item keeps each category once, one name per value of its list.
// Adding a name adds each of its non-empty lines that the list does not hold
// yet; removing a name removes every value equal to it; reading gives the
// non-empty lines of the list, each name once (the first of equal names),
// none when the whole list is blank. The contact writer, reader and stored
// form all follow these, so a phone contact holding a group twice settles.
void addCategoryLines(std::vector<std::string>& AList, std::string_view AName);
void removeCategoryName(std::vector<std::string>& AList, std::string_view AName);
std::vector<std::string> readCategoryLines(std::string_view AText);
// The values of an item's category list that a write starts from: all of
// them as they are split, none when the whole list is blank (the reader
// reads no category from it, so no blank value may stay beside a name a
// write adds and then read as a category).
std::vector<std::string> heldCategoryLines(std::string_view AText);

// ---- the phone's own values ----
//
// The stored form replaces some of a phone record's values by the store's
// form of them (a label dropped, CR LF read as LF, a tentative status read as
// busy). Each replaced value is kept on the formed row or master under
// KEY_PHONE_OWN, so that an update toward the phone can give it back where
// Outlook did not change it.

// Whether a key is the engine's or the phone's bookkeeping (identity,
// fingerprint, operation marks, the record a row belongs to), not a value.
bool isEngineKey(std::string_view AKey);

// Records on AFormed the value ARaw holds (null when it holds none) of every
// key, other than the engine's, whose value the form changed or removed.
void rememberPhoneValues(const TJson& ARaw, TJson& AFormed);
// Records one key: the phone's own value AOwn (null: the phone holds none),
// unless a value is recorded for the key already.
void rememberPhoneValue(TJson& AFormed, std::string_view AKey, TJson AOwn);

// A row or master in stored form as the phone holds it: the phone's own
// values put back (a null one removes its key), their record dropped.
TJson phoneHeld(const TJson& AFormed);

// The stored form of one row or master of a kind, as the update rule sees it.
using TFormOf = std::function<TJson(const TJson&)>;

// One row or master of an update toward the phone. AOutlook: the values the
// update carries (Outlook's, in the reader's form), rewritten in place.
// APhone: the phone's row or master in stored form, its own values under
// KEY_PHONE_OWN. Each own value is given back when the candidate with it
// still gives, through AFormOf, every value AOutlook holds: first all of them
// at once, else key by key in key order. With AWholeRow (a row the phone
// replaces whole), the keys the phone holds and AOutlook has none of go along
// too, so the phone loses nothing Outlook has no place for; a master, which
// the phone merges, leaves them out instead. ADerived: the columns the phone
// computes from the row's other values (a formatted address, a number's
// normalized form); they are never given back, so the phone derives them
// afresh from what the update carries.
void keepPhoneValues(TJson& AOutlook, const TJson& APhone, const TFormOf& AFormOf, bool AWholeRow,
                     std::span<const std::string_view> ADerived = {});

// The update rule of the task and note kinds: the update's master, which the
// phone merges, keeps the phone's own values through AMasterForm, the kind's
// form of a master. Their category rows need no rule: a row is known by its
// name alone, so an update only adds or deletes rows, never rewrites one.
void keepPhoneMaster(TJson& AUpdate, const TJson& APhone, const TFormOf& AMasterForm);

}  // namespace outlookform
