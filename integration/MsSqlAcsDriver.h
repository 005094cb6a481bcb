// The SQL Server kinds that keep their terminals in _Driver and their change
// queue in _KeysState, with the DelDrv trigger they all install: it takes a
// removed terminal's queue rows along.
#pragma once

#include "AcsDriver.h"
#include "MsSqlTriggers.h"

#include <initializer_list>

namespace zv {

// A statement as the list of its lines.
QString SqlLines(std::initializer_list<const char*> lines);

class TZvMsSqlAcsDriver : public TZvAcsDriver {
protected:
    // acsKeyType: SQL type of the queue's AcsKey column.
    TZvMsSqlAcsDriver(SqlSession& connection, const QString& acsKeyType);

    // The DelDrv trigger of the service tables' dialect form.
    QString DelDrvTrigger() const { return FSql.createDelDrvTrigger; }
};

}  // namespace zv
