#pragma once
// Whether the file system that holds a file has room for a few more bytes of
// it, asked before a write that must not lose its log lines.
#include <cstdint>
#include <string>

// Why the file system of `path` (or, for a missing file, of its nearest
// existing folder) has no room for `bytes` more; empty when it has, or when
// the system cannot tell.
std::string FileSystemRoomProblem(const std::string& path, std::uint64_t bytes);
