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

// A connection being served: its socket, which stop() shuts down from
// another thread to end a blocking read.
struct Connection {
    explicit Connection(tcp::socket s) : sock(std::move(s)) {}
    tcp::socket sock;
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

void splitTarget(std::string_view target, std::string& path, std::string& query) {
    // Absolute form: keep what follows the authority.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            auto slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
            break;
        }
    }
    auto q = target.find('?');
    path.assign(target.substr(0, q));
    query.assign(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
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

void serveConnection(const std::shared_ptr<HttpServer::Impl>& impl, tcp::socket& sock,
                     const Handler& handler) {
    boost::beast::flat_buffer buf;
    for (;;) {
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
        const auto& m = parser.get();
        Request req;
        req.method = std::string(m.method_string());
        splitTarget(m.target(), req.path, req.query);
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
            serveConnection(impl, conn->sock, *handler);
            finish();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        finish();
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
        // Over the cap, or without a thread for it, a connection is closed
        // at once. Only the first refusal of a burst is logged; the burst
        // ends when a connection is served again.
        bool overCap;
        {
            std::lock_guard lk(impl_->mu);
            overCap = impl_->open.size() >= kMaxConnections;
        }
        const char* refusal = nullptr;
        if (overCap) {
            closeSocket(sock);
            refusal = "Demasiadas conexiones abiertas; se cierran las nuevas";
        } else if (!startConnection(impl_, shared, std::move(sock))) {
            refusal = "No se pudo atender una conexión: no se pudo crear su hilo";
        }
        bool first;
        {
            std::lock_guard lk(impl_->mu);
            first = refusal && !impl_->refusing;
            impl_->refusing = refusal != nullptr;
        }
        if (first) logf(refusal);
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
