#include "service/server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "service/peer_watch.h"

namespace nod {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> stopping{false};
    Ctx root = Context::background();
    std::mutex mu;
    std::condition_variable idle;
    std::set<int> open;  // sockets of the connections being served
    int active = 0;
};

namespace {

bool temporaryAcceptError(const boost::system::error_code& ec) {
    switch (ec.value()) {
        case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED:
        case EINTR: case EAGAIN: case EPROTO: case ENETDOWN: case ENOPROTOOPT:
        case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP:
        case ENETUNREACH: case EPERM: case ECONNRESET:
            return ec.category() == boost::system::system_category();
        default:
            return false;
    }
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
            PeerWatch watch(sock.native_handle(), req.ctx);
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

std::string HttpServer::listen(const std::string& address, unsigned short port) {
    boost::system::error_code ec;
    auto addr = asio::ip::make_address_v4(address, ec);
    if (ec) return ec.message();
    tcp::endpoint ep(addr, port);
    impl_->acceptor.open(ep.protocol(), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        return ec.message();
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

std::string HttpServer::serve(Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    auto delay = std::chrono::milliseconds(0);
    for (;;) {
        tcp::socket sock(impl_->ioc);
        boost::system::error_code ec;
        impl_->acceptor.accept(sock, ec);
        if (impl_->stopping) return {};
        if (ec) {
            if (!temporaryAcceptError(ec)) return ec.message();
            delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(delay * 2, std::chrono::milliseconds(1000));
            logf("Error al aceptar una conexión: " + ec.message() + "; nuevo intento en " +
                 std::to_string(delay.count()) + " ms");
            std::this_thread::sleep_for(delay);
            continue;
        }
        delay = std::chrono::milliseconds(0);
        int fd = sock.native_handle();
        {
            std::lock_guard lk(impl_->mu);
            impl_->open.insert(fd);
            ++impl_->active;
        }
        auto done = [impl = impl_, fd] {
            std::lock_guard lk(impl->mu);
            impl->open.erase(fd);
            --impl->active;
            impl->idle.notify_all();
        };
        try {
            std::thread([impl = impl_, shared, done, s = std::move(sock)]() mutable {
                serveConnection(impl, s, *shared);
                {
                    std::lock_guard lk(impl->mu);
                    impl->open.erase(s.native_handle());
                }
                closeSocket(s);
                done();
            }).detach();
        } catch (const std::system_error& e) {
            // No thread for this connection: drop it and keep serving. The
            // socket was moved into the failed lambda's capture and closed
            // with it.
            logf(std::string("No se pudo atender una conexión: ") + e.what());
            done();
        }
    }
}

void HttpServer::stop() {
    if (impl_->stopping.exchange(true)) return;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    impl_->root->cancel();
    std::unique_lock lk(impl_->mu);
    for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    impl_->idle.wait_for(lk, std::chrono::seconds(5), [&] { return impl_->active == 0; });
}

}  // namespace nod
