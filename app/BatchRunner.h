// One terminal operation, chosen by its operation number, over a list of
// terminal rows. Each terminal gets a state text (a prefix such as
// "Перезагружен " or "Ошибка " followed by the date and time) in its grid row;
// failures themselves reach the process log through the client's OnError.
//
// The runner works on a copy of the rows taken when the batch starts, so ticks
// changed or rows rebuilt meanwhile never change which terminals it addresses.
#pragma once

#include "ZvFaceDriver.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace zv {

class TSettingsControls;

// What the operations send besides the address, read from the window's
// controls when the batch starts.
struct TBatchSettings {
    QString TermPass;           // terminal API password (EdFacePass)
    int ScreenSaverMinutes = 3;  // operation 7 (AdvSpinEdit5)
    bool MaskCheck = false;     // operation 13 (RzCheckBox7)
    QString NewPass;            // operation 17 (the new-password field)
    int Volume = 100;           // operation 20 (AdvSpinEdit6)
    int Brightness = 100;       // operation 20 (AdvSpinEdit7)
    QString LocalAddress;       // operations 23 to 25 (CmbLocalIp)
    bool ConfClear = false;     // operations 12 and 14 reset the configuration first

    static TBatchSettings FromControls(const TSettingsControls& c, const QString& newPass, bool confClear);
};

// One terminal row as the batch found it.
struct TBatchRow {
    QString ip;
    bool checked = false;
};

// Port of the callback server the terminals are pointed at.
constexpr quint16 kCallbackPort = 8092;

class TBatchRunner {
public:
    // `client` is used by this runner alone while Run lasts.
    TBatchRunner(TZvFaceDriver& client, TBatchSettings settings);

    // A row's new state (only `ip` and the changed fields are set).
    std::function<void(const TDriverInfo&)> OnRowUpdate;
    // Progress: parts done and total parts, -1 = leave as is.
    std::function<void(int done, int total)> OnProgress;
    // Asked before each row: true ends the batch there (the request under way
    // is always waited for). The client should ask the same before each
    // request (SetStopCheck): a row whose operation it cut short ends the
    // batch too, without a state text.
    std::function<bool()> Stopped;

    // Runs `op` on every row (all) or on the ticked ones. Returns whether any
    // terminal was addressed, not whether the operations succeeded.
    bool Run(std::uint8_t op, const QList<TBatchRow>& rows, bool all);

    // Runs `op` on the client's current terminal; the state text prefix for
    // the row, empty when the operation writes none. Operation 0 fills `info`.
    QString RunOne(std::uint8_t op, TDriverInfo& info);

private:
    TZvFaceDriver& client_;
    TBatchSettings settings_;
};

}  // namespace zv
