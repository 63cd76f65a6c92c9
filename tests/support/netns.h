// Network namespaces for tests and benchmarks: the run creates its own test
// hosts (namespaces joined by veth pairs, private addresses) and removes
// them. Nothing in them is connected to the machine's own network.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace nodtest {

// Root, the ip tool and a namespace that can be created (tried once).
bool netnsAvailable();
std::string ipTool();

// A namespace name of this process's alone: PREFIX-PID-N.
std::string uniqueNetnsName(const std::string& prefix);

class Netns;
// A namespace of the caller's own, named PREFIX-PID-N with its loopback up,
// where namespaces can be made; null elsewhere.
std::unique_ptr<Netns> privateNetns(const std::string& prefix);
// Runs fn inside `ns` (on a thread of its own), or right here without one.
void runIn(const Netns* ns, const std::function<void()>& fn);

class Netns {
public:
    // Creates the namespace and brings its loopback interface up.
    explicit Netns(std::string name);
    ~Netns();
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    const std::string& name() const { return name_; }
    bool ok() const { return ok_; }
    // Runs "ip -n NAME <args>".
    bool ip(const std::string& args) const;
    // A file seen as /etc/FILE by programs started with "ip netns exec".
    void etc(const std::string& file, const std::string& content) const;
    // Runs fn on a thread of its own inside the namespace.
    void inside(const std::function<void()>& fn) const;

private:
    std::string name_;
    bool ok_ = false;
};

// A resolver for programs in the namespace that reaches nothing: names not
// in its hosts file (beside localhost) fail at once.
void isolateResolver(const Netns& ns, const std::string& hosts);
// A TCP listener inside the namespace on address:port, or -1.
int listenInside(const Netns& ns, const std::string& address, unsigned short port);
// A UDP socket inside the namespace bound to address:port that receives and
// never answers (a name server that does not reply), or -1.
int silentUdpInside(const Netns& ns, const std::string& address, unsigned short port);

// Joins two namespaces by a veth pair with the given addresses (CIDR).
bool link(const Netns& a, const std::string& ifA, const std::string& addrA, const Netns& b, const std::string& ifB,
          const std::string& addrB);

}  // namespace nodtest
