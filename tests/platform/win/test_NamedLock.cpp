// Named locks between processes: flock files in the runtime folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/ForkedChild.h"
#include "core/uGlobalInit.h"
#include "platform/win/NamedLock.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::runInChild;
using Mode = win::NamedLock::Mode;

namespace {

// Each build brings its own instance lock name, and the tests below expect the 64-bit and 32-bit
// names to map to different lock files.
const std::string kLock64 = kBuildTarvioSync64.instanceLockName;
const std::string kLock32 = kBuildTarvioSync32.instanceLockName;

// Letters, digits, '_' and '-' stay as they are; every other byte becomes '%' plus two uppercase
// hex digits, so '.', '/' and '%' are escaped too, and a two-byte UTF-8 character becomes two
// escapes.
TEST(NamedLock, FileNameEscapesEveryByteOutsideTheSafeSet) {
  struct Case {
    std::string name, file;
  } cases[] = {
      {kLock64, "INSTANCE_MUTEX%3A%20%7B68E2E162-0EAB-427D-9E5C-411A242EEAD4%7D%2064BIT"},
      {kInstallerLockName, "INNO_SETUP%3A%20%7BABCA896F-33C2-4AB6-A71E-304FD102F7B1%7D"},
      {"a_b-C9", "a_b-C9"},
      {"../x/.", "%2E%2E%2Fx%2F%2E"},
      {"caf\xc3\xa9%", "caf%C3%A9%25"},
  };
  testsupport::IsolatedEnv iso;
  for (const auto& c : cases) {
    EXPECT_EQ(win::escapeObjectName(c.name), c.file);
    // Each lock is released at the end of its loop pass, so the cases do not block one another.
    win::NamedLock lock(c.name, Mode::Exclusive);
    EXPECT_TRUE(lock.held()) << lock.error();
    EXPECT_TRUE(fs::is_regular_file(iso.runtimeDir() / c.file)) << c.file;
  }
}

TEST(NamedLock, ExclusiveAndSharedBetweenHolders) {
  testsupport::IsolatedEnv iso;
  {
    win::NamedLock first(kLock64, Mode::Exclusive);
    ASSERT_TRUE(first.held()) << first.error();
    // A second exclusive request from the same process is still refused, so holders conflict per
    // lock object and not per process.
    win::NamedLock again(kLock64, Mode::Exclusive);
    EXPECT_FALSE(again.held());
    EXPECT_EQ(again.error(), "held by another process");
    win::NamedLock otherBuild(kLock32, Mode::Exclusive);
    EXPECT_TRUE(otherBuild.held()) << otherBuild.error();
  }
  win::NamedLock shared1(kInstallerLockName, Mode::Shared);
  win::NamedLock shared2(kInstallerLockName, Mode::Shared);
  EXPECT_TRUE(shared1.held());
  EXPECT_TRUE(shared2.held());
  // The temporary is destroyed at the end of the statement, so this try never holds the lock
  // beyond the check.
  EXPECT_FALSE(win::NamedLock(kInstallerLockName, Mode::Exclusive).held());
  shared1.release();
  shared2.release();
  // Exclusive succeeds only once both shared holders have released.
  EXPECT_TRUE(win::NamedLock(kInstallerLockName, Mode::Exclusive).held());
}

TEST(NamedLock, AnotherProcessIsRefusedAndTheLockIsFreeOnceItsHolderEnded) {
  testsupport::IsolatedEnv iso;
  {
    win::NamedLock mine(kLock64, Mode::Exclusive);
    ASSERT_TRUE(mine.held());
    // The other build's name is free to the child; ours is not.
    EXPECT_EQ(runInChild([] {
                win::NamedLock same(kLock64, Mode::Exclusive);
                win::NamedLock other(kLock32, Mode::Exclusive);
                // The exit code packs both checks: 1 if our name was wrongly granted, plus 2 if
                // the other build's name was wrongly refused; 0 means both went as expected, and 3
                // means both failed.
                return (same.held() ? 1 : 0) + (other.held() ? 0 : 2);
              }),
              0);
  }
  // A holder that ends without releasing (as a crash would) frees the lock.
  EXPECT_EQ(runInChild([] {
              win::NamedLock lock(kLock64, Mode::Exclusive);
              if (!lock.held()) return 1;
              // _exit skips destructors, so release() never runs, and the parent can take the lock
              // only because the holding process has ended.
              _exit(0);
            }),
            0);
  EXPECT_TRUE(win::NamedLock(kLock64, Mode::Exclusive).held());
}

TEST(NamedLock, FallbackFolderMustBeOwnAndPrivate) {
  testsupport::TempDir tmp;
  testsupport::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.str());
  // With XDG_RUNTIME_DIR unset, locks go to TMPDIR/tarvio-sync-<euid>.
  const fs::path folder = tmp / ("tarvio-sync-" + std::to_string(geteuid()));

