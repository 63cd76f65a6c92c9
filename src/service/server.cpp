#include "service/server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/wake.h"
#include "service/peer_watch.h"

namespace nod {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A connection being served: its socket, which another thread shuts down
// to end a blocking read (stop(), or the cap on connections), and whether
// it is waiting for a request head, since when. Those two are guarded by
// the server's lock.
struct Connection {
    explicit Connection(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
    bool waiting = true;
    Clock::time_point waitingSince = Clock::now();
};

struct HttpServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> stopping{false};
    Ctx root = Context::background();
    std::mutex mu;
    std::condition_variable idle;
    std::set<std::shared_ptr<Connection>> open;  // the connections being served
    bool refusing = false;  // a burst of refused connections has been logged

    void setWaiting(Connection& c, bool waiting) {
        std::lock_guard lk(mu);
        c.waiting = waiting;
        c.waitingSince = Clock::now();
    }
};

namespace {

// Failures of accept that pass: a lack of descriptors or memory, or an
// error of the connection being accepted rather than of the listener.
bool temporaryAcceptError(const boost::system::error_code& ec) {
    namespace errc = boost::system::errc;
    for (auto c : {errc::too_many_files_open, errc::too_many_files_open_in_system,
                   errc::no_buffer_space, errc::not_enough_memory, errc::connection_aborted,
                   errc::interrupted, errc::resource_unavailable_try_again,
                   errc::operation_would_block, errc::protocol_error, errc::network_down,
                   errc::no_protocol_option, errc::host_unreachable, errc::operation_not_supported,
                   errc::network_unreachable, errc::operation_not_permitted,
                   errc::connection_reset}) {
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

void closeSocket(tcp::socket& sock) {
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
}

void serveConnection(const std::shared_ptr<HttpServer::Impl>& impl, Connection& conn,
                     const Handler& handler) {
    tcp::socket& sock = conn.sock;
    boost::beast::flat_buffer buf;
    for (;;) {
        impl->setWaiting(conn, true);
        http::request_parser<http::empty_body> parser;
        parser.header_limit(64 * 1024);
        // The body is never read, so its declared length is not limited
        // here: the handlers judge it.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        boost::system::error_code ec;
        http::read_header(sock, buf, parser, ec);
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message &&
                !impl->stopping) {
                Response bad;
                httpError(bad, "Solicitud incorrecta", 400);
                writeReply(sock, bad, false, false);
            }
            return;
        }
        impl->setWaiting(conn, false);
        const auto& m = parser.get();
        Request req;
        req.method = std::string(m.method_string());
        auto target = parseTarget(m.target());
        req.path = std::move(target.path);
        req.query = std::move(target.query);
        req.authority = std::move(target.authority);
        for (const auto& f : m) req.headers.emplace_back(f.name_string(), f.value());
        if (auto cl = parser.content_length()) req.contentLength = *cl;
        bool hasBody = (req.contentLength && *req.contentLength > 0) || parser.chunked();
        bool keepAlive = m.keep_alive() && !hasBody;
        req.ctx = Context::withCancel(impl->root);

        Response res;
        try {
            PeerWatch watch(static_cast<NativeHandle>(sock.native_handle()), req.ctx);
            handler(res, req);
        } catch (const std::exception& e) {
            logf("Fallo interno al atender " + req.method + " " + req.path + ": " + e.what());
            res.abandon();
        } catch (...) {
            logf("Fallo interno al atender " + req.method + " " + req.path);
            res.abandon();
        }
        req.ctx->cancel();
        if (res.abandoned()) return;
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
bool startConnection(const std::shared_ptr<HttpServer::Impl>& impl,
                     const std::shared_ptr<const Handler>& handler, tcp::socket sock) {
    auto conn = std::make_shared<Connection>(std::move(sock));
    {
        std::lock_guard lk(impl->mu);
        impl->open.insert(conn);
    }
    auto finish = [impl, conn] {
        // Out of the set first, then closed: stop() never touches a
        // socket that is being closed.
        {
            std::lock_guard lk(impl->mu);
            impl->open.erase(conn);
        }
        closeSocket(conn->sock);
        impl->idle.notify_all();
    };
    try {
        std::thread([impl, handler, conn, finish] {
            serveConnection(impl, *conn, *handler);
            finish();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        finish();
        return false;
    }
}

enum class Room { free, madeByEviction, none };

// Room for one more connection: below the cap, or made by shutting down
// the connection that has waited longest for a request head, or none when
// every connection is busy with a request. The one shut down is waited
// for (its read ends at once), so that a flood of new connections cannot
// pile up threads beyond the cap; a second at most, then room is assumed.
Room makeRoom(HttpServer::Impl& impl) {
    std::unique_lock lk(impl.mu);
    if (impl.open.size() < kMaxConnections) return Room::free;
    Connection* oldest = nullptr;
    for (const auto& c : impl.open)
        if (c->waiting && (!oldest || c->waitingSince < oldest->waitingSince)) oldest = c.get();
    if (!oldest) return Room::none;
    oldest->waiting = false;  // not chosen twice
    boost::system::error_code ec;
    oldest->sock.shutdown(tcp::socket::shutdown_both, ec);
    impl.idle.wait_for(lk, std::chrono::seconds(1),
                       [&] { return impl.open.size() < kMaxConnections || impl.stopping; });
    return Room::madeByEviction;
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
        // At the cap, the connection that has waited longest for a request
        // head gives way, so that a fresh client is always served; when all
        // of them are busy with a request, or no thread can be had, the new
        // one is closed at once. Only the first of a burst is logged; the
        // burst ends when a connection is served without either.
        const char* trouble = nullptr;
        Room room = makeRoom(*impl_);
        if (room == Room::none) {
            closeSocket(sock);
            trouble = "Demasiadas conexiones abiertas; se cierran las nuevas";
        } else if (!startConnection(impl_, shared, std::move(sock))) {
            trouble = "No se pudo atender una conexión: no se pudo crear su hilo";
        } else if (room == Room::madeByEviction) {
            trouble = "Demasiadas conexiones abiertas; se cierra la que más tiempo lleva esperando";
        }
        bool first;
        {
            std::lock_guard lk(impl_->mu);
            first = trouble && !impl_->refusing;
            impl_->refusing = trouble != nullptr;
        }
        if (first) logf(trouble);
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
            closeSocket(wake);
        }
    }
    impl_->root->cancel();
    std::unique_lock lk(impl_->mu);
    for (const auto& conn : impl_->open) {
        boost::system::error_code ec;
        conn->sock.shutdown(tcp::socket::shutdown_both, ec);
    }
    impl_->idle.wait_for(lk, std::chrono::seconds(5), [&] { return impl_->open.empty(); });
}

}  // namespace nod
