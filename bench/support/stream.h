#pragma once
// Checked byte streams for the tunnel benchmarks: both ends of a tunnel live in the
// benchmark process, one sends a fixed pseudo-random pattern and the other compares every
// byte it receives with it, so a lost, repeated or corrupted byte fails the run.
#include <cstdint>

namespace orben::bench {

// A listening TCP socket on address (port 0: any), its port in *port; -1 on failure.
int listen_on(const char* address, int* port);
// A connection to 127.0.0.1:port; -1 on failure.
int connect_loopback(int port);

struct TransferRun {
    double seconds = 0;
    bool ok = false;         // every connection moved all its bytes, every byte as sent
    double endpoint_cpu = 0; // CPU seconds of the benchmark's own sender and checker threads
};

// `connections` connections at once to 127.0.0.1:local_port, each accepted on far_listen_fd
// at the tunnel's far end; `each` bytes per connection, from the far end to the local
// side (pull) or the other way (push). Timed from the first connect to the last byte
// checked.
TransferRun run_transfer(int far_listen_fd, int local_port, int connections, std::int64_t each, bool pull);

} // namespace orben::bench
