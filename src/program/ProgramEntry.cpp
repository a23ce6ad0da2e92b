#include "program/ProgramEntry.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#endif
#include <QApplication>
#include <memory>
#include <utility>

#include "program/MainUnit.h"
#include "program/MeterUnit.h"
#include "program/WaitUnit.h"
#include "toolkit/Application.h"
#include "toolkit/Form.h"

namespace {

#ifdef _WIN32
// On Windows a logoff or a shutdown reaches the windows as a close request (Qt's
// WM_QUERYENDSESSION), which the main window already answers.
class StopSignals {};
#else
// SIGTERM and SIGHUP (a logout, a closed terminal, a service manager) as a request to
// stop: the handler only writes a byte; the event loop reads it and asks the run to stop.
int stopSignalFds[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopSignalFds[1], &byte, 1);
}

class StopSignals {
  public:
    StopSignals() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, stopSignalFds) !=
            0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(stopSignalFds[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
            char byte = 0;
            while (::read(stopSignalFds[0], &byte, 1) > 0) {
            }
            RequestStop();
        });
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    }
    ~StopSignals() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
        notifier_.reset();
        for (int& fd : stopSignalFds) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    std::unique_ptr<QSocketNotifier> notifier_;
};
#endif

}  // namespace

DisplayBell::DisplayBell() : previous_(platform::SetDisplayBeep(&QApplication::beep)) {}

DisplayBell::~DisplayBell() {
    platform::SetDisplayBeep(std::move(previous_));
}

int RunProgram() {
    toolkit::Application application;
    application.SetTitle(QStringLiteral("Praxen Absolute Calibration"));
    const DisplayBell bell;
    [[maybe_unused]] const StopSignals stopSignals;

    int status = 0;
    try {
        auto mainForm = std::make_unique<TMainForm>();
        WaitForm = new TWaitForm(mainForm.get());  // owned by the main window
        status = application.Run(mainForm.get());
        application.SetOnIdle({});
        WaitForm = nullptr;
        MainForm = nullptr;
        toolkit::SetMainForm(nullptr);
    } catch (...) {
        application.HandleCurrentException();
        status = 1;
    }
    ResetMeterRun();  // the meter's worker and a simulated meter end with the program
    return status;
}
