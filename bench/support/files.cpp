/*
 * Builds repeatable input files and hashes files so that a copy can be compared with its source.
 * Both functions go through the file in 1 MiB steps, so memory use does not grow with its size,
 * and the unique_ptr closes the file on the throwing path too.
 */
#include "bench/support/files.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace orben::bench {

void write_test_file(const std::string& path, std::int64_t bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "wb"), fclose);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::vector<std::uint64_t> block((1 << 20) / 8);
    std::mt19937_64 rng(7);
    for (auto& w : block)
        w = rng();
    // For 2.5 MiB this writes blocks 0 and 1 whole and half of block 2. Zero bytes leave an empty
    // file, since fopen has already truncated it.
    for (std::int64_t done = 0, index = 0; done < bytes; ++index) {
        block[0] = std::uint64_t(index); // so that no two MiB are alike
        const size_t n = size_t(std::min<std::int64_t>(bytes - done, 1 << 20));
        if (fwrite(block.data(), 1, n, f.get()) != n)
            throw std::runtime_error("cannot write " + path);
        done += std::int64_t(n);
    }
}

std::string file_sha256(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f)
        return {};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    std::string hex;
    // Two hex digits and the terminating null.
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

} // namespace orben::bench
