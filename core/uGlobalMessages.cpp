#include "core/uGlobalMessages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// UTF-8 to UTF-16; every byte that does not start a valid sequence becomes U+FFFD.
std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    appendUtf16(out, cp);
    i += len;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Zero-terminated UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(const char16_t* p) {
  std::string out;
  for (; *p; ++p) {
    char32_t cp = *p;
    if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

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
  const std::u16string text = toUtf16(AMsg);
  // The buffer lives until the send has returned, on every path.
  auto buffer = std::make_unique<char16_t[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;
  return win::sendMessage(hWnd, Msg, wParam, reinterpret_cast<win::LPARAM>(buffer.get()));
}

std::string TGlobalMessages::readMsg(win::LPARAM msgParam) {
  if (msgParam == 0) return {};
  return fromUtf16(reinterpret_cast<const char16_t*>(msgParam));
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
