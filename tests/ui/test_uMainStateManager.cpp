// The state manager driven through the bus: connection status rules, the
// transitions it refuses, windows made and closed, the tray's look, hiding to
// the tray and silent mode.

#include <QAction>

#include "support/ui/UiFixture.h"

namespace {

// The tray's expected icon set, the icon's index within that set, and whether the icon animates.
struct TrayLook {
  TTrayList list;
  int index;
  bool animated;
};

// Any state not listed, including gsConnected, gsSyncDone and gsPref, falls to the default: the
// Status set at index 1, not animated.
TrayLook lookOf(TGlobalState s) {
  switch (s) {
    case gsDisconnected: return {TTrayList::Status, 0, false};
    case gsConnecting: return {TTrayList::Connect, 0, true};
    case gsSyncProgress: return {TTrayList::Sync, 0, true};
    default: return {TTrayList::Status, 1, false};
  }
}

}  // namespace

class StateManager : public MainFixture {
 protected:
  // Brings the program into a state through the transitions it takes.
  void reach(TGlobalState s) {
    // Uses the connection codes from the table below (2 connecting, 3 connected, 4 preferences).
    // gsSyncDone is reached only through gsSyncProgress, because that is the one allowed way into
    // it.
    switch (s) {
      case gsDisconnected: break;
      case gsConnecting: connStatus(2); break;
      case gsConnected: connStatus(3); break;
      case gsPref: connStatus(4); break;
      case gsSyncProgress:
        connStatus(3);
        TMainStateManager::changeState(gsSyncProgress);
        break;
      case gsSyncDone:
        connStatus(3);
        TMainStateManager::changeState(gsSyncProgress);
        TMainStateManager::changeState(gsSyncDone);
        break;
      // FAIL() and the ASSERT below return only from reach, not from the caller's test body, so
      // the caller carries on after a failure here.
      default: FAIL() << "not reachable";
    }
    ASSERT_EQ(states().globalState(), s);
  }

  // Streams the state into each failure message, so in a loop of rows the failing state can be
  // seen.
  void expectLook(TGlobalState s) {
    const TrayLook want = lookOf(s);
    EXPECT_EQ(main->trayMain().icons(), want.list) << "state " << s;
    EXPECT_EQ(main->trayMain().iconIndex(), want.index) << "state " << s;
    EXPECT_EQ(main->trayMain().animate(), want.animated) << "state " << s;
  }

  // Destroys the old main window before forgetting the recorded windows, so each row starts from a
  // new main window with nothing made.
  void fresh() {
    main.reset();
    made.clear();
    makeMain();
  }
};

// Each row starts fresh, reaches its from-state, sends one connection code, and then checks the
// state, the windows made or closed, and the tray.
TEST_F(StateManager, ConnectionStatusTable) {
  struct Row {
    TGlobalState from;
    int code;
    TGlobalState to;
  };
  // Reading from gsConnected onward, codes 2, 3 and 4 change nothing; code 1 leaves any state for
  // gsDisconnected. For 0x102 the low byte is 2, so it acts like code 2.
  const Row rows[] = {
      {gsDisconnected, 1, gsDisconnected}, {gsDisconnected, 2, gsConnecting},   {gsDisconnected, 3, gsConnected},
      {gsDisconnected, 4, gsPref},         {gsDisconnected, 0, gsDisconnected}, {gsDisconnected, 5, gsDisconnected},
      {gsDisconnected, 0x102, gsConnecting},  // only the low byte counts
      {gsConnecting, 1, gsDisconnected},   {gsConnecting, 2, gsConnecting},     {gsConnecting, 3, gsConnected},
      {gsConnecting, 4, gsPref},           {gsConnected, 1, gsDisconnected},    {gsConnected, 2, gsConnected},
      {gsConnected, 3, gsConnected},       {gsConnected, 4, gsConnected},       {gsSyncProgress, 1, gsDisconnected},
      {gsSyncProgress, 2, gsSyncProgress}, {gsSyncProgress, 3, gsSyncProgress}, {gsSyncProgress, 4, gsSyncProgress},
      {gsSyncDone, 1, gsDisconnected},     {gsSyncDone, 3, gsSyncDone},         {gsPref, 1, gsDisconnected},
      {gsPref, 3, gsPref},                 {gsPref, 4, gsPref},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("from " + std::to_string(row.from) + " code " + std::to_string(row.code));
    fresh();
    reach(row.from);
    // gsDisconnected makes no window, so oldWindow stays null there and its close checks are
    // skipped.
    QPointer<TestStateWindow> oldWindow = made.empty() ? nullptr : made.back().data();
    const size_t madeBefore = made.size();
    // Counts the tray's icon sets, to show that an unchanged state does not set the icon again.
    const int iconSetsBefore = tray.iconSets;

    connStatus(row.code);

    EXPECT_EQ(states().globalState(), row.to);
    // An unchanged state makes no window, sets no icon and asks the current window nothing.
    if (row.to == row.from) {
      EXPECT_EQ(made.size(), madeBefore);
      EXPECT_EQ(tray.iconSets, iconSetsBefore);
      if (oldWindow) {
        EXPECT_EQ(oldWindow->closeRequests, 0);
      }
      continue;
    }
    // Leaving a state asks its window to close exactly once and clears its handle.
    if (oldWindow) {
      EXPECT_EQ(oldWindow->closeRequests, 1);
      EXPECT_EQ(oldWindow->handle(), 0u);
    }
    // gsDisconnected has no state window and shows the main window instead; every other state
    // makes one visible window and hides the main window.
    if (row.to == gsDisconnected) {
      EXPECT_EQ(made.size(), madeBefore);
      EXPECT_TRUE(main->isVisible());
    } else {
      ASSERT_EQ(made.size(), madeBefore + 1);
      EXPECT_EQ(made.back()->state, row.to);
      EXPECT_TRUE(made.back()->isVisible());
      EXPECT_FALSE(main->isVisible());
    }
    EXPECT_EQ(liveWindows(), row.to == gsDisconnected ? 0 : 1);
    expectLook(row.to);
  }
}

