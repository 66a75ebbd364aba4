// The real system calls behind the process, directory, clock and thread
// entries of the call table (process.cpp, threads.cpp).
#pragma once

#include <cstdint>

int real_spawn(const char *path, char *const argv[], int64_t *pid);
int64_t real_waitpid(int64_t pid, int *status, bool nohang);
int real_wait_child(int64_t pid, uint32_t milliseconds);
int real_kill(int64_t pid, int signal);
int real_chdir(const char *path);
int real_clock(int64_t *seconds, int32_t *nanoseconds);
int real_thread_create(void *(*start)(void *), void *argument, uint64_t *handle);
int real_thread_join(uint64_t handle, void **result);
