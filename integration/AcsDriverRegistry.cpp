#include "AcsDriverRegistry.h"

// AcsDriverList.inc is written by the build: ZV_ACS_DRIVER_FILE(Name) for each
// file of integration/drivers/. Referencing every registration function here
// also keeps the linker from dropping a driver that nothing else names.
#define ZV_ACS_DRIVER_FILE(File) extern "C" void zvRegisterAcsDriver_##File(::zv::TAcsDriverRegistry&);
#include "AcsDriverList.inc"
#undef ZV_ACS_DRIVER_FILE

namespace zv {

TAcsDriverRegistry& TAcsDriverRegistry::Instance() {
    static TAcsDriverRegistry registry;
    return registry;
}

TAcsDriverRegistry::TAcsDriverRegistry() {
#define ZV_ACS_DRIVER_FILE(File) zvRegisterAcsDriver_##File(*this);
#include "AcsDriverList.inc"
#undef ZV_ACS_DRIVER_FILE
}

TAcsDriverFactory TAcsDriverRegistry::Find(TFdDriverType kind) const {
    std::lock_guard g(lock_);
    const auto it = factories_.find(kind);
    return it == factories_.end() ? TAcsDriverFactory() : it->second;
}

void TAcsDriverRegistry::Add(TFdDriverType kind, TAcsDriverFactory factory) {
    std::lock_guard g(lock_);
    if (factory)
        factories_[kind] = std::move(factory);
    else
        factories_.erase(kind);
}

TAcsDriverRegistry::TOverride::TOverride(TFdDriverType kind, TAcsDriverFactory factory)
    : kind_(kind), previous_(Instance().Find(kind)) {
    Instance().Add(kind, std::move(factory));
}

TAcsDriverRegistry::TOverride::~TOverride() {
    Instance().Add(kind_, std::move(previous_));
}

}  // namespace zv
