// TOutlookConnection::logMapiInfo: the MAPI diagnostic report of the log export.

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/uGlobalUtils.h"
#include "outlook/uGlobalOutlook.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

namespace {

constexpr const char* CRLF = "\r\n";
constexpr const char* OUTLOOK_CLIENT = "Microsoft Outlook";

// Rethrows to read the message; anything not derived from std::exception reports "unknown error".
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// Delphi's Boolean as an integer: -1 for true.
const char* boolText(bool value) { return value ? "-1" : "0"; }

std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "IPM.Contact" itself or a class derived from it ("IPM.Contact.<more>"),
// without regard to case.
bool isContactClass(const std::string& messageClass) {
  // 12 is the length of "ipm.contact.", so "IPM.Contact" and "IPM.Contact.Custom" pass, while
  // "IPM.ContactX" and a bare "IPM.Contact." do not.
  const std::string lower = lowerAscii(messageClass);
  return lower == "ipm.contact" || (lower.size() > 12 && lower.compare(0, 12, "ipm.contact.") == 0);
}

void writeBlock(std::string& out, const std::string& label, const mapi::MapiConfigBlock& block) {
  out += "*** MAPI Info (" + label + ") ***" + CRLF;
  // Any bitness other than 64 prints as X86.
  out += std::string("Bitness: ") + (block.bitness == 64 ? "X64" : "X86") + CRLF;
  out += std::string("ExtendedMAPI: ") + boolText(block.extendedMapi) + CRLF;
  out += std::string("SimpleMAPI: ") + boolText(block.simpleMapi) + CRLF;
  out += "Version: " + block.version + CRLF;
  out += "Clients: " + block.clients + CRLF;
  out += "DefaultClient: " + block.defaultClient + CRLF;
  out += std::string("InProc: ") + boolText(block.inProc) + CRLF;
  out += "MAPI.dll: " + block.mapiDll + CRLF;
}

// The block of one registry root and view; a view the configuration does not
// describe is written empty under its label.
mapi::MapiConfigBlock configBlock(const mapi::Environment& env, const std::string& root, int view,
                                  int buildBitness) {
  // Root and view are preset so that, when no block matches, the empty block still reports the
  // right bitness; the first matching block replaces it whole.
  mapi::MapiConfigBlock found;
  found.root = root;
  found.bitness = view;
  for (const auto& block : env.mapiConfig()) {
    if (block.root == root && block.bitness == view) {
      found = block;
      break;
    }
  }
  // InProc is not taken from the configuration but set from the view: with a 64-bit build the two
  // 64 views print -1 and the 32 views print 0.
  found.inProc = view == buildBitness;
  return found;
}

void writeInstallation(std::string& out, int buildBitness) {
  const mapi::Environment env;
  // The 64-bit views are written only on a 64-bit OS; a 32-bit OS gets the two 32 views and the
  // selected block.
  const bool win64 = TGlobalUtils::IsWin64();
  out += std::string(win64 ? "64 bit OS detected." : "32 bit OS detected.") + CRLF;
  // Any build bitness other than 32 is reported as a 64-bit application.
  out += std::string(buildBitness == 32 ? "32 bit application detected." : "64 bit application detected.") + CRLF;
  if (win64) {
    out += CRLF;
    writeBlock(out, "HKCU", configBlock(env, "HKCU", 64, buildBitness));
    out += CRLF;
    writeBlock(out, "HKLM", configBlock(env, "HKLM", 64, buildBitness));
    out += CRLF;
  }
  writeBlock(out, "HKCU", configBlock(env, "HKCU", 32, buildBitness));
  out += CRLF;
  writeBlock(out, "HKLM", configBlock(env, "HKLM", 32, buildBitness));
  out += CRLF;
  writeBlock(out, "Selected", env.selectedMapiConfig(buildBitness));
  out += std::string(CRLF) + CRLF;

  const mapi::ComponentVersion v = mapi::componentVersion();
  out += "MAPI component version: " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.release) + "." + std::to_string(v.build) + CRLF;

  // The detection record is read afresh for each line.
  out += "Outlook Version: " + env.outlookInfo().version + CRLF;
  out += "Outlook Version Number: " + std::to_string(env.outlookInfo().versionNumber) + CRLF;
  out += "Outlook Version Number Ex: " + env.outlookInfo().versionNumberEx + CRLF;
  out += std::string("Bitness: ") + (env.outlookInfo().bitness == 64 ? "64 bit" : "32 bit") + CRLF;
  const std::string mode = env.outlookInfo().mode;
  // Mode values other than IMO, CW and ClickToRun are reported as "Regular".
  out += "Mode: " + std::string(mode == "IMO" || mode == "CW" || mode == "ClickToRun" ? mode : "Regular") + CRLF;
  out += "MAPI DLL: " + env.outlookInfo().mapiDll + CRLF + CRLF;
}

