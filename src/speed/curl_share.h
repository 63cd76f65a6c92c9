// libcurl's share handle of the HTTPS client: the connections, name
// lookups and TLS sessions that its transfers share, with a lock for each.
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace nod {

struct CurlShare {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;
};

}  // namespace nod
