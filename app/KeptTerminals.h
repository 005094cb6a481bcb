// The terminal list as last read from the ACS database, kept in a file beside
// the settings. While that database cannot be reached (a start-up during an
// outage, for minutes or hours) the grid is filled from it, so that the
// terminals' recognitions, photos and temperature alarms go on; the list read
// from the database replaces it once the database answers.
//
// The list belongs to the database it was read from (kind, server, database):
// the settings of another database find none. A damaged or unreadable file
// is named in the error log and counts as no list; the next list read
// replaces it whole.
//
// UI thread only.
#pragma once

#include "SharedIntegration.h"

#include <QString>
#include <QStringList>

namespace zv {

class TLogger;

class TKeptTerminals {
public:
    // `file` is read now.
    TKeptTerminals(QString file, TLogger& log);

    // "<SettingsDir>/Terminals.json"
    static QString FileIn(const QString& settingsDir);

    // The terminals ("IP=Name") kept for the database of `s`; empty when none.
    QStringList For(const TIntegrationSettings& s) const;
    // Keeps `lines` as the list of the database of `s`, on disk at once when
    // it changed; a failed write goes to the error log (once until one
    // succeeds) and is tried again at the next change.
    void Keep(const TIntegrationSettings& s, const QStringList& lines);
    bool Saved() const { return saved_; }

    // While the grid holds a kept list: what the status line adds to what it
    // says, and each row's state until its terminal reports.
    static QString StatusText();
    static QString RowText();

private:
    struct TOwner {
        int kind = -1;
        QString server;
        QString database;
        QString database2;
        bool operator==(const TOwner&) const = default;
    };
    static TOwner OwnerOf(const TIntegrationSettings& s);
    void Load();

    const QString file_;
    TLogger& log_;
    TOwner owner_;
    QStringList lines_;
    bool saved_ = true;
};

}  // namespace zv
