// Reading a file that someone else may have put in place: profiles, the default-profile
// file and the configuration files.
#pragma once
#include <cstddef>
#include <string>

namespace NkFiles {

// Far above any real profile or configuration file.
constexpr size_t kMaxReadSize = size_t(1) << 20;

// Reads the whole of path into out. The file is opened without blocking (a FIFO or a
// device never stalls the reader) and read only when it is a regular file of at most
// limit bytes; anything else gives false. Links are followed: what they reach is checked.
bool readRegularFile(const std::string& path, std::string& out, size_t limit = kMaxReadSize);

// Opens path for reading as readRegularFile does, without blocking and only when it is a
// regular file: the descriptor (O_NONBLOCK, close-on-exec), or -1 with errno set and
// *notRegular saying whether it was opened but is no regular file.
int openRegularFile(const std::string& path, bool* notRegular);

}  // namespace NkFiles
