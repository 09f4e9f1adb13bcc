// The simulated cloud's web services: the dashboard on the controller and the identity
// endpoint, each on its own address.
//   dashboard --dashboard ADDR:PORT --identity ADDR:PORT --data DIR --domain NAME
#include "cloud_data.h"
#include "web.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Endpoint {
    std::string host;
    int port = 0;
};

Endpoint parse_endpoint(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw std::runtime_error("expected ADDR:PORT, got " + text);
    return Endpoint{text.substr(0, colon), std::stoi(text.substr(colon + 1))};
}

// Returns the exit status for a bad command line, 2, as distinct from 1 for a failed start.
int usage() {
    std::fprintf(stderr, "usage: dashboard --dashboard ADDR:PORT --identity ADDR:PORT --data DIR --domain NAME\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string dashboard_at, identity_at, dir, domain;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], value = argv[i + 1];
        if (opt == "--dashboard")
            dashboard_at = value;
        else if (opt == "--identity")
            identity_at = value;
        else if (opt == "--data")
            dir = value;
        else if (opt == "--domain")
            domain = value;
        else
            return usage();
    }
    // Complete pairs after the program name make argc odd. With argc 8 the loop reads three pairs
    // and leaves argv[7], an option without its value, which the parity test catches.
    if (dashboard_at.empty() || identity_at.empty() || dir.empty() || domain.empty() || argc % 2 == 0)
        return usage();
    try {
        // The dashboard keeps a reference to data, not a copy, so data is declared first and
        // outlives it.
        const site::CloudData data = site::load_cloud_data(dir);
        site::Dashboard dashboard(data);
        httplib::Server web, identity;
        dashboard.install(web);
        site::install_identity(identity, domain);
        std::vector<std::thread> threads;
        for (auto [server, at] : {std::pair{&web, dashboard_at}, std::pair{&identity, identity_at}}) {
            const Endpoint e = parse_endpoint(at);
            // Binding happens on this thread and only the serving on its own, so the "serving on"
            // line appears only once both ports are bound.
            if (!server->bind_to_port(e.host.c_str(), e.port))
                throw std::runtime_error("cannot listen on " + at);
            // Copied into a named capture: clang 14 does not yet capture structured bindings (C++20 does).
            threads.emplace_back([listener = server] { listener->listen_after_bind(); });
        }
        std::fprintf(stderr, "dashboard: serving on %s, identity on %s\n", dashboard_at.c_str(), identity_at.c_str());
        // Blocks while the servers listen; they live in this scope, so it must not be left before
        // their threads end.
        for (auto& t : threads)
            t.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dashboard: %s\n", e.what());
        return 1;
    }
    return 0;
}
