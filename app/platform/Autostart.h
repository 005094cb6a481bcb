// Starting the program with the user's session. On Windows this is the string
// value "ZvFaceIntegrationDriver" under the current user's Run key holding the
// quoted program path; on Linux an XDG autostart entry
// "ZvFaceIntegrationDriver.desktop" whose Exec line holds the quoted path.
#pragma once

#include "AppPaths.h"

namespace zv {

class TAutostart {
public:
    explicit TAutostart(const AppPaths& paths);

    // True when the entry exists.
    bool Exists() const;
    // Writes the entry anew with the program's current path.
    bool Enable();
    // Removes the entry; true also when there was none.
    bool Disable();

    // The command the entry starts: the program path in double quotes.
    QString Command() const;
    // Linux: the file of the entry.
    QString EntryFile() const;

    static constexpr const char* kValueName = "ZvFaceIntegrationDriver";

private:
    AppPaths paths_;
};

}  // namespace zv
