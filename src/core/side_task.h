// A piece of work done on a thread of its own while the caller goes on.
#pragma once

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace lockwren::core {

// Starts `work` on another thread; join() waits for it and passes on what it
// threw. Where no thread can be started, join() does the work itself, so a
// caller never depends on the thread. The destructor waits too, so that the
// work never outlives what it reads.
class SideTask {
  public:
    explicit SideTask(std::function<void()> work) : work_(std::move(work)) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;
    ~SideTask() {
        if (thread_.joinable()) thread_.join();
    }

    void join() {
        if (thread_.joinable()) {
            thread_.join();
        } else if (!done_) {
            run();
        }
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    // Waits for a started thread, leaving whatever it threw: for a caller
    // that is failing already and must not leave the work running.
    void wait() noexcept {
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() noexcept {
        try {
            work_();
        } catch (...) {
            error_ = std::current_exception();
        }
        done_ = true;
    }

    std::function<void()> work_;
    std::exception_ptr error_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace lockwren::core
