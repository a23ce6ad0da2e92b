#include "toolkit/InputFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <utility>

namespace toolkit {

namespace {

struct FilterState {
    std::unique_ptr<InputFilter> filter;
    int blockDepth = 0;
    // Blocks begun before the innermost modal box that is open: that box takes input.
    int allowedDepth = 0;
    QPointer<QWidget> exempt;
};

FilterState& State() {
    static FilterState state;
    return state;
}

}  // namespace

InputFilter::InputFilter(QObject* parent) : QObject(parent) {}

void InputFilter::Block() {
    FilterState& state = State();
    if (state.blockDepth++ == 0 && QCoreApplication::instance() != nullptr) {
        state.filter.reset(new InputFilter);
        QCoreApplication::instance()->installEventFilter(state.filter.get());
    }
}

void InputFilter::Unblock() {
    FilterState& state = State();
    if (state.blockDepth > 0 && --state.blockDepth == 0) state.filter.reset();
}

InputFilter::Allow::Allow() : previous_(std::exchange(State().allowedDepth, State().blockDepth)) {}

InputFilter::Allow::~Allow() {
    State().allowedDepth = previous_;
}

void InputFilter::SetExempt(QWidget* window) {
    State().exempt = window;
}

QWidget* InputFilter::Exempt() {
    return State().exempt.data();
}

bool InputFilter::IsUserInput(const QObject* receiver, const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // The close box reaches the widget as a spontaneous close; the program's own
            // close() as a plain one. (At the window level both look spontaneous.)
            return event->spontaneous() && receiver != nullptr && receiver->isWidgetType();
        default:
            return false;
    }
}

bool InputFilter::eventFilter(QObject* watched, QEvent* event) {
    const FilterState& state = State();
    if (state.blockDepth > state.allowedDepth && IsUserInput(watched, event)) {
        if (const QWidget* exempt = state.exempt.data()) {
            // The exempt window, or a panel docked in another window's frame.
            if (watched->isWidgetType()) {
                const auto* widget = static_cast<const QWidget*>(watched);
                if (widget == exempt || exempt->isAncestorOf(widget))
                    return QObject::eventFilter(watched, event);
            }
            // At the window level, the window that holds it: what then reaches the controls
            // is sorted out above.
            if (watched->isWindowType() && watched == exempt->window()->windowHandle())
                return QObject::eventFilter(watched, event);
        }
        // A refused close leaves the window open; a dropped event counts as handled.
        event->setAccepted(event->type() != QEvent::Close);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace toolkit
