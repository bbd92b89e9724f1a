// Cost of the message bus: a worker's synchronous send served by the
// user-interface thread, and a worker's log call stored by the log manager.
// Run: build/bin/tarvio-bench-bus

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "core/uMainDispatcher.h"
#include "core/uMainLogManager.h"

namespace {

// The benchmark's thread is the worker; a second thread plays the
// user-interface thread and owns the main window.
class UiThread {
 public:
  UiThread() {
    std::atomic<bool> ready{false};
    thread_ = std::thread([&] {
      TMainDispatcher dispatcher;
      TMainLogManager log;
      dispatcher.setHandler(MSG_LOG_APPEND, [&](const std::string& s) { log.OnMessageLogAppend(s); });
      dispatcher.registerAsMainWindow();
      handle_ = dispatcher.handle();
      ready = true;
      while (!stop_) {
        win::waitSentMessages(std::chrono::milliseconds(5));
        win::processSentMessages();
      }
      stored_ = log.entries().size();
    });
    while (!ready) std::this_thread::yield();
  }
  ~UiThread() {
    stop_ = true;
    thread_.join();
  }
  win::HWND handle() const { return handle_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  win::HWND handle_ = 0;
  std::size_t stored_ = 0;
};

void BM_CrossThreadSend(benchmark::State& state) {
  UiThread ui;
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(TGlobalMessages::sendMsg(ui.handle(), WM_MAIN_MESSAGE, 99, text));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CrossThreadSend)->Arg(16)->Arg(4096)->Arg(1 << 20);

void BM_WorkerLogCall(benchmark::State& state) {
  UiThread ui;
  const std::string line = "compareEntity: master update, [Jane Doe] - [Jane Doe], {\"a\":1} - {\"a\":2}";
  for (auto _ : state) TMainLogManager::d("uSyncCompare", line);
}
BENCHMARK(BM_WorkerLogCall);

}  // namespace

BENCHMARK_MAIN();
