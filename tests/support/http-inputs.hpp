#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <random>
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

// RandomPieces cuts size bytes into pieces of 1 to largest bytes; the last
// may reach past the end.
std::vector<size_t> RandomPieces(size_t size, std::mt19937& random, size_t largest);

// ExpectSameAtEverySplit has read take bytes in every two pieces (for up to
// 4 KiB of input), one byte at a time and in random pieces of up to each of
// largest, and checks that each way comes to whole, what the whole input
// comes to.
void ExpectSameAtEverySplit(const std::string& bytes, const std::string& whole, std::mt19937& random,
                            std::initializer_list<size_t> largest,
                            const std::function<std::string(const std::vector<size_t>& pieces)>& read);

}  // namespace testsupport
