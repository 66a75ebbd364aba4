// What the platform's files share among themselves: the one way a file is
// opened for the engine, and one attempt at a whole-file lock.
#pragma once

#include <cstdint>

// Opens a regular file with O_CLOEXEC added (and O_NONBLOCK, so that a FIFO
// cannot hold the open up): the descriptor, or -1 with errno set. Anything
// but a regular file is closed again: EISDIR for a directory, EINVAL else.
int plat_open_regular(const char *name, int flags, uint32_t permissions);
// One attempt at a shared or exclusive flock without waiting (an
// interrupted attempt is repeated): true when held; else false with errno
// EWOULDBLOCK when another holder stands in the way.
bool plat_lock_once(int fd, bool exclusive);
// The six letters and digits of the alphabet that make a temporary name
// unique, as mkstemp's are (written without a NUL), and how many names are
// tried before a create gives up. The clearing of stale names knows them
// by the same alphabet.
constexpr int PLAT_UNIQUE_LETTERS = 6;
constexpr int PLAT_UNIQUE_TRIES = 100;
inline constexpr char PLAT_UNIQUE_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
void plat_unique_letters(char *out);
// Closes a descriptor and leaves errno as it was.
void plat_close_quietly(int fd);
// Gives the open file, just created (0666 less the umask), the permission
// bits (0777) of the regular file of this user at path, where there is one,
// as a plain create that empties a file keeps its bits: 0 (also when there
// is none, or it is another user's), or -1 with errno set.
int plat_take_mode(int fd, const char *path);
