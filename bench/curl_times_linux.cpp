// A preloaded library for the link benchmark (bench/link-speed.sh --times):
// as each libcurl transfer of the process ends (curl_easy_cleanup), it keeps
// what libcurl timed of it, and at the process's exit writes one line per
// transfer that sent a body to the file NODRELLA_CURL_TIMES names:
//   BYTES_SENT PRETRANSFER STARTTRANSFER TOTAL CONNECTS
// (microseconds from the transfer's start; CONNECTS: the connections it
// opened, 0 when it reused one). The same library sits under the program
// and under curl, so both are timed by libcurl's own clock, and nothing is
// written while a transfer is timed.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex lock;
std::vector<std::string>& lines() {
    static auto* kept = new std::vector<std::string>;
    return *kept;
}

void writeAll() {
    const char* path = std::getenv("NODRELLA_CURL_TIMES");
    if (!path) return;
    std::FILE* f = std::fopen(path, "a");
    if (!f) return;
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& l : lines()) std::fputs(l.c_str(), f);
    std::fclose(f);
}

}  // namespace

extern "C" void curl_easy_cleanup(CURL* easy) {
    using Cleanup = void (*)(CURL*);
    static const auto next = reinterpret_cast<Cleanup>(dlsym(RTLD_NEXT, "curl_easy_cleanup"));
    static const bool registered = std::atexit(writeAll) == 0;
    (void)registered;
    curl_off_t sent = 0, pre = 0, start = 0, total = 0;
    long connects = 0;
    if (easy && curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK && sent > 0) {
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pre);
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &start);
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
        char line[128];
        std::snprintf(line, sizeof line, "%lld %lld %lld %lld %ld\n", static_cast<long long>(sent),
                      static_cast<long long>(pre), static_cast<long long>(start), static_cast<long long>(total),
                      connects);
        std::lock_guard<std::mutex> hold(lock);
        lines().emplace_back(line);
    }
    if (next) next(easy);
}
