#pragma once
// Test files for the SFTP benchmarks and their SHA-256, the check every copy must pass.
#include <cstdint>
#include <string>

namespace orben::bench {

// Writes `bytes` bytes of a fixed pseudo-random content to path (every MiB differs). Files
// written with different salts differ everywhere, so that a copy put under the wrong name
// fails its check.
void write_test_file(const std::string& path, std::int64_t bytes, std::uint64_t salt = 0);
// Hex SHA-256 of a file's content; empty when it cannot be read.
std::string file_sha256(const std::string& path);
// Hex SHA-256 over a directory tree: every entry's path relative to dir, in name order,
// with each regular file's SHA-256 and anything else marked by its kind, so a missing,
// extra, renamed or altered file changes it. Empty when dir cannot be read.
std::string tree_digest(const std::string& dir);

} // namespace orben::bench
