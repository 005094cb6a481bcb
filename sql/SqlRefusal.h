// A refusal for want of a right, as the user reads it: the right and the
// object named in Russian, then the server's own text. One wording for every
// engine and every step (connection, check, hand-out, refill, installation,
// removal): the user learns what to ask the database's administrator for.
#pragma once

#include "SqlSession.h"

#include <QString>

namespace zv {

// "У пользователя БД нет права <right>. <server text>"; `right` names the
// right and its object ("SELECT на таблицу «person»").
QString SqlRefusalText(const QString& right, const QString& serverText);

// `e` with the right it was refused for named in front, where the engine's
// code says it was refused for want of a right; any other error, and a
// refusal already named, as it is. `statement` is what was refused, for the
// engines whose text names only the object (PostgreSQL); empty where unknown.
SqlError SqlRefusalNamed(SqlFamily family, const SqlError& e, const QString& statement = {});

// Whether `e` is a refusal already named.
bool SqlRefusalIsNamed(const SqlError& e);

}  // namespace zv
