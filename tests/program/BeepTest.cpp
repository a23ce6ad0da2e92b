// The program's beep without a terminal, as a program started from the desktop is: it rings
// the display's bell (the test platform counts the rings), and a test's hook still takes it.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include "platform/Platform.h"
#include "program/ProgramEntry.h"

namespace {

int Bells() {
    return qApp->property("praxenBells").toInt();
}

}  // namespace

class BeepTest : public QObject {
    Q_OBJECT

  private slots:
    void theDisplaysBellRingsWithoutATerminal() {
        const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (tty >= 0) ::close(tty);
        QVERIFY2(tty < 0, "has a terminal: run it with setsid");

        platform::Beep();  // no display bell given yet: the terminal's, and there is none
        QCOMPARE(Bells(), 0);
        {
            const DisplayBell bell;
            platform::Beep();
            QCOMPARE(Bells(), 1);
            // A test's hook comes first, and the display's bell is back after it.
            int hooked = 0;
            platform::SetBeepHook([&] { ++hooked; });
            platform::Beep();
            platform::SetBeepHook({});
            QCOMPARE(hooked, 1);
            QCOMPARE(Bells(), 1);
            platform::Beep();
            QCOMPARE(Bells(), 2);
        }
        platform::Beep();
        QCOMPARE(Bells(), 2);
    }
};

QTEST_MAIN(BeepTest)
#include "BeepTest.moc"
