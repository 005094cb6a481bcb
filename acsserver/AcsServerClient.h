// Start-up registration of the ACS server's SOAP client.
#pragma once

namespace zv {

// Registers the service model of the ACS server with the process's registries:
// the five service interfaces with their actions and entries, every
// data-contract type, then the WS-Security header classes. Sends nothing and
// touches no file. Call once at start-up, before any window or thread exists;
// later calls do nothing.
void RegisterAcsServerClient();

}  // namespace zv
