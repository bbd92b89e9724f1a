#include "sync/uSyncPrefValues.h"

#include <stdexcept>

#include "core/uGlobalPref.h"

TSyncPrefValues::TSyncPrefValues(TJson values) : FValues(std::move(values)) {
  if (!FValues.is_object()) FValues = TJson::object();
}

std::shared_ptr<TSyncPrefValues> TSyncPrefValues::fromJSON(std::string_view text) {
  TJson parsed;
  std::string error;
  if (!jsonParse(text, parsed, &error)) throw std::runtime_error("PrefValues is no JSON: " + error);
  if (!parsed.is_object()) throw std::runtime_error("PrefValues is no JSON object");
  return std::make_shared<TSyncPrefValues>(std::move(parsed));
}

int TSyncPrefValues::getInt(std::string_view key) const {
  std::lock_guard<std::mutex> lock(FLock);
  return jsonInt(FValues, key);
}

std::string TSyncPrefValues::getStr(std::string_view key) const {
  std::lock_guard<std::mutex> lock(FLock);
  return jsonStr(FValues, key);
}

bool TSyncPrefValues::getBool(std::string_view key) const {
  std::lock_guard<std::mutex> lock(FLock);
  return jsonBool(FValues, key);
}

TJson TSyncPrefValues::get(std::string_view key) const {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FValues.find(key);
  return it == FValues.end() ? TJson() : *it;
}

TJson TSyncPrefValues::snapshot() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FValues;
}

std::string TSyncPrefValues::exportAsJSON() const { return jsonWrite(snapshot()); }

void TSyncPrefValues::set(std::string_view key, TJson value) {
  std::lock_guard<std::mutex> lock(FLock);
  FValues[std::string(key)] = std::move(value);
}

int TSyncPrefValues::syncMethod(TSyncType kind) const { return getInt(PREF_KEY_METHOD[kind]); }

void TSyncPrefValues::setSyncMethod(TSyncType kind, int mode) { set(PREF_KEY_METHOD[kind], mode); }

int TSyncPrefValues::deletePolicy(TSyncType kind) const { return getInt(PREF_KEY_DELETE[kind]); }
