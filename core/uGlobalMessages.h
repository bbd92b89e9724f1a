#pragma once
// The message bus: a text handed to a window of the user-interface thread
// through a synchronous window message. The sender waits until the handler
// has run and gets its numeric answer back.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win/WinMessages.h"

// Window messages.
inline constexpr std::uint32_t WM_MAIN_MESSAGE = 0x800A;
inline constexpr std::uint32_t WM_SHOW_MAIN = 0x800B;
inline constexpr std::uint32_t WM_CONN_MESSAGE = 0x8014;
inline constexpr std::uint32_t WM_SYNC_MESSAGE = 0x801E;
inline constexpr std::uint32_t WM_CLOSE_REQUEST = 0x805A;

// Kinds of WM_MAIN_MESSAGE (wParam).
inline constexpr win::WPARAM MSG_USB_UPDATE = 11;
inline constexpr win::WPARAM MSG_WIZARD_UPDATE = 12;
inline constexpr win::WPARAM MSG_CONN_UPDATE = 21;
inline constexpr win::WPARAM MSG_STATE_UPDATE = 22;
inline constexpr win::WPARAM MSG_WINDOW_UPDATE = 23;
inline constexpr win::WPARAM MSG_PREF_DEVICE_SAVE = 31;
inline constexpr win::WPARAM MSG_NEW_VERSION = 81;
inline constexpr win::WPARAM MSG_LOG_APPEND = 91;

// wParam of the other windows' messages.
inline constexpr win::WPARAM MSG_CONN_STEP = 1;
inline constexpr win::WPARAM MSG_SYNC_STATUS = 1;
inline constexpr win::WPARAM MSG_SYNC_QUERY_CANCEL = 2;
inline constexpr win::WPARAM MSG_SYNC_PROGRESS = 3;
inline constexpr win::WPARAM MSG_CLOSE_WINDOW = 1;

// Answers. 0 comes back when the target window does not exist.
inline constexpr win::LRESULT MSG_RESULT_OK = 101;
inline constexpr win::LRESULT MSG_RESULT_CANCEL = 103;

class TGlobalMessages {
 public:
  TGlobalMessages() = delete;

  // Copies AMsg (UTF-8) into a zero-terminated UTF-16 buffer, sends it as
  // lParam and frees it after the send has returned. Returns the answer.
  static win::LRESULT sendMsg(win::HWND hWnd, std::uint32_t Msg, win::WPARAM wParam, const std::string& AMsg);

  // The text a sendMsg buffer holds, as UTF-8; a null msgParam gives "".
  static std::string readMsg(win::LPARAM msgParam);

  // The application's main window ---------------------------------------
  // A main window is being created: reports sent with sendMainMsg wait for it.
  // (Without this, as in a process that never has a main window, they answer
  // 0 at once instead of waiting forever.)
  static void expectMainWindow();
  // Registered by the main window once it is complete.
  static void setMainWindow(win::HWND h);
  // The main window is gone (or will never come): waiting and later
  // sendMainMsg calls answer 0.
  static void clearMainWindow();
  // The main window's handle, or 0 while there is none.
  static win::HWND mainWindow();
  // True when the application has a main window and it still exists.
  static bool hasMainWindow();

  // Sends WM_MAIN_MESSAGE to the main window without testing first, for the
  // workers started while the main window is being created: a report sent
  // after expectMainWindow but before the main window is registered waits
  // until it is and is then delivered; when there is no main window and none
  // on its way (or it is gone) the call answers 0 at once. On the thread that is creating
  // the main window (it cannot wait for itself) it answers 0 at once as well.
  static win::LRESULT sendMainMsg(win::WPARAM kind, const std::string& AMsg);
  // The same for a worker that can be told to end: while the report waits for
  // the main window, *stop becoming true gives up the wait and answers 0.
  static win::LRESULT sendMainMsg(win::WPARAM kind, const std::string& AMsg, const std::atomic<bool>* stop);
};
