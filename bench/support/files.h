#pragma once
// Test files for the SFTP benchmarks and their SHA-256, the check every copy must pass.
#include <cstdint>
#include <string>

namespace orben::bench {

// Writes `bytes` bytes of a fixed pseudo-random content to path (every MiB differs).
void write_test_file(const std::string& path, std::int64_t bytes);
// Hex SHA-256 of a file's content; empty when it cannot be read.
std::string file_sha256(const std::string& path);

} // namespace orben::bench
