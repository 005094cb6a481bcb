// The integration object as the main window and the synchronisation worker
// share it, and the settings both use to set a new one up.
//
// Whoever replaces the object swaps the pointer under the holder's lock; a
// caller that took the pointer keeps the old object alive until it lets go, so
// an object is never freed while an operation runs on it.
#pragma once

#include "ZvFaceIntegrationDriver.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace zv {

class TSettingsControls;

// What applying the settings (and the worker's reconnection) hands a new
// integration object: the ACS kind, the connection fields and the switches.
struct TIntegrationSettings {
    TFdDriverType DriverType = TFdDriverType::FdNone;
    QString Server;
    QString Database;
    QString Database2;
    QString UserName;
    QString Password;
    QString PhotoDir;
    std::uint8_t WigType = 0;
    bool GuestGr = false;
    bool BolidCodeAddProp = false;
    bool LogPhoto = false;

    // Read on the UI thread from the window's controls.
    static TIntegrationSettings FromControls(const TSettingsControls& c);

    // A new object of the kind with the switches set and its errors going to
    // onError; not connected yet.
    std::shared_ptr<TZvFaceIntegrationDriver> NewIntegration(TFdOnErrorProc onError,
                                                             const TSqlOpener& opener) const;
    // CheckBd with the connection fields.
    bool CheckBd(TZvFaceIntegrationDriver& integr, QString& msg, bool& NeedConf) const;
};

class TSharedIntegration {
public:
    std::shared_ptr<TZvFaceIntegrationDriver> Get() const {
        std::lock_guard g(lock_);
        return object_;
    }
    // Puts `next` in place; the previous object goes when its last user lets go.
    void Set(std::shared_ptr<TZvFaceIntegrationDriver> next) {
        std::shared_ptr<TZvFaceIntegrationDriver> previous;
        {
            std::lock_guard g(lock_);
            previous = std::exchange(object_, std::move(next));
        }
        // `previous` may be the last reference: its connection closes here,
        // outside the lock.
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<TZvFaceIntegrationDriver> object_;
};

}  // namespace zv
