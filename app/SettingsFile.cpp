#include "SettingsFile.h"

#include "AtomicFile.h"
#include "Autostart.h"
#include "Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zv {

TSettingsFile::TSettingsFile(TSettingsControls& controls, const AppPaths& paths, TLogger* log, QObject* parent)
    : QObject(parent), controls_(controls), paths_(paths), log_(log), FConf(NewConf()) {
    connect(controls_.ChbStartOnWin, &QCheckBox::toggled, this, &TSettingsFile::ChbStartOnWinClick);
}

std::unique_ptr<TConf> TSettingsFile::NewConf() {
    auto c = std::make_unique<TConf>();
    c->TermPass = QString::fromLatin1(TSettingsControls::kDefaultTermPass);
    return c;
}

TSettingsFile::ReadResult TSettingsFile::ReadFile(const QString& path, TConf& conf, QString& why) {
    QFile f(path);
    if (!f.exists())
        return ReadResult::Missing;
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
        return ReadResult::Unreadable;
    }
    const QString text = QString::fromLocal8Bit(f.readAll());
    Json v;
    if (!JsonTryParse(text, v) || !v.is_object()) {
        why = QStringLiteral("не объект JSON");
        return ReadResult::Unreadable;
    }
    try {
        conf.SetAsJsonValue(v);
    } catch (const std::exception& e) {
        why = TLogger::ExceptionText(e);
        return ReadResult::Unreadable;
    }
    return ReadResult::Loaded;
}

void TSettingsFile::WriteFile(const QString& path, const TConf& conf) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw ESettingsSaveError("Cannot create folder " + dir.toStdString());
    QString error;
    if (!WriteFileAtomically(path, conf.AsJson().toLocal8Bit(), true, error))
        throw ESettingsSaveError("Cannot write file " + path.toStdString() + ": " + error.toStdString());
}

void TSettingsFile::LoadConfig() {
    // An existing entry ticks the box, which writes it anew with this
    // program's path (the program may have moved).
    if (TAutostart(paths_).Exists()) {
        const QSignalBlocker quiet(controls_.ChbStartOnWin);
        controls_.ChbStartOnWin->setChecked(true);
    }
    if (controls_.ChbStartOnWin->isChecked())
        ChbStartOnWinClick();

    FConf = NewConf();
    controls_.SetDefaults();

    if (!QDir(paths_.SettingsDir()).exists()) {
        QDir().mkpath(paths_.SettingsDir());
        return;
    }
    const QString file = paths_.SettingsFile();
    QString why;
    auto loaded = NewConf();
    switch (ReadFile(file, *loaded, why)) {
    case ReadResult::Missing:
        return;
    case ReadResult::Unreadable:
        // The presets stand in for the file, as they do for missing members.
        if (log_)
            log_->WriteLog(QStringLiteral("Файл настроек %1 не прочитан (%2), приняты настройки по умолчанию")
                               .arg(QDir::toNativeSeparators(file), why),
                           true);
        break;
    case ReadResult::Loaded:
        FConf = std::move(loaded);
        CheckListIndexes(file);
        break;
    }
    controls_.ReadFrom(*FConf, FLocAdr);
}

void TSettingsFile::CheckListIndexes(const QString& file) {
    // A list shows no item for an index it does not hold, and saving would
    // then write -1: such a value counts as damaged and takes its preset.
    struct ListSetting {
        const char* member;
        int TConf::*field;
        const QComboBox* list;
    };
    const ListSetting lists[] = {
        {"driverType", &TConf::DriverType, controls_.CmbDriverType},
        {"identDist", &TConf::IdentDist, controls_.RzComboBox2},
        {"wType", &TConf::WType, controls_.RzComboBox3},
        {"displFormat", &TConf::DisplFormat, controls_.RzComboBox5},
    };
    const auto preset = NewConf();
    for (const ListSetting& l : lists) {
        int& value = (*FConf).*l.field;
        if (value >= 0 && value < l.list->count())
            continue;
        const int fallback = (*preset).*l.field;
        if (log_)
            log_->WriteLog(QStringLiteral("Файл настроек %1: недопустимое значение \"%2\": %3, принято %4")
                               .arg(QDir::toNativeSeparators(file), QLatin1String(l.member))
                               .arg(value)
                               .arg(fallback),
                           true);
        value = fallback;
    }
}

void TSettingsFile::SaveConfig() {
    controls_.WriteTo(*FConf);
    WriteFile(paths_.SettingsFile(), *FConf);
}

void TSettingsFile::ChbStartOnWinClick() {
    TAutostart autostart(paths_);
    if (controls_.ChbStartOnWin->isChecked())
        autostart.Enable();
    else
        autostart.Disable();
}

}  // namespace zv
