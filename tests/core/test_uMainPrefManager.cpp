#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "support/BusFixture.h"
#include "core/uGlobalUtils.h"
#include "core/uBaseStorage.h"
#include "core/uMainPrefManager.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::drainUntil;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

const std::string PHONE_A = R"({"general_profile":"Outlook","contact_method":0,"contact_groups":["Family"]})";
const std::string PHONE_B = R"({"general_profile":"Work","task_method":3})";
const std::string STORED =
    R"({"general_silentmode":false,"general_autorun":true,"SERIAL_A":)" + PHONE_A + R"(,"SERIAL_B":)" + PHONE_B + "}";

// A preferences file that pretends to crash once its new content is on disk.
class CrashingPrefStorage : public TPrefStorage {
 protected:
  void beforeReplace(const std::string& tempPath) override {
    if (exitProcess) _exit(3);
    leftTemp = tempPath;
    throw std::runtime_error("simulated crash");
  }

 public:
  bool exitProcess = false;
  std::string leftTemp;
};

class Preferences : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    dir = fs::path(TGlobalUtils::getPathLocalAppdata());
    file = dir / "pref.dat";
  }
  // Builds the manager and plugs its save handler into the main window.
  std::unique_ptr<TMainPrefManager> makeManager(std::unique_ptr<TPrefStorage> storage = nullptr) {
    auto mgr = std::make_unique<TMainPrefManager>(std::move(storage));
    dispatcher.setHandler(MSG_PREF_DEVICE_SAVE,
                          [m = mgr.get()](const std::string& s) { m->OnMessagePrefDeviceSave(s); });
    return mgr;
  }
  std::vector<std::string> filesInDataFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::IsolatedEnv env;
  fs::path dir, file;
};

TEST_F(Preferences, FirstStartCreatesFolderButNoFile) {
  ASSERT_FALSE(fs::exists(dir));
  auto mgr = makeManager();
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), "");
  EXPECT_FALSE(mgr->getGlobalPrefValuesB(PREF_GENERAL_SILENTMODE));
  mgr->setGlobalPrefValuesB(PREF_GENERAL_SILENTMODE, true);
  EXPECT_TRUE(mgr->getGlobalPrefValuesB(PREF_GENERAL_SILENTMODE));
  mgr.reset();  // never saved at exit
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Preferences, SavingOnePhoneKeepsTheOthers) {
  writeFile(file, STORED);
  auto mgr = makeManager();
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), PHONE_A);
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_C"), "");

  // The preferences window's order: globals first, then the phone's whole object.
  mgr->setGlobalPrefValuesB(PREF_GENERAL_SILENTMODE, true);
  const std::string newA = "{\"general_profile\":\"B\xc3\xbcro\",\"contact_folders\":[{\"folder_name\":\"\xe2\x82\xac \xf0\x9f\x98\x80\"}]}";
  EXPECT_TRUE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", newA));

  const std::string text = readFile(file);
  for (unsigned char ch : text) ASSERT_LT(ch, 128) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("general_profile":"B\u00fcro")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(\u20ac \ud83d\ude00)"), std::string::npos) << text;

  const TJson saved = jsonParseObject(text);
  EXPECT_EQ(jsonWrite(saved["SERIAL_B"]), PHONE_B);
  EXPECT_EQ(jsonWrite(saved["SERIAL_A"]), jsonWrite(jsonParseObject(newA)));  // old keys dropped
  EXPECT_TRUE(jsonBool(saved, PREF_GENERAL_SILENTMODE));
  EXPECT_TRUE(jsonBool(saved, PREF_GENERAL_AUTORUN));
  EXPECT_EQ(filesInDataFolder(), std::vector<std::string>{"pref.dat"});
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Read back by a fresh manager, the same characters.
  auto again = makeManager();
  EXPECT_EQ(again->getDevicePrefValues("SERIAL_A"), jsonWrite(jsonParseObject(newA)));
  EXPECT_EQ(jsonStr(jsonParseObject(again->getDevicePrefValues("SERIAL_A")), PREF_GENERAL_PROFILE), "B\xc3\xbcro");
}

TEST_F(Preferences, SaveFromWorkerThreadWaitsForUiThread) {
  auto mgr = makeManager();
  std::atomic<int> result{-1};
  std::thread prefWindow([&] { result = TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_A) ? 1 : 0; });
  ASSERT_TRUE(drainUntil([&] { return result.load() != -1; }));
  prefWindow.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), PHONE_A);
}

