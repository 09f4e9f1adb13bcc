#pragma once
// libcurl handles for the HTTP client (http_get.cpp, http_session.cpp) only: one global
// initialisation for the process and easy handles that free themselves.
#include <curl/curl.h>

#include <memory>

namespace orben::curl {

struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// An easy handle after libcurl's global initialisation; null when libcurl cannot make one.
Easy make_easy();

} // namespace orben::curl
