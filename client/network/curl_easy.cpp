#include "client/network/curl_easy.h"

namespace orben::curl {
namespace {

// curl_global_init is not thread-safe and must run once before any handle exists; a
// function-local static runs it exactly once, whichever thread comes first, and cleans up at
// exit after every handle (all of them are local to a call) is gone.
struct Global {
    Global() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~Global() { curl_global_cleanup(); }
    Global(const Global&) = delete;
    Global& operator=(const Global&) = delete;
};

} // namespace

Easy make_easy() {
    static const Global global;
    return Easy(curl_easy_init());
}

} // namespace orben::curl