TEST_F(Preferences, SaveReportsFalseWhenNothingWasWritten) {
  writeFile(file, STORED);
  auto mgr = makeManager();
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("", PHONE_A));
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", "not json"));
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", "[1,2]"));
  // An empty device id that reaches the handler is ignored as well.
  EXPECT_EQ(TGlobalMessages::sendMsg(dispatcher.handle(), WM_MAIN_MESSAGE, MSG_PREF_DEVICE_SAVE, R"({"pref":{}})"),
            MSG_RESULT_OK);
  EXPECT_EQ(readFile(file), STORED);

  // Write error: the file's place is taken by a folder.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_A));
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(filesInDataFolder(), std::vector<std::string>{"pref.dat"});  // no temporary file left
  fs::remove(file);
  EXPECT_TRUE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_A));

  // The main window is closing: answered 103, nothing written.
  dispatcher.beginClose();
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_B));
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), PHONE_A);
}

TEST_F(Preferences, FailedWriteKeepsThePreviousValuesInMemory) {
  writeFile(file, STORED);
  auto mgr = makeManager();
  fs::remove(file);
  fs::create_directory(file);  // the write fails: the file's place is taken by a folder
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_B));
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), PHONE_A);
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_NEW", PHONE_A));
  EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_NEW"), "");
  // The next good write holds the old member, not the refused one.
  fs::remove(file);
  EXPECT_TRUE(TMainPrefManager::savePrefDeviceValues("SERIAL_B", PHONE_B));
  const TJson saved = jsonParseObject(readFile(file));
  EXPECT_EQ(jsonWrite(saved["SERIAL_A"]), PHONE_A);
  EXPECT_FALSE(jsonHas(saved, "SERIAL_NEW"));
}

TEST(PreferencesWithoutMainWindow, SaveReturnsFalse) {
  testsupport::IsolatedEnv env;
  TMainPrefManager mgr;
  EXPECT_FALSE(TGlobalMessages::hasMainWindow());
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_A));
  EXPECT_FALSE(fs::exists(TGlobalUtils::getPathLocalAppdata() + "pref.dat"));
}

TEST_F(Preferences, UnreadableFileStartsEmptyAndIsKeptAside) {
  const std::vector<std::string> bad = {"", "not json", "[1,2]", "\"text\"", R"({"SERIAL_A":)"};
  for (std::size_t i = 0; i < bad.size(); ++i) {
    writeFile(file, bad[i]);
    auto mgr = makeManager();
    EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), "") << bad[i];
    EXPECT_FALSE(fs::exists(file)) << bad[i];
    const fs::path aside = i == 0 ? dir / "pref.dat.bad" : dir / ("pref.dat.bad." + std::to_string(i));
    EXPECT_EQ(readFile(aside), bad[i]);
  }
  const auto lines = linesOf("uBaseStorage");
  ASSERT_EQ(lines.size(), bad.size());
  EXPECT_EQ(lines[0].level, llError);
  EXPECT_NE(lines[0].msg.find("kept as"), std::string::npos) << lines[0].msg;

  // The next save writes a fresh file and leaves the kept copies alone.
  auto mgr = makeManager();
  EXPECT_TRUE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_A));
  EXPECT_EQ(readFile(file), R"({"SERIAL_A":)" + PHONE_A + "}");
  EXPECT_EQ(readFile(dir / "pref.dat.bad"), "");
}

// A FIFO used to hang start-up and a link to /dev/zero to exhaust memory; a
// file past the size limit is none this program wrote. Each is kept aside
// unread, like a malformed file, and start-up goes on with no preferences.
TEST_F(Preferences, WhatIsNotASmallRegularFileIsKeptAsideUnread) {
  const std::string oversized =
      R"({"SERIAL_A":)" + PHONE_A + "}" + std::string(TBaseStorage::MAX_FILE_SIZE, ' ');
  const struct {
    const char* name;
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
      {"a JSON object past the limit", [&] { writeFile(file, oversized); }, "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make();
    const size_t before = linesOf("uBaseStorage").size();
    auto mgr = makeManager();
    EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "pref.dat.bad")));
    const auto lines = linesOf("uBaseStorage");
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().msg.find(c.why), std::string::npos) << lines.back().msg;
  }
}

