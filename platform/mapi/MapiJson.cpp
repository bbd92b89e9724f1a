#include "platform/mapi/MapiJson.h"

#include <cmath>
#include <functional>
#include <map>

#include "platform/mapi/MapiStorage.h"
#include "platform/mapi/MapiProfile.h"
#include "platform/mapi/MapiSession.h"
#include "platform/mapi/MapiTags.h"

namespace mapi {

using detail::Db;
using detail::PropMap;

namespace {

// ---------------------------------------------------------------- values

// The type a JSON value stands for when the key does not fix one.
PropType inferredType(const TJson& v) {
  if (v.is_string()) return PT_UNICODE;
  if (v.is_boolean()) return PT_BOOLEAN;
  if (v.is_number_integer() || v.is_number_unsigned()) {
    int64_t i = jsonAsInt64(v);
    return (i >= INT32_MIN && i <= INT32_MAX) ? PT_LONG : PT_I8;
  }
  if (v.is_number_float()) return PT_DOUBLE;
  if (v.is_object()) {
    if (v.contains("time")) return PT_SYSTIME;
    if (v.contains("hex")) return PT_BINARY;
    if (v.contains("guid")) return PT_CLSID;
  }
  if (v.is_array()) {
    if (v.empty() || v[0].is_string()) return PT_MV_UNICODE;
    if (v[0].is_number_integer()) return PT_MV_LONG;
    if (v[0].is_object() && v[0].contains("hex")) return PT_MV_BINARY;
    if (v[0].is_object() && v[0].contains("time")) return PT_MV_SYSTIME;
  }
  return PT_UNSPECIFIED;
}

PropType typeByName(const std::string& name) {
  static const PropType all[] = {PT_SHORT, PT_LONG, PT_FLOAT, PT_DOUBLE, PT_CURRENCY, PT_APPTIME, PT_BOOLEAN,
                                 PT_I8, PT_STRING8, PT_UNICODE, PT_SYSTIME, PT_CLSID, PT_BINARY, PT_MV_SHORT,
                                 PT_MV_LONG, PT_MV_DOUBLE, PT_MV_I8, PT_MV_STRING8, PT_MV_UNICODE,
                                 PT_MV_SYSTIME, PT_MV_BINARY};
  for (PropType t : all)
    if (propTypeName(t) == name) return t;
  return PT_UNSPECIFIED;
}

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw MapiError(MAPI_E_INVALID_PARAMETER, where + ": " + what);
}

DateTime timeOf(const TJson& v, const std::string& where) {
  if (!v.is_object() || !v.contains("time") || !v["time"].is_string()) bad(where, "a time is {\"time\":\"yyyy-mm-ddThh:nn:ss.zzzZ\"}");
  auto t = DateTime::fromIso(v["time"].get<std::string>());
  if (!t) bad(where, "[" + v["time"].get<std::string>() + "] is not a time yyyy-mm-ddThh:nn:ss.zzzZ");
  return *t;
}

Bytes hexOf(const TJson& v, const std::string& where) {
  if (!v.is_object() || !v.contains("hex") || !v["hex"].is_string()) bad(where, "a binary is {\"hex\":\"...\"}");
  auto b = tryFromHex(v["hex"].get<std::string>());
  if (!b) bad(where, "not hexadecimal text");
  return *b;
}

// A JSON value read as a property value of the given type.
// An explicit {"type","value"} overrides the type a named key brings; a tag
// key's type is part of the tag and must agree.
PropValue valueOf(const TJson& raw, PropType type, bool typeFromName, const std::string& where) {
  const TJson* v = &raw;
  if (raw.is_object() && raw.contains("type") && raw.contains("value")) {
    PropType t = typeByName(jsonStr(raw, "type"));
    if (t == PT_UNSPECIFIED) bad(where, "unknown type [" + jsonStr(raw, "type") + "]");
    if (type != PT_UNSPECIFIED && type != t && !typeFromName) bad(where, "the tag's type is " + propTypeName(type));
    type = t;
    v = &raw["value"];
  }
  if (type == PT_UNSPECIFIED) type = inferredType(*v);
  if (type == PT_UNSPECIFIED) bad(where, "a value of this shape has no property type");
  PropValue out;
  out.type = type;
  try {
    switch (type) {
      case PT_UNICODE:
      case PT_STRING8:
        if (!v->is_string()) bad(where, "expected a string");
        out.s = v->get<std::string>();
        return out;
      case PT_SHORT:
      case PT_LONG:
      case PT_I8:
      case PT_CURRENCY:
        if (!v->is_number_integer() && !v->is_number_unsigned()) bad(where, "expected an integer");
        return PropValue::ofI8(jsonAsInt64(*v)).convertedTo(type);
      case PT_BOOLEAN:
        if (!v->is_boolean()) bad(where, "expected true or false");
        return PropValue::ofBool(v->get<bool>());
      case PT_FLOAT:
      case PT_DOUBLE:
      case PT_APPTIME:
        if (!v->is_number()) bad(where, "expected a number");
        out.d = jsonAsDouble(*v);
        return out;
      case PT_SYSTIME:
        out.i = timeOf(*v, where).ticks;
        return out;
      case PT_BINARY:
        out.s = hexOf(*v, where);
        return out;
      case PT_CLSID: {
        auto g = v->is_object() ? Guid::parse(jsonStr(*v, "guid")) : std::nullopt;
        if (!g) bad(where, "a GUID is {\"guid\":\"{...}\"}");
        out.s.assign(reinterpret_cast<const char*>(g->b), 16);
        return out;
      }
      case PT_MV_UNICODE:
      case PT_MV_STRING8:
        if (!v->is_array()) bad(where, "expected an array of strings");
        for (const auto& e : *v) {
          if (!e.is_string()) bad(where, "expected an array of strings");
          out.mvs.push_back(e.get<std::string>());
        }
        return out;
      case PT_MV_BINARY:
        if (!v->is_array()) bad(where, "expected an array of {\"hex\":...}");
        for (const auto& e : *v) out.mvs.push_back(hexOf(e, where));
        return out;
      case PT_MV_SHORT:
      case PT_MV_LONG:
      case PT_MV_I8:
        if (!v->is_array()) bad(where, "expected an array of integers");
        for (const auto& e : *v) {
          if (!e.is_number_integer() && !e.is_number_unsigned()) bad(where, "expected an array of integers");
          out.mvi.push_back(jsonAsInt64(e));
        }
        return out;
      case PT_MV_SYSTIME:
        if (!v->is_array()) bad(where, "expected an array of times");
        for (const auto& e : *v) out.mvi.push_back(timeOf(e, where).ticks);
        return out;
      case PT_MV_DOUBLE:
        if (!v->is_array()) bad(where, "expected an array of numbers");
        for (const auto& e : *v) {
          if (!e.is_number()) bad(where, "expected an array of numbers");
          out.mvd.push_back(jsonAsDouble(e));
        }
        return out;
      default:
        bad(where, "type " + propTypeName(type) + " is not supported here");
    }
  } catch (const MapiError& e) {
    if (e.code() == MAPI_E_INVALID_PARAMETER) throw;
    bad(where, e.what());
  }
}

TJson jsonOf(const PropValue& v) {
  switch (v.type) {
    case PT_UNICODE:
    case PT_STRING8:
      return v.s;
    case PT_SHORT:
    case PT_LONG:
    case PT_I8:
    case PT_CURRENCY:
      return v.i;
    case PT_BOOLEAN: return v.i != 0;
    case PT_FLOAT:
    case PT_DOUBLE:
    case PT_APPTIME:
      return std::isfinite(v.d) ? TJson(v.d) : TJson(0.0);
    case PT_SYSTIME: return TJson{{"time", DateTime{v.i}.toIso()}};
    case PT_BINARY: return TJson{{"hex", toHex(v.s)}};
    case PT_CLSID: {
      Guid g;
      if (v.s.size() == 16) std::copy(v.s.begin(), v.s.end(), reinterpret_cast<char*>(g.b));
      return TJson{{"guid", g.toString()}};
    }
    case PT_MV_UNICODE:
    case PT_MV_STRING8: {
      TJson a = TJson::array();
      for (const auto& s : v.mvs) a.push_back(s);
      return a;
    }
    case PT_MV_BINARY: {
      TJson a = TJson::array();
      for (const auto& s : v.mvs) a.push_back(TJson{{"hex", toHex(s)}});
      return a;
    }
    case PT_MV_SHORT:
    case PT_MV_LONG:
    case PT_MV_I8: {
      TJson a = TJson::array();
      for (auto i : v.mvi) a.push_back(i);
      return a;
    }
    case PT_MV_SYSTIME: {
      TJson a = TJson::array();
      for (auto i : v.mvi) a.push_back(TJson{{"time", DateTime{i}.toIso()}});
      return a;
    }
    case PT_MV_DOUBLE: {
      TJson a = TJson::array();
      for (auto d : v.mvd) a.push_back(std::isfinite(d) ? d : 0.0);
      return a;
    }
    default: return nullptr;
  }
}

// The value written for a property: typed when the key and the shape alone
// would read back as another type.
TJson exportValue(const PropDef& def, const PropValue& v) {
  TJson j = jsonOf(v);
  PropType keyType = PT_UNSPECIFIED;
  if (auto parsed = parsePropKey(propKey(def))) keyType = parsed->type();
  PropType readBack = keyType != PT_UNSPECIFIED ? keyType : inferredType(j);
  if (readBack == v.type) return j;
  return TJson{{"type", propTypeName(v.type)}, {"value", j}};
}

TJson faultJson(int64_t fault) {
  TJson a = TJson::array();
  if (fault & FAULT_OPEN) a.push_back("open");
  if (fault & FAULT_SAVE) a.push_back("save");
  if (fault & FAULT_CONTENTS) a.push_back("contents");
  return a;
}

uint32_t faultOf(const TJson& obj, const std::string& where) {
  if (!obj.contains("fault")) return FAULT_NONE;
  const TJson& f = obj["fault"];
  if (!f.is_array()) bad(where + ".fault", "expected an array of \"open\" / \"save\" / \"contents\"");
  uint32_t flags = 0;
  for (const auto& e : f) {
    std::string s = jsonAsStr(e);
    if (s == "open") flags |= FAULT_OPEN;
    else if (s == "save") flags |= FAULT_SAVE;
    else if (s == "contents") flags |= FAULT_CONTENTS;
    else bad(where + ".fault", "unknown fault [" + s + "]");
  }
  return flags;
}

// ---------------------------------------------------------------- export

struct Exporter {
  Db& db;
  std::map<uint16_t, NamedId> named;
  std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> children;  // parent -> (id, fault)
  std::map<int64_t, std::string> folderProps;
  std::map<int64_t, std::vector<TJson>> items;
  std::string storeUid;

