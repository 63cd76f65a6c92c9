#include "http_server/server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "base/wake.h"
#include "http_server/connection_socket.h"
#include "http_server/peer_watch.h"

namespace nod {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> stopping{false};
    Ctx root = Context::background();
    ConnectionSet connections{kMaxConnections};
    bool refusing = false;  // a burst of refused connections has been logged (serve's thread only)
};

namespace {

// Failures of accept that pass: a lack of descriptors or memory, or an
// error of the connection being accepted rather than of the listener.
bool temporaryAcceptError(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    for (auto c : {errc::too_many_files_open, errc::too_many_files_open_in_system, errc::no_buffer_space,
                   errc::not_enough_memory, errc::connection_aborted, errc::interrupted,
                   errc::resource_unavailable_try_again, errc::operation_would_block, errc::protocol_error,
                   errc::network_down, errc::no_protocol_option, errc::host_unreachable, errc::operation_not_supported,
                   errc::network_unreachable, errc::operation_not_permitted, errc::connection_reset}) {
        if (ec == c) return true;
    }
    return false;
}

bool writeReply(tcp::socket& sock, const Response& res, bool head, bool keepAlive) {
    auto body = res.body();
    http::response<http::span_body<const char>> out;
    out.version(11);
    out.result(static_cast<unsigned>(res.status));
    for (const auto& [k, v] : res.headers()) out.insert(k, v);
    out.set(http::field::content_length, std::to_string(body.size()));
    if (!head) out.body() = boost::beast::span<const char>(body.data(), body.size());
    out.keep_alive(keepAlive);
    boost::system::error_code ec;
    http::write(sock, out, ec);
    return !ec;
}

void shutDownAndClose(tcp::socket& sock) {
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
}

void serveConnection(const std::shared_ptr<HttpServer::Impl>& impl, Connection& conn, const Handler& handler) {
    tcp::socket& sock = conn.socket->sock;
    ConnectionSet& set = impl->connections;
    boost::beast::flat_buffer buf;
    for (;;) {
        set.setState(conn, ConnectionState::waitingHead);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(64 * 1024);
        // The body is never read, so its declared length is not limited
        // here: the handlers judge it.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        http::read_header(sock, buf, parser, ec);
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message && !impl->stopping) {
                Response bad;
                httpError(bad, "Solicitud incorrecta", 400);
                writeReply(sock, bad, false, false);
            }
            return;
        }
        set.setState(conn, ConnectionState::handling);
        const auto& m = parser.get();
        Request req;
        req.method = std::string(m.method_string());
        auto target = parseTarget(m.target());
        req.path = std::move(target.path);
        req.query = std::move(target.query);
        req.authority = std::move(target.authority);
        for (const auto& f : m) req.headers.emplace_back(f.name_string(), f.value());
        if (auto cl = parser.content_length()) req.contentLength = *cl;
        req.undeclaredBody = parser.chunked();
        bool hasBody = (req.contentLength && *req.contentLength > 0) || req.undeclaredBody;
        bool keepAlive = m.keep_alive() && !hasBody;
        req.ctx = Context::withCancel(impl->root);
        // A request that runs a diagnostic job keeps its connection at the
        // cap, and is watched for its client going away (the job then ends);
        // other requests are answered at once and need neither.
        std::optional<PeerWatch> watch;
        req.keepAndWatchForJob = [&] {
            set.setState(conn, ConnectionState::runningJob);
            watch.emplace(static_cast<NativeHandle>(sock.native_handle()), req.ctx);
        };

        Response res;
        try {
            handler(res, req);
        } catch (const std::exception& e) {
            logf("Fallo interno al atender " + req.method + " " + req.path + ": " + e.what());
            res.abandon();
        } catch (...) {
            logf("Fallo interno al atender " + req.method + " " + req.path);
            res.abandon();
        }
        watch.reset();
        req.ctx->cancel();
        if (res.abandoned()) return;
        set.setState(conn, ConnectionState::writing);
        if (!writeReply(sock, res, req.method == "HEAD", keepAlive) || !keepAlive) return;
    }
}

}  // namespace

