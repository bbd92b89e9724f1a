// tarvio-outlook [--root DIR] profiles
// tarvio-outlook [--root DIR] folders PROFILE CODE
// tarvio-outlook [--root DIR] groups PROFILE CODE
// tarvio-outlook [--root DIR] check-pref FILE
// tarvio-outlook [--root DIR] contacts-load PROFILE [PREFS]
// tarvio-outlook [--root DIR] contacts-add PROFILE FILE
// tarvio-outlook [--root DIR] calendar-load|tasks-load|notes-load PROFILE [PREFS]
// tarvio-outlook [--root DIR] calendar-add|tasks-add|notes-add PROFILE FILE
// CODE is a folder-type code, decimal or 0x hex (0x200 contacts, 0x400
// calendar, 0x2000 tasks, 0x1000 notes). Without --root the store root is
// $TARVIO_MAPI_ROOT, else $XDG_DATA_HOME/tarvio-outlook. Error lines of the
// connection go to standard error.
//
// contacts-load reads the profile's contacts as a sync run does (PREFS: a
// phone's preferences file; without it contacts sync both ways from the
// default folder) and prints each entity's compact JSON on a line, then the
// load's status text. contacts-add adds each record of a phone load reply
// (FILE: {"master":[...],"slaves":[...]}, or an envelope with that "result")
// to the profile's default contacts folder, with links in a temporary folder,
// and prints {"_id","Hash","outlook_entryid"} per record (an empty entry id
// for a record that was not added; the exit code is then 1). The calendar,
// tasks and notes commands do the same for their kind (calendar-load reads
// exception rows when PREFS names a calendar account that keeps them).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <filesystem>
#include <memory>

#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"
#include "outlook/uGlobalOutlook.h"
#include "outlook/uSyncAdapterOutlookCalendar.h"
#include "outlook/uSyncAdapterOutlookContacts.h"
#include "outlook/uSyncAdapterOutlookNote.h"
#include "outlook/uSyncAdapterOutlookTask.h"
#include "sync/uSyncDatabase.h"
#include "sync/uSyncEntityCalendar.h"
#include "sync/uSyncEntityContact.h"
#include "sync/uSyncEntityNote.h"
#include "sync/uSyncEntityTask.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvio-outlook [--root DIR] profiles\n"
    "       tarvio-outlook [--root DIR] folders PROFILE CODE\n"
    "       tarvio-outlook [--root DIR] groups PROFILE CODE\n"
    "       tarvio-outlook [--root DIR] check-pref FILE\n"
    "       tarvio-outlook [--root DIR] contacts-load PROFILE [PREFS]\n"
    "       tarvio-outlook [--root DIR] contacts-add PROFILE FILE\n"
    "       tarvio-outlook [--root DIR] calendar-load|tasks-load|notes-load PROFILE [PREFS]\n"
    "       tarvio-outlook [--root DIR] calendar-add|tasks-add|notes-add PROFILE FILE\n"
    "CODE: a folder-type code, decimal or 0x hex (0x200 contacts, 0x400 calendar, 0x2000 tasks, 0x1000 notes)\n";

int usage(const std::string& why) {
  std::cerr << "tarvio-outlook: " << why << "\n" << kUsage;
  return 2;
}

