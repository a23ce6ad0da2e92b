#pragma once
// The classic keyboard rules, the same under every platform theme. Internal to the
// toolkit: Application installs them for the whole application.
// - Enter clicks the focused push button on the key press, and again at each repeat of a
//   held key. Where the focused control leaves Enter unused, it presses the window's
//   default button, if the window has one. Space clicks on release, as Qt does.
// - Enter never toggles a check box or a radio item: it goes on to the window.
// - Tab and Shift+Tab move the focus out of memos instead of typing a tab.
// - A character typed where the focused control takes no typed characters works as the
//   accelerator of the window's buttons, as it does with Alt.
// - An accelerator clicks its button as the key arrives, before the next key is handled.

#include <QObject>

class QEvent;
class QKeyEvent;
class QWidget;

namespace toolkit {

class KeyboardRules : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(KeyboardRules)

  public:
    explicit KeyboardRules(QObject* parent = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static bool OnEnter(QWidget* receiver, QKeyEvent* key);
    static bool OnUnusedCharacter(QWidget* window, QKeyEvent* key);
};

}  // namespace toolkit