// From each state, tries every target from -1 to 7, including values that are not states.
TEST_F(StateManager, RequestsOutsideTheTableAreIgnored) {
  const TGlobalState froms[] = {gsDisconnected, gsConnecting, gsConnected, gsSyncProgress, gsSyncDone, gsPref};
  // The only transitions a MSG_STATE_UPDATE request may cause; every other request must leave the
  // state, windows and tray unchanged.
  auto allowed = [](TGlobalState from, int to) {
    switch (from) {
      case gsConnected:
      case gsSyncDone: return to == gsPref || to == gsSyncProgress;
      case gsSyncProgress: return to == gsSyncDone;
      case gsPref: return to == gsConnected;
      default: return false;
    }
  };
  for (TGlobalState from : froms) {
    for (int to = -1; to <= 7; ++to) {
      // Requests for the same state are left to SameStateMakesNoNewWindow.
      if (to == from) continue;
      SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to));
      fresh();
      reach(from);
      const size_t madeBefore = made.size();
      TJson msg = TJson::object();
      msg["newState"] = to;
      TGlobalMessages::sendMainMsg(MSG_STATE_UPDATE, jsonWrite(msg));
      if (allowed(from, to)) {
        EXPECT_EQ(states().globalState(), to);
        EXPECT_EQ(made.size(), madeBefore + 1);
        expectLook(static_cast<TGlobalState>(to));
      } else {
        EXPECT_EQ(states().globalState(), from);
        EXPECT_EQ(made.size(), madeBefore);
        expectLook(from);
        // A refused request leaves a log line containing "ignored" under the uMainStateManager
        // tag.
        ASSERT_FALSE(linesOf("uMainStateManager").empty());
        EXPECT_NE(linesOf("uMainStateManager").back().msg.find("ignored"), std::string::npos);
      }
    }
  }
}

TEST_F(StateManager, SameStateMakesNoNewWindow) {
  makeMain();
  connStatus(3);
  ASSERT_EQ(made.size(), 1u);
  const int iconSets = tray.iconSets;
  TMainStateManager::changeState(gsConnected);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->closeRequests, 0);
  EXPECT_EQ(tray.iconSets, iconSets);
}

