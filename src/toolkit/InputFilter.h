#pragma once
// The application-wide filter that drops user input while a run of device operations
// blocks the program (InputBlock, ProcessMessages). Internal to the toolkit.

#include <QObject>

class QWidget;

class QEvent;

namespace toolkit {

class InputFilter : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(InputFilter)

  public:
    // Starts dropping input; nestable. The filter exists only while blocked.
    static void Block();
    static void Unblock();
    // While set, input to this window (or panel of a window) and its controls passes every
    // block (nullptr: none does).
    static void SetExempt(QWidget* window);
    static QWidget* Exempt();

    // A modal box shown while blocked must still be answerable: while an Allow lives,
    // the blocks begun before it drop nothing (the box's modality keeps the other
    // windows out); a block begun inside the box's loop still drops input.
    class Allow {
        Q_DISABLE_COPY(Allow)

      public:
        Allow();
        ~Allow();

      private:
        int previous_;
    };

    // Mouse, wheel, keys, shortcuts, touch, tablet, context menus, drops, input methods
    // and close requests from the window system.
    static bool IsUserInput(const QObject* receiver, const QEvent* event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit InputFilter(QObject* parent = nullptr);
};

}  // namespace toolkit
