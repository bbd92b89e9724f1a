#include "outlook/uOutlookStoredForm.h"

#include <algorithm>
#include <vector>

#include "platform/mapi/MapiTypes.h"

namespace outlookform {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

bool sameCategoryName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string storedBody(std::string_view text) {
  std::string out(text);
  std::erase(out, '\r');
  return out;
}

std::string storedLines(std::string_view text) {
  std::string joined;
  for (const std::string& line : mapi::splitLines(text)) joined += line + "\r\n";
  return trimmed(joined);
}

void storedCategoryRows(TJson& ASlaves) {
  if (!ASlaves.is_array()) return;
  // The writer's list: each name once, in the order the rows give them.
  std::vector<size_t> kept;
  std::vector<std::string> names;
  for (size_t i = 0; i < ASlaves.size(); ++i) {
    const std::string name = jsonStr(ASlaves[i], "title");
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return sameCategoryName(n, name); }))
      continue;
    names.push_back(name);
    kept.push_back(i);
  }
  // The reader's rows: the list as CR LF separated text, one row per
  // non-empty line, none when the text is blank.
  std::string text;
  for (const std::string& n : names)
    for (const std::string& line : mapi::splitLines(n)) text += line + "\r\n";
  TJson out = TJson::array();
  if (!isBlank(text)) {
    for (size_t k = 0; k < kept.size(); ++k) {
      bool first = true;
      for (const std::string& line : mapi::splitLines(names[k])) {
        if (line.empty()) continue;
        TJson row = first ? ASlaves[kept[k]] : TJson::object();
        if (!row.is_object()) row = TJson::object();
        row["title"] = line;
        out.push_back(std::move(row));
        first = false;
      }
    }
  }
  ASlaves = std::move(out);
}

void addCategoryLines(std::vector<std::string>& AList, std::string_view AName) {
  for (std::string& line : mapi::splitLines(AName)) {
    if (line.empty()) continue;
    if (std::none_of(AList.begin(), AList.end(), [&](const std::string& l) { return sameCategoryName(l, line); }))
      AList.push_back(std::move(line));
  }
}

void removeCategoryName(std::vector<std::string>& AList, std::string_view AName) {
  std::erase_if(AList, [&](const std::string& l) { return sameCategoryName(l, AName); });
}

std::vector<std::string> readCategoryLines(std::string_view AText) {
  std::vector<std::string> names;
  if (isBlank(AText)) return names;
  for (std::string& line : mapi::splitLines(AText)) {
    if (line.empty()) continue;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return sameCategoryName(n, line); }))
      names.push_back(std::move(line));
  }
  return names;
}

}  // namespace outlookform
