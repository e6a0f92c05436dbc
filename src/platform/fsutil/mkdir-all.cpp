/*
 * Creates a directory together with its missing ancestors by recursing on the parent path before
 * making the last element. A path that already exists is settled by the first stat, which is also
 * what stops the recursion.
 */
#include "platform/fsutil/mkdir-all.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/base/system-error.hpp"

namespace fsutil {

namespace {

// stat follows symbolic links, so a link to a directory counts as one; a failing stat counts as no
// directory.
bool isDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> MkdirAll(const std::string& path, mode_t mode) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return {};
        }
        return FailSystem("mkdir " + path + ": ", ENOTDIR);
    }
    // Parents first, from the top down, so a failure names the deepest
    // element that could not be made.
    size_t end = path.size();
    // Trailing slashes are skipped so that the parent is a real one: "/a/b//" gives "/a", not
    // "/a/b/".
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    const size_t slash = path.rfind('/', end - 1);
    // No slash, or only the leading one, means there is no parent to make.
    if (slash != std::string::npos && slash > 0) {
        const std::string parent = path.substr(0, slash);
        if (auto made = MkdirAll(parent, mode); !made) {
            return made;
        }
    }
    if (mkdir(path.c_str(), mode) != 0) {
        // Saved at once, because the stat in isDir can overwrite errno.
        const int err = errno;
        // Something else may have created the directory since the first stat; that counts as
        // success.
        if (err == EEXIST && isDir(path)) {
            return {};
        }
        return FailSystem("mkdir " + path + ": ", err);
    }
    return {};
}

}  // namespace fsutil
