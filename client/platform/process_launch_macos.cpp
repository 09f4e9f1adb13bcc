// macOS starts programs with the same POSIX code as Linux.
#include "client/platform/process_launch_linux.cpp"
