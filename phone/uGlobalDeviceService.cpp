// The companion-service members of TAndroidDevice: the HTTP transport to the
// service on the phone, its own commands, the start-up sequence and the
// phone side of the preference check.

#include <charconv>
#include <exception>
#include <stdexcept>

#include "base/Decimal.h"
#include "base/JsonScan.h"
#include "base/uJson.h"
#include "core/uGlobalUtils.h"
#include "core/uHttpClient.h"
#include "core/uMainLogManager.h"
#include "phone/uGlobalDevice.h"

namespace {

const std::string TAG = "uGlobalDevice";

// The decimal value of a text, 0 for anything that is not a decimal integer
// in the 32-bit range (the service may send versions as numbers or digit strings).
int32_t decimalOrZero(const std::string& s) { return base::parseDecimal<int32_t>(s).value_or(0); }

std::string serviceRequest(std::string_view method) {
  TJson req = TJson::object();
  req[std::string(SERVICE_KEY_METHOD)] = std::string(method);
  return jsonWrite(req);
}

bool isOk(const TService_Response& r) { return r.status == SERVICE_STATUS_OK; }

// Sync modes 0 (both ways), 1 (Outlook to phone) and 2 (phone to Outlook).
bool needsAccount(int syncMethod) { return syncMethod >= 0 && syncMethod <= 2; }

// Whether a list of {"account_name","account_type"} holds the account, by exact text.
bool accountListed(const TJson& list, const TJson& account) {
  const std::string name = jsonAsText(account.value("account_name", TJson()));
  const std::string type = jsonAsText(account.value("account_type", TJson()));
  if (!list.is_array()) return false;
  for (const TJson& a : list) {
    if (!a.is_object()) continue;
    if (jsonAsText(a.value("account_name", TJson())) == name && jsonAsText(a.value("account_type", TJson())) == type)
      return true;
  }
  return false;
}

}  // namespace

TService_Response TAndroidDevice::service_cmd_post(const std::string& ACmd, const std::string& APostData,
                                                   THttpClient* AHttp) const {
  return service_post(ACmd, APostData, nullptr, AHttp);
}

TService_Response TAndroidDevice::service_cmd_post(const std::string& ACmd, const std::string& APostData,
                                                   TJson& AResult, THttpClient* AHttp) const {
  return service_post(ACmd, APostData, &AResult, AHttp);
}

TService_Response TAndroidDevice::service_cmd_post(const std::string& ACmd, const std::string& APostData,
                                                   TJson& AResult, const std::vector<std::string_view>& AResultPath,
                                                   const std::function<void(TJson&)>& AOnElement,
                                                   THttpClient* AHttp) const {
  return service_post(ACmd, APostData, &AResult, AHttp, &AResultPath, &AOnElement);
}

namespace {

// A member's value as text the way jsonAsText gives it, at most a quote's
// worth: a long string is read only as far as the quote goes.
std::string quotedMember(std::string_view raw) {
  if (jsonRawIsString(raw))
    return TGlobalUtils::quoteHead(jsonRawStringHead(raw, TGlobalUtils::kQuoteLimit + 1), jsonRawStringLength(raw));
  // Anything else long is quoted as it stands rather than built.
  if (raw.size() > TGlobalUtils::kQuoteLimit) return TGlobalUtils::quoteText(raw);
  TJson v;
  jsonParse(raw, v);
  return TGlobalUtils::quoteText(jsonAsText(v));
}

// The last member of that name, as a parsed object keeps it; nullptr when none.
const TJsonRawMember* findMember(const std::vector<TJsonRawMember>& members, std::string_view name) {
  const TJsonRawMember* found = nullptr;
  for (const TJsonRawMember& m : members)
    if (jsonRawStringEquals(m.key, name)) found = &m;
  return found;
}

}  // namespace

