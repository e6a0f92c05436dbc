/*
 * Recycles the per-request states of a worker. Take hands out the newest spare or makes a new
 * state, Give cleans and stores one, and Trim frees what demand never reached. The three share
 * sparesLow, the low-water mark that tells Trim how many spares went unused.
 */
#include "platform/http/request-state.hpp"

#include <algorithm>

#include "platform/http/deadline-heap.hpp"
#include "platform/http/limits.hpp"

namespace http {

bool RequestState::WorthKeeping() const {
    // Capacity is measured, not size, because a cleared string can still hold the memory a long
    // request made it allocate.
    return Reader.WorthKeeping() && Answer.capacity() <= limits::KeptStringCapacity &&
           Request.RequestURI.capacity() <= limits::KeptStringCapacity &&
           Request.Url.Path.capacity() <= limits::KeptStringCapacity &&
           Request.Url.RawPath.capacity() <= limits::KeptStringCapacity &&
           Request.Url.RawQuery.capacity() <= limits::KeptStringCapacity &&
           Request.Url.Host.capacity() <= limits::KeptStringCapacity;
}

std::unique_ptr<RequestState> RequestStatePool::Take() {
    if (spares.empty()) {
        return std::make_unique<RequestState>();
    }
    std::unique_ptr<RequestState> s = std::move(spares.back());
    spares.pop_back();
    sparesLow = std::min(sparesLow, spares.size());
    return s;
}

void RequestStatePool::Give(std::unique_ptr<RequestState> s, Clock::time_point now) {
    // Returning here destroys s, which was passed by value. The Buffered test must precede
    // Restart, which is meant for a reader with nothing buffered.
    if (spares.size() >= limits::KeptSpareStates || s->Reader.Buffered() > 0 || !s->WorthKeeping()) {
        return;
    }
    // The next connection's input has not ended, whatever this one's did;
    // a flood of header lines is let go now, not when the state is next used.
    s->Reader.Restart();
    s->Request.Header.Clear();
    s->Answer.clear();
    spares.push_back(std::move(s));
    // The first spare starts the tick; later ones leave the due time alone, so steady traffic
    // cannot put trimming off.
    if (nextTrim == Clock::time_point::max()) {
        nextTrim = DeadlineAfter(now, limits::SpareStateTick);
        sparesLow = spares.size();
    }
}

size_t RequestStatePool::Trim(Clock::time_point now) {
    // With 5 spares that fell to 2 and rose to 5 again, 2 were never needed: they are freed and 3
    // stay.
    const size_t unused = std::min(sparesLow, spares.size());
    spares.resize(spares.size() - unused);
    sparesLow = spares.size();
    nextTrim = spares.empty() ? Clock::time_point::max() : DeadlineAfter(now, limits::SpareStateTick);
    return unused;
}

}  // namespace http
