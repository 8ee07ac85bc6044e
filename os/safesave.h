// The one way the tool writes a file: profiles, the default-profile file and the
// configuration database all go through here.
#pragma once
#include <cstddef>
#include <string>

namespace NkFiles {

enum class NewFile {
    Private,  // 0600: the file may hold stored PINs (every .ppf)
    Plain,    // 0666 less the umask, as a plain creation gives
};

// Replaces path with content so that a reader sees the old file or the new one, never
// part of either, and a failed save leaves the old file whole:
// - content goes to a temporary (0600, O_EXCL) beside the file, is synced, takes the
//   old file's owner, group and mode (or newMode for a new file), and is renamed over
//   it; the folder is synced too;
// - a symbolic link is written through to its target and stays a link; a link to
//   anything but a regular file (a device, a FIFO), a dangling link and a path that is
//   not a regular file are refused;
// - when no temporary can be made in the folder (or it could not take the old owner)
//   but the file itself is writable, the file is rewritten in place;
// - temporaries that a killed process left beside the file are removed first.
bool saveFile(const std::string& path, const std::string& content, NewFile newMode);

// Writes all of data at the descriptor's position (the end, for O_APPEND), resuming after
// short writes and signals; false on an error.
bool writeAll(int fd, const char* data, size_t size);

// Writes data to a new file name in the folder dirFd (AT_FDCWD: name is a path), never over an
// existing file nor through a link, and syncs it (and the folder too when syncFolder, so that the
// file's name survives a crash). A file that cannot be written whole is removed again. False with
// errno set to the cause, and *created (when given) whether the file was made at all.
bool writeNewFile(int dirFd, const char* name, const char* data, size_t size, unsigned mode,
                  bool syncFolder = false, bool* created = nullptr);

// The prefix of the temporaries beside a file named base (for tests and clean-up).
std::string temporaryPrefix(const std::string& base);

}  // namespace NkFiles
