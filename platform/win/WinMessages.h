#pragma once
// Window handles and synchronous window messages.
//
// A window belongs to the thread that created it. sendMessage from that thread
// runs the window's procedure at once (nested in the call); from any other
// thread it queues the request for the owner, wakes the owner and blocks until
// the procedure has returned. While a thread waits for its own cross-thread
// send it keeps serving requests addressed to its windows, so two threads that
// send to each other do not deadlock.
//
// The owner thread serves its queue with processSentMessages(). It takes one
// request at a time, so a procedure that runs a nested loop (a modal dialog)
// keeps serving the requests that arrive meanwhile. ui/ plugs its event loop in
// through setWakeUp; tests drain with a plain loop over waitSentMessages().
//
// A send to a missing window, or to one destroyed while the request waits,
// answers 0. closeWindow marks a window as closing: from then on pending and
// new sends answer the given code without running the procedure.

#include <chrono>
#include <cstdint>
#include <functional>

namespace win {

using HWND = std::uintptr_t;  // 0 is never a window
using LRESULT = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

using WindowProc = std::function<LRESULT(std::uint32_t msg, WPARAM wParam, LPARAM lParam)>;

// Creates a window owned by the calling thread. Handles are never reused.
HWND createWindow(WindowProc proc);

// Removes the window. Requests still queued for it answer 0; a procedure that
// is running right now finishes normally.
void destroyWindow(HWND h);

// True while the window exists (also while it is closing).
bool isWindow(HWND h);

// True when closeWindow was called for an existing window.
bool isWindowClosing(HWND h);

// From now on every queued and every new send to h answers closedAnswer at
// once, without calling the procedure. The window itself stays until destroyed.
void closeWindow(HWND h, LRESULT closedAnswer);

// Synchronous send (see above). A procedure that throws answers 0.
LRESULT sendMessage(HWND h, std::uint32_t msg, WPARAM wParam, LPARAM lParam);

// Handles the requests queued for the calling thread's windows, one at a time,
// until the queue is empty. Returns how many were handled.
std::size_t processSentMessages();

// How many requests of other threads the calling thread is serving right now
// (procedures running, nested). While it is not 0 a sender waits on a
// procedure below the caller on its stack: joining that sender would never end.
std::size_t servingSentMessages();

// Blocks until a request is queued for the calling thread or the time-out has
// passed. Returns true when one is waiting.
bool waitSentMessages(std::chrono::milliseconds timeout);

// Called (on the sender's thread) each time a request is queued for the
// calling thread's windows; ui/ uses it to post a drain into its event loop.
// Pass an empty function to remove it.
void setWakeUp(std::function<void()> wake);

}  // namespace win
