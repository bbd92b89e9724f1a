// Writes N contacts with 30 properties each into a fresh profile, then reads
// them back (1) through one contents table restricted to the contact class
// with all 30 columns, and (2) by opening every item from that table, as the
// Outlook load does. Prints items per second for each step.
//   tarvio-bench-mapi [N]   (default 10000)

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

using namespace mapi;
using Clock = std::chrono::steady_clock;

namespace {

// The labels printed below say 30 properties and 31 columns (these plus the entry id), which
// depend on this list's length.
std::vector<PropDef> contactProps() {
  return {PR_GIVEN_NAME, PR_SURNAME, PR_MIDDLE_NAME, PR_DISPLAY_NAME, PR_NICKNAME, PR_COMPANY_NAME, PR_TITLE,
          PR_DEPARTMENT_NAME, PR_HOME_TELEPHONE_NUMBER, PR_MOBILE_TELEPHONE_NUMBER, PR_BUSINESS_TELEPHONE_NUMBER,
          PR_BUSINESS_FAX_NUMBER, PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_CITY, PR_HOME_ADDRESS_POSTAL_CODE,
          PR_HOME_ADDRESS_COUNTRY, PR_OTHER_ADDRESS_CITY, PR_BIRTHDAY, PR_BODY, NPR_CATEGORIES,
          NPR_CONTACT_EMAILEMAILADDRESS, NPR_CONTACT_EMAILDISPLAYNAME, NPR_CONTACT_EMAIL2EMAILADDRESS,
          NPR_CONTACT_IMADDRESS, NPR_CONTACT_WEBPAGE, NPR_CONTACT_FILEUNDER, NPR_FILEUNDERID,
          NPR_CONTACT_BUSINESSADDRESS_CITY, NPR_BIRTHDAYLOCAL, NPR_TARVIO_SYNC_CONTACT_PHOTO_HASH};
}

// The day is kept within 1 to 28, so every month is valid: i=13 gives 1973-02-14.
PropValue sample(const PropDef& p, int i) {
  switch (p.type()) {
    case PT_SYSTIME: return PropValue::ofTime(DateTime::fromParts(1960 + i % 50, 1 + i % 12, 1 + i % 28));
    case PT_LONG: return PropValue::ofLong(32791);
    // The second category is Family when i is a multiple of 3, and Work otherwise.
    case PT_MV_UNICODE: return PropValue::ofMultiString({"Friends", i % 3 ? "Work" : "Family"});
    // The strings carry i and the property's key, so no two values are alike.
    default: return PropValue::ofString("value " + std::to_string(i) + " of " + propKey(p), p.type());
  }
}

// A zero duration gives 0 instead of dividing by zero.
double perSecond(int n, Clock::duration d) {
  double s = std::chrono::duration<double>(d).count();
  return s > 0 ? n / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which then shows the usage.
  int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (n <= 0) {
    std::fprintf(stderr, "usage: tarvio-bench-mapi [N]\n");
    return 2;
  }
  // mkdtemp rewrites the template in place, and root takes the resulting name.
  char tmpl[] = "/tmp/tarvio-bench-mapi.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::filesystem::path root = tmpl;
  int rc = 0;
  try {
    Environment env(root);
    env.writeOutlookInfo(Environment::standardOutlook());
    createProfile(env, "Bench", true);
    Session s(root);
    // The session is pointed at the profile created just above before it logs on.
    s.logonInfo().profileName = "Bench";
    s.logon();
    MsgStore store = s.openDefaultMsgStore();
    Folder contacts = store.openFolderByType(FOLDER_CONTACTS);
    auto props = contactProps();

    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      Message m = contacts.createMessage("IPM.Contact");
      for (const auto& p : props) m.setProp(p, sample(p, i));
      // Each contact is saved on its own, so the write step times creation and saving together.
      m.saveChanges(FORCE_SAVE);
    }
    auto t1 = Clock::now();

    Table t = contacts.getContentsTable();
    // The entry id column comes first, so each row yields an id for the open step.
    t.addColumn(PR_ENTRYID);
    for (const auto& p : props) t.addColumn(p);
    t.filter(Restriction::makeAnd({Restriction::makeContent(PR_MESSAGE_CLASS, "IPM.Contact")}));
    // Columns and filter are set before open.
    t.open();
    size_t bytes = 0;
    std::vector<EntryId> ids;
    for (t.first(); !t.eof(); t.next()) {
      ids.push_back(t.fieldAsBinary(PR_ENTRYID));
      // The text read is added to bytes, which is printed, so the reads are used.
      for (const auto& p : props) bytes += t.fieldAsString(p).size();
    }
    auto t2 = Clock::now();

    // The second read opens every item by the ids the table gave.
    for (const auto& id : ids) {
      Message m = store.openMessage(id);
      for (const auto& p : props) bytes += m.getString(p).size();
    }
    auto t3 = Clock::now();

    // A row count other than n makes the exit code 1, while the timings are still printed.
    if (static_cast<int>(ids.size()) != n) {
      std::fprintf(stderr, "expected %d rows, read %zu\n", n, ids.size());
      rc = 1;
    }
    std::printf("N=%d contacts, %zu properties each (%zu bytes of text read)\n", n, props.size(), bytes);
    std::printf("write (create, 30 properties, save):    %10.0f items/s  (%.2f s)\n", perSecond(n, t1 - t0),
                std::chrono::duration<double>(t1 - t0).count());
    std::printf("table (class restriction, 31 columns):  %10.0f items/s  (%.2f s)\n", perSecond(n, t2 - t1),
                std::chrono::duration<double>(t2 - t1).count());
    std::printf("open each item and read 30 properties:  %10.0f items/s  (%.2f s)\n", perSecond(n, t3 - t2),
                std::chrono::duration<double>(t3 - t2).count());
    // A combined rate over both read steps, from t1 to t3.
    std::printf("table and open together:                %10.0f items/s\n", perSecond(n, t3 - t1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvio-bench-mapi: %s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  // The error_code form does not throw, so the folder is removed whether or not the steps above
  // failed.
  std::filesystem::remove_all(root, ec);
  return rc;
}
