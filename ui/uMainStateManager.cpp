/*
 * Keeps the program's state and the window shown for it. changeState and changeWindow only post
 * JSON onto the main window's bus. The On handlers then check the transition with isAllowed,
 * record it, send the old window a close request, make and show the new one through its registered
 * creator, and set the tray's look. Windows sit in four slots as QPointer, so one that has freed
 * itself reads as null. FChanges is bumped at each accepted change and at Exit; a step that sees
 * it moved stops, and a window made meanwhile is closed unseen.
 */
#include "ui/uMainStateManager.h"

#include <QAction>
#include <QMenu>

#include "core/uGlobalMessages.h"
#include "base/uJson.h"
#include "core/uMainPrefManager.h"
#include "ui/uTray.h"

namespace {

const char* const TAG = "uMainStateManager";
constexpr int kStateCount = 7;

// Linear search of the menu's top-level actions by object name; returns null when none matches.
QAction* findAction(QMenu& menu, const char* name) {
  for (QAction* a : menu.actions())
    if (a->objectName() == QLatin1String(name)) return a;
  return nullptr;
}

}  // namespace

TMainStateManager::TMainStateManager(QWidget& mainWindow, TTrayMain& tray, QMenu& popTray, TMainPrefManager* prefs)
    : FMainWindow(mainWindow), FTray(tray), FPopTray(popTray), FPrefs(prefs) {}

void TMainStateManager::changeState(TGlobalState ANewState) {
  TJson msg = TJson::object();
  msg["newState"] = static_cast<int>(ANewState);
  TGlobalMessages::sendMainMsg(MSG_STATE_UPDATE, jsonWrite(msg));
}

void TMainStateManager::changeWindow(TWindowStatus AWindowStatus) {
  TJson msg = TJson::object();
  msg["WindowStatus"] = static_cast<int>(AWindowStatus);
  TGlobalMessages::sendMainMsg(MSG_WINDOW_UPDATE, jsonWrite(msg));
}

// gsSyncReview is never a target in either branch, and a request never leads to gsDisconnected or
// gsConnecting, which come only from connection statuses.
bool TMainStateManager::isAllowed(TGlobalState from, TGlobalState to, bool byConnStatus) {
  if (byConnStatus) {
    switch (to) {
      case gsDisconnected: return from != gsDisconnected;
      case gsConnecting: return from == gsDisconnected;
      case gsConnected:
      case gsPref: return from == gsDisconnected || from == gsConnecting;
      default: return false;
    }
  }
  switch (to) {
    case gsPref:
    case gsSyncProgress: return from == gsConnected || from == gsSyncDone;
    case gsSyncDone: return from == gsSyncProgress;
    case gsConnected: return from == gsPref;
    default: return false;
  }
}

void TMainStateManager::OnMessageConnUpdate(const std::string& AMsg) {
  const TJson msg = jsonParseObject(AMsg);
  // Only the low byte counts, so a value of 0x103 is read as 3; any code other than 1 to 4 leaves
  // the state as it is.
  const int code = static_cast<int>(jsonInt64(msg, "connStatus") & 0xFF);
  TGlobalState next = FGlobalState;
  switch (code) {
    case 1: next = gsDisconnected; break;
    case 2: if (FGlobalState == gsDisconnected) next = gsConnecting; break;
    // By the enum order, < gsConnected means gsDisconnected or gsConnecting, the same sources
    // isAllowed accepts for these rules.
    case 3: if (FGlobalState < gsConnected) next = gsConnected; break;
    case 4: if (FGlobalState < gsConnected) next = gsPref; break;
    default: break;
  }
  if (next == FGlobalState) return;
  TJson update = TJson::object();
  update["newState"] = static_cast<int>(next);
  // The connStatus key makes OnMessageStateUpdate judge the change by the connection-status table
  // rather than the request table.
  update["connStatus"] = code;
  // Handled at once, nested in this handler.
  TGlobalMessages::sendMainMsg(MSG_STATE_UPDATE, jsonWrite(update));
}

