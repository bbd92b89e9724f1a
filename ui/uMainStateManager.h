#pragma once
// The program's state, the window that belongs to each state, the tray's
// look, and hiding to the tray. Driven only through the bus: changeState and
// changeWindow send to the main window from any thread; the main window's
// dispatcher hands kinds 21, 22 and 23 to the instance on the user-interface
// thread.
//
// Only the transitions below are taken; any other request (a state that does
// not exist, gsSyncReview, or a late request of a window that is closing) is
// logged and changes nothing:
//   connection status 1: any other state -> gsDisconnected
//   connection status 2: gsDisconnected -> gsConnecting
//   connection status 3: gsDisconnected, gsConnecting -> gsConnected
//   connection status 4: gsDisconnected, gsConnecting -> gsPref
//   request: gsConnected, gsSyncDone -> gsPref or gsSyncProgress
//   request: gsSyncProgress -> gsSyncDone
//   request: gsPref -> gsConnected
// A connection status rule travels as {"newState", "connStatus"}; a request
// (changeState) carries only "newState".
//
// A change taken while another one is still under way (inside a modal box of
// the window being made, say) wins: the outer change stops there, and a
// window made for a state already left is closed unseen.

#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "ui/uMessageWindow.h"

class QAction;
class QMenu;
class TMainPrefManager;
class TTrayMain;

enum TGlobalState { gsDisconnected, gsConnecting, gsConnected, gsSyncProgress, gsSyncReview, gsSyncDone, gsPref };
enum TWindowStatus { wsShow, wsHide };

class TMainStateManager {
 public:
  // Makes the window of a state (the connection, home, sync or preferences
  // window); it is created hidden and without an owner.
  using WindowCreator = std::function<TMessageWindow*()>;

  // popTray holds the "&Restore" (Restore2) and "&Minimize to tray"
  // (Minimizetotray2) entries; prefs may be null (silent mode off).
  TMainStateManager(QWidget& mainWindow, TTrayMain& tray, QMenu& popTray, TMainPrefManager* prefs);

  // Any thread: send the request to the main window and return once handled.
  static void changeState(TGlobalState ANewState);
  static void changeWindow(TWindowStatus AWindowStatus);

  // Handlers of kinds 21, 22 and 23 (user-interface thread).
  void OnMessageConnUpdate(const std::string& AMsg);
  void OnMessageStateUpdate(const std::string& AMsg);
  void OnMessageWindowUpdate(const std::string& AMsg);

  // The tray look of a state, without changing the state.
  void setTrayStatus(TGlobalState AState);

  void registerWindowCreator(TGlobalState AState, WindowCreator creator);
  // The preferences manager goes before the state manager at the end.
  void setPrefManager(TMainPrefManager* prefs) { FPrefs = prefs; }

  // Sends the current state's window the close request, as a state change
  // would (the program's Exit).
  void closeCurrentStateWindow();

  TGlobalState globalState() const { return FGlobalState; }
  bool visible() const { return FVisible; }
  // The window of a state: the main window for gsDisconnected, else the
  // newest window of the state's class (may be null).
  QWidget* stateWindow(TGlobalState AState) const;

  // True when the table above takes the change (byConnStatus: a connection
  // status rule, else a request).
  static bool isAllowed(TGlobalState from, TGlobalState to, bool byConnStatus);

 private:
  enum Slot { slotNone = -1, slotConn, slotHome, slotSync, slotPref, slotCount };
  static Slot slotOf(TGlobalState s);

  void closeStateWindow(TGlobalState AState);
  void showStateWindow(TGlobalState AState);
  // A window made for a state that was left while it was being made.
  void discardWindow(TMessageWindow* w);
  void hideToTray();
  void restoreFromTray();
  bool silentMode() const;
  void setMenuHidden(bool hidden);

  QWidget& FMainWindow;
  TTrayMain& FTray;
  QMenu& FPopTray;
  TMainPrefManager* FPrefs;
  TGlobalState FGlobalState = gsDisconnected;
  bool FVisible = true;
  // Counts the state changes (and Exit), so a step can tell that a nested
  // change overtook it.
  unsigned FChanges = 0;
  std::array<WindowCreator, 7> FCreators;
  // frmConn, frmHome, frmSync, frmPref.
  std::array<QPointer<TMessageWindow>, slotCount> FWindows;
};
