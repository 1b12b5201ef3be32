// The test watchdog; see watchdog.h.
#include "support/watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace vorlune::testing {

Watchdog::Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void Watchdog::next_case(std::string name) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::move(name);
        ++cases_;
    }
    changed_.notify_one();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
        const unsigned long seen = cases_;
        if (!changed_.wait_for(lock, limit_, [&] { return done_ || cases_ != seen; })) {
            // The test's thread is stuck: no failure it could report would ever be seen.
            std::fprintf(stderr, "Watchdog: still running after %lld s: %s\n",
                         static_cast<long long>(limit_.count()), name_.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
}

}  // namespace vorlune::testing
