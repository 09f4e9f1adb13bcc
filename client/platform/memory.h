#pragma once
// How the process's allocator keeps memory. Called once at start, before other threads.
namespace orben {

// glibc gives every thread that allocates an arena of its own (up to eight per core) and
// keeps what was freed in each; the transfers' short-lived threads, each passing 255 KiB
// SFTP packets, then leave tens of MiB behind that no trim returns. Two arenas keep that
// bounded; elsewhere this does nothing.
void limit_allocator_arenas();

} // namespace orben
