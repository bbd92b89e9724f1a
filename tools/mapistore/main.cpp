// tarvio-mapistore --root DIR init PROFILE [--default]
// tarvio-mapistore --root DIR import PROFILE FILE   ("-" reads standard input)
// tarvio-mapistore --root DIR export PROFILE
// tarvio-mapistore --root DIR set PROFILE ITEM PROPERTY VALUE
// tarvio-mapistore --root DIR delete PROFILE ITEM
// tarvio-mapistore --root DIR profiles
// tarvio-mapistore properties
// Without --root the store root is $TARVIO_MAPI_ROOT, else
// $XDG_DATA_HOME/tarvio-outlook. set and delete change the store as its user
// would (the item's modification time moves on; a deletion is for good).

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/uJson.h"
#include "platform/mapi/MapiEnv.h"
#include "platform/mapi/MapiFolder.h"
#include "platform/mapi/MapiJson.h"
#include "platform/mapi/MapiMessage.h"
#include "platform/mapi/MapiMsgStore.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

namespace {

constexpr const char* kUsage =
    "usage: tarvio-mapistore [--root DIR] init PROFILE [--default]\n"
    "       tarvio-mapistore [--root DIR] import PROFILE FILE|-\n"
    "       tarvio-mapistore [--root DIR] export PROFILE\n"
    "       tarvio-mapistore [--root DIR] set PROFILE ITEM PROPERTY VALUE\n"
    "       tarvio-mapistore [--root DIR] delete PROFILE ITEM\n"
    "       tarvio-mapistore [--root DIR] profiles\n"
    "       tarvio-mapistore properties\n"
    "ITEM: the item's subject (a contact's display name) or its entry id, as export shows them.\n"
    "PROPERTY: a property's name (PR_GIVEN_NAME, NPR_APPT_LOCATION) or its key exactly as export\n"
    "shows it (PR_GIVEN_NAME, Appointment:0x8208, 0x3A06001F, PublicStrings:Keywords); properties\n"
    "lists every name with the key export shows for it. VALUE: the text of a text property; else\n"
    "the value as export shows it (1, true, {\"time\":\"2026-01-07T15:00:00.000Z\"}, [\"Family\",\"Work\"]).\n";

int usage(const std::string& why) {
  std::cerr << "tarvio-mapistore: " << why << "\n" << kUsage;
  return 2;
}

bool readInput(const std::string& file, std::string& text, std::string& error) {
  if (file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read [" + file + "]";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// One item of a profile as export describes it.
struct TItemRef {
  std::string storeId, itemId;  // entry ids, hex
  std::string folder;           // store name / folder path
  std::string subject;
};

// A described property's text; "" for anything else.
std::string propText(const TJson& props, const char* key) {
  const TJson v = props.value(key, TJson());
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.value("value", TJson()).is_string()) return v["value"].get<std::string>();
  return {};
}

void collectItems(const TJson& folder, const std::string& path, const std::string& storeId,
                  std::vector<TItemRef>& out) {
  const std::string here = path + "/" + jsonStr(folder, "name");
  for (const TJson& item : jsonArr(folder, "items")) {
    const TJson& props = item.value("props", TJson::object());
    std::string subject = propText(props, "PR_SUBJECT");
    if (subject.empty()) subject = propText(props, "PR_DISPLAY_NAME");
    out.push_back({storeId, jsonStr(item, "entryid"), here, subject});
  }
  for (const TJson& sub : jsonArr(folder, "folders")) collectItems(sub, here, storeId, out);
}

// The items named by an entry id (case aside), or else by their subject.
std::vector<TItemRef> findItems(const mapi::Environment& env, const std::string& profile, const std::string& name) {
  const TJson description = mapi::exportProfile(env, profile);
  std::vector<TItemRef> all;
  for (const TJson& store : jsonArr(description, "stores"))
    for (const TJson& folder : jsonArr(store, "folders"))
      collectItems(folder, jsonStr(store, "name"), jsonStr(store, "entryid"), all);
  auto sameId = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  };
  for (const TItemRef& r : all)
    if (sameId(r.itemId, name)) return {r};
  std::vector<TItemRef> found;
  for (const TItemRef& r : all)
    if (r.subject == name) found.push_back(r);
  return found;
}

// The one item ITEM names; an error message and false when it names none or several.
bool oneItem(const mapi::Environment& env, const std::string& profile, const std::string& name, TItemRef& item) {
  const std::vector<TItemRef> found = findItems(env, profile, name);
  if (found.size() == 1) {
    item = found[0];
    return true;
  }
  if (found.empty()) {
    std::cerr << "tarvio-mapistore: no item of [" << profile << "] has the subject or entry id [" << name << "]\n";
    return false;
  }
  std::cerr << "tarvio-mapistore: " << found.size() << " items of [" << profile << "] have the subject [" << name
            << "]; name one by its entry id:\n";
  for (const TItemRef& r : found) std::cerr << "  " << r.itemId << "  " << r.folder << "\n";
  return false;
}

// The item opened for writing in a session on the profile (kept open by it).
mapi::Message openItem(mapi::Session& session, const std::string& profile, const TItemRef& item) {
  session.logonInfo().profileName = profile;
  session.logon();
  mapi::MsgStore store = session.openMsgStore(mapi::fromHex(item.storeId), mapi::alReadWrite);
  return store.openMessage(mapi::fromHex(item.itemId), mapi::alReadWrite);
}

bool isText(mapi::PropType t) { return t == mapi::PT_UNICODE || t == mapi::PT_STRING8; }

// How set takes a value of this type, as export shows it.
std::string valueForm(mapi::PropType t) {
  switch (t) {
    case mapi::PT_UNICODE:
    case mapi::PT_STRING8: return "text";
    case mapi::PT_SHORT:
    case mapi::PT_LONG:
    case mapi::PT_I8: return "integer";
    case mapi::PT_BOOLEAN: return "true or false";
    case mapi::PT_FLOAT:
    case mapi::PT_DOUBLE: return "number";
    case mapi::PT_SYSTIME: return "{\"time\":\"2026-01-07T15:00:00.000Z\"}";
    case mapi::PT_BINARY: return "{\"hex\":\"00FF\"}";
    case mapi::PT_MV_UNICODE:
    case mapi::PT_MV_STRING8: return "[\"text\",...]";
    default: return mapi::propTypeName(t);
  }
}

// Every property name set takes, with the key export shows for it and the
// form of its value.
int listProperties() {
  auto column = [](std::string text, size_t width) {
    text.resize(std::max(text.size() + 2, width), ' ');
    return text;
  };
  size_t nameWidth = 0, keyWidth = 0;
  for (const mapi::KnownProp& k : mapi::knownProps()) {
    nameWidth = std::max(nameWidth, k.name.size() + 2);
    keyWidth = std::max(keyWidth, mapi::propKey(k.def).size() + 2);
  }
  std::cout << column("name", nameWidth) << column("key in export", keyWidth) << "value\n";
  for (const mapi::KnownProp& k : mapi::knownProps())
    std::cout << column(std::string(k.name), nameWidth) << column(mapi::propKey(k.def), keyWidth)
              << valueForm(k.def.type()) << "\n";
  return 0;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance: the fewest one-character insertions, deletions and
// substitutions that turn a into b.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Known names a mistyped one may have meant, nearest first: the nearest by
// edits (case aside) if within a third of its length (at least 2), and those
// whose part after PR_ or NPR_ holds the given one's, or is held by it
// ("NPR_APPT_START" -> NPR_APPT_STARTDATE). Only the nearest by edits, so that
// a one-letter slip is not answered with names a few letters further off.
std::vector<std::string> similarNames(std::string_view key) {
  auto stem = [](std::string text) {
    for (const char* prefix : {"NPR_", "PR_"})
      if (text.rfind(prefix, 0) == 0) return text.substr(std::string(prefix).size());
    return text;
  };
  const std::string typed = upper(key);
  const std::string given = stem(typed);
  const size_t maxEdits = std::max<size_t>(2, typed.size() / 3);
  size_t nearest = maxEdits;
  for (const mapi::KnownProp& k : mapi::knownProps()) nearest = std::min(nearest, editDistance(typed, k.name));
  std::vector<std::pair<size_t, std::string_view>> near;  // distance, name
  for (const mapi::KnownProp& k : mapi::knownProps()) {
    const std::string known = stem(std::string(k.name));
    const bool holds =
        given.size() >= 3 && (known.find(given) != std::string::npos || given.find(known) != std::string::npos);
    const size_t distance = editDistance(typed, k.name);
    if (holds || distance == nearest) near.emplace_back(distance, k.name);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& n : near) out.emplace_back(n.second);
  return out;
}

int setProperty(const mapi::Environment& env, const std::string& profile, const std::string& name,
                const std::string& key, const std::string& text) {
  std::optional<mapi::PropDef> def = mapi::parsePropKey(key);
  if (!def) {
    std::cerr << "tarvio-mapistore: unknown property [" << key
              << "] (a name such as PR_GIVEN_NAME or NPR_APPT_LOCATION, a tag such as 0x3A06001F, or a named "
                 "property SET:0xID / SET:Name, as export shows them)\n";
    const std::vector<std::string> similar = similarNames(key);
    constexpr size_t kShown = 3;
    if (!similar.empty()) {
      std::cerr << "did you mean";
      for (size_t i = 0; i < similar.size() && i < kShown; ++i) std::cerr << (i ? ", " : " ") << similar[i];
      std::cerr << (similar.size() > kShown ? ", ..." : "") << "?\n";
    }
    std::cerr << "tarvio-mapistore properties lists every name with the key export shows for it\n";
    return 1;
  }
  TItemRef item;
  if (!oneItem(env, profile, name, item)) return 1;
  mapi::Session session(env.root());
  mapi::Message message = openItem(session, profile, item);
  // A named key of no known type keeps the type the item holds it with, and
  // a text keeps its kind of text (export shows the other as {"type": ...}).
  for (const auto& [held, value] : message.allProps()) {
    const bool same = def->isNamed() ? held.nameId == def->nameId : mapi::propId(held.tag) == mapi::propId(def->tag);
    if (same && (def->type() == mapi::PT_UNSPECIFIED || (isText(def->type()) && isText(held.type())))) def = held;
  }
  TJson value;
  if (isText(def->type()) || !jsonParse(text, value)) value = text;
  const mapi::PropValue v = mapi::propValueFromJson(value, *def, key);
  message.setProp(def->isNamed() ? def->withType(v.type) : *def, v);
  message.saveChanges();
  session.logoff();
  std::cerr << "[" << item.subject << "] (" << item.folder << "): " << key << " set\n";
  return 0;
}

int deleteItem(const mapi::Environment& env, const std::string& profile, const std::string& name) {
  TItemRef item;
  if (!oneItem(env, profile, name, item)) return 1;
  mapi::Session session(env.root());
  mapi::Message message = openItem(session, profile, item);
  message.parentFolder().deleteMessage(message.entryId());
  session.logoff();
  std::cerr << "[" << item.subject << "] (" << item.folder << ") deleted\n";
  return 0;
}

int run(const std::filesystem::path& root, const std::vector<std::string>& args) {
  const std::string& cmd = args[0];
  if (cmd == "properties") {
    if (args.size() != 1) return usage("properties takes no arguments");
    return listProperties();
  }
  mapi::Environment env(root);
  if (cmd == "profiles") {
    if (args.size() != 1) return usage("profiles takes no arguments");
    std::string def = env.defaultProfile();
    for (const auto& name : env.profileNames())
      std::cout << name << (name == def ? "\t(default)" : "") << "\n";
    return 0;
  }
  if (args.size() < 2) return usage(cmd + " needs a profile name");
  const std::string& profile = args[1];
  if (cmd == "init") {
    bool makeDefault = false;
    for (size_t i = 2; i < args.size(); ++i) {
      if (args[i] != "--default") return usage("unknown option [" + args[i] + "]");
      makeDefault = true;
    }
    if (!std::filesystem::exists(root / "outlook.json")) env.writeOutlookInfo(mapi::Environment::standardOutlook());
    mapi::createProfile(env, profile, makeDefault);
    std::cerr << "profile [" << profile << "] ready in " << root.string() << "\n";
    return 0;
  }
  if (cmd == "import") {
    if (args.size() != 3) return usage("import needs a profile and a file");
    std::string text, error;
    if (!readInput(args[2], text, error)) {
      std::cerr << "tarvio-mapistore: " << error << "\n";
      return 1;
    }
    TJson description;
    if (!jsonParse(text, description, &error)) {
      std::cerr << "tarvio-mapistore: the description is not JSON: " << error << "\n";
      return 1;
    }
    int n = mapi::importProfile(env, profile, description);
    std::cerr << n << " items imported into [" << profile << "]\n";
    return 0;
  }
  if (cmd == "export") {
    if (args.size() != 2) return usage("export takes only a profile");
    std::cout << jsonWriteIndented(mapi::exportProfile(env, profile)) << "\n";
    return 0;
  }
  if (cmd == "set") {
    if (args.size() != 5) return usage("set needs a profile, an item, a property and a value");
    return setProperty(env, profile, args[2], args[3], args[4]);
  }
  if (cmd == "delete") {
    if (args.size() != 3) return usage("delete needs a profile and an item");
    return deleteItem(env, profile, args[2]);
  }
  return usage("unknown command [" + cmd + "]");
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root = mapi::defaultRoot();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root") {
      if (i + 1 >= argc) return usage("--root needs a folder");
      root = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return usage("no command given");
  try {
    return run(root, args);
  } catch (const std::exception& e) {
    std::cerr << "tarvio-mapistore: error: " << e.what() << "\n";
    return 1;
  }
}
