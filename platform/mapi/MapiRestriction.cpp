#include "platform/mapi/MapiRestriction.h"

#include <string>
#include <string_view>

#include "platform/mapi/MapiCore.h"

namespace mapi::detail {

namespace {

// Case folding for case-insensitive content restrictions: ASCII, Latin-1,
// Greek and Cyrillic capitals.
std::string foldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      uint32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) ||
          (cp >= 0x410 && cp <= 0x42F))
        cp += 32;
      else if (cp >= 0x400 && cp <= 0x40F)
        cp += 80;
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

bool textMatches(std::string_view have, const std::string& want, MatchType m, bool ci) {
  std::string h, w;
  if (ci) {
    h = foldCase(have);
    w = foldCase(want);
    have = h;
  } else {
    w = want;
  }
  switch (m) {
    case MatchType::FullString: return have == w;
    case MatchType::Prefix: return have.substr(0, w.size()) == w;
    case MatchType::SubString: return have.find(w) != std::string_view::npos;
  }
  return false;
}

template <class T>
bool relate(const T& a, const T& b, RelOp op) {
  switch (op) {
    case RelOp::Less: return a < b;
    case RelOp::LessOrEqual: return a <= b;
    case RelOp::Greater: return a > b;
    case RelOp::GreaterOrEqual: return a >= b;
    case RelOp::Equal: return a == b;
    case RelOp::NotEqual: return a != b;
  }
  return false;
}

bool compareValues(const PropValue& have, const PropValue& want, RelOp op) {
  auto numeric = [](PropType t) {
    return t == PT_SHORT || t == PT_LONG || t == PT_I8 || t == PT_BOOLEAN || t == PT_SYSTIME ||
           t == PT_CURRENCY;
  };
  auto floating = [](PropType t) { return t == PT_DOUBLE || t == PT_FLOAT || t == PT_APPTIME; };
  if (numeric(have.type) && numeric(want.type)) return relate(have.i, want.i, op);
  if ((numeric(have.type) || floating(have.type)) && (numeric(want.type) || floating(want.type)))
    return relate(have.asDouble(), want.asDouble(), op);
  if (!isMultiValued(have.type) && !isMultiValued(want.type) &&
      (isStringType(have.type) || have.type == PT_BINARY) && (isStringType(want.type) || want.type == PT_BINARY))
    return relate(have.s, want.s, op);
  return false;
}

}  // namespace

RNode resolveTree(SessionCore& s, const Restriction& r) {
  RNode n;
  n.r = &r;
  if (r.kind == RestrictionKind::Content || r.kind == RestrictionKind::Exists ||
      r.kind == RestrictionKind::Size || r.kind == RestrictionKind::Property)
    n.id = s.resolve(r.prop, false);
  for (const auto& c : r.children) n.kids.push_back(resolveTree(s, c));
  if (r.kind == RestrictionKind::Not && n.kids.size() != 1)
    throw MapiError(MAPI_E_INVALID_PARAMETER, "a Not restriction needs exactly one child");
  return n;
}

bool evaluate(const RNode& n, const PropMap& row) {
  const Restriction& r = *n.r;
  switch (r.kind) {
    case RestrictionKind::And:
      for (const auto& k : n.kids)
        if (!evaluate(k, row)) return false;
      return true;
    case RestrictionKind::Or:
      for (const auto& k : n.kids)
        if (evaluate(k, row)) return true;
      return false;
    case RestrictionKind::Not: return !evaluate(n.kids[0], row);
    default: break;
  }
  const PropValue* v = n.id ? findProp(row, *n.id) : nullptr;
  if (!v) return false;
  switch (r.kind) {
    case RestrictionKind::Exists: return true;
    case RestrictionKind::Size: return relate(v->size(), r.size, r.op);
    case RestrictionKind::Property: return compareValues(*v, r.value, r.op);
    case RestrictionKind::Content: {
      const std::string& want = r.value.s;
      if (isMultiValued(v->type)) {
        if (!isStringType(v->type) && v->type != PT_MV_BINARY) return false;
        for (const auto& x : v->mvs)
          if (textMatches(x, want, r.match, r.caseInsensitive)) return true;
        return false;
      }
      if (!isStringType(v->type) && v->type != PT_BINARY) return false;
      return textMatches(v->s, want, r.match, r.caseInsensitive);
    }
    default: return false;
  }
}

}  // namespace mapi::detail
