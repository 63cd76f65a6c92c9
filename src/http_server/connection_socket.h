// The socket of a connection, for the files of the service that speak to
// the network library (connections.cpp, server.cpp).
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http_server/connections.h"

namespace nod {

struct ConnectionSocket {
    boost::asio::ip::tcp::socket sock;
};

}  // namespace nod