// Decimal or 0x hex, nothing else, at most 32 bits.
std::optional<uint32_t> parseCode(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

int profiles() {
  std::string names = TOutlookConnection::getProfiles();
  std::size_t start = 0;
  while (!names.empty() && start <= names.size()) {
    std::size_t end = names.find("\r\n", start);
    if (end == std::string::npos) end = names.size();
    std::cout << names.substr(start, end - start) << "\n";
    start = end + 2;
  }
  return 0;
}

int list(const std::string& cmd, const std::string& profile, uint32_t code) {
  TOutlookConnection connection;
  try {
    connection.logon(profile);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-outlook: " << e.what() << "\n";
    return 1;
  }
  if (!connection.MapiSession() || !connection.MapiSession()->active()) {
    std::cerr << "tarvio-outlook: logon to profile [" << profile << "] failed\n";
    return 1;
  }
  std::cout << (cmd == "folders" ? connection.loadAllFolders(code) : connection.loadAllGroups(code)) << "\n";
  return 0;
}

int checkPref(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "tarvio-outlook: cannot read [" << file << "]\n";
    return 2;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const bool ok = TOutlookConnection::check_pref(ss.str());
  std::cout << (ok ? "true" : "false") << "\n";
  return ok ? 0 : 1;
}

bool readFile(const std::string& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The run's phone as the contacts commands need it: an id for the links.
class TToolPhone : public ISyncPhone {
 public:
  TAndroidDevice* device() override { return nullptr; }
  std::string android_deviceid() const override { return "tarvio-outlook"; }
  std::string service_setnotification(const std::string&, int) override { return ""; }
};

// A folder of our own under the system's temporary folder, removed at the end.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvio-outlook-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Everything a kind's adapter works with, for one command.
struct TKindRun {
  explicit TKindRun(TSyncType AKind) : kind(AKind) {}
  TSyncType kind;
  TTempFolder links;
  TSyncDatabase db{links.path()};
  TToolPhone phone;
  TOutlookConnection connection;
  win::HWND window = win::createWindow([](std::uint32_t, win::WPARAM, win::LPARAM) { return win::LRESULT(MSG_RESULT_OK); });
  std::unique_ptr<TSyncAdapterOutlookCustom> adapter;

  ~TKindRun() { win::destroyWindow(window); }

  // Logs on and opens the folders; false (with a message) when the logon fails.
  bool open(const std::string& profile, const TSyncPrefValuesPtr& prefs) {
    connection.logon(profile);
    if (!connection.MapiSession() || !connection.MapiSession()->active()) {
      std::cerr << "tarvio-outlook: logon to profile [" << profile << "] failed\n";
      return false;
    }
    connection.openFolders(prefs->snapshot());
    switch (kind) {
      case stContact: adapter = TSyncAdapterCustom::make<TSyncAdapterOutlookContacts>(prefs, &db, &connection, &phone, window); break;
      case stCalendar: adapter = TSyncAdapterCustom::make<TSyncAdapterOutlookCalendar>(prefs, &db, &connection, &phone, window); break;
      case stTask: adapter = TSyncAdapterCustom::make<TSyncAdapterOutlookTask>(prefs, &db, &connection, &phone, window); break;
      case stNote: adapter = TSyncAdapterCustom::make<TSyncAdapterOutlookNote>(prefs, &db, &connection, &phone, window); break;
    }
    return true;
  }
};

TSyncPrefValuesPtr kindPrefs(TSyncType kind, const std::string& profile) {
  auto prefs = std::make_shared<TSyncPrefValues>();
  prefs->set("general_profile", profile);
  for (TSyncType k : ALL_SYNC_TYPES) prefs->setSyncMethod(k, k == kind ? 0 : 3);
  return prefs;
}

// An entity of the kind from its document.
std::unique_ptr<TSyncEntityCustom> kindEntity(TSyncType kind, TJson document) {
  switch (kind) {
    case stCalendar: return TEntityCustom::createFromDocument<TSyncEntityCalendar>(std::move(document));
    case stTask: return TEntityCustom::createFromDocument<TSyncEntityTask>(std::move(document));
    case stNote: return TEntityCustom::createFromDocument<TSyncEntityNote>(std::move(document));
    default: return TEntityCustom::createFromDocument<TSyncEntityContact>(std::move(document));
  }
}

int kindLoad(TSyncType kind, const std::string& profile, const std::string* prefFile) {
  TSyncPrefValuesPtr prefs = kindPrefs(kind, profile);
  if (prefFile) {
    std::string text;
    if (!readFile(*prefFile, text)) {
      std::cerr << "tarvio-outlook: cannot read [" << *prefFile << "]\n";
      return 2;
    }
    try {
      prefs = TSyncPrefValues::fromJSON(text);
    } catch (const std::exception&) {
      std::cerr << "tarvio-outlook: [" << *prefFile << "] is not a JSON object\n";
      return 2;
    }
  }
  TKindRun run(kind);
  if (!run.open(profile, prefs)) return 1;
  const std::string status = run.adapter->loadAll();
  for (TSyncEntityCustom* e : run.adapter->Entities()) std::cout << e->exportAsJSON() << "\n";
  std::cout << status << "\n";
  return jsonStr(jsonParseObject(status), "status") == ADAPTER_STATUS_ERROR ? 1 : 0;
}

int kindAdd(TSyncType kind, const std::string& profile, const std::string& file) {
  std::string text;
  if (!readFile(file, text)) {
    std::cerr << "tarvio-outlook: cannot read [" << file << "]\n";
    return 2;
  }
  TJson reply;
  if (!jsonParse(text, reply) || !reply.is_object()) {
    std::cerr << "tarvio-outlook: [" << file << "] is not a JSON object\n";
    return 2;
  }
  if (reply.contains("result") && reply["result"].is_object()) reply = reply["result"];
  if (!reply.contains("master") || !reply["master"].is_array()) {
    std::cerr << "tarvio-outlook: [" << file << "] holds no \"master\" array\n";
    return 2;
  }
  const TJson& slaves = jsonArr(reply, "slaves");

  TKindRun run(kind);
  if (!run.open(profile, kindPrefs(kind, profile))) return 1;
  // Records with their rows, grouped by "_id" as a phone load is.
  std::vector<std::pair<std::string, std::string>> records;  // _id, Hash
  for (const TJson& master : reply["master"]) {
    if (!master.is_object()) continue;
    const int64_t id = jsonInt64(master, "_id");
    TJson rows = TJson::array();
    for (const TJson& row : slaves)
      if (row.is_object() && jsonInt64(row, "slave_id_master") == id) rows.push_back(row);
    auto entity = kindEntity(kind, TJson{{"Values", {{"master", master}, {"slaves", std::move(rows)}}}});
    auto op = entity->genAdd();
    op->setSyncIdAndroid({run.phone.android_deviceid(), std::to_string(id), jsonStr(master, "_sync_id")});
    records.emplace_back(std::to_string(id), entity->Hash());
    run.adapter->operationAdd(std::move(op));
  }
  run.adapter->commitAdd();

  int rc = 0;
  for (const auto& [id, hash] : records) {
    const TSyncDatabaseEntity link = run.db.findByAndroid(kind, {run.phone.android_deviceid(), id, ""});
    TJson line = TJson::object();
    line["_id"] = id;
    line["Hash"] = hash;
    line["outlook_entryid"] = link.isAssigned() ? link.SyncIdOutlook.entryid : "";
    if (!link.isAssigned()) {
      std::cerr << "tarvio-outlook: record [" << id << "] was not added\n";
      rc = 1;
    }
    std::cout << jsonWrite(line) << "\n";
  }
  return rc;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage("no command given");
  const std::string& cmd = args[0];
  if (cmd == "profiles") {
    if (args.size() != 1) return usage("profiles takes no arguments");
    return profiles();
  }
  if (cmd == "folders" || cmd == "groups") {
    if (args.size() != 3) return usage(cmd + " needs a profile and a folder-type code");
    auto code = parseCode(args[2]);
    if (!code) return usage("[" + args[2] + "] is not a folder-type code");
    return list(cmd, args[1], *code);
  }
  if (cmd == "check-pref") {
    if (args.size() != 2) return usage("check-pref needs a preferences file");
    return checkPref(args[1]);
  }
  struct TKindCommand {
    const char* prefix;
    TSyncType kind;
  };
  for (const TKindCommand& k : {TKindCommand{"contacts", stContact}, TKindCommand{"calendar", stCalendar},
                                TKindCommand{"tasks", stTask}, TKindCommand{"notes", stNote}}) {
    const std::string prefix = k.prefix;
    if (cmd == prefix + "-load") {
      if (args.size() != 2 && args.size() != 3)
        return usage(cmd + " needs a profile and may take a preferences file");
      return kindLoad(k.kind, args[1], args.size() == 3 ? &args[2] : nullptr);
    }
    if (cmd == prefix + "-add") {
      if (args.size() != 3) return usage(cmd + " needs a profile and a load reply file");
      return kindAdd(k.kind, args[1], args[2]);
    }
  }
  return usage("unknown command [" + cmd + "]");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 1 && args[0] == "--root") {
    if (args.size() < 2 || args[1].empty()) return usage("--root needs a folder");
    setenv("TARVIO_MAPI_ROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  // A window of our own receives the connection's log lines; errors are shown.
  TMainDispatcher window;
  window.setHandler(MSG_LOG_APPEND, [](const std::string& line) {
    const TJson j = jsonParseObject(line);
    const std::string msg = jsonStr(j, "msg");
    // Errors, and the reason an operation failed (a debug line of the adapter).
    const bool failedOperation = msg.rfind("commitAdd: ", 0) == 0 && msg.find("\"status\":\"E\"") != std::string::npos;
    if (jsonInt(j, "level") >= llError || failedOperation) std::cerr << "tarvio-outlook: " << msg << "\n";
  });
  window.registerAsMainWindow();
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-outlook: " << e.what() << "\n";
    return 1;
  }
}
