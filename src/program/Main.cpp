#include <QApplication>

#include "ProgramEntry.h"

int main(int argc, char* argv[]) {
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("praxen-abscal"));
    QApplication::setApplicationDisplayName(QStringLiteral("Praxen Absolute Calibration"));
    return RunProgram();
}