TService_Response TAndroidDevice::service_post(const std::string& ACmd, const std::string& APostData,
                                               TJson* AResult, THttpClient* AHttp,
                                               const std::vector<std::string_view>* AVisitPath,
                                               const std::function<void(TJson&)>* AOnElement) const {
  TService_Response reply{ACmd, "", "", ""};
  if (AResult) *AResult = TJson();
  std::string answer;
  try {
    const std::string url =
        "http://" + std::string(SERVICE_HOST) + ":" + std::to_string(service_local_port()) + ACmd;
    // A request that changes the phone is never sent twice: its lost reply
    // fails the operation, and the next run pairs what the phone then holds.
    const bool changesPhone = ACmd.rfind(SERVICE_PROCESS_PREFIX, 0) == 0;
    answer = TGlobalUtils::HttpPost(AHttp, url, APostData, changesPhone);
    if (answer.empty()) throw std::runtime_error("null response");
    // The reply (up to a gigabyte) is held once: it is checked and its
    // members found in place; only the result is built, and a result that is
    // a string is taken out within the reply's own buffer.
    bool isObject = false;
    std::vector<TJsonRawMember> members;
    std::string parseError;
    if (!jsonScan(answer, isObject, members, &parseError)) throw std::runtime_error(parseError);
    if (!isObject) throw std::runtime_error("reply is not a JSON object");
    // Short texts for people and for the status test; error texts and the log
    // take no more of them. A member that is missing reads as "".
    reply.tag.clear();
    if (const TJsonRawMember* m = findMember(members, SERVICE_KEY_TAG)) reply.tag = quotedMember(m->value);
    if (const TJsonRawMember* m = findMember(members, SERVICE_KEY_STATUS)) reply.status = quotedMember(m->value);
    if (const TJsonRawMember* m = findMember(members, SERVICE_KEY_MSG)) reply.msg = quotedMember(m->value);
    if (const TJsonRawMember* m = findMember(members, SERVICE_KEY_RESULT)) {
      const std::string_view raw = m->value;
      if (AResult) {
        const bool parsed = AVisitPath && AOnElement ? jsonParseVisiting(raw, *AResult, *AVisitPath, *AOnElement)
                                                     : jsonParse(raw, *AResult);
        if (!parsed) throw std::runtime_error("result could not be read");
      } else if (jsonRawIsString(raw)) {
        jsonTakeRawString(answer, static_cast<size_t>(raw.data() - answer.data()), raw.size());
        reply.result = std::move(answer);
        answer = std::string();
      } else {
        TJson v;
        jsonParse(raw, v);
        reply.result = jsonAsText(v);
      }
    }
  } catch (const std::exception& e) {
    if (AResult) *AResult = TJson();
    reply = TService_Response{ACmd, std::string(SERVICE_STATUS_ERROR),
                              "service_cmd_post EXCEPTION: " + std::string(e.what()) + ", http response: [" +
                                  TGlobalUtils::quoteText(answer) + "]",
                              ""};
  }
  if (reply.status == SERVICE_STATUS_ERROR) service_log(reply);
  return reply;
}

void TAndroidDevice::service_log(const TService_Response& AResponse) {
  const std::string line = "Service log: [" + AResponse.status + "] [" + AResponse.tag + "] [" +
                           TGlobalUtils::quoteText(AResponse.msg) + "], " + TGlobalUtils::quoteText(AResponse.result);
  if (AResponse.status != SERVICE_STATUS_OK) TMainLogManager::e(TAG, line);
  else TMainLogManager::d(TAG, line);
}

bool TAndroidDevice::service_connect(Clock& AClock, const std::atomic<bool>* AStop) {
  try {
    adb_service_broadcast_start();
    // A forward the tool refuses (the local port is taken) would send the
    // phone's data to whatever listens there: stop instead.
    if (!adb_service_forward()) {
      TMainLogManager::e(TAG, "service_connect: forward of port " + std::to_string(service_local_port()) +
                                  " failed, the local port may be in use by another program");
      return false;
    }
    const std::string request = serviceRequest(SERVICE_CMD_CONNECT);
    THttpClient http;  // the default time-outs; a stop request ends a try early
    http.setStopFlag(AStop);
    TService_Response reply;
    const auto t0 = AClock.now();
    while (AClock.now() - t0 < std::chrono::milliseconds(SERVICE_CONNECT_TIMEOUT)) {
      if (!AClock.sleepFor(std::chrono::milliseconds(SERVICE_CONNECT_PAUSE), AStop)) break;
      reply = service_cmd_post(std::string(SERVICE_PATH), request, &http);
      if (isOk(reply)) break;
    }
    return isOk(reply);
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, "service_connect EXCEPTION: " + std::string(e.what()));
    return false;
  }
}

bool TAndroidDevice::service_forcestop() {
  try {
    adb_service_forcestop();
  } catch (const std::exception& e) {
    TMainLogManager::e(TAG, "service_forcestop EXCEPTION: " + std::string(e.what()));
  }
  return true;
}

