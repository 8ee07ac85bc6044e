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

// Why readRegularFile gave false, for a file the user named (a certificate, a PIN file).
enum class EReadRefusal {
    None,
    Unreadable,  // it cannot be opened or read: *error holds errno
    NotRegular,  // a FIFO, a device, a folder, or a link to one
    TooLarge,    // more than limit bytes
};
EReadRefusal readRegularFile(const std::string& path, std::string& out, size_t limit, int* error);

}  // namespace NkFiles
