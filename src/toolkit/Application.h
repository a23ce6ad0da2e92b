#pragma once
// The application object: the message loop with a terminate request that also works
// before the loop starts, a one-shot-friendly idle handler, a message pass that lets no
// user input start anything, the message box and the standard error box. It installs the
// classic keyboard rules (Keyboard.h) for the whole application.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QEvent;
class QWidget;

namespace toolkit {

class InputFilter;

enum class MessageIcon { None, Information, Warning, Error, Question };

class Application : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(Application)

  public:
    // A QApplication must exist already. There is one Application at a time.
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    static Application* Instance();

    // The title of message and error boxes.
    void SetTitle(const QString& title) { title_ = title; }
    QString Title() const { return title_; }

    // Shows the main form and runs the message loop until Terminate or until the main
    // form closes. When Terminate was asked for before, returns at once without showing
    // anything or reaching an idle moment. Returns the loop's exit code.
    int Run(QWidget* mainForm);

    // Asks the message loop to end, modal loops inside it included; a request made
    // before Run makes Run return at once (and a ShowModal give mrCancel at once). Run
    // then returns `exitCode`.
    void Terminate(int exitCode = 0);
    bool Terminated() const { return terminated_; }
    int ExitCode() const { return exitCode_; }

    // The idle handler: called once each time an event loop (nested modal loops
    // included) is about to wait after it has done some work. An empty handler removes
    // it. Exceptions from it go to the error box. It is not called again while it runs
    // (a modal dialog it shows does not restart it).
    void SetOnIdle(std::function<void()> handler);
    bool HasIdleHandler() const { return static_cast<bool>(idle_); }

    // Handles, once, all events already waiting, except user input (mouse, keys, wheel,
    // close requests), which is dropped rather than postponed.
    void ProcessMessages();

    // Modal message box with one OK button.
    void MessageBox(const QString& text, const QString& caption, MessageIcon icon);
    // Modal message box with OK and a second button captioned `action`; true when that
    // button was clicked.
    bool MessageBoxWithAction(const QString& text, const QString& caption, MessageIcon icon,
                              const QString& action);
    // Modal question with "Yes" and "No", "No" the default; true for "Yes". Closing the
    // box answers "No".
    bool AskYesNo(const QString& text, const QString& caption, MessageIcon icon,
                  bool yesIsDefault = false);

    // The standard error box: the text followed by a full stop, an error icon, OK.
    void ShowException(const QString& message);
    // Shows the exception in flight (called from a catch block).
    void HandleCurrentException();

  protected:
    // Watches every event of the application: any event but the idle call itself means
    // the next wait is a new idle moment; a close of the main form ends Run.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnAboutToBlock();
    void RunIdle();
    void CheckMainFormClosed();

    QString title_;
    bool terminated_ = false;
    int exitCode_ = 0;
    bool inExec_ = false;  // Run's message loop is running
    QPointer<QWidget> mainForm_;
    std::function<void()> idle_;
    bool idleQueued_ = false;
    bool idleRunning_ = false;
    // Something happened since the handler last ran; without it the loop just waits.
    bool busySinceIdle_ = true;
    // The handler (re)installed a handler while running: the next idle moment calls it.
    bool armAfterRun_ = false;
};

// While one exists, user input to every window is dropped, and on destruction the input
// that arrived in the meantime is dropped too. Wrap a blocking run of device operations
// in one, so that a click given during it starts nothing, not even after it. Nestable.
// A message box or modal form shown meanwhile still takes input (its modality keeps
// the other windows out).
class InputBlock {
    Q_DISABLE_COPY(InputBlock)

  public:
    InputBlock();
    // The same, but the window `keeps` still takes input (its own reactions must keep to
    // what may happen meanwhile): a window that can stop the run, or such a panel docked
    // in another window, whose other controls are blocked.
    explicit InputBlock(QWidget* keeps);
    ~InputBlock();

  private:
    QPointer<QWidget> previousExempt_;
    bool exempting_ = false;
};

// The busy sign (the wait cursor over every window of the program) for its lifetime.
// Nestable.
class BusyCursor {
    Q_DISABLE_COPY(BusyCursor)

  public:
    BusyCursor();
    ~BusyCursor();
};

// Wraps an event handler so that an exception leaving it goes to the error box instead
// of crossing the event loop.
template <typename F>
auto Guarded(F handler) {
    return [handler = std::move(handler)](auto&&... args) {
        try {
            if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        } catch (...) {
            if (Application* app = Application::Instance()) app->HandleCurrentException();
        }
    };
}

// connect() with a guarded handler; `context` ends the connection when it dies.
template <typename Sender, typename Signal, typename F>
QMetaObject::Connection On(Sender* sender, Signal signal, const QObject* context, F handler) {
    return QObject::connect(sender, signal, context, Guarded(std::move(handler)));
}

}  // namespace toolkit