  {
    win::NamedLock lock(kLock64, Mode::Exclusive);
    EXPECT_TRUE(lock.held()) << lock.error();
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(folder / win::escapeObjectName(kLock64)));
  }

  // Wider rights.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  // Group read and execute alone are enough to refuse the lock.
  win::NamedLock wide(kLock64, Mode::Exclusive);
  EXPECT_FALSE(wide.held());
  EXPECT_NE(wide.error().find("open to other users"), std::string::npos) << wide.error();
  // The folder is removed so that each following case makes its own kind of folder.
  fs::remove_all(folder);

  // Not a real directory: a symbolic link to a private one, or a file.
  testsupport::TempDir target;
  // The target is private, yet the link itself is refused, so the path is checked without
  // following it.
  fs::create_directory_symlink(target.path(), folder);
  EXPECT_FALSE(win::NamedLock(kLock64, Mode::Exclusive).held());
  fs::remove(folder);
  testsupport::writeFile(folder, "x");
  EXPECT_FALSE(win::NamedLock(kLock64, Mode::Exclusive).held());
  fs::remove(folder);

  // With nothing in the way, the lock makes a fresh private folder and succeeds.
  EXPECT_TRUE(win::NamedLock(kLock64, Mode::Exclusive).held());
}

TEST(NamedLock, AnotherUsersFolderOrFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::IsolatedEnv iso;
  win::NamedLock mine(kLock64, Mode::Exclusive);
  ASSERT_TRUE(mine.held());

  // Even where the other user can reach the folder, our lock file is not theirs.
  fs::permissions(iso.dir().path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(iso.runtimeDir(), fs::perms::all, fs::perm_options::replace);
  EXPECT_EQ(runInChild([] { return win::NamedLock(kLock64, Mode::Exclusive).held() ? 1 : 0; }, true), 0);
  // A lock file planted by another user is refused.
  const fs::path planted = iso.runtimeDir() / win::escapeObjectName(kLock32);
  testsupport::writeFile(planted, "");
  ASSERT_EQ(chown(planted.c_str(), testsupport::kOtherUid, testsupport::kOtherUid), 0);
  win::NamedLock refused(kLock32, Mode::Exclusive);
  EXPECT_FALSE(refused.held());
  EXPECT_NE(refused.error().find("not a lock file of this user"), std::string::npos) << refused.error();

  // The fallback folder made first by another user.
  testsupport::TempDir tmp;
  testsupport::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
  testsupport::ScopedEnv tmpdir("TMPDIR", tmp.str());
  // The test runs as root here, so the euid part of the folder name is 0.
  const fs::path folder = tmp / "tarvio-sync-0";
  fs::create_directory(folder);
  // The rights are private (0700); only the owner differs, so the refusal comes from ownership
  // alone.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(chown(folder.c_str(), testsupport::kOtherUid, testsupport::kOtherUid), 0);
  win::NamedLock foreign(kLock64, Mode::Exclusive);
  EXPECT_FALSE(foreign.held());
  EXPECT_NE(foreign.error().find("belongs to another user"), std::string::npos) << foreign.error();
}

}  // namespace
