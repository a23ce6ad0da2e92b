#pragma once
// The program entry: creates the main window (which finds the board) and the wait window,
// runs the message loop, and returns the exit status. A QApplication must exist.

#include <QtGlobal>

#include "platform/Platform.h"

int RunProgram();

// While it lives, the program's beep (platform::Beep) rings the display's bell through the
// toolkit (QApplication::beep): a program started from the desktop has no terminal whose
// bell it could ring. A QApplication must exist.
class DisplayBell {
    Q_DISABLE_COPY(DisplayBell)

  public:
    DisplayBell();
    ~DisplayBell();

  private:
    platform::BeepHook previous_;
};