// The test run's state, handed from step to step.
struct TestRun {
  // Each step fills the field the next one needs; after a failed step that field stays empty, and
  // later steps raise their own "no ..." error, so every step still prints a result.
  std::unique_ptr<mapi::Session> session;
  mapi::MsgStore store;
  mapi::Folder folder;
  mapi::Table table;

  mapi::Session& theSession() const {
    if (!session) throw std::runtime_error("no MAPI session");
    return *session;
  }
};

// One step: its header, then "OK" or "exception: <message>" with no line break.
void runStep(std::string& out, const char* header, const std::function<void()>& action) {
  // Because a failure adds no line break, the next step's header follows the exception text on the
  // same line.
  out += std::string("===== ") + header + " =====" + CRLF;
  try {
    action();
    out += std::string("OK") + CRLF;
  } catch (...) {
    out += "exception: " + errorText(std::current_exception());
  }
}

void writeAccount(std::string& out, const mapi::Account& account) {
  // A property missing from the account or absent is skipped; integer properties print through
  // asInteger, the others as text.
  auto line = [&](const char* label, uint32_t tag, bool integer) {
    auto it = account.props.find(tag);
    if (it == account.props.end() || it->second.absent()) return;
    out += label + (integer ? std::to_string(it->second.asInteger()) : it->second.asString()) + CRLF;
  };
  line("account: ", mapi::PR_ACCT_NAME, false);
  line("type: ", mapi::PR_ACCT_TYPE, false);
  line("user: ", mapi::PR_ACCT_USER_DISPLAY_NAME, false);
  line("email: ", mapi::PR_ACCT_USER_EMAIL_ADDR, false);
  line("exchange: ", mapi::PR_ACCT_IS_EXCH, true);
  // A blank line closes each account.
  out += CRLF;
}

void writeTestRun(std::string& out) {
  TestRun run;
  // An empty action, so this step always reports "OK".
  runStep(out, "mapi init", [] {});
  runStep(out, "mapi create", [&] {
    run.session = std::make_unique<mapi::Session>();
    // setMapiClient is called unconditionally here, whereas logon first checks the default client.
    run.session->setMapiClient(OUTLOOK_CLIENT);
  });
  runStep(out, "session", [&] {
    mapi::Session& s = run.theSession();
    const mapi::MapiConfigBlock info = s.mapiInfo();
    out += "version: " + info.version + CRLF;
    out += "clients: " + info.clients + CRLF;
    out += "default client: " + info.defaultClient + CRLF;
    out += "profiles: " + s.getProfiles(", ") + CRLF;
    out += "default profile: " + s.defaultProfile() + CRLF;
  });
  runStep(out, "logon", [&] {
    mapi::Session& s = run.theSession();
    mapi::LogonInfo& logon = s.logonInfo();
    logon.useExtendedMapi = true;
    // Logs on to the default profile that the session reports, not to a profile chosen by the
    // caller.
    logon.profileName = s.defaultProfile();
    logon.shared = false;
    logon.newSession = true;
    s.logon();
  });
  runStep(out, "open msgstore", [&] { run.store = run.theSession().openDefaultMsgStore(mapi::alBestAccess); });
  runStep(out, "open folder", [&] {
    if (!run.store) throw std::runtime_error("no message store");
    run.folder = run.store.openFolderByType(mapi::FOLDER_CONTACTS, mapi::alBestAccess);
  });
  runStep(out, "open table", [&] {
    if (!run.folder) throw std::runtime_error("no folder");
    run.table = run.folder.getContentsTable();
    run.table.addColumn(mapi::PR_ENTRYID);
    run.table.addColumn(mapi::PR_MESSAGE_CLASS);
    run.table.open();
    run.table.first();
  });
  runStep(out, "open message", [&] {
    if (!run.table) throw std::runtime_error("no table");
    // Opens only the first row whose class passes isContactClass, then stops; with no such row
    // nothing is opened and the step still reports OK.
    for (; !run.table.eof(); run.table.next()) {
      if (!isContactClass(run.table.fieldAsString(mapi::PR_MESSAGE_CLASS))) continue;
      run.store.openMessage(run.table.fieldAsBinary(mapi::PR_ENTRYID), mapi::alBestAccess);
      break;
    }
    run.table.close();
  });
  runStep(out, "accounts", [&] {
    for (const auto& account : run.theSession().accounts()) writeAccount(out, account);
  });
  runStep(out, "close", [&] {
    // Deactivates, then frees the session; with no session, theSession raises and the step reports
    // it.
    run.theSession().setActive(false);
    run.session.reset();
  });
}

}  // namespace

std::string TOutlookConnection::logMapiInfo(int ABuildBitness) {
  std::string out;
  try {
    out += std::string("===== mapi info =====") + CRLF;
    // Installation errors are caught separately, so the test run below is still written after
    // them.
    try {
      writeInstallation(out, ABuildBitness);
    } catch (...) {
      out += "exception: " + errorText(std::current_exception());
    }
    writeTestRun(out);
  } catch (...) {
    // Reached only by errors raised outside the steps, since each step catches its own.
    out += "mapi info exception: " + errorText(std::current_exception());
  }
  return out;
}
