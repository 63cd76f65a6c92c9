/*
 * Builds a share handle whose callbacks pick the mutex by the kind of data.
 */
#include "speed/curl_share.h"

namespace nod {

namespace {
void lock(CURL*, curl_lock_data d, curl_lock_access, void* p) { static_cast<CurlShare*>(p)->locks[d].lock(); }
void unlock(CURL*, curl_lock_data d, void* p) { static_cast<CurlShare*>(p)->locks[d].unlock(); }
}  // namespace

CurlShare::CurlShare() {
    static std::once_flag global;
    // Runs once per process, though the pool makes a new CurlShare after each idle expiry.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
    // The callbacks get this pointer back, so the object must keep its address.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlShare::~CurlShare() { curl_share_cleanup(share); }

}  // namespace nod
