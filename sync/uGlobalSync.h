#pragma once
// Vocabulary shared by every part of a sync run: per-kind tables, the identity
// keys of an entity's "Values" object and the two record identities with their
// hashes. Plain values and pure functions only; safe from any thread.

#include <array>
#include <string>
#include <string_view>

#include "core/uSyncTypes.h"

// Kind names for logs, phone notifications and operation lists.
inline constexpr std::array<std::string_view, 4> SYNC_TYPE_NAMES = {"contacts", "calendars", "tasks", "notes"};
// Outlook message class of each kind.
inline constexpr std::array<std::string_view, 4> SYNC_MESSAGE_CLASSES = {"IPM.Contact", "IPM.Appointment", "IPM.Task",
                                                                        "IPM.StickyNote"};

// Identity keys inside an entity's "Values" object.
inline constexpr std::string_view SYNC_KEY_OUTLOOK_PROFILE = "outlook_profile";
inline constexpr std::string_view SYNC_KEY_OUTLOOK_STOREID = "outlook_storeid";
inline constexpr std::string_view SYNC_KEY_OUTLOOK_FOLDERID = "outlook_folderid";
inline constexpr std::string_view SYNC_KEY_OUTLOOK_ENTRYID = "outlook_entryid";
inline constexpr std::string_view SYNC_KEY_OUTLOOK_DATE = "outlook_date";
inline constexpr std::string_view SYNC_KEY_ANDROID_DEVICEID = "android_deviceid";
inline constexpr std::string_view SYNC_KEY_ANDROID_ITEMID = "android_itemid";
inline constexpr std::string_view SYNC_KEY_ANDROID_SYNC_ID = "android_sync_id";

// The engine's own keys inside "Values" and its master and slave rows.
inline constexpr std::string_view KEY_MASTER = "master";
inline constexpr std::string_view KEY_SLAVES = "slaves";
inline constexpr std::string_view KEY_ID = "_id";
inline constexpr std::string_view KEY_SYNC_ID = "_sync_id";
inline constexpr std::string_view KEY_HASH = "hash";
inline constexpr std::string_view KEY_HASHTYPE = "hashtype";
inline constexpr std::string_view KEY_PROCESSED = "processed";
// On a row of a phone record's stored form: the phone's rows of the same kind
// that the store holds as this one (a reminder kept of several). They are not
// fingerprinted; when the compare deletes the row, it deletes them with it.
inline constexpr std::string_view KEY_FOLDED = "folded";
// On a row or the master of a phone record's stored form: the phone's own
// values of the keys the form changed ({key: value}; null where the phone
// holds no such key). Not fingerprinted and never sent: an update toward the
// phone reads it to keep the phone's value wherever Outlook did not change it.
inline constexpr std::string_view KEY_PHONE_OWN = "phone_own";
inline constexpr std::string_view KEY_DELETED = "deleted";
inline constexpr std::string_view KEY_SUBJECT = "subject";
inline constexpr std::string_view KEY_MASTER_OPERATION = "master_operation";
inline constexpr std::string_view KEY_SLAVE_OPERATION = "slave_operation";
inline constexpr std::string_view KEY_MIMETYPE = "mimetype";
inline constexpr std::string_view KEY_MASTER_ID = "master_id";
inline constexpr std::string_view KEY_MASTER_VALUES = "master_values";
inline constexpr std::string_view KEY_MASTER_SLAVES = "master_slaves";
inline constexpr std::string_view KEY_SLAVE_ID = "slave_id";
inline constexpr std::string_view KEY_SLAVE_VALUES = "slave_values";
inline constexpr std::string_view KEY_SLAVE_ID_MASTER = "slave_id_master";

// A mimetype value of calendar rows: an exception of a series, a reminder.
inline constexpr std::string_view MIMETYPE_EXCEPTION = "exception";
inline constexpr std::string_view MIMETYPE_REMINDER = "reminder";

// Keys of an entity's document around its "Values".
inline constexpr std::string_view KEY_VALUES = "Values";
inline constexpr std::string_view KEY_DOC_HASH = "Hash";
inline constexpr std::string_view KEY_DOC_HASH_SIMILAR = "HashSimilar";
inline constexpr std::string_view KEY_DOC_SUBJECT = "Subject";

// Keys of the run's reports to the sync window: progress and operation lists.
inline constexpr std::string_view KEY_PROGRESS_TYPE = "ProgressType";
inline constexpr std::string_view KEY_PROGRESS_DATA = "ProgressData";
inline constexpr std::string_view KEY_SYNCTYPE = "synctype";
inline constexpr std::string_view KEY_SYNCSIDE = "syncside";
inline constexpr std::string_view KEY_COUNT = "count";
inline constexpr std::string_view KEY_MAX = "max";
inline constexpr std::string_view KEY_OPERATION = "operation";
inline constexpr std::string_view KEY_SYNC_STATUS = "SyncStatus";
inline constexpr std::string_view KEY_SYNC_DATA = "SyncData";
// SyncData of a final error status whose cause the user can act on: its text.
inline constexpr std::string_view KEY_SYNC_ERROR = "error";
// The two lists of review and result data.
inline constexpr std::string_view KEY_SIDE_OUTLOOK = "outlook";
inline constexpr std::string_view KEY_SIDE_ANDROID = "android";

// Keys of an adapter's status object (load and commit results).
inline constexpr std::string_view ADAPTER_KEY_TAG = "tag";
inline constexpr std::string_view ADAPTER_KEY_STATUS = "status";
inline constexpr std::string_view ADAPTER_KEY_MSG = "msg";
inline constexpr std::string_view ADAPTER_KEY_ERRORS = "errors";

// Where an Outlook item lives. `date` (days since 1899-12-30) is the item's time
// stamp as stored with its link; it is not part of the identity.
struct TSyncIdOutlook {
  std::string profile;
  std::string storeid;
  std::string folderid;
  std::string entryid;
  double date = 0;

  void clear();
  bool isAssigned() const;
  // MD5 over the field names and values run together; empty when not assigned.
  std::string hash() const;
  std::string toString() const;
};

// Which phone record it is. `_sync_id` enters the hash but not isAssigned.
struct TSyncIdAndroid {
  std::string deviceid;
  std::string itemid;
  std::string _sync_id;

  void clear();
  bool isAssigned() const;
  std::string hash() const;
  std::string toString() const;
};

// Key of a linked pair; empty when either identity is not assigned.
std::string getLinkHash(const TSyncIdOutlook& outlook, const TSyncIdAndroid& android);
// The same from the two identities' hashes.
std::string getLinkHash(const std::string& outlookHash, const std::string& androidHash);
