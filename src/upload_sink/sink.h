// The upload sink of the test service: nginx passes each upload's body on
// to it as the body arrives (deploy/nginx/locations.conf), and it counts
// the bytes, drops them and answers {"ok":true,"bytes":N}, or 408 once the
// body falls behind the service's pace (upload.h). nginx thus holds a
// small buffer per upload instead of the whole body, and a trickle loses
// its place. One thread serves every connection (sink_linux.cpp).
#pragma once

#include "upload_sink/upload.h"

namespace nod::sink {

struct Options {
    Pace pace = kServicePace;
    // Connections at once; a further one is closed as it is accepted.
    int maxConnections = 8192;
    // How long an answered connection whose body had not all come is read
    // and dropped before it is closed, so that its answer is not lost to a
    // reset.
    double drainSeconds = 2;
};

// Serves on `listener`, a listening stream socket, until `stop` (a
// descriptor) becomes readable. Returns 0, or 1 with a line on standard
// error when the system fails it.
int serve(int listener, int stop, const Options& options);

}  // namespace nod::sink
