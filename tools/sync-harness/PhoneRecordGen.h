#pragma once
// Seeded phone records over the values Android's own apps write, for the
// property tests, the convergence rounds and tarvio-soak-sync. A record is
// its "Values" document as the phone's load reply gives it ({"master":{...},
// "slaves":[rows]}) without the ids the phone assigns ("_id",
// "slave_id_master").
//
// Every kind has the same four functions, gathered in a TPhoneRecordGen:
// make a record, edit one as a user would (the record's label stays), and set
// and read the label by which the harness tells a record on either side
// (both the phone's rows and the store's read-back carry it).

#include <random>
#include <string>

#include "base/uJson.h"
#include "core/uSyncTypes.h"

namespace syncharness {

struct TPhoneRecordGen {
  TSyncType kind;
  // A new record.
  TJson (*make)(std::mt19937& ARng);
  // A user's edit of a record's Values, on the phone's rows or on the rows the
  // store reads back alike: values changed, rows added or removed. The label stays.
  void (*edit)(TJson& AValues, std::mt19937& ARng);
  // Gives the record this label (unique per record in a harness).
  void (*setLabel)(TJson& AValues, const std::string& ALabel);
  // The record's label; "" when it has none.
  std::string (*label)(const TJson& AValues);
};

// Contacts: every phone type with and without its slot ("data5" missing, ""
// or "0"), several rows of one type, e-mail, address and event forms (with and
// without a year, "--05-04"), phonetic names, neighbourhoods, categories,
// notes with CR LF, and rows of kinds the store has no place for. The label
// is the family name of the name row (the last one, as the store keeps it).
TJson genPhoneContact(std::mt19937& ARng);
void editPhoneContact(TJson& AValues, std::mt19937& ARng);
void setPhoneContactLabel(TJson& AValues, const std::string& ALabel);
std::string phoneContactLabel(const TJson& AValues);

// The generator of a kind (calendars, tasks and notes: PhoneRecordGenKinds.h);
// null while that kind has none.
const TPhoneRecordGen* phoneRecordGen(TSyncType AKind);

}  // namespace syncharness
