/*
 * Keeps used request states for later connections, so their buffers need not be allocated again.
 * Give takes back a state that is small and has no unread input, Take hands out the latest spare
 * or a new state, and Trim frees the spares that the last interval did without. The pool owns only
 * its spares; a state taken out is the caller's until given back.
 */
#include "platform/http/request-state.hpp"

#include <algorithm>

#include "platform/http/deadline-heap.hpp"
#include "platform/http/limits.hpp"

namespace http {

// Capacity is measured rather than length, since a cleared string usually keeps its memory.
bool RequestState::WorthKeeping() const {
    return Reader.WorthKeeping() && Answer.capacity() <= limits::KeptAnswerCapacity &&
           Request.RequestURI.capacity() <= limits::KeptAnswerCapacity &&
           Request.Url.Path.capacity() <= limits::KeptAnswerCapacity &&
           Request.Url.RawPath.capacity() <= limits::KeptAnswerCapacity &&
           Request.Url.RawQuery.capacity() <= limits::KeptAnswerCapacity &&
           Request.Url.Host.capacity() <= limits::KeptAnswerCapacity;
}

RequestStatePool::~RequestStatePool() {
    for (RequestState* s : spares) {
        delete s;
    }
}

RequestState* RequestStatePool::Take() {
    if (spares.empty()) {
        return new RequestState;
    }
    RequestState* s = spares.back();
    spares.pop_back();
    sparesLow = std::min(sparesLow, spares.size());
    return s;
}

void RequestStatePool::Give(RequestState* s, Clock::time_point now) {
    if (spares.size() >= limits::KeptSpareStates || s->Reader.Buffered() > 0 || !s->WorthKeeping()) {
        delete s;
        return;
    }
    // The next connection's input has not ended, whatever this one's did;
    // a flood of header lines is let go now, not when the state is next used.
    s->Reader.Restart();
    s->Request.Header.Clear();
    s->Answer.clear();
    spares.push_back(s);
    // A nextTrim of max means no trim is scheduled, so this spare starts a new interval.
    if (nextTrim == Clock::time_point::max()) {
        nextTrim = DeadlineAfter(now, limits::SpareStateTick);
        sparesLow = spares.size();
    }
}

void RequestStatePool::Trim(Clock::time_point now) {
    // sparesLow is the fewest spares seen in the interval: if 10 fell to 4 and rose to 9, then 4
    // were never needed and go, leaving 5.
    const size_t unused = std::min(sparesLow, spares.size());
    for (size_t i = 0; i < unused; ++i) {
        delete spares.back();
        spares.pop_back();
    }
    sparesLow = spares.size();
    nextTrim = spares.empty() ? Clock::time_point::max() : DeadlineAfter(now, limits::SpareStateTick);
}

}  // namespace http
