// Which driver class serves which ACS kind. Each driver file registers its
// kind itself with ZV_REGISTER_ACS_DRIVER; the build lists every file of
// integration/drivers/ and the registry calls each one's registration once, so
// adding a driver touches no shared file. The macro's first argument is the
// file's base name (LocalDrv for drivers/LocalDrv.cpp).
#pragma once

#include "AcsDriver.h"
#include "SqlSession.h"
#include "ZfFaceIntegrationDriverType.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zv {

// Creates a driver on the integration object's connection(s); `second` is the
// second database's connection of the kinds that have one, else null.
using TAcsDriverFactory = std::function<std::unique_ptr<TZvAcsDriver>(SqlSession& main, SqlSession* second)>;

template <class TDrv>
TAcsDriverFactory AcsDriverFactory() {
    return [](SqlSession& main, SqlSession*) { return std::make_unique<TDrv>(main); };
}

class TAcsDriverRegistry {
public:
    static TAcsDriverRegistry& Instance();

    // Sets the kind's factory; an empty one removes it.
    void Add(TFdDriverType kind, TAcsDriverFactory factory);
    // The factory of the kind; empty when no driver serves it.
    TAcsDriverFactory Find(TFdDriverType kind) const;
    // Puts a factory in place of the kind's own until the returned guard ends (tests).
    class TOverride {
    public:
        TOverride(TFdDriverType kind, TAcsDriverFactory factory);
        ~TOverride();
        TOverride(const TOverride&) = delete;
        TOverride& operator=(const TOverride&) = delete;

    private:
        TFdDriverType kind_;
        TAcsDriverFactory previous_;
    };

private:
    TAcsDriverRegistry();

    mutable std::mutex lock_;
    std::map<TFdDriverType, TAcsDriverFactory> factories_;
};

}  // namespace zv

#define ZV_REGISTER_ACS_DRIVER(File, Kind, Factory)                              \
    extern "C" void zvRegisterAcsDriver_##File(::zv::TAcsDriverRegistry& registry) { \
        registry.Add(Kind, Factory);                                               \
    }
