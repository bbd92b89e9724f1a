#pragma once
// The JSON description of a profile's stores, folders and items, used by the
// tarvio-mapistore tool and by tests to seed and read the store:
// {"stores":[{"name":...,"default":true,"entryid":"HEX","folders":[
//   {"name":...,"class":"IPF.Contact","entryid":"HEX","folders":[...],
//    "items":[{"class":"IPM.Contact","entryid":"HEX","props":{...},
//              "attachments":[{"props":{...}}]}]}]}]}
// Property keys are symbolic (mapi::parsePropKey); values are typed: a string,
// an integer (long), true/false, a number with a fraction (double),
// {"time":"2024-05-10T00:00:00.000Z"}, {"hex":"..."} (binary), an array of
// strings (multi-valued text). A store's "folders" are the folders below its
// IPM subtree. Optional "fault": ["open","save","contents"] on a store, folder or item
// ("contents": a folder whose contents table fails to open).

#include <string>
#include <utility>

#include "base/uJson.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiTypes.h"

namespace mapi {

// Every store, folder and item of the profile, entry ids included.
TJson exportProfile(const Environment& env, const std::string& profile);

// A property value as a description gives it, for the definition's type; a
// definition without one (a named key that is not a known property) takes
// the type the value's shape stands for. A value that does not fit raises
// MapiError (MAPI_E_INVALID_PARAMETER) naming `where`.
PropValue propValueFromJson(const TJson& value, const PropDef& def, const std::string& where);

// Adds the description's folders and items to the profile. Stores are matched
// by "default": true or by name (a missing one is created with the standard
// tree); folders by name path below the IPM subtree (missing ones created);
// "entryid" is ignored. The whole description is checked first: a bad key,
// value or shape raises MapiError (MAPI_E_INVALID_PARAMETER) naming where it
// is, and nothing is written. Returns the number of items added.
int importProfile(const Environment& env, const std::string& profile, const TJson& description);

// One property of an item's "props" as importProfile reads it: the key's
// definition (a named one typed by its value) and the value. Raises MapiError
// (MAPI_E_INVALID_PARAMETER) naming AWhere for a bad key or value, or for a
// property the store computes. For edits of a stored item in a description's
// terms.
std::pair<PropDef, PropValue> propOfDescription(const std::string& key, const TJson& value,
                                                const std::string& where = "props");

}  // namespace mapi
