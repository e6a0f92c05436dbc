#include "web/utils/buffered-writer.hpp"

// OpenSSL's digest by name (EVP_MD_fetch) brings up its provider machinery
// on first use: about 2 MB resident, more than ten thousand idle
// connections cost the server. The low-level SHA-1 runs the same assembly
// without it; OpenSSL 3 marks that interface deprecated but keeps it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>

#include "platform/base/hex.hpp"

namespace web::utils {

std::string BufferedWriter::GetHashString() const {
    std::string out;
    AppendHashString(out);
    return out;
}

void BufferedWriter::AppendHashString(std::string& out) const {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA_CTX ctx;
    const bool ok =
        SHA1_Init(&ctx) == 1 && SHA1_Update(&ctx, Data.data(), Data.size()) == 1 && SHA1_Final(digest, &ctx) == 1;
    if (!ok) {
        // Only a broken crypto library gets here; the all-zero digest keeps
        // the answer well-formed.
        std::fill(digest, digest + sizeof digest, 0);
    }
    char text[40];
    hex::EncodeTo(text, digest, 20);
    out.append(text, sizeof text);
}

}  // namespace web::utils
