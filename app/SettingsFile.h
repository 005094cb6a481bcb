// The settings file: TConf as one line of compact JSON in
// "<app-data>/ZvFaceIntegrationDriver/Config.zvf", loaded into the settings
// controls once at start-up and saved from them at each apply and at close;
// and the autostart box, which follows the autostart entry.
#pragma once

#include "AppPaths.h"
#include "SettingsControls.h"
#include "ZfFaceIntegrationDriverType.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace zv {

class TLogger;

// Saving the settings failed; the previous file is left as it was.
class ESettingsSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSettingsFile : public QObject {
    Q_OBJECT
public:
    // `log` receives the error line about an unreadable file (may be null).
    TSettingsFile(TSettingsControls& controls, const AppPaths& paths, TLogger* log, QObject* parent = nullptr);

    // Start-up: autostart box, defaults, then the file (when there is one)
    // into FConf and the controls. A file that is not read cleanly (not JSON,
    // or a member refused, taken in another form or as a preset, or a number
    // its control holds otherwise) is kept beside it as it was, under a name
    // of its own (KeptCopyName), before anything writes over it. The local
    // address list is filled before: a damaged address is logged with the
    // address it selects.
    void LoadConfig();
    // Every control into FConf, then the file written anew. Throws
    // ESettingsSaveError when it cannot be written, and when a damaged file
    // could not be kept: it is then left as it is.
    void SaveConfig();
    // Writes or removes the autostart entry as the box says.
    void ChbStartOnWinClick();

    const TConf& Conf() const { return *FConf; }
    // The local address read from the file; the window selects it once the
    // address list is filled.
    const QString& LocAdr() const { return FLocAdr; }

    // A new TConf with its presets (the default terminal password).
    static std::unique_ptr<TConf> NewConf();

    enum class ReadResult { Missing, Loaded, Unreadable };
    // Reads `path` into `conf`. Anything but a JSON object leaves `conf`
    // untouched and gives Unreadable with the reason in `why`.
    static ReadResult ReadFile(const QString& path, TConf& conf, QString& why);
    // Replaces `path` atomically with the text of `conf` (readable by the
    // owner only), creating missing folders. Throws ESettingsSaveError.
    static void WriteFile(const QString& path, const TConf& conf);

    // A damaged file is kept as "<file>.damaged-yyyy-MM-dd_HH-mm-ss" (the
    // local time it was found), or with "-2", "-3" ... after that when a
    // copy of the same second exists: an earlier copy is never overwritten.
    static constexpr const char* kDamagedInfix = ".damaged-";

private:
    // Settings shown as an item of a list whose value is no item of it take
    // their preset; the names of their members.
    QStringList CheckListIndexes();
    // The settings as the controls now hold them, the local address as the
    // address list selects it.
    std::unique_ptr<TConf> Taken() const;
    // One error line per damaged member: the value found and the value taken.
    void LogDamagedMembers(const QString& file, const Json& found, const Json& taken, const QStringList& damaged);
    // Keeps `bytes` (null: the file could not be read, it is copied as it
    // is) under a new name beside `file`, and clears keepPending_. The part of
    // an error line that names the copy or says why there is none.
    QString KeepDamaged(const QString& file, const QByteArray* bytes);

    TSettingsControls& controls_;
    AppPaths paths_;
    TLogger* log_;
    std::unique_ptr<TConf> FConf;
    QString FLocAdr;
    // A damaged file is on disk and no copy of it was kept yet.
    bool keepPending_ = false;
};

}  // namespace zv
