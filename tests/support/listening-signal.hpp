#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace testsupport {

// ListeningSignal is handed to a server as its listening signal, and a test
// waits on it to learn the port instead of polling. The state is shared, so
// the signal may outlive the waiter.
class ListeningSignal {
  public:
    std::function<void(uint16_t port)> Signal() const {
        return [s = state](uint16_t port) {
            {
                std::lock_guard lock(s->mu);
                s->port = port;
            }
            s->cv.notify_all();
        };
    }

    // Wait gives the port once the server listens, or 0 when limit passes
    // first.
    uint16_t Wait(std::chrono::milliseconds limit) const {
        std::unique_lock lock(state->mu);
        state->cv.wait_for(lock, limit, [&] { return state->port != 0; });
        return state->port;
    }

  private:
    struct shared {
        std::mutex mu;
        std::condition_variable cv;
        uint16_t port = 0;
    };
    std::shared_ptr<shared> state = std::make_shared<shared>();
};

}  // namespace testsupport
