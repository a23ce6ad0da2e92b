#pragma once
// What the Meter window needs of the window that drives the outputs, filled in by that
// window: the Meter window knows no more of it than this.

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

struct MeterHost {
    // The window the Meter window stands beside; it owns the Meter window.
    QWidget* window = nullptr;
    // The channel and level driven now (-1: none selected).
    std::function<int32_t()> currentChannel;
    std::function<int()> currentLevel;
    // A point corrected by an error in mV, as "Correct mV Error" does it, and driven again.
    std::function<void(int32_t channel, int side, double millivolts)> correctByMillivolts;
    // The current level driven again on `channel`, its counts shown again.
    std::function<void(int32_t channel)> outputLevel;
    // The channel shown and driven at `level`, as a click on its DAC item and level would.
    std::function<void(int32_t channel, int level)> showChannel;
    // The Meter window docked in the window's frame, at its side (again: its size taken
    // again); nullptr: undocked, the window as it was before.
    std::function<void(QWidget* panel)> dock;
    // The live reading's error beside the level buttons (empty: none to show).
    std::function<void(int level, const std::string& error)> showLevelError;
};
