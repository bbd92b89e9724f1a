/*
 * Implements the two record identities and the key of a linked pair. clear resets an identity, and
 * isAssigned tells whether its required fields are set. hash gives an MD5 over field names and
 * values, or an empty string when the identity is not assigned. getLinkHash combines two identity
 * hashes and passes an empty hash on as an empty link key.
 */
#include "sync/uGlobalSync.h"

#include "core/uGlobalUtils.h"

void TSyncIdOutlook::clear() {
  profile.clear();
  storeid.clear();
  folderid.clear();
  entryid.clear();
  // The date is reset as well, although hash never reads it.
  date = 0;
}

bool TSyncIdOutlook::isAssigned() const {
  return !profile.empty() && !storeid.empty() && !folderid.empty() && !entryid.empty();
}

std::string TSyncIdOutlook::hash() const {
  if (!isAssigned()) return std::string();
  // Each value follows its field name, and date is left out, so a new time stamp keeps the same
  // hash.
  return TGlobalUtils::hashMD5("profile" + profile + "storeid" + storeid + "folderid" + folderid + "entryid" +
                               entryid);
}

std::string TSyncIdOutlook::toString() const {
  return "profile: " + profile + ", storeid: " + storeid + ", folderid: " + folderid + ", entryid: " + entryid +
         ", hash: " + hash();
}

void TSyncIdAndroid::clear() {
  deviceid.clear();
  itemid.clear();
  _sync_id.clear();
}

bool TSyncIdAndroid::isAssigned() const { return !deviceid.empty() && !itemid.empty(); }

std::string TSyncIdAndroid::hash() const {
  if (!isAssigned()) return std::string();
  // _sync_id is hashed even when empty, so two records that differ only in it get different
  // hashes.
  return TGlobalUtils::hashMD5("deviceid" + deviceid + "itemid" + itemid + "_sync_id" + _sync_id);
}

std::string TSyncIdAndroid::toString() const {
  return "device: " + deviceid + ", item: " + itemid + ", _sync_id: " + _sync_id + ", hash: " + hash();
}

std::string getLinkHash(const TSyncIdOutlook& outlook, const TSyncIdAndroid& android) {
  return getLinkHash(outlook.hash(), android.hash());
}

std::string getLinkHash(const std::string& o, const std::string& a) {
  // An empty result means no link, and TEntityList::addKey and lookup skip empty keys, so a
  // half-linked entity is never indexed or found by link.
  if (o.empty() || a.empty()) return std::string();
  return TGlobalUtils::hashMD5("outlook" + o + "android" + a);
}
