#include "SettingsFile.h"

#include "AtomicFile.h"
#include "Autostart.h"
#include "Logger.h"

#include <QDateTime>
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

namespace {

// A found value is shown up to this many characters: the line stays a line
// whatever a damaged file holds.
constexpr qsizetype kShownValueMax = 80;

// Reads the text of a settings file into `conf`; false, with the reason in
// `why`, for anything but a JSON object that can be read.
bool ReadText(const QByteArray& bytes, TConf& conf, Json& value, QString& why) {
    if (!JsonTryParse(QString::fromLocal8Bit(bytes), value) || !value.is_object()) {
        why = QStringLiteral("не объект JSON");
        return false;
    }
    try {
        conf.SetAsJsonValue(value);
    } catch (const std::exception& e) {
        why = TLogger::ExceptionText(e);
        return false;
    }
    return true;
}

QString Shown(const Json& v) {
    QString text = QString::fromStdString(v.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (text.size() > kShownValueMax)
        text = text.left(kShownValueMax) + QStringLiteral("...");
    return text;
}

// Whether a value is of the kind the member is written as (every number is one kind).
bool SameKind(const Json& a, const Json& b) {
    return (a.is_number() && b.is_number()) || a.type() == b.type();
}

Json ParsedConf(const TConf& conf) {
    Json v;
    JsonTryParse(conf.AsJson(), v);
    return v;
}

}  // namespace

TSettingsFile::ReadResult TSettingsFile::ReadFile(const QString& path, TConf& conf, QString& why) {
    QFile f(path);
    if (!f.exists())
        return ReadResult::Missing;
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
        return ReadResult::Unreadable;
    }
    Json value;
    return ReadText(f.readAll(), conf, value, why) ? ReadResult::Loaded : ReadResult::Unreadable;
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
    keepPending_ = false;
    controls_.SetDefaults();

    if (!QDir(paths_.SettingsDir()).exists()) {
        QDir().mkpath(paths_.SettingsDir());
        return;
    }
    const QString file = paths_.SettingsFile();
    QFile f(file);
    if (!f.exists())
        return;
    QString why;
    QByteArray bytes;
    const bool opened = f.open(QIODevice::ReadOnly);
    if (opened)
        bytes = f.readAll();
    else
        why = f.errorString();
    f.close();

    auto loaded = NewConf();
    Json found;
    const QString shownFile = QDir::toNativeSeparators(file);
    if (!opened || !ReadText(bytes, *loaded, found, why)) {
        // The presets stand in for the file, as they do for missing members.
        keepPending_ = true;
        const QString kept = KeepDamaged(file, opened ? &bytes : nullptr);
        if (log_)
            log_->WriteLog(QStringLiteral("Файл настроек %1 не прочитан (%2), приняты настройки по умолчанию; %3")
                               .arg(shownFile, why, kept),
                           true);
        controls_.ReadFrom(*FConf, FLocAdr);
        return;
    }
    FConf = std::move(loaded);
    const QStringList outOfRange = CheckListIndexes();
    controls_.ReadFrom(*FConf, FLocAdr);

    // In member order: those of another kind than the member is written as,
    // those whose value no list holds, and numbers their control holds
    // otherwise (clamped to its range or cut to its precision).
    const Json written = ParsedConf(*NewConf());
    const Json taken = ParsedConf(*Taken());
    QStringList damaged;
    for (const auto& [name, value] : FConf->MatchMembers(found)) {
        if (!value)
            continue;
        const auto w = written.find(name.toStdString());
        const auto t = taken.find(name.toStdString());
        if ((w != written.end() && !SameKind(*value, *w)) || outOfRange.contains(name) ||
            (value->is_number() && t != taken.end() && t->is_number() && value->get<double>() != t->get<double>()))
            damaged << name;
    }
    if (damaged.isEmpty())
        return;
    LogDamagedMembers(shownFile, found, taken, damaged);
    keepPending_ = true;
    const QString kept = KeepDamaged(file, &bytes);
    if (log_)
        log_->WriteLog(QStringLiteral("Файл настроек %1 прочитан с ошибками; %2").arg(shownFile, kept), true);
}

QStringList TSettingsFile::CheckListIndexes() {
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
    QStringList refused;
    for (const ListSetting& l : lists) {
        int& value = (*FConf).*l.field;
        if (value >= 0 && value < l.list->count())
            continue;
        value = (*preset).*l.field;
        refused << QLatin1String(l.member);
    }
    return refused;
}

std::unique_ptr<TConf> TSettingsFile::Taken() const {
    auto taken = NewConf();
    controls_.WriteTo(*taken);
    taken->LocAdr = controls_.LocalAddressFor(FLocAdr);
    return taken;
}

void TSettingsFile::LogDamagedMembers(const QString& file, const Json& found, const Json& taken,
                                      const QStringList& damaged) {
    if (!log_)
        return;
    for (const auto& [name, value] : NewConf()->MatchMembers(found)) {
        if (!damaged.contains(name))
            continue;
        const auto t = taken.find(name.toStdString());
        log_->WriteLog(QStringLiteral("Файл настроек %1: недопустимое значение \"%2\": %3, принято %4")
                           .arg(file, name, value ? Shown(*value) : QString(),
                                t != taken.end() ? Shown(*t) : QString()),
                       true);
    }
}

QString TSettingsFile::KeepDamaged(const QString& file, const QByteArray* bytes) {
    QByteArray content;
    if (bytes) {
        content = *bytes;
    } else {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("копия прежнего файла не сохранена (%1)").arg(f.errorString());
        content = f.readAll();
    }
    const QString stem = file + QLatin1String(kDamagedInfix) +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QString why;
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        QFile copy(name);
        // Created anew or not at all: an earlier copy is never written over.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            why = copy.errorString();
            if (copy.exists())
                continue;
            break;
        }
#ifndef Q_OS_WIN
        // Like the settings file itself, the copy may hold passwords.
        copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
        if (copy.write(content) == content.size() && copy.flush()) {
            copy.close();
            keepPending_ = false;
            return QStringLiteral("прежний файл сохранён как %1").arg(QDir::toNativeSeparators(name));
        }
        why = copy.errorString();
        copy.close();
        copy.remove();
        break;
    }
    return QStringLiteral("копия прежнего файла не сохранена (%1)").arg(why);
}

void TSettingsFile::SaveConfig() {
    const QString file = paths_.SettingsFile();
    if (keepPending_ && QFile::exists(file)) {
        // The damaged file could not be kept at start-up: it is kept now or
        // not written over at all.
        const QString kept = KeepDamaged(file, nullptr);
        if (keepPending_)
            throw ESettingsSaveError("Damaged settings file " + file.toStdString() +
                                     " left as it is: no copy of it could be kept");
        if (log_)
            log_->WriteLog(QStringLiteral("Файл настроек %1: %2").arg(QDir::toNativeSeparators(file), kept), true);
    }
    keepPending_ = false;
    controls_.WriteTo(*FConf);
    WriteFile(file, *FConf);
}

void TSettingsFile::ChbStartOnWinClick() {
    TAutostart autostart(paths_);
    if (controls_.ChbStartOnWin->isChecked())
        autostart.Enable();
    else
        autostart.Disable();
}

}  // namespace zv
