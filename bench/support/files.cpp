/*
 * Makes repeatable file contents and reduces a file or a whole directory tree to one SHA-256
 * string, so that two copies can be compared as strings. The tree digest hashes a sorted list of
 * text lines, one per entry, and a regular file's line carries its single-file digest. Writing
 * reports failure by throwing, but an unreadable path gives an empty digest, so callers must rule
 * out empty before taking equal results as a match.
 */
#include "bench/support/files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace orben::bench {

void write_test_file(const std::string& path, std::int64_t bytes, std::uint64_t salt) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "wb"), fclose);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::vector<std::uint64_t> block((1 << 20) / 8);
    // The fixed seed makes equal size and salt give equal bytes, so separately written source
    // trees can match.
    std::mt19937_64 rng(7);
    for (auto& w : block)
        w = rng();
    // For 2.5 MiB this writes 1 MiB, 1 MiB and 512 KiB with index 0, 1 and 2; zero bytes leaves an
    // empty file.
    for (std::int64_t done = 0, index = 0; done < bytes; ++index) {
        block[0] = std::uint64_t(index); // so that no two MiB are alike
        block[1] = salt;                 // nor two files
        const size_t n = size_t(std::min<std::int64_t>(bytes - done, 1 << 20));
        if (fwrite(block.data(), 1, n, f.get()) != n)
            throw std::runtime_error("cannot write " + path);
        done += std::int64_t(n);
    }
}

namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

DigestContext new_sha256() {
    DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    return ctx;
}

std::string hex_final(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

} // namespace

std::string file_sha256(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f)
        return {};
    DigestContext ctx = new_sha256();
    std::vector<char> buf(1 << 20);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    return hex_final(ctx.get());
}

std::string tree_digest(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = fs::relative(it->path(), dir).string();
        // Does not follow links, so a symlink is listed as "other" instead of being hashed as its
        // target.
        const fs::file_status st = it->symlink_status();
        if (fs::is_regular_file(st))
            lines.push_back(relative + " " + file_sha256(it->path().string()));
        else
            lines.push_back(relative + (fs::is_directory(st) ? " dir" : " other"));
    }
    if (ec)
        return {};
    // Directory iteration order is unspecified; unsorted, identical trees could hash differently.
    std::sort(lines.begin(), lines.end());
    DigestContext ctx = new_sha256();
    for (const std::string& line : lines)
        EVP_DigestUpdate(ctx.get(), line.data(), line.size() + 1); // with its NUL: no two lists join alike
    return hex_final(ctx.get());
}

} // namespace orben::bench
