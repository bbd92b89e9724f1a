#pragma once
// Contacts on both sides of a harness, read and changed the way a user would:
// the store through its own connection, the phone through the simulator's
// model (the phone user's edits). Each contact is told by "Given Family
// mobile"; the helpers raise std::runtime_error when an edit fails.

#include <cstdint>
#include <string>
#include <vector>

#include "core/uSyncTypes.h"
#include "tools/sync-harness/SyncHarness.h"

namespace syncharness {

// "Given Surname mobile" of each contact in a folder of the default store
// (subfolders are folders of their own), sorted.
std::vector<std::string> outlookContacts(SyncHarness& AHarness, const std::string& AFolder = "Contacts");
// The same for the phone's contacts that are not marked deleted.
std::vector<std::string> phoneContacts(SyncHarness& AHarness);
// The family name within such a text.
std::string familyOf(const std::string& AContact);

int64_t phoneAddContact(SyncHarness& AHarness, const std::string& AGiven, const std::string& AFamily,
                        const std::string& AMobile);
// The phone id of the contact whose name row has this family name (0: none).
int64_t phoneContactId(SyncHarness& AHarness, const std::string& AFamily);
void phoneEditMobile(SyncHarness& AHarness, const std::string& AFamily, const std::string& AMobile);
void phoneDelete(SyncHarness& AHarness, const std::string& AFamily, bool ASoft = false);

// The entry id (hex) of the store contact with this surname ("" when none).
std::string outlookContactId(SyncHarness& AHarness, const std::string& ASurname);
void outlookAdd(SyncHarness& AHarness, const std::string& AGiven, const std::string& ASurname,
                const std::string& AMobile);
void outlookEditMobile(SyncHarness& AHarness, const std::string& ASurname, const std::string& AMobile);
void outlookDelete(SyncHarness& AHarness, const std::string& ASurname);

// A store item of the tarvio-mapistore description for a contact.
TJson contactItem(const std::string& AGiven, const std::string& ASurname, const std::string& AMobile,
                  const std::string& ACategory = "");

// One row of the link database: the store's entry id (hex) and the phone's id.
struct LinkRow {
  std::string outlookEntryId;
  std::string androidItemId;
};
// The links of a kind as the harness's link database holds them.
std::vector<LinkRow> links(SyncHarness& AHarness, TSyncType AKind);
// What is wrong with the contact links: a link to a record that does not
// exist on either side, a record of either side linked more than once or not
// at all. "" when each store contact and each live phone contact is linked
// exactly once.
std::string contactLinkProblems(SyncHarness& AHarness);

}  // namespace syncharness
