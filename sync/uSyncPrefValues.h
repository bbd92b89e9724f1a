#pragma once
// The run's PrefValues: the connected phone's preferences object, parsed once
// per sync run and shared by the comparer and all eight adapters. A phone
// adapter may force a kind's sync mode while the other side's task reads it,
// so every access holds the object's lock and readers get values (copies),
// never a reference into the document. Changes are never saved.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/uJson.h"
#include "core/uSyncTypes.h"

class TSyncPrefValues {
 public:
  explicit TSyncPrefValues(TJson values = TJson::object());
  // Parses a PrefValues text; anything but a JSON object raises std::runtime_error.
  static std::shared_ptr<TSyncPrefValues> fromJSON(std::string_view text);

  TSyncPrefValues(const TSyncPrefValues&) = delete;
  TSyncPrefValues& operator=(const TSyncPrefValues&) = delete;

  // Tolerant reads: a missing key or a value of another type reads as 0, "" or false.
  int getInt(std::string_view key) const;
  std::string getStr(std::string_view key) const;
  bool getBool(std::string_view key) const;
  // A copy of a member (null when missing).
  TJson get(std::string_view key) const;
  // A copy of the whole object.
  TJson snapshot() const;
  std::string exportAsJSON() const;

  void set(std::string_view key, TJson value);

  // The kind's sync mode ("contact_method", ...): 0 both ways, 1 Outlook to
  // phone, 2 phone to Outlook, 3 disabled; missing reads 0.
  int syncMethod(TSyncType kind) const;
  void setSyncMethod(TSyncType kind, int mode);
  // The kind's deletion policy ("contact_delete", ...) as stored; missing reads 0.
  int deletePolicy(TSyncType kind) const;

 private:
  mutable std::mutex FLock;
  TJson FValues;
};

using TSyncPrefValuesPtr = std::shared_ptr<TSyncPrefValues>;
