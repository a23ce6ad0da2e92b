/*
 * Works out a top-level window's frame margins and the part of its screen its client area may use.
 * It then clamps the window's size (FitToScreen) or its position (KeepOnScreen) into that part.
 * Both do nothing when the room is empty.
 */
#include "toolkit/Screen.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace toolkit {
namespace {

constexpr int kAssumedBorder = 4;  // a border's width where the frame is not known yet

const QScreen* ScreenOf(const QWidget* window) {
    const QScreen* screen = window->screen();
    // A window not yet on a screen is measured against the primary screen.
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    const QMargins drawn(client.left() - frame.left(), client.top() - frame.top(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
    // On the offscreen platform a zero frame is real; elsewhere it means the frame has not been
    // drawn yet, and an assumed frame is used instead.
    if (!drawn.isNull() || QGuiApplication::platformName() == QStringLiteral("offscreen"))
        return drawn;
    const int title = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return {kAssumedBorder, title + kAssumedBorder, kAssumedBorder, kAssumedBorder};
}

QRect ClientRoom(const QWidget* window) {
    const QScreen* screen = ScreenOf(window);
    if (screen == nullptr) return {};
    return screen->availableGeometry().marginsRemoved(FrameMargins(window));
}

void FitToScreen(QWidget* window, QSize least) {
    const QRect room = ClientRoom(window);
    if (room.isEmpty()) return;
    // The least size wins over the room: with a room 800 wide, a 1000-wide window and a least
    // width of 900, the width becomes 900.
    const int width = std::max(least.width(), std::min(window->width(), room.width()));
    const int height = std::max(least.height(), std::min(window->height(), room.height()));
    if (width != window->width() || height != window->height()) window->resize(width, height);
}

void KeepOnScreen(QWidget* window) {
    const QRect room = ClientRoom(window);
    if (room.isEmpty()) return;
    // The client area's top left; a window larger than the room keeps its top left in it.
    const QRect client = window->geometry();
    // With a room from x 0 to 799, a 300-wide window at x 600 moves to min(600, 500) = 500.
    const int left =
        std::max(room.left(), std::min(client.left(), room.right() + 1 - client.width()));
    const int top =
        std::max(room.top(), std::min(client.top(), room.bottom() + 1 - client.height()));
    if (left != client.left() || top != client.top()) {
        const QMargins frame = FrameMargins(window);
        // move places the frame, so the frame's left and top margins are taken off the client
        // position.
        window->move(left - frame.left(), top - frame.top());
    }
}

}  // namespace toolkit