HttpServer::HttpServer() : impl_(std::make_shared<Impl>()) {}

HttpServer::~HttpServer() { stop(); }

Error HttpServer::listen(const std::string& address, unsigned short port) {
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v4(address, ec);
    if (ec) return Error::make(ec.message());
    tcp::endpoint ep(addr, port);
    impl_->acceptor.open(ep.protocol(), ec);
    // No child (the browser's opener) inherits the listener, nor any
    // connection accepted on it.
    if (!ec && !keepFromChildren(static_cast<NativeHandle>(impl_->acceptor.native_handle())))
        ec = boost::system::errc::make_error_code(boost::system::errc::bad_file_descriptor);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        return Error::make(ec.message());
    }
    return {};
}

unsigned short HttpServer::port() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

std::string HttpServer::address() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).address().to_string();
}

namespace {

// Serves one accepted connection on a thread of its own; false when no
// thread could be started.
bool startConnection(const std::shared_ptr<HttpServer::Impl>& impl, const std::shared_ptr<const Handler>& handler,
                     tcp::socket sock) {
    auto conn = std::make_shared<Connection>(std::make_unique<ConnectionSocket>(ConnectionSocket{std::move(sock)}));
    impl->connections.add(conn);
    try {
        conn->thread = std::thread([impl, handler, conn] {
            serveConnection(impl, *conn, *handler);
            impl->connections.remove(conn);
        });
        return true;
    } catch (const std::system_error&) {
        impl->connections.remove(conn);
        return false;
    }
}

}  // namespace

Error HttpServer::serve(Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    auto delay = std::chrono::milliseconds(0);
    for (;;) {
        tcp::socket sock(impl_->ioc);
        boost::system::error_code ec;
        impl_->acceptor.accept(sock, ec);
        if (impl_->stopping) return {};
        if (!ec && !keepFromChildren(static_cast<NativeHandle>(sock.native_handle()))) {
            shutDownAndClose(sock);
            continue;
        }
        if (ec) {
            if (!temporaryAcceptError(ec)) return Error::make(ec.message());
            delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(delay * 2, std::chrono::milliseconds(1000));
            logf("Error al aceptar una conexión: " + ec.message() + "; nuevo intento en " +
                 std::to_string(delay.count()) + " ms");
            std::this_thread::sleep_for(delay);
            continue;
        }
        delay = std::chrono::milliseconds(0);
        // At the cap, one connection gives way (the one longest in its
        // state, never one running a diagnostic job: connectionToGiveWay),
        // so that a fresh client is always served; when all of them run a job, or no thread can be
        // had, the new one is closed at once. Only the first of a burst is
        // logged; the burst ends when a connection is served without either.
        using Room = ConnectionSet::Room;
        const char* trouble = nullptr;
        Room room = impl_->connections.makeRoom();
        if (room == Room::none) {
            shutDownAndClose(sock);
            trouble = "Demasiadas conexiones abiertas; se cierran las nuevas";
        } else if (!startConnection(impl_, shared, std::move(sock))) {
            trouble = "No se pudo atender una conexión: no se pudo crear su hilo";
        } else if (room == Room::madeByEviction) {
            trouble = "Demasiadas conexiones abiertas; se cierra la que más tiempo lleva esperando";
        }
        if (trouble && !impl_->refusing) logf(trouble);
        impl_->refusing = trouble != nullptr;
    }
}

void HttpServer::stop() {
    if (impl_->stopping.exchange(true)) return;
    // A connection of our own wakes the accept in progress, which then
    // sees `stopping`.
    {
        boost::system::error_code ec;
        auto ep = impl_->acceptor.local_endpoint(ec);
        if (!ec) {
            asio::io_context ioc;
            tcp::socket wake(ioc);
            wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), ep.port()), ec);
            shutDownAndClose(wake);
        }
    }
    impl_->root->cancel();
    impl_->connections.stopAll(std::chrono::seconds(5));
}

}  // namespace nod
