#pragma once
// The program entry: creates the main window (which finds the board) and the wait window,
// runs the message loop, and returns the exit status. A QApplication must exist.

int RunProgram();
