#pragma once

#include <string>
#include <string_view>
#include <vector>

// The inputs the HTTP server's every-split tests read: the requests of the
// wire tests and the seeds of the http fuzz target.
namespace testsupport {

// WireRequests are the requests the wire tests send, one per line of their
// tables, and bodies in every framing the server reads.
std::vector<std::string> WireRequests();

// HttpCorpus is the http fuzz target's seeds, each as the bytes it sends.
std::vector<std::string> HttpCorpus();

// Printable shows the start of bytes with line ends and other controls
// escaped, for failure messages.
std::string Printable(std::string_view s);

}  // namespace testsupport
