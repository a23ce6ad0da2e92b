#include "toolkit/Keyboard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcutEvent>
#include <QTextEdit>

namespace toolkit {

namespace {

// Enter, from either key, with no modifier but the keypad's.
bool IsEnter(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool IsToggle(const QAbstractButton* button) {
    return qobject_cast<const QCheckBox*>(button) != nullptr ||
           qobject_cast<const QRadioButton*>(button) != nullptr;
}

QPushButton* DefaultButton(QWidget* window) {
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isDefault() && button->window() == window && button->isVisible() &&
            button->isEnabled())
            return button;
    return nullptr;
}

// An accelerator acts as its key arrives, as a click does: Qt's animated click would come
// 100 ms later, after a quickly typed Enter has closed the window. A box that takes the
// focus on a click takes it here too.
void ClickAtOnce(QAbstractButton* button) {
    if (button->isCheckable() && (button->focusPolicy() & Qt::ClickFocus))
        button->setFocus(Qt::ShortcutFocusReason);
    button->click();
}

}  // namespace

KeyboardRules::KeyboardRules(QObject* parent) : QObject(parent) {}

bool KeyboardRules::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Polish:
            // A memo passes Tab on as a focus move.
            if (auto* memo = qobject_cast<QPlainTextEdit*>(watched))
                memo->setTabChangesFocus(true);
            else if (auto* richMemo = qobject_cast<QTextEdit*>(watched))
                richMemo->setTabChangesFocus(true);
            break;
        case QEvent::Shortcut:
            // Alt with a button's accelerator. Of several buttons with the same one, Qt's
            // own handling moves the focus among them.
            if (auto* button = qobject_cast<QAbstractButton*>(watched);
                button != nullptr && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
                if (button->isEnabled()) ClickAtOnce(button);
                return true;
            }
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (!watched->isWidgetType()) break;
            auto* widget = static_cast<QWidget*>(watched);
            auto* key = static_cast<QKeyEvent*>(event);
            if (IsEnter(*key)) return OnEnter(widget, key);
            // A key that no control used travels up to its window last.
            if (event->type() == QEvent::KeyPress && widget->isWindow())
                return OnUnusedCharacter(widget, key);
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

bool KeyboardRules::OnEnter(QWidget* receiver, QKeyEvent* key) {
    if (auto* button = qobject_cast<QAbstractButton*>(receiver)) {
        if (IsToggle(button)) {
            // Kept from the box, whatever the theme says, and passed on to its parents as
            // an unused key: filtered, but not accepted.
            key->ignore();
            return true;
        }
        if (key->type() == QEvent::KeyPress) button->click();
        key->accept();
        return true;
    }
    // Enter reaches the window itself only when no control on the way used it: a
    // control's own Enter handling (an edit's event filter, say) comes first.
    if (key->type() == QEvent::KeyPress && receiver->isWindow()) {
        if (QPushButton* button = DefaultButton(receiver)) {
            button->click();
            key->accept();
            return true;
        }
    }
    return false;
}

bool KeyboardRules::OnUnusedCharacter(QWidget* window, QKeyEvent* key) {
    const QString text = key->text();
    if (text.size() != 1 || !text.front().isPrint() || text.front().isSpace()) return false;
    if ((key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier)
        return false;
    const QKeySequence accelerator(QKeyCombination(Qt::AltModifier, Qt::Key(key->key())));
    QList<QAbstractButton*> matches;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->window() == window && button->isVisible() && button->isEnabled() &&
            QKeySequence::mnemonic(button->text()) == accelerator)
            matches.append(button);
    if (matches.isEmpty()) return false;
    // As Alt with the key does: one button is clicked; of several, the next takes the focus.
    if (matches.size() == 1) {
        ClickAtOnce(matches.front());
    } else {
        const qsizetype focused =
            matches.indexOf(qobject_cast<QAbstractButton*>(window->focusWidget()));
        matches.at((focused + 1) % matches.size())->setFocus(Qt::ShortcutFocusReason);
    }
    key->accept();
    return true;
}

}  // namespace toolkit
