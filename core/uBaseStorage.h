#pragma once
// A JSON object kept in a named file of the data folder.
//
// The file is replaced atomically: the new content goes to a temporary file
// in the same folder (mode 0600), is flushed to disk and then renamed over the
// old file, so a crash while saving leaves the old file whole. A file that is
// not a JSON object is moved aside as "<name>.bad" and the storage starts
// empty, so the next save cannot overwrite what may still be recoverable. So
// is anything that is not a regular file of at most MAX_FILE_SIZE bytes (a
// FIFO, a device, a file this program did not write), which is never read.

#include <cstdint>
#include <string>

#include "base/uJson.h"

class TBaseStorage {
 public:
  // Far above any real content (preferences take a few KB per phone).
  static constexpr uint64_t MAX_FILE_SIZE = 16 * 1024 * 1024;

  TBaseStorage();
  virtual ~TBaseStorage() = default;

  // Reads the file into Values. False (Values an empty object) when there is
  // no file, no data folder or the file is not a JSON object.
  bool load();
  // Writes Values compactly (pure ASCII) over the file. False on any error,
  // which is logged; the old file is then unchanged. Content larger than
  // MAX_FILE_SIZE is such an error: load would not read it back.
  bool save();

  TJson& Values() { return fValues; }
  const TJson& Values() const { return fValues; }
  const std::string& fileName() const { return fFileName; }

  // The data folder (created when missing) plus the file name; "" when there
  // is no data folder.
  std::string filePath() const;

 protected:
  // Called after a successful load.
  virtual void afterLoad() = 0;
  // Called when the new content is on disk in tempPath, just before it
  // replaces the file. Throwing here abandons the save.
  virtual void beforeReplace(const std::string& tempPath);

  TJson fValues;
  std::string fFileName;

 private:
  void keepAside(const std::string& path, const std::string& why);
};
