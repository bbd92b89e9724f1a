#pragma once
// A window that receives bus messages: it owns a window handle of the
// user-interface thread, made with the widget and destroyed when the window
// closes, before the widget goes. The state windows derive from it.
//
// A window is never destroyed while one of its handlers runs. A handler that
// waits in a modal loop (a message box, a file dialog) still serves the bus,
// so the state manager's close request (WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW)
// can arrive in the middle of it: freeWindow then only takes the handle and
// hides the window, and the outermost handler frees it on its way out. Back
// from a modal call, a handler asks closeRequested() and returns at once when
// it is true. No exception leaves the window procedure or a handler.

#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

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

// The making of a state window for one state change. A change taken while
// the window is still being made (inside a box its creation shows) leaves the
// state it is made for: abandonAll marks every making under way on this
// thread, and the windows being made for them then read closeRequested() as
// true, so they do nothing more (no request to the phone) before the state
// manager discards them. User-interface thread only.
class TWindowMaking {
 public:
  TWindowMaking();
  ~TWindowMaking();
  TWindowMaking(const TWindowMaking&) = delete;
  TWindowMaking& operator=(const TWindowMaking&) = delete;

  static void abandonAll();

 private:
  friend class TMessageWindow;
  std::shared_ptr<bool> FAbandoned = std::make_shared<bool>(false);
  TWindowMaking* FOuter;
};

class TMessageWindow : public QWidget {
  Q_OBJECT
 public:
  // tag: the unit name the window logs under.
  explicit TMessageWindow(const char* tag, QWidget* parent = nullptr);
  ~TMessageWindow() override;

  // 0 once the window has closed.
  win::HWND handle() const { return FHandle; }
  const char* tag() const { return FTag; }

  // True once the window was asked to go (freeWindow), the state it is being
  // made for was left (TWindowMaking), or the program has begun to end (the
  // main window is closing).
  bool closeRequested() const;

 protected:
  // A message other than the close request, with its text read; answers it.
  virtual win::LRESULT OnWindowMessage(std::uint32_t msg, win::WPARAM wParam, const std::string& text);
  // WM_CLOSE_REQUEST: by default the window frees itself (freeWindow).
  virtual void OnCloseRequest();
  // Destroys the handle (later sends answer 0), hides the window and deletes
  // it once control is back in the event loop, and not before every handler
  // of the window has returned.
  void freeWindow();
  void releaseHandle();

  // The right-click menu of the window's actions, under the handler count.
  void contextMenuEvent(QContextMenuEvent* event) override;

  // Runs a handler of the window (a slot, a timer, a creation step; the
  // window procedure runs through it too) under uiGuard with the window's tag.
  template <typename F>
  void runHandler(const char* name, F&& f) {
    TBusy busy(*this);
    uiGuard(FTag, name, std::forward<F>(f));
  }

 private:
  // Counts a running handler; the last one out frees a window asked to go.
  class TBusy {
   public:
    explicit TBusy(TMessageWindow& w) : FWindow(w) { ++FWindow.FBusy; }
    ~TBusy() {
      if (--FWindow.FBusy == 0 && FWindow.FFreeAsked) FWindow.deleteLater();
    }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

   private:
    TMessageWindow& FWindow;
  };

  win::LRESULT windowProc(std::uint32_t msg, win::WPARAM wParam, win::LPARAM lParam);

  const char* FTag;
  win::HWND FHandle = 0;
  // Set when the window was made inside a TWindowMaking; stays false once
  // that making has ended.
  std::shared_ptr<const bool> FMakingAbandoned;
  int FBusy = 0;
  bool FFreeAsked = false;
};
