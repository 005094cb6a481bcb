/*
 * Runs the service-interface and WS-Security registrations once per process, however often and
 * from whatever thread it is called.
 */
#include "AcsServerClient.h"

#include "LNetworkService.h"
#include "SoapSecurity.h"

#include <mutex>

namespace zv {

void RegisterAcsServerClient() {
    static std::once_flag once;
    std::call_once(once, [] {
        lnetwork::RegisterLNetworkService(InvRegistry(), RemClassRegistry());
        wsse::RegisterSoapSecurity(RemClassRegistry());
    });
}

}  // namespace zv
