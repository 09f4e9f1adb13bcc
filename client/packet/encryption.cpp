#include "client/packet/packet.h"

#include <openssl/evp.h>

#include <memory>

namespace orben {

QByteArray make_sha_digest(std::initializer_list<QByteArrayView> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray out(32, '\0');
    unsigned int len = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    for (QByteArrayView part : parts)
        ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), static_cast<size_t>(part.size())) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) == 1;
    if (!ok || len != 32)
        throw PacketError("SHA-256 failed");
    return out;
}

} // namespace orben