  PropDef defOf(uint16_t id, PropType type) {
    if (id < 0x8000) return PropDef(propTag(id, type));
    auto it = named.find(id);
    if (it == named.end()) return PropDef(propTag(id, type));
    PropDef d;
    d.tag = type;
    d.nameId = it->second;
    return d;
  }

  TJson propsJson(const PropMap& props, bool skipClass) {
    TJson j = TJson::object();
    for (const auto& [id, v] : props) {
      if (skipClass && id == propId(PR_MESSAGE_CLASS)) continue;
      PropDef def = defOf(id, v.type);
      j[propKey(def)] = exportValue(def, v);
    }
    return j;
  }

  TJson folderJson(int64_t id, int64_t fault) {
    PropMap p = detail::decodeProps(folderProps[id]);
    TJson f = TJson::object();
    f["name"] = p.count(propId(PR_DISPLAY_NAME)) ? p[propId(PR_DISPLAY_NAME)].s : "";
    f["class"] = p.count(propId(PR_CONTAINER_CLASS)) ? p[propId(PR_CONTAINER_CLASS)].s : "";
    f["entryid"] = toHex(detail::objectEntryId(storeUid, id, detail::NID_FOLDER));
    if (fault) f["fault"] = faultJson(fault);
    TJson subs = TJson::array();
    for (const auto& [child, childFault] : children[id]) subs.push_back(folderJson(child, childFault));
    f["folders"] = subs;
    TJson list = TJson::array();
    for (auto& item : items[id]) list.push_back(std::move(item));
    f["items"] = list;
    return f;
  }
};

}  // namespace

