/*
 * Damages a string with a seeded run of random edits, to make malformed input for tests.
 */
#include "support/mutation.hpp"

namespace testsupport {

std::string Mutated(std::string s, std::mt19937& random, size_t maxEdits, std::string_view inserts) {
    // maxEdits must not be 0; with 4 this gives 1 to 4 edits. An erase may empty s, which ends the
    // loop early because no position is left to pick.
    const int edits = 1 + static_cast<int>(random() % maxEdits);
    for (int i = 0; i < edits && !s.empty(); ++i) {
        const size_t at = random() % s.size();
        switch (random() % 4) {
            case 0:
                s[at] = static_cast<char>(random() & 0xff);
                break;
            case 1:
                s.erase(at, 1 + random() % 8);
                break;
            case 2:
                s.insert(at, 1, inserts[random() % inserts.size()]);
                break;
            default:
                s.insert(at, s.substr(random() % s.size(), 1 + random() % 16));
                break;
        }
    }
    return s;
}

}  // namespace testsupport
