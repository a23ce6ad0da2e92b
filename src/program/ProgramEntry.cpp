#include "ProgramEntry.h"

#include <QApplication>
#include <memory>
#include <utility>

#include "Application.h"
#include "Form.h"
#include "MainUnit.h"
#include "WaitUnit.h"

DisplayBell::DisplayBell() : previous_(platform::SetDisplayBeep(&QApplication::beep)) {}

DisplayBell::~DisplayBell() {
    platform::SetDisplayBeep(std::move(previous_));
}

int RunProgram() {
    toolkit::Application application;
    application.SetTitle(QStringLiteral("Praxen Absolute Calibration"));
    const DisplayBell bell;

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
    return status;
}
