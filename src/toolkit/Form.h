#pragma once
// A form that can be shown modally and ends with a modal result. The close box (and
// reject()) gives mrCancel; a button given a modal result ends the form with it.

#include <QDialog>

#include "toolkit/ModalResult.h"

class QAbstractButton;

namespace toolkit {

enum class Position { Designed, ScreenCenter, MainFormCenter };

class Form : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(Form)

  public:
    explicit Form(QWidget* parent = nullptr);

    // Runs the modal loop until a modal result is set; returns it.
    int ShowModal();
    int GetModalResult() const { return modalResult_; }
    // Ends the modal loop with `result` (mrNone does nothing).
    void SetModalResult(int result);

    void SetPosition(Position position) { position_ = position; }
    void SetClientSize(int width, int height);

    // Clicking `button` ends the form with `result`.
    void SetButtonModalResult(QAbstractButton* button, int result);

    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int modalResult_ = mrNone;
    Position position_ = Position::Designed;
    bool placed_ = false;
};

// The application's main form, for MainFormCenter.
void SetMainForm(QWidget* form);
QWidget* MainForm();

// Centres `window` over `over`, or on its screen when `over` is null; never past the
// screen's edge.
void CenterWindow(QWidget* window, const QWidget* over);

}  // namespace toolkit
