// The audit's operations that Linux answers its own way: the default route from
// /proc/net/route, the Wi-Fi report from NetworkManager's nmcli.
#include <fstream>
#include <sstream>

#include "audit/command.h"
#include "audit/linux_text.h"
#include "audit/platform.h"

namespace nod::platform {

std::string gatewayReport(const Ctx&) {
    std::ifstream in("/proc/net/route");
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return gatewayFromRouteTable(s.str());
}

std::string wifiReport(const Ctx& ctx) {
    // NetworkManager's view of the networks in range; the connected one is
    // marked "*".
    return reportFromNmcli(runCmd(ctx, "nmcli",
                                  {"-t", "-f", "IN-USE,SSID,SECURITY,RSN-FLAGS,WPA-FLAGS,SIGNAL", "device", "wifi",
                                   "list", "--rescan", "no"}));
}

}  // namespace nod::platform
