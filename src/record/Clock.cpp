/*
 * Gives the record's local time through the backup layer's clock and its UTC time from Qt.
 */
#include "record/Clock.h"

#include <QDateTime>

#include "procedure/Backup.h"

namespace record {

std::string Now() {
    return procedure::LocalTimeNow();
}

std::string NowUtc() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

}  // namespace record