TJson exportProfile(const Environment& env, const std::string& profile) {
  if (!env.hasProfile(profile)) throw MapiError(MAPI_E_NOT_FOUND, "profile [" + profile + "] does not exist");
  auto dbp = detail::openProfileDb(env.profileFile(profile), false);
  Db& db = *dbp;
  Exporter base{db, {}, {}, {}, {}, {}};
  {
    auto& st = db.prepare("SELECT id, guid, kind, lid, name FROM named");
    while (st.step()) base.named[static_cast<uint16_t>(st.colInt(0))] = detail::readNamedId(st, 1);
  }
  struct StoreRow {
    int64_t id;
    std::string uid, name;
    bool isDefault;
    int64_t fault;
  };
  std::vector<StoreRow> stores;
  {
    auto& st = db.prepare("SELECT id, uid, name, is_default, fault FROM stores ORDER BY id");
    while (st.step()) stores.push_back({st.colInt(0), st.colBlob(1), st.colText(2), st.colInt(3) != 0, st.colInt(4)});
  }
  TJson out = TJson::object();
  TJson list = TJson::array();
  for (const auto& s : stores) {
    Exporter ex{db, base.named, {}, {}, {}, s.uid};
    {
      auto& st = db.prepare("SELECT id, parent_id, fault, props FROM folders WHERE store_id = ? ORDER BY id");
      st.bind(1, s.id);
      while (st.step()) {
        int64_t id = st.colInt(0);
        if (!st.colIsNull(1)) ex.children[st.colInt(1)].emplace_back(id, st.colInt(2));
        ex.folderProps[id] = st.colBlob(3);
      }
    }
    {
      auto& st = db.prepare("SELECT id, folder_id, fault, props, attachments FROM messages WHERE store_id = ? ORDER BY id");
      st.bind(1, s.id);
      while (st.step()) {
        PropMap props = detail::decodeProps(st.colBlob(3));
        TJson item = TJson::object();
        auto cls = props.find(propId(PR_MESSAGE_CLASS));
        item["class"] = cls != props.end() ? cls->second.s : "";
        item["entryid"] = toHex(detail::objectEntryId(s.uid, st.colInt(0), detail::NID_MESSAGE));
        if (st.colInt(2)) item["fault"] = faultJson(st.colInt(2));
        item["props"] = ex.propsJson(props, true);
        auto atts = detail::decodeAttachments(st.colBlob(4));
        if (!atts.empty()) {
          TJson a = TJson::array();
          for (const auto& rec : atts) a.push_back(TJson{{"props", ex.propsJson(rec.props, false)}});
          item["attachments"] = a;
        }
        ex.items[st.colInt(1)].push_back(std::move(item));
      }
    }
    TJson sj = TJson::object();
    sj["name"] = s.name;
    sj["default"] = s.isDefault;
    sj["entryid"] = toHex(detail::storeEntryId(s.uid));
    if (s.fault) sj["fault"] = faultJson(s.fault);
    TJson folders = TJson::array();
    int64_t ipm = -1;
    {
      auto& st = db.prepare("SELECT folder_id FROM special WHERE store_id = ? AND code = ?");
      st.bind(1, s.id).bind(2, FOLDER_IPM_SUBTREE);
      if (st.step()) ipm = st.colInt(0);
      st.reset();
    }
    for (const auto& [child, fault] : ex.children[ipm]) folders.push_back(ex.folderJson(child, fault));
    sj["folders"] = folders;
    list.push_back(sj);
  }
  out["stores"] = list;
  return out;
}

