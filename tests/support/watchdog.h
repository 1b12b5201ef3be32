// A watchdog for tests whose fault would be a loop that never ends: it ends the test program
// with a message naming the case when one case runs longer than its limit, instead of leaving
// the hang to CTest's timeout, which names nothing and comes much later.
// A fault (SIGSEGV, SIGBUS) in a case is named too, before the handler that was there before
// takes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vorlune::testing {

class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // A new case begins: its name for the message, and the clock starts again.
    void next_case(std::string name);

  private:
    void watch();

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string name_;
    unsigned long cases_ = 0;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vorlune::testing
