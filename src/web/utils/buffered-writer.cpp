#include "web/utils/buffered-writer.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "platform/base/hex.hpp"

namespace web::utils {

namespace {

// Looking the digest up by name on every call costs more than hashing a
// page, so it is fetched once; each thread keeps a context to reuse.
const EVP_MD* sha1() {
    static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}

EVP_MD_CTX* threadContext() {
    thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return ctx.get();
}

}  // namespace

std::string BufferedWriter::GetHashString() const {
    std::string out;
    AppendHashString(out);
    return out;
}

void BufferedWriter::AppendHashString(std::string& out) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = threadContext();
    const bool ok = ctx != nullptr && sha1() != nullptr && EVP_DigestInit_ex(ctx, sha1(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, Data.data(), Data.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == 20;
    if (!ok) {
        // Only a broken crypto library gets here; the all-zero digest keeps
        // the answer well-formed.
        size = 20;
        std::fill(digest, digest + size, 0);
    }
    char text[40];
    hex::EncodeTo(text, digest, 20);
    out.append(text, sizeof text);
}

}  // namespace web::utils
