/*
 * Builds the cipher preference list from one fact about the processor: AES-GCM precedes
 * ChaCha20-Poly1305 if AES instructions are present and follows it otherwise, with the CTR and CBC
 * ciphers last.
 */
#include "client/connection/ssh/cipher_order.h"

#if defined(__linux__) && defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace orben {

std::string cipher_order(bool aes_in_hardware) {
    const std::string gcm = "aes128-gcm@openssh.com,aes256-gcm@openssh.com";
    const std::string chacha = "chacha20-poly1305@openssh.com";
    const std::string rest = "aes256-ctr,aes192-ctr,aes128-ctr,aes256-cbc,aes192-cbc,aes128-cbc";
    return (aes_in_hardware ? gcm + "," + chacha : chacha + "," + gcm) + "," + rest;
}

bool aes_in_hardware() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__linux__) && defined(__aarch64__)
    const unsigned long caps = getauxval(AT_HWCAP);
    return (caps & HWCAP_AES) && (caps & HWCAP_PMULL);
#elif defined(__APPLE__) && defined(__aarch64__)
    return true; // every Apple processor of this kind has them
#else
    // An unknown platform answers no, which only moves AES-GCM to second place; it can still be
    // negotiated.
    return false;
#endif
}

} // namespace orben