void TMainStateManager::OnMessageStateUpdate(const std::string& AMsg) {
  const TJson msg = jsonParseObject(AMsg);
  const int64_t requested = jsonInt64(msg, "newState");
  const bool byConnStatus = jsonHas(msg, "connStatus");
  // There are seven states, 0 to 6; this check keeps out-of-range numbers from being cast into
  // TGlobalState.
  if (requested < 0 || requested >= kStateCount) {
    TMainLogManager::i(TAG, "OnMessageStateUpdate: unknown state " + std::to_string(requested) + " ignored");
    return;
  }
  const auto ANewState = static_cast<TGlobalState>(requested);
  const TGlobalState old = FGlobalState;
  if (ANewState == old) return;
  if (!isAllowed(old, ANewState, byConnStatus)) {
    TMainLogManager::i(TAG, "OnMessageStateUpdate: change " + std::to_string(old) + " -> " +
                                std::to_string(ANewState) + " ignored");
    return;
  }
  // Set first: a change asked while the old window closes sees the new state.
  FGlobalState = ANewState;
  // The number of this change. Any change nested in the steps below increments FChanges, and the
  // comparisons after each step then stop this one.
  const unsigned change = ++FChanges;
  // A window still being made for the state left does nothing more.
  TWindowMaking::abandonAll();
  closeStateWindow(old);
  // A change made nested in a step (during a modal box of the window being
  // made, say) has left this state: its window and look are the ones that stay.
  if (change != FChanges) return;
  showStateWindow(ANewState);
  if (change != FChanges) return;
  setTrayStatus(ANewState);
}

void TMainStateManager::OnMessageWindowUpdate(const std::string& AMsg) {
  const TJson msg = jsonParseObject(AMsg);
  switch (jsonInt64(msg, "WindowStatus")) {
    case wsShow: restoreFromTray(); break;
    case wsHide: hideToTray(); break;
    default: break;
  }
}

// Connecting and syncing animate from frame 0 of their list. Every other state shows a still
// status icon: 0 for gsDisconnected and 1 otherwise. The index is cleared before the list switches
// and set afterwards.
void TMainStateManager::setTrayStatus(TGlobalState AState) {
  switch (AState) {
    case gsConnecting:
    case gsSyncProgress:
      FTray.setAnimate(true);
      FTray.setIconIndex(0);
      FTray.setIcons(AState == gsConnecting ? TTrayList::Connect : TTrayList::Sync);
      return;
    default:
      FTray.setAnimate(false);
      FTray.setIconIndex(-1);
      FTray.setIcons(TTrayList::Status);
      FTray.setIconIndex(AState == gsDisconnected ? 0 : 1);
      return;
  }
}

void TMainStateManager::registerWindowCreator(TGlobalState AState, WindowCreator creator) {
  // Only 0 to 6 fit the seven creators; any other value is dropped.
  if (AState >= gsDisconnected && AState <= gsPref) FCreators[AState] = std::move(creator);
}

// gsConnected and gsSyncDone share the home window, and gsSyncProgress and gsSyncReview share the
// sync window; gsDisconnected has no slot and uses the main window.
TMainStateManager::Slot TMainStateManager::slotOf(TGlobalState s) {
  switch (s) {
    case gsConnecting: return slotConn;
    case gsConnected:
    case gsSyncDone: return slotHome;
    case gsSyncProgress:
    case gsSyncReview: return slotSync;
    case gsPref: return slotPref;
    default: return slotNone;
  }
}

QWidget* TMainStateManager::stateWindow(TGlobalState AState) const {
  const Slot slot = slotOf(AState);
  if (slot == slotNone) return &FMainWindow;
  return FWindows[slot].data();
}