PropValue propValueFromJson(const TJson& value, const PropDef& def, const std::string& where) {
  return valueOf(value, def.type(), def.isNamed(), where);
}

// ---------------------------------------------------------------- import

std::pair<PropDef, PropValue> propOfDescription(const std::string& key, const TJson& value, const std::string& where) {
  auto def = parsePropKey(key);
  if (!def) bad(where, "unknown property key (use a tag name, 0xTAG, or SET:0xID / SET:Name)");
  if (!def->isNamed()) {
    static const uint32_t computed[] = {PR_ENTRYID, PR_PARENT_ENTRYID, PR_STORE_ENTRYID, PR_RECORD_KEY,
                                        PR_OBJECT_TYPE, PR_HASATTACH, PR_ATTACH_NUM};
    for (uint32_t c : computed)
      if (propId(c) == propId(def->tag)) bad(where, "this property is computed by the store and cannot be set");
  }
  PropValue v = propValueFromJson(value, *def, where);
  if (def->isNamed()) def = def->withType(v.type);
  return {*def, std::move(v)};
}

namespace {

using PropList = std::vector<std::pair<PropDef, PropValue>>;

struct ItemPlan {
  std::string cls;
  uint32_t fault = 0;
  PropList props;
  std::vector<PropList> attachments;
};

struct FolderPlan {
  std::string name, cls;
  uint32_t fault = 0;
  std::vector<FolderPlan> folders;
  std::vector<ItemPlan> items;
};

struct StorePlan {
  std::string name;
  bool isDefault = false;
  uint32_t fault = 0;
  std::vector<FolderPlan> folders;
};

PropList propsPlan(const TJson& props, const std::string& where) {
  PropList out;
  if (props.is_null()) return out;
  if (!props.is_object()) bad(where, "expected an object of properties");
  for (auto it = props.begin(); it != props.end(); ++it)
    out.push_back(propOfDescription(it.key(), it.value(), where + "." + it.key()));
  return out;
}

FolderPlan folderPlan(const TJson& f, const std::string& where) {
  if (!f.is_object()) bad(where, "a folder is an object");
  FolderPlan p;
  p.name = jsonStr(f, "name");
  if (p.name.empty()) bad(where, "a folder needs a \"name\"");
  p.cls = jsonStr(f, "class");
  p.fault = faultOf(f, where);
  if (f.contains("folders") && !f["folders"].is_array()) bad(where + ".folders", "expected an array");
  if (f.contains("items") && !f["items"].is_array()) bad(where + ".items", "expected an array");
  const TJson& subs = jsonArr(f, "folders");
  for (size_t i = 0; i < subs.size(); ++i)
    p.folders.push_back(folderPlan(subs[i], where + ".folders[" + std::to_string(i) + "]"));
  const TJson& items = jsonArr(f, "items");
  for (size_t i = 0; i < items.size(); ++i) {
    std::string at = where + ".items[" + std::to_string(i) + "]";
    const TJson& it = items[i];
    if (!it.is_object()) bad(at, "an item is an object");
    ItemPlan ip;
    ip.cls = jsonStr(it, "class");
    if (ip.cls.empty()) bad(at, "an item needs a \"class\"");
    ip.fault = faultOf(it, at);
    ip.props = propsPlan(it.contains("props") ? it["props"] : TJson(), at + ".props");
    if (it.contains("attachments") && !it["attachments"].is_array()) bad(at + ".attachments", "expected an array");
    const TJson& atts = jsonArr(it, "attachments");
    for (size_t k = 0; k < atts.size(); ++k) {
      std::string aw = at + ".attachments[" + std::to_string(k) + "]";
      if (!atts[k].is_object()) bad(aw, "an attachment is an object");
      ip.attachments.push_back(propsPlan(atts[k].contains("props") ? atts[k]["props"] : TJson(), aw + ".props"));
    }
    p.items.push_back(std::move(ip));
  }
  return p;
}

std::vector<StorePlan> plan(const TJson& d) {
  if (!d.is_object() || !d.contains("stores") || !d["stores"].is_array())
    bad("description", "expected {\"stores\":[...]}");
  std::vector<StorePlan> out;
  const TJson& stores = d["stores"];
  for (size_t i = 0; i < stores.size(); ++i) {
    std::string where = "stores[" + std::to_string(i) + "]";
    const TJson& s = stores[i];
    if (!s.is_object()) bad(where, "a store is an object");
    StorePlan p;
    p.name = jsonStr(s, "name");
    p.isDefault = jsonBool(s, "default");
    if (p.name.empty() && !p.isDefault) bad(where, "a store needs a \"name\" or \"default\": true");
    p.fault = faultOf(s, where);
    if (s.contains("folders") && !s["folders"].is_array()) bad(where + ".folders", "expected an array");
    const TJson& fs = jsonArr(s, "folders");
    for (size_t k = 0; k < fs.size(); ++k)
      p.folders.push_back(folderPlan(fs[k], where + ".folders[" + std::to_string(k) + "]"));
    out.push_back(std::move(p));
  }
  return out;
}

struct Importer {
  const Environment& env;
  const std::string& profile;
  Session& session;
  std::vector<std::pair<EntryId, uint32_t>> faults;
  int added = 0;