// A file at the size limit is read; a save whose content would pass the
// limit (the file grows, or text read as UTF-8 is written back as \u escapes)
// fails with a clear error and keeps the old file, so the next start does not
// set the preferences aside.
TEST_F(Preferences, SaveNeverWritesAFileTooLargeToReadBack) {
  // {"pad":"...","SERIAL_A":PHONE_A} of exactly the limit, padded with unit.
  auto atTheLimit = [](const std::string& unit) {
    const std::string head = R"({"pad":")";
    const std::string tail = R"(","SERIAL_A":)" + PHONE_A + "}";
    const size_t room = TBaseStorage::MAX_FILE_SIZE - head.size() - tail.size();
    std::string pad;
    pad.reserve(room);
    while (pad.size() + unit.size() <= room) pad += unit;
    pad.append(room - pad.size(), 'x');
    return head + pad + tail;
  };
  const struct {
    const char* name;
    std::string stored;
    const char* device;
    const std::string& pref;
    bool written;
  } cases[] = {
      {"the same content again", atTheLimit("x"), "SERIAL_A", PHONE_A, true},
      {"text the save escapes", atTheLimit("\xC3\xA9"), "SERIAL_A", PHONE_B, false},
      {"a new phone past the limit", atTheLimit("x"), "SERIAL_B", PHONE_B, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.stored.size(), TBaseStorage::MAX_FILE_SIZE);
    writeFile(file, c.stored);
    auto mgr = makeManager();
    ASSERT_EQ(mgr->getDevicePrefValues("SERIAL_A"), PHONE_A);
    const size_t before = linesOf("uBaseStorage").size();
    EXPECT_EQ(TMainPrefManager::savePrefDeviceValues(c.device, c.pref), c.written);
    const auto lines = linesOf("uBaseStorage");
    if (c.written) {
      EXPECT_EQ(lines.size(), before);
    } else {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back().level, llError);
      EXPECT_NE(lines.back().msg.find("larger than the 16 MiB a start reads; the old file is kept"), std::string::npos)
          << lines.back().msg;
      EXPECT_TRUE(readFile(file) == c.stored);
      // Nothing acts on values the user was told were not saved.
      EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), PHONE_A);
      EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_B"), "");
    }
    EXPECT_EQ(filesInDataFolder(), std::vector<std::string>{"pref.dat"});
    // The next start reads the file as it stands.
    mgr.reset();
    mgr = makeManager();
    EXPECT_EQ(mgr->getDevicePrefValues("SERIAL_A"), c.written ? c.pref : PHONE_A);
  }
}

TEST_F(Preferences, CrashBetweenWriteAndRenameKeepsOldFile) {
  writeFile(file, STORED);

  // In-process: the save is abandoned, reported and leaves no temporary file.
  auto storage = std::make_unique<CrashingPrefStorage>();
  auto* crashing = storage.get();
  auto mgr = makeManager(std::move(storage));
  EXPECT_FALSE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_B));
  EXPECT_EQ(readFile(file), STORED);
  EXPECT_FALSE(crashing->leftTemp.empty());
  EXPECT_EQ(filesInDataFolder(), std::vector<std::string>{"pref.dat"});

  // A real process ending at that moment leaves its temporary file behind,
  // complete, and the old file whole.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CrashingPrefStorage child;
    child.exitProcess = true;
    child.load();
    child.Values()["SERIAL_A"] = jsonParseObject(PHONE_B);
    child.save();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(readFile(file), STORED);
  EXPECT_EQ(filesInDataFolder().size(), 2u);

  // The next start reads the old preferences.
  auto next = makeManager();
  EXPECT_EQ(next->getDevicePrefValues("SERIAL_A"), PHONE_A);
}

// Workers read a phone's preferences while the user-interface thread keeps
// replacing them: every read is one whole version, never a torn one.
TEST_F(Preferences, WorkerReadsDuringSavesSeeWholeObjects) {
  auto mgr = makeManager();
  ASSERT_TRUE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", PHONE_A));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      while (!stop) {
        const std::string v = mgr->getDevicePrefValues("SERIAL_A");
        if (v != PHONE_A && v != PHONE_B) ++torn;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(TMainPrefManager::savePrefDeviceValues("SERIAL_A", i % 2 ? PHONE_A : PHONE_B));
  ASSERT_TRUE(drainUntil([&] { return reads.load() > 100; }));
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
