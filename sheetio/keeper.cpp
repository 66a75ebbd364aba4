// The keeper thread: started by the first call, it holds the application
// while calls keep coming and ends after an idle time; the library's unload
// stops and joins it.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "sheetio/sheetio.h"
#include "sheetio/timing.h"

namespace sheetio {

namespace {

std::mutex start_mutex;  // two threads cannot both start a keeper
std::thread keeper;      // guarded by start_mutex
std::atomic<bool> running{false};
std::atomic<bool> idle_mark{false};  // cleared by each call, set by the keeper when it restarts its count
std::atomic<bool> stopping{false};   // set once, at unload
std::mutex sleep_mutex;
std::condition_variable sleep_cv;

void keeper_main(std::promise<void> *started) {
    SpreadsheetApp holder;
    attach_spreadsheet_app(holder);  // always succeeds: the application is our own layer
    started->set_value();
    int idle = 0;
    {
        std::unique_lock<std::mutex> lock(sleep_mutex);
        while (!stopping) {
            if (!idle_mark.exchange(true)) idle = 0;
            sleep_cv.wait_for(lock, KEEPER_TICK, [] { return stopping.load(); });
            ++idle;
            if (idle > KEEPER_IDLE_TICKS) {
                running = false;
                close_call_mutex_if_idle();
                break;
            }
        }
    }
    release_spreadsheet_app(holder);
}

void stop_keeper() {
    std::lock_guard<std::mutex> guard(start_mutex);
    {
        std::lock_guard<std::mutex> lock(sleep_mutex);
        stopping = true;
    }
    sleep_cv.notify_all();
    if (keeper.joinable()) keeper.join();
}

// The library's unload (or the end of a program that links it) joins the
// keeper before its code goes away.
struct KeeperStopper {
    ~KeeperStopper() { stop_keeper(); }
} keeper_stopper;

}  // namespace

void ensure_keeper_thread() {
    idle_mark = false;
    if (running) return;
    std::lock_guard<std::mutex> guard(start_mutex);
    if (running || stopping) return;
    if (keeper.joinable()) keeper.join();  // one that ended by idle time
    append_log_line("LaunchExcel...");
    open_call_mutex();
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    running = true;
    try {
        keeper = std::thread(keeper_main, &started);
    } catch (const std::system_error &) {
        running = false;
        return;
    }
    ready.wait();
}

bool keeper_running() { return running; }

}  // namespace sheetio