void TMainStateManager::closeStateWindow(TGlobalState AState) {
  const Slot slot = slotOf(AState);
  if (slot == slotNone) return;  // the main window is only ever hidden
  TMessageWindow* w = FWindows[slot].data();
  // A slot whose window is gone (null) or has no handle gets no message.
  if (!w || w->handle() == 0) return;
  TGlobalMessages::sendMsg(w->handle(), WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, "");
}

void TMainStateManager::closeCurrentStateWindow() {
  // A window still being made for the state is not shown either.
  ++FChanges;
  TWindowMaking::abandonAll();
  closeStateWindow(FGlobalState);
}

void TMainStateManager::discardWindow(TMessageWindow* w) {
  TMainLogManager::i(TAG, "showStateWindow: the state was left while its window was made; not shown");
  // Its own close path: the window stops what it started and frees itself.
  if (w->handle() != 0) TGlobalMessages::sendMsg(w->handle(), WM_CLOSE_REQUEST, MSG_CLOSE_WINDOW, "");
}

void TMainStateManager::showStateWindow(TGlobalState AState) {
  QWidget* w = &FMainWindow;
  const Slot slot = slotOf(AState);
  if (slot != slotNone) {
    // A state with a slot needs a creator. Without one the error is logged and nothing is shown,
    // and the main window keeps whatever visibility it had.
    if (!FCreators[AState]) {
      TMainLogManager::e(TAG, "showStateWindow: no window for state " + std::to_string(AState));
      return;
    }
    const unsigned change = FChanges;
    TMessageWindow* made = nullptr;
    {
      // The creator runs inside a TWindowMaking scope, which abandonAll can reach from a nested
      // change; the scope ends before the check below.
      TWindowMaking making;
      made = FCreators[AState]();
    }
    if (!made) return;
    // A nested change or Exit happened while the creator ran, so this window belongs to a state
    // that has already been left.
    if (change != FChanges) {
      discardWindow(made);
      return;
    }
    // Its right-click menu (the tray's entries) runs as a handler of the window.
    made->addActions(FPopTray.actions());
    FWindows[slot] = made;
    w = made;
    FMainWindow.hide();
  }
  // While the program is hidden to the tray with silent mode on, the new window stays hidden until
  // restoreFromTray shows it.
  if (FVisible || !silentMode()) {
    w->show();
    w->raise();
    w->activateWindow();
  }
}

bool TMainStateManager::silentMode() const {
  // Without a preferences manager, silent mode counts as off.
  return FPrefs != nullptr && FPrefs->getGlobalPrefValuesB("general_silentmode");
}

void TMainStateManager::setMenuHidden(bool hidden) {
  // Restore shows only while the program is hidden, and Minimize to tray only while it is shown; a
  // missing entry is skipped.
  if (QAction* restore = findAction(FPopTray, "Restore2")) restore->setVisible(hidden);
  if (QAction* minimize = findAction(FPopTray, "Minimizetotray2")) minimize->setVisible(!hidden);
}

void TMainStateManager::hideToTray() {
  FVisible = false;
  QWidget* w = stateWindow(FGlobalState);
  // Without a system tray the window is minimized instead of hidden, and no balloon is shown.
  const bool trayHost = FTray.icon().isSystemTrayAvailable();
  if (w && w != &FMainWindow) w->hide();
  FMainWindow.hide();
  // Without a notification area a hidden program could not be found again.
  if (!trayHost) (w ? w : &FMainWindow)->showMinimized();
  setMenuHidden(true);
  if (trayHost) FTray.icon().showMessage(QString(), QStringLiteral("Tarvio-Sync minimized"));
}

void TMainStateManager::restoreFromTray() {
  FVisible = true;
  QWidget* w = stateWindow(FGlobalState);
  // stateWindow returns null when the state's window is gone, so the main window is shown instead.
  if (!w) w = &FMainWindow;
  w->showNormal();
  w->raise();
  w->activateWindow();
  setMenuHidden(false);
}
