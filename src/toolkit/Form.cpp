#include "toolkit/Form.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>

#include "toolkit/Application.h"
#include "toolkit/InputFilter.h"
#include "toolkit/Screen.h"

namespace toolkit {

namespace {

QPointer<QWidget>& MainFormPointer() {
    static QPointer<QWidget> mainForm;
    return mainForm;
}

}  // namespace

Form::Form(QWidget* parent) : QDialog(parent) {}

int Form::ShowModal() {
    modalResult_ = mrNone;
    // A terminating application ends its modal forms as cancelled.
    if (const Application* app = Application::Instance(); app != nullptr && app->Terminated()) {
        modalResult_ = mrCancel;
        return modalResult_;
    }
    const InputFilter::Allow allow;  // a form shown from a blocked run must be usable
    exec();
    return modalResult_;
}

void Form::SetModalResult(int result) {
    if (result == mrNone) return;
    modalResult_ = result;
    done(result);
}

void Form::SetClientSize(int width, int height) {
    // A widget's size is its client area; the frame lies outside it.
    resize(width, height);
}

void Form::SetButtonModalResult(QAbstractButton* button, int result) {
    connect(button, &QAbstractButton::clicked, this, [this, result] { SetModalResult(result); });
}

void Form::reject() {
    SetModalResult(mrCancel);
}

void Form::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        if (position_ == Position::ScreenCenter) {
            CenterWindow(this, nullptr);
        } else if (position_ == Position::MainFormCenter) {
            const QWidget* over = MainForm();
            CenterWindow(this, over != this ? over : nullptr);
        }
    }
    QDialog::showEvent(event);
}

void Form::keyPressEvent(QKeyEvent* event) {
    // A plain form has no cancel button: Escape does not close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SetMainForm(QWidget* form) {
    MainFormPointer() = form;
}

QWidget* MainForm() {
    return MainFormPointer().data();
}

void CenterWindow(QWidget* window, const QWidget* over) {
    QRect area;
    if (over != nullptr) {
        area = over->frameGeometry();
    } else {
        QScreen* screen = window->screen();
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        area = screen->availableGeometry();
    }
    // Before the first showing the frame is not known yet; the client size stands for it.
    const QSize size = window->frameGeometry().size();
    window->move(area.x() + (area.width() - size.width()) / 2,
                 area.y() + (area.height() - size.height()) / 2);
    KeepOnScreen(window);
}

}  // namespace toolkit
