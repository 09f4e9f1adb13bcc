#pragma once
// The TCP side: a listener on one address and one thread per connection.
#include "service.h"

#include <string>

namespace smservice {

// Binds address:port (port 0 picks one) and returns the listening socket; throws on failure.
int listen_on(const std::string& address, int port, int& bound_port);

// Accepts connections for ever, each served on its own thread.
[[noreturn]] void serve(int listener, Service& service);

} // namespace smservice