bool TAndroidDevice::service_refresh(THttpClient* AHttp) {
  clearDeviceInfoService(FDeviceInfo_Service);
  try {
    const TService_Response r =
        service_cmd_post(std::string(SERVICE_PATH), serviceRequest(SERVICE_CMD_GETPROP), AHttp);
    if (!isOk(r)) return false;
    const TJson res = jsonParseObject(r.result);
    auto text = [&](const char* key) { return jsonAsText(res.value(key, TJson())); };
    TDeviceInfo_Service& s = FDeviceInfo_Service;
    s.service_app_connector_version = decimalOrZero(text("service_app_connector_version"));
    s.service_app_account_version = decimalOrZero(text("service_app_account_version"));
    s.service_app_task_version = decimalOrZero(text("service_app_task_version"));
    s.service_app_note_version = decimalOrZero(text("service_app_note_version"));
    s.android_deviceid = text("android_deviceid");
    s.android_version_display = text("android_version_display");
    s.android_version_manufactor = text("android_version_manufactor");
    s.android_version_model = text("android_version_model");
    s.android_version_product = text("android_version_product");
    s.android_version_sdk_int = jsonInt(res, "android_version_sdk_int");
    return true;
  } catch (const std::exception& e) {
    clearDeviceInfoService(FDeviceInfo_Service);
    TMainLogManager::e(TAG, "service_refresh EXCEPTION: " + std::string(e.what()));
  }
  return false;
}

std::string TAndroidDevice::service_getaccounts(THttpClient* AHttp) const {
  const TService_Response r =
      service_cmd_post(std::string(SERVICE_PATH), serviceRequest(SERVICE_CMD_GETACCOUNTS), AHttp);
  return isOk(r) ? r.result : std::string();
}

bool TAndroidDevice::service_heartbeat(THttpClient* AHttp) {
  const TService_Response r =
      service_cmd_post(std::string(SERVICE_PATH), serviceRequest(SERVICE_CMD_GETSTATUS), AHttp);
  if (!isOk(r)) return false;
  const TJson res = jsonParseObject(r.result);
  TDeviceInfo_Service& s = FDeviceInfo_Service;
  s.battery_level = jsonInt(res, "battery_level");
  s.battery_voltage = jsonInt(res, "battery_voltage");
  int64_t size = jsonInt64(res, "storage_blockSize");
  int64_t available = jsonInt64(res, "storage_availableBlocks");
  int64_t count = jsonInt64(res, "storage_blockCount");
  // Figures no storage has (negative, more blocks free than there are) read
  // as unknown storage; within range, the difference cannot overflow.
  if (size < 0 || available < 0 || count < 0 || available > count) {
    if (TMainLogManager::enabled())
      TMainLogManager::d(TAG, "service_heartbeat: storage figures out of range, taken as unknown");
    size = available = count = 0;
  }
  s.storage_blockSize = size;
  s.storage_availableBlocks = available;
  s.storage_blockCount = count;
  s.storage_used = count - available;
  return true;
}

std::string TAndroidDevice::service_setnotification(const std::string& AText, int AProgress,
                                                    THttpClient* AHttp) const {
  TJson req = TJson::object();
  req[std::string(SERVICE_KEY_METHOD)] = std::string(SERVICE_CMD_SETNOTIFICATION);
  req[std::string(SERVICE_KEY_TEXT)] = AText;
  req[std::string(SERVICE_KEY_PROGRESS)] = AProgress;
  const TService_Response r = service_cmd_post(std::string(SERVICE_PATH), jsonWrite(req), AHttp);
  return isOk(r) ? r.result : std::string();
}

bool TAndroidDevice::check_pref(const std::string& APref, THttpClient* AHttp) const {
  TMainLogManager::v(TAG, "check_pref started");
  bool result = false;
  try {
    const TJson pref = jsonParseObject(APref);
    const int contactMethod = jsonInt(pref, "contact_method");
    const int calendarMethod = jsonInt(pref, "calendar_method");
    const bool hasContactAccount = pref.contains("contact_account") && pref["contact_account"].is_object();
    const bool hasCalendarAccount = pref.contains("calendar_account") && pref["calendar_account"].is_object();
    // Asked even when neither kind needs it.
    const TJson accounts = jsonParseObject(service_getaccounts(AHttp));

    // Every mode that syncs the kind (0, 1 and 2) loads the phone's records
    // of the saved account: without it, or with one the phone no longer
    // lists, the load fails or finds nothing (and in mode 2 nothing found
    // would queue every Outlook item of the kind for deletion).
    if (!needsAccount(contactMethod)) result = true;
    else if (!hasContactAccount) result = false;
    else result = accountListed(accounts.value("contacts_accounts", TJson()), pref["contact_account"]);

    if (!needsAccount(calendarMethod)) {
      // Disabled: the calendar needs no account.
    } else if (!hasCalendarAccount) {
      result = false;
    } else {
      result = result && accountListed(accounts.value("calendar_accounts", TJson()), pref["calendar_account"]);
    }
  } catch (const std::exception& e) {
    // A check cut short proves nothing: never answer with half a result.
    TMainLogManager::e(TAG, "check_pref EXCEPTION: " + std::string(e.what()));
    result = false;
  }
  TMainLogManager::v(TAG, "check_pref finished");
  return result;
}
