/*
 * Checks base::writeFileAtomic: it replaces a file's whole content with owner-only permissions and
 * leaves no temporary file behind; a hook that fails before the rename keeps the old file and
 * removes the temporary file; a missing folder raises std::system_error whose text names the step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/AtomicFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(AtomicFile, ReplacesTheWholeFileWithPrivateMode) {
  TempDir dir;
  const fs::path file = dir / "a.json";
  writeFile(file, "old content that is longer than the new one");
  base::writeFileAtomic(file.string(), "new");
  EXPECT_EQ(readFile(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, and 0600 is read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left
}

TEST(AtomicFile, TheOldFileStaysWhenTheWriteFailsBeforeTheRename) {
  TempDir dir;
  const fs::path file = dir / "a.json";
  writeFile(file, "old");
  std::string seenTemp;
  EXPECT_THROW(base::writeFileAtomic(file.string(), "new",
                                     [&](const std::string& temp) {
                                       seenTemp = temp;
                                       EXPECT_EQ(readFile(temp), "new");  // complete before it replaces
                                       throw std::runtime_error("stop");
                                     }),
               std::runtime_error);
  EXPECT_EQ(readFile(file), "old");
  EXPECT_FALSE(seenTemp.empty());
  // The temporary file is deleted when the write fails.
  EXPECT_FALSE(fs::exists(seenTemp));
}

TEST(AtomicFile, AMissingFolderIsAnErrorNamingTheStep) {
  TempDir dir;
  try {
    base::writeFileAtomic((dir / "missing" / "a.json").string(), "x");
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    // The message must contain "create", the step that failed.
    EXPECT_NE(std::string(e.what()).find("create"), std::string::npos) << e.what();
  }
}
