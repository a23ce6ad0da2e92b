#include "toolkit/Application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <exception>

#include "toolkit/Form.h"
#include "toolkit/InputFilter.h"
#include "toolkit/Keyboard.h"

namespace toolkit {

namespace {

Application* instance = nullptr;

constexpr int kExitNormally = 0;
constexpr QChar kFullStop = u'.';
constexpr const char* kUnknownError = "An unknown error occurred";

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// The window a box belongs to: the modal one in front, else the main form.
QWidget* BoxParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return MainForm();
}

}  // namespace

Application::Application(QObject* parent) : QObject(parent) {
    instance = this;
    QCoreApplication::instance()->installEventFilter(this);
    QCoreApplication::instance()->installEventFilter(new KeyboardRules(this));
    // aboutToBlock fires in every event loop of the thread, modal ones included.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
            &Application::OnAboutToBlock);
}

Application::~Application() {
    if (instance == this) instance = nullptr;
}

Application* Application::Instance() {
    return instance;
}

int Application::Run(QWidget* mainForm) {
    if (terminated_) return exitCode_;
    mainForm_ = mainForm;
    if (mainForm != nullptr) {
        if (MainForm() == nullptr) SetMainForm(mainForm);
        mainForm->show();
    }
    // Qt ignores a quit asked for before its loop runs: a Terminate from showing the main
    // form ends here.
    if (terminated_) {
        mainForm_ = nullptr;
        return exitCode_;
    }
    inExec_ = true;
    const int exitCode = QApplication::exec();
    inExec_ = false;
    mainForm_ = nullptr;
    return terminated_ ? exitCode_ : exitCode;
}

void Application::Terminate(int exitCode) {
    terminated_ = true;
    exitCode_ = exitCode;
    // Outside Run's loop exit() would not end anything now, but it would make every event
    // loop started later return at once; Run looks at the flag instead. Inside, exit
    // rather than quit: a quit can be refused by a window that will not close.
    if (inExec_) QCoreApplication::exit(exitCode);
}

void Application::SetOnIdle(std::function<void()> handler) {
    idle_ = std::move(handler);
    if (idle_) {
        busySinceIdle_ = true;
        if (idleRunning_) armAfterRun_ = true;
    }
}

void Application::ProcessMessages() {
    InputFilter::Block();
    QCoreApplication::processEvents();
    InputFilter::Unblock();
}

void Application::MessageBox(const QString& text, const QString& caption, MessageIcon icon) {
    const InputFilter::Allow allow;
    QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::Ok, BoxParent());
    box.exec();
}

bool Application::MessageBoxWithAction(const QString& text, const QString& caption,
                                       MessageIcon icon, const QString& action) {
    const InputFilter::Allow allow;
    QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::Ok, BoxParent());
    QPushButton* extra = box.addButton(action, QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == extra;
}

bool Application::AskYesNo(const QString& text, const QString& caption, MessageIcon icon,
                           bool yesIsDefault) {
    const InputFilter::Allow allow;
    QMessageBox box(ToQtIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, BoxParent());
    box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void Application::ShowException(const QString& message) {
    QString text = message;
    if (!text.endsWith(kFullStop)) text += kFullStop;
    MessageBox(text, title_, MessageIcon::Error);
}

void Application::HandleCurrentException() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return;
    // Called from catch blocks at the event loop's edge: nothing may leave it.
    try {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            ShowException(QString::fromUtf8(error.what()));
        } catch (...) {
            ShowException(QString::fromLatin1(kUnknownError));
        }
    } catch (...) {
    }
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    // Our own queued idle call is not activity; anything else is.
    if (!(watched == this && event->type() == QEvent::MetaCall)) busySinceIdle_ = true;
    if (event->type() == QEvent::Close && watched != nullptr && watched == mainForm_)
        QMetaObject::invokeMethod(this, &Application::CheckMainFormClosed, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void Application::OnAboutToBlock() {
    if (!idle_ || idleQueued_ || idleRunning_ || terminated_ || !busySinceIdle_) return;
    // Not called from here: the dispatcher is between two steps of its own.
    idleQueued_ = true;
    QMetaObject::invokeMethod(this, &Application::RunIdle, Qt::QueuedConnection);
}

void Application::RunIdle() {
    idleQueued_ = false;
    if (!idle_ || idleRunning_ || terminated_) return;
    idleRunning_ = true;
    // A copy: the handler may remove or replace itself.
    const std::function<void()> handler = idle_;
    try {
        handler();
    } catch (...) {
        HandleCurrentException();
    }
    idleRunning_ = false;
    busySinceIdle_ = armAfterRun_;
    armAfterRun_ = false;
}

void Application::CheckMainFormClosed() {
    // The close event may have been refused; only a form that went away ends the loop.
    if (inExec_ && mainForm_ != nullptr && !mainForm_->isVisible())
        QCoreApplication::exit(kExitNormally);
}

InputBlock::InputBlock() {
    InputFilter::Block();
}

InputBlock::InputBlock(QWidget* keeps) : previousExempt_(InputFilter::Exempt()), exempting_(true) {
    InputFilter::SetExempt(keeps);
    InputFilter::Block();
}

InputBlock::~InputBlock() {
    // Input given during the block is still waiting: drop it now, with the filter on,
    // rather than let the loop replay it afterwards.
    QCoreApplication::processEvents();
    InputFilter::Unblock();
    if (exempting_) InputFilter::SetExempt(previousExempt_.data());
}

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

}  // namespace toolkit
