#pragma once
// The ciphers the transport asks for, in order. Both ends do the work of the cipher for
// every byte, so the order decides how fast bulk data can move: with AES instructions in
// the processor AES-GCM costs both sides less than ChaCha20-Poly1305 and runs in constant
// time; without them ChaCha20-Poly1305 is the faster and the safer of the two.
#include <string>

namespace orben {

// Comma-separated, for libssh: the AEAD ciphers first (whole packets per cipher call, no
// separate MAC), then what the server offers of the rest.
[[nodiscard]] std::string cipher_order(bool aes_in_hardware);
// Whether this processor has AES and carry-less multiply instructions (what AES-GCM needs
// to run fast and in constant time).
[[nodiscard]] bool aes_in_hardware();

} // namespace orben
