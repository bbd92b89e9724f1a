#include "ui/uMessageWindow.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "core/uGlobalMessages.h"

namespace {
// The innermost making under way on this thread.
thread_local TWindowMaking* tMaking = nullptr;
}  // namespace

TWindowMaking::TWindowMaking() : FOuter(tMaking) { tMaking = this; }
TWindowMaking::~TWindowMaking() { tMaking = FOuter; }

void TWindowMaking::abandonAll() {
  for (TWindowMaking* m = tMaking; m; m = m->FOuter) *m->FAbandoned = true;
}

TMessageWindow::TMessageWindow(const char* tag, QWidget* parent) : QWidget(parent), FTag(tag) {
  if (tMaking) FMakingAbandoned = tMaking->FAbandoned;
  FHandle = win::createWindow(
      [this](std::uint32_t msg, win::WPARAM wParam, win::LPARAM lParam) { return windowProc(msg, wParam, lParam); });
}

TMessageWindow::~TMessageWindow() { releaseHandle(); }

void TMessageWindow::releaseHandle() {
  if (FHandle == 0) return;
  const win::HWND h = FHandle;
  FHandle = 0;
  win::destroyWindow(h);
}

void TMessageWindow::freeWindow() {
  FFreeAsked = true;
  releaseHandle();
  hide();
  if (FBusy == 0) deleteLater();
}

bool TMessageWindow::closeRequested() const {
  if (FFreeAsked || (FMakingAbandoned && *FMakingAbandoned)) return true;
  // Exit closes the main window's handle first; a window still being made
  // then is no state's window and hears no close request.
  const win::HWND main = TGlobalMessages::mainWindow();
  return main != 0 && win::isWindowClosing(main);
}

win::LRESULT TMessageWindow::OnWindowMessage(std::uint32_t, win::WPARAM, const std::string&) { return 0; }

void TMessageWindow::OnCloseRequest() { freeWindow(); }

win::LRESULT TMessageWindow::windowProc(std::uint32_t msg, win::WPARAM wParam, win::LPARAM lParam) {
  win::LRESULT result = 0;
  runHandler("windowProc", [&] {
    if (msg == WM_CLOSE_REQUEST && wParam == MSG_CLOSE_WINDOW) {
      result = MSG_RESULT_OK;
      OnCloseRequest();
      return;
    }
    result = OnWindowMessage(msg, wParam, TGlobalMessages::readMsg(lParam));
  });
  return result;
}

void TMessageWindow::contextMenuEvent(QContextMenuEvent* event) {
  const QList<QAction*> entries = actions();
  if (entries.isEmpty()) {
    QWidget::contextMenuEvent(event);
    return;
  }
  event->accept();
  const QPoint at = event->globalPos();
  runHandler("contextMenu", [&] {
    // Not a child of this window: nothing the window's going frees is on this stack.
    QMenu menu;
    menu.addActions(entries);
    menu.exec(at);
  });
}
