/*
 * Computes the packet code's digests by passing the parts to crypto::sha256.
 */
#include "client/packet/packet.h"

#include "client/crypto/digest.h"

namespace orben {

QByteArray make_sha_digest(std::initializer_list<QByteArrayView> parts) { return crypto::sha256(parts); }

} // namespace orben
