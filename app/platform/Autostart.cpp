/*
 * Adds, checks and removes the program's session-start entry, with one implementation per platform
 * chosen at compile time. On Windows, a QSettings view of the current user's Run key stores the
 * quoted program path under kValueName. On Linux, a .desktop file in the autostart folder is
 * written atomically with WriteFileAtomically and deleted to disable the entry.
 */
#include "Autostart.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace zv {

namespace {
#ifdef Q_OS_WIN
const char* const kRunKey = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
#else
// Inside a quoted Exec argument these four characters need a backslash
// (Desktop Entry Specification, "The Exec key").
QString QuoteExecArg(const QString& s) {
    // Example: /opt/a$b becomes "/opt/a\$b" with surrounding double quotes; ordinary characters
    // pass through unchanged.
    QString out = "\"";
    for (QChar c : s) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}
#endif
}  // namespace

TAutostart::TAutostart(const AppPaths& paths) : paths_(paths) {}

QString TAutostart::EntryFile() const {
    return paths_.autostartDir + "/" + kValueName + ".desktop";
}

#ifdef Q_OS_WIN

QString TAutostart::Command() const {
    return '"' + QDir::toNativeSeparators(paths_.programFile) + '"';
}

bool TAutostart::Exists() const {
    QSettings run(kRunKey, QSettings::NativeFormat);
    return run.contains(kValueName);
}

bool TAutostart::Enable() {
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.setValue(kValueName, Command());
    run.sync();
    // sync() forces the write to the registry, so status() reports a failed write as false.
    return run.status() == QSettings::NoError;
}

bool TAutostart::Disable() {
    QSettings run(kRunKey, QSettings::NativeFormat);
    run.remove(kValueName);
    run.sync();
    return run.status() == QSettings::NoError;
}

#else

QString TAutostart::Command() const {
    return QuoteExecArg(paths_.programFile);
}

bool TAutostart::Exists() const {
    return QFile::exists(EntryFile());
}

bool TAutostart::Enable() {
    // A missing autostart folder is created first; if that fails, nothing is written and false is
    // returned.
    if (!QDir().mkpath(paths_.autostartDir))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=ZvFace Integration Driver\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(Command());
    QString error;
    // Only success is reported; the error text from the write is dropped.
    return WriteFileAtomically(EntryFile(), text.toUtf8(), false, error);
}

bool TAutostart::Disable() {
    // A missing file short-circuits to true, so disabling twice still succeeds.
    return !QFile::exists(EntryFile()) || QFile::remove(EntryFile());
}

#endif

}  // namespace zv
