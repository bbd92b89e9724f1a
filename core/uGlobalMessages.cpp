#include "core/uGlobalMessages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Utf.h"

namespace {

// None: no main window and none on its way (program start, after the end).
enum class MainState { None, Expected, Present };

struct MainWindowSlot {
  std::mutex m;
  std::condition_variable cv;
  MainState state = MainState::None;
  win::HWND h = 0;
  // The thread creating the main window; it must never wait for itself.
  std::thread::id creator;
};

MainWindowSlot& mainSlot() {
  static MainWindowSlot* slot = new MainWindowSlot;
  return *slot;
}

}  // namespace

win::LRESULT TGlobalMessages::sendMsg(win::HWND hWnd, std::uint32_t Msg, win::WPARAM wParam, const std::string& AMsg) {
  const std::u16string text = base::utf8ToUtf16(AMsg);
  // The buffer lives until the send has returned, on every path.
  auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;
  return win::sendMessage(hWnd, Msg, wParam, reinterpret_cast<win::LPARAM>(buffer.get()));
}

std::string TGlobalMessages::readMsg(win::LPARAM msgParam) {
  if (msgParam == 0) return {};
  return base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(msgParam)));
}

void TGlobalMessages::expectMainWindow() {
  auto& s = mainSlot();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.state == MainState::Present) return;
  s.state = MainState::Expected;
  s.h = 0;
  s.creator = std::this_thread::get_id();
}

void TGlobalMessages::setMainWindow(win::HWND h) {
  auto& s = mainSlot();
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.state = MainState::Present;
    s.h = h;
  }
  s.cv.notify_all();
}

void TGlobalMessages::clearMainWindow() {
  auto& s = mainSlot();
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.state = MainState::None;
    s.h = 0;
  }
  s.cv.notify_all();
}

win::HWND TGlobalMessages::mainWindow() {
  auto& s = mainSlot();
  std::lock_guard<std::mutex> lock(s.m);
  return s.state == MainState::Present ? s.h : 0;
}

bool TGlobalMessages::hasMainWindow() {
  const win::HWND h = mainWindow();
  return h != 0 && win::isWindow(h);
}

win::LRESULT TGlobalMessages::sendMainMsg(win::WPARAM kind, const std::string& AMsg) {
  return sendMainMsg(kind, AMsg, nullptr);
}

win::LRESULT TGlobalMessages::sendMainMsg(win::WPARAM kind, const std::string& AMsg, const std::atomic<bool>* stop) {
  auto& s = mainSlot();
  win::HWND h = 0;
  {
    std::unique_lock<std::mutex> lock(s.m);
    if (s.state == MainState::Expected && s.creator == std::this_thread::get_id()) return 0;
    if (stop) {
      // The stop flag has no way to notify this wait: look at it in short slices.
      while (s.state == MainState::Expected) {
        if (stop->load()) return 0;
        s.cv.wait_for(lock, std::chrono::milliseconds(20));
      }
    } else {
      s.cv.wait(lock, [&] { return s.state != MainState::Expected; });
    }
    if (s.state != MainState::Present) return 0;
    h = s.h;
  }
  return sendMsg(h, WM_MAIN_MESSAGE, kind, AMsg);
}
