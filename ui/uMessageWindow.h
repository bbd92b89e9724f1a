#pragma once
// A window that receives bus messages: it owns a window handle of the
// user-interface thread, made with the widget and destroyed when the window
// closes, before the widget goes. The state windows derive from it.
//
// WM_CLOSE_REQUEST (0x805A, MSG_CLOSE_WINDOW) can arrive nested in one of the
// window's own handlers, so the default answer frees the window with
// deleteLater, never at once. No exception leaves the window procedure.

#include <QWidget>
#include <cstdint>
#include <exception>
#include <string>

#include "core/uMainLogManager.h"
#include "platform/win/WinMessages.h"

// Runs f; an exception is logged under tag as "<name> EXCEPTION: <what>" and
// goes no further. For Qt slots, bus handlers and window procedures.
template <typename F>
void uiGuard(const char* tag, const char* name, F&& f) {
  try {
    f();
  } catch (const std::exception& ex) {
    TMainLogManager::e(tag, std::string(name) + " EXCEPTION: " + ex.what());
  } catch (...) {
    TMainLogManager::e(tag, std::string(name) + " EXCEPTION: unknown error");
  }
}

class TMessageWindow : public QWidget {
  Q_OBJECT
 public:
  // tag: the unit name the window logs under.
  explicit TMessageWindow(const char* tag, QWidget* parent = nullptr);
  ~TMessageWindow() override;

  // 0 once the window has closed.
  win::HWND handle() const { return FHandle; }
  const char* tag() const { return FTag; }

 protected:
  // A message other than the close request, with its text read; answers it.
  virtual win::LRESULT OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text);
  // WM_CLOSE_REQUEST: by default the window frees itself (freeWindow).
  virtual void OnCloseRequest();
  // Destroys the handle (later sends answer 0), hides the window and deletes
  // it once control is back in the event loop.
  void freeWindow();
  void releaseHandle();

 private:
  win::LRESULT windowProc(std::uint32_t msg, win::WPARAM wParam, win::LPARAM lParam);

  const char* FTag;
  win::HWND FHandle = 0;
};
