// The Windows build of the reference receiver has no HTTP server: tests on
// Windows use the Linux receiver as their TV.
#include "tools/receiver/peer.h"

namespace zel::receiver {

std::unique_ptr<ApiHttpServer> make_api_http_server() {
    return nullptr;
}

}  // namespace zel::receiver