TEST_F(StateManager, ChangeAskedByAClosingWindow) {
  // The preferences window asks for gsConnected whenever it closes.
  onMade = [](TestStateWindow* w) {
    // Only preferences windows get the hook.
    if (w->state == gsPref) w->onClose = [] { TMainStateManager::changeState(gsConnected); };
  };
  makeMain();

  // Closed by its own request: the nested request sees the new state, no second home window.
  connStatus(4);
  // Closing the preferences window runs its hook, which asks for gsConnected again while the first
  // request is still running; two windows in total prove that the nested request made no second
  // home window.
  TMainStateManager::changeState(gsConnected);
  EXPECT_EQ(states().globalState(), gsConnected);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1]->state, gsConnected);

  // Closed because the phone went: the late request must not bring a home window.
  TMainStateManager::changeState(gsPref);
  // The third window is the new preferences window.
  ASSERT_EQ(made.size(), 3u);
  // The closing preferences window asks for gsConnected, but the state is already gsDisconnected,
  // where that request is refused; so no window is added.
  connStatus(1);
  EXPECT_EQ(states().globalState(), gsDisconnected);
  EXPECT_EQ(made.size(), 3u);
  EXPECT_EQ(liveWindows(), 0);
  EXPECT_TRUE(main->isVisible());
  expectLook(gsDisconnected);
}

// While hidden in silent mode, a new state window is made but not shown. The tray menu shows
// Restore2 and hides Minimizetotray2 until the program is restored.
TEST_F(StateManager, HiddenWithSilentModeMakesTheWindowWithoutShowingIt) {
  makeMain();
  main->FMainPrefManager->setGlobalPrefValuesB("general_silentmode", true);
  TMainStateManager::changeWindow(wsHide);
  EXPECT_FALSE(states().visible());
  EXPECT_TRUE(main->Restore2->isVisible());
  EXPECT_FALSE(main->Minimizetotray2->isVisible());

  connStatus(2);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(made[0]->isVisible());
  EXPECT_FALSE(main->isVisible());

  // Restoring shows both the program and the waiting state window, and swaps the two menu items
  // back.
  main->Restore2->trigger();
  EXPECT_TRUE(states().visible());
  EXPECT_TRUE(made[0]->isVisible());
  EXPECT_FALSE(main->Restore2->isVisible());
  EXPECT_TRUE(main->Minimizetotray2->isVisible());
}

// Without silent mode, the new window is shown even though the program stays marked as hidden.
TEST_F(StateManager, HiddenWithoutSilentModeShowsTheNewWindow) {
  makeMain();
  TMainStateManager::changeWindow(wsHide);
  connStatus(2);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->isVisible());
  EXPECT_FALSE(states().visible());
  EXPECT_TRUE(main->Restore2->isVisible());
}

// One hide comes from the tray menu and one is asked for directly; each gives its own balloon with
// an empty title.
TEST_F(StateManager, BalloonOnEveryHide) {
  makeMain();
  main->Minimizetotray2->trigger();
  TMainStateManager::changeWindow(wsHide);
  ASSERT_EQ(tray.balloons.size(), 2u);
  for (const auto& [title, text] : tray.balloons) {
    EXPECT_TRUE(title.isEmpty());
    EXPECT_EQ(text, QStringLiteral("Tarvio-Sync minimized"));
  }
  EXPECT_FALSE(main->isVisible());
}

// With no tray host, hiding minimises the state window instead of hiding it, and no balloon is
// shown.
TEST_F(StateManager, WithoutATrayHostHidingMinimises) {
  tray.available = false;
  makeMain();
  connStatus(3);
  TMainStateManager::changeWindow(wsHide);
  EXPECT_TRUE(tray.balloons.empty());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->isMinimized());
  EXPECT_FALSE(states().visible());
}

TEST_F(StateManager, TrayClicksShowTheProgram) {
  makeMain();
  connStatus(3);
  TMainStateManager::changeWindow(wsHide);
  ASSERT_FALSE(made[0]->isVisible());
  // The fixture's tray stores the activation callback that the main window connects.
  ASSERT_TRUE(tray.onActivated);
  tray.onActivated();
  EXPECT_TRUE(states().visible());
  EXPECT_TRUE(made[0]->isVisible());
  // Again while shown: stays shown.
  tray.onActivated();
  EXPECT_TRUE(made[0]->isVisible());
  EXPECT_FALSE(main->isVisible());
}

// Closing from the title bar only hides the program to the tray; closing() stays false, so the
// program does not end.
TEST_F(StateManager, TitleBarCloseHidesToTheTray) {
  makeMain();
  main->close();
  EXPECT_FALSE(main->isVisible());
  EXPECT_FALSE(states().visible());
  EXPECT_TRUE(main->Restore2->isVisible());
  EXPECT_FALSE(main->closing());
}
