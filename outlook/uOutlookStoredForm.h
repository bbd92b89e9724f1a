#pragma once
// Stored-form rules the task and note kinds share: what the store gives back
// of a body, a multi-line text property and a record's category rows after
// the writer has stored them. The kind classes apply them in storedForm, so
// the compare holds a phone record in the form the store reads it back.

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
// keeps on a row) as a new item reads them back: a name is added once (a
// later row naming it again in another case is left out), empty names are
// left out, and a name holding line breaks is read back as one row per
// line. A list of blank names only reads back as no rows at all.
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

}  // namespace outlookform
