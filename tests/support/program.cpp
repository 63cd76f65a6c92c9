/*
 * Starts the program, in a network namespace where one can be had, and learns its URL and port
 * from the first line it prints. Requests are sent from inside that namespace, since its loopback
 * address cannot be reached from elsewhere. The port gates what follows: while it is 0, no token
 * is fetched and no exit request is sent.
 */
#include "program.h"

#include <regex>

using namespace std::chrono_literals;

namespace nodtest {

Program::Program(ProgramOptions options) : options_(std::move(options)), netns_(options_.netns) {
    // A namespace that was passed in is only borrowed; own_ stays null then, and nothing is
    // removed at the end.
    if (!netns_) {
        own_ = privateNetns("nodp");
        netns_ = own_.get();
    }
    std::vector<std::string> argv;
    if (netns_) argv = {ipTool(), "netns", "exec", netns_->name()};
    // The wrapper comes after "ip netns exec", so it too runs inside the namespace, with the
    // program as its last argument.
    argv.insert(argv.end(), options_.wrapper.begin(), options_.wrapper.end());
    argv.push_back(options_.binary.empty() ? NODRELLA_BIN : options_.binary);
    child_ = std::make_unique<Child>(argv, options_.env);
    auto line = child_->readLine(10s);
    bannerAt_ = std::chrono::steady_clock::now();
    if (!line) return;
    banner_ = *line;
    std::smatch m;
    static const std::regex form(R"(Tavrin Nodrella 1\.0\.0 - Interfaz local: (http://127\.0\.0\.1:(\d+)/))");
    // The whole line has to match. Group 1 is the URL and group 2 the port within it; any other
    // line stays readable in banner_, with port_ left at 0.
    if (!std::regex_match(banner_, m, form)) return;
    url_ = m[1];
    port_ = static_cast<unsigned short>(std::stoi(m[2]));
}

// The program ends before its namespace goes.
Program::~Program() { child_.reset(); }

void Program::inside(const std::function<void()>& fn) const { runIn(netns_, fn); }

Reply Program::request(const std::string& method, const std::string& path, const std::string& extra) {
    Reply r;
    inside([&] { r = roundTrip(port_, head(method, path, port_, extra)); });
    return r;
}

const std::string& Program::token() {
    // An empty token is not remembered as an answer: the next call fetches the page again.
    if (token_.empty() && port_) {
        auto page = request("GET", "/");
        std::smatch m;
        if (std::regex_search(page.body, m, std::regex(R"re(const TOKEN = "([0-9a-f]{48})")re"))) token_ = m[1];
    }
    return token_;
}

Reply Program::post(const std::string& path) { return request("POST", path, "X-Nodrella-Token: " + token() + "\r\n"); }

std::optional<int> Program::exit() {
    // Without a token only the wait is left, which gives nothing if the process is still running
    // after 5 s.
    if (port_ && !token().empty()) post("/api/exit");
    return child_->wait(5s);
}

}  // namespace nodtest