  Folder child(const Folder& parent, const FolderPlan& p) {
    Table t = parent.getHierarchyTable();
    t.setColumns({PR_ENTRYID, PR_DISPLAY_NAME});
    t.open();
    for (t.first(); !t.eof(); t.next())
      if (t.fieldAsString(PR_DISPLAY_NAME) == p.name) return parent.store().openFolder(t.fieldAsBinary(PR_ENTRYID));
    return parent.createFolder(p.name, p.cls);
  }

  void folder(const Folder& parent, const FolderPlan& p) {
    Folder f = child(parent, p);
    if (p.fault) faults.emplace_back(f.entryId(), p.fault);
    for (const auto& item : p.items) {
      Message m = f.createMessage(item.cls);
      for (const auto& [def, v] : item.props) m.setProp(def, v);
      for (const auto& att : item.attachments) {
        Attachment a = m.createAttachment();
        for (const auto& [def, v] : att) a.setProp(def, v);
      }
      detail::saveKeepingTimes(m);
      if (item.fault) faults.emplace_back(m.entryId(), item.fault);
      ++added;
    }
    for (const auto& sub : p.folders) folder(f, sub);
  }

  MsgStore store(const StorePlan& p) {
    if (p.isDefault) return session.openDefaultMsgStore();
    Table t = session.getMsgStoresTable();
    t.setColumns({PR_ENTRYID, PR_DISPLAY_NAME});
    t.open();
    for (t.first(); !t.eof(); t.next())
      if (t.fieldAsString(PR_DISPLAY_NAME) == p.name) return session.openMsgStore(t.fieldAsBinary(PR_ENTRYID));
    return session.openMsgStore(addStore(env, profile, p.name));
  }
};

}  // namespace

int importProfile(const Environment& env, const std::string& profile, const TJson& description) {
  std::vector<StorePlan> plans = plan(description);
  if (!env.hasProfile(profile)) throw MapiError(MAPI_E_NOT_FOUND, "profile [" + profile + "] does not exist");
  Session session(env.root());
  session.logonInfo().profileName = profile;
  session.logon();
  Importer im{env, profile, session, {}, 0};
  for (const auto& sp : plans) {
    MsgStore store = im.store(sp);
    if (sp.fault) im.faults.emplace_back(store.entryId(), sp.fault);
    Folder top = store.openFolderByType(FOLDER_IPM_SUBTREE);
    for (const auto& fp : sp.folders) im.folder(top, fp);
  }
  session.logoff();
  for (const auto& [id, flags] : im.faults) setFault(env, profile, id, flags);
  return im.added;
}

}  // namespace mapi
