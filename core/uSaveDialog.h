#pragma once
// The save-file dialog the log export asks for a file name. The core only
// describes the dialog; ui/ supplies the Qt one and tests a fake.

#include <string>

struct TSaveDialogRequest {
  std::string title;
  std::string defaultExt;  // without the dot
  std::string fileName;    // the name offered
  std::string filter;      // "Log files (*.log)|*.log": description, then pattern
  std::string initialDir;  // may be empty
};

class ISaveFileDialog {
 public:
  virtual ~ISaveFileDialog() = default;
  // Shows the dialog modally. True with the chosen full path in fileName, or
  // false when the user cancelled. Throws when the dialog cannot be shown.
  virtual bool execute(const TSaveDialogRequest& request, std::string& fileName) = 0;
};
