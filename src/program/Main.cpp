#include <QApplication>

#include "ProgramEntry.h"

int main(int argc, char* argv[]) {
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("praxen-abscal"));
    return RunProgram();
}
