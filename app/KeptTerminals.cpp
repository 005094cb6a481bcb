/*
 * Keeps one terminal list and the database it belongs to in a JSON file. The file holds the owner
 * fields Kind, Server, Database and Database2 plus an array of IP and Name objects. The
 * constructor reads the file once. For returns the list only when the given settings name the same
 * owner. Keep stores a new list in memory and writes it to the file unless nothing changed since
 * the last successful write. The saved_ flag remembers whether the last write worked, which lets a
 * failed write be retried and its error be logged only once.
 */
#include "KeptTerminals.h"

#include "ApplyConnect.h"
#include "AtomicFile.h"
#include "Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace zv {

namespace {

const QString kKind = QStringLiteral("Kind");
const QString kServer = QStringLiteral("Server");
const QString kDatabase = QStringLiteral("Database");
const QString kDatabase2 = QStringLiteral("Database2");
const QString kTerminals = QStringLiteral("Terminals");
const QString kIp = QStringLiteral("IP");
const QString kName = QStringLiteral("Name");

}  // namespace

// A missing or rejected file leaves the owner at kind -1 with empty texts and an empty list.
TKeptTerminals::TKeptTerminals(QString file, TLogger& log) : file_(std::move(file)), log_(log) {
    Load();
}

QString TKeptTerminals::FileIn(const QString& settingsDir) {
    return settingsDir + QStringLiteral("/Terminals.json");
}

TKeptTerminals::TOwner TKeptTerminals::OwnerOf(const TIntegrationSettings& s) {
    return {static_cast<int>(s.DriverType), s.Server, s.Database, s.Database2};
}

QString TKeptTerminals::StatusText() {
    return QStringLiteral("терминалы из сохранённого списка");
}

QString TKeptTerminals::RowText() {
    return QStringLiteral("Из сохранённого списка");
}

QStringList TKeptTerminals::For(const TIntegrationSettings& s) const {
    // The owner is compared on all four fields, so any change of kind, server or either database
    // name returns an empty list.
    return OwnerOf(s) == owner_ ? lines_ : QStringList();
}

void TKeptTerminals::Keep(const TIntegrationSettings& s, const QStringList& lines) {
    const TOwner owner = OwnerOf(s);
    // The early return applies only after a successful write; once a write has failed, the same
    // list is written again on the next call.
    if (saved_ && owner == owner_ && lines == lines_)
        return;
    owner_ = owner;
    lines_ = lines;
    QJsonArray terminals;
    for (const QString& line : lines) {
        const TDriver d = DriverFromLine(line);
        terminals.append(QJsonObject{{kIp, d.Ip}, {kName, d.Name}});
    }
    const QJsonObject root{{kKind, owner.kind},           {kServer, owner.server}, {kDatabase, owner.database},
                           {kDatabase2, owner.database2}, {kTerminals, terminals}};
    QString error;
    // Creates the file's folder first, because the write cannot succeed while that folder is
    // missing.
    QDir().mkpath(QFileInfo(file_).path());
    const bool written = WriteFileAtomically(file_, QJsonDocument(root).toJson(QJsonDocument::Indented), true, error);
    // Only a failure that follows a success is logged, so a run of failed writes produces one
    // error line until a write works again.
    if (!written && saved_)
        log_.WriteLog(QStringLiteral("Не удалось сохранить список терминалов в %1: %2")
                          .arg(QDir::toNativeSeparators(file_), error),
                      true);
    saved_ = written;
}

void TKeptTerminals::Load() {
    QFile f(file_);
    if (!f.exists())
        return;
    QString why;
    QJsonParseError parsed{};
    QJsonDocument doc;
    // A folder at the file's path is checked before opening it and is reported in its own words.
    if (QFileInfo(file_).isDir())
        why = QStringLiteral("это папка");
    else if (!f.open(QIODevice::ReadOnly))
        why = f.errorString();
    else if (doc = QJsonDocument::fromJson(f.readAll(), &parsed); parsed.error != QJsonParseError::NoError)
        why = QStringLiteral("не JSON: %1 (позиция %2)").arg(parsed.errorString()).arg(parsed.offset);
    TOwner owner;
    QStringList lines;
    if (why.isEmpty()) {
        const QJsonObject root = doc.object();
        const QJsonValue terminals = root.value(kTerminals);
        if (!doc.isObject() || !root.value(kKind).isDouble() || !root.value(kServer).isString() ||
            !root.value(kDatabase).isString() || !root.value(kDatabase2).isString() || !terminals.isArray())
            why = QStringLiteral("не тот вид");
        // These fields are read even when the check above failed; whenever why is set they are
        // thrown away at the check below.
        owner = {root.value(kKind).toInt(-1), root.value(kServer).toString(), root.value(kDatabase).toString(),
                 root.value(kDatabase2).toString()};
        for (const QJsonValue& t : terminals.toArray()) {
            const QJsonValue ip = t.toObject().value(kIp);
            const QJsonValue name = t.toObject().value(kName);
            // Each entry must have a non-empty IP text and a Name text, which may be empty; one
            // bad entry rejects the whole file.
            if (!ip.isString() || ip.toString().isEmpty() || !name.isString()) {
                why = QStringLiteral("не тот вид");
                break;
            }
            // Rebuilds the "IP=Name" form that For and Keep use; for example, an IP "a" with an
            // empty Name gives "a=".
            lines << ip.toString() + u'=' + name.toString();
        }
    }
    if (!why.isEmpty()) {
        log_.WriteLog(QStringLiteral("Сохранённый список терминалов %1 не прочитан (%2) и не используется")
                          .arg(QDir::toNativeSeparators(file_), why),
                      true);
        // The members stay as they were and saved_ stays true, so the next call to Keep finds a
        // different owner or list and overwrites the file.
        return;
    }
    owner_ = owner;
    lines_ = lines;
}

}  // namespace zv
