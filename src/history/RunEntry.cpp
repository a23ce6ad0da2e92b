/*
 * Gives a run's bench as this machine's host name, through Qt.
 */
#include "history/RunEntry.h"

#include <QString>
#include <QSysInfo>

namespace history {

std::string ThisBench() {
    return QSysInfo::machineHostName().toStdString();
}

}  // namespace history
