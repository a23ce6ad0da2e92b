#pragma once
// One test case's world: a fresh simulated bench, the temporary folder, recorded pauses and
// beeps, the application object, and a queue of answers for the modal dialogs to come.

#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "SimControl.h"
#include "toolkit/Application.h"

class QWidget;
class TMainForm;

class Harness {
  public:
    using Answer = std::function<void(QWidget* dialog)>;

    // Without an application object of its own when the test runs the whole program entry.
    explicit Harness(bool withApplication = true);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Creates the main window (its FormCreate runs) and the wait window.
    TMainForm* CreateMainForm();
    // Creates and shows the main window, then waits until the run set-up has handed over
    // (a DAC item is selected) or the application was asked to terminate.
    TMainForm* StartRun();
    // A run in `range` ("±10V", ...) with these channels listed, handed over to trimming.
    TMainForm* StartTrimming(const QString& range, std::vector<int> channels);

    // The next modal dialog that opens gets this answer (in order).
    void AnswerNext(Answer answer);
    int DialogsAnswered() const { return answered_; }
    bool AllAnswered() const { return answers_.empty(); }

    // Waits until every queued answer has been given (or the timeout passes).
    bool WaitAnswered(int timeoutMs = 5000);
    // Runs a real event loop (one that goes idle) until `done` or the timeout.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

    QString Dir() const { return dir_.path(); }
    QString BenchDir() const { return dir_.path() + QStringLiteral("/bench"); }
    QString TempDir() const { return dir_.path() + QStringLiteral("/tmp"); }
    QString StateDir() const { return dir_.path() + QStringLiteral("/state"); }
    QString BackupsDir() const { return StateDir() + QStringLiteral("/praxen-abscal/backups"); }

    toolkit::Application& App() { return *app_; }

    std::vector<uint32_t> sleeps;
    int beeps = 0;
    // Runs inside every pause of the program (after it is recorded).
    std::function<void()> onSleep;

  private:
    void Poll();

    QTemporaryDir dir_;
    std::unique_ptr<toolkit::Application> app_;
    std::unique_ptr<TMainForm> form_;
    std::deque<Answer> answers_;
    QPointer<QWidget> lastDialog_;
    QTimer poll_;
    int answered_ = 0;
};

// Answers that the tests give.
Harness::Answer ClickButton(const QString& caption);
Harness::Answer CloseDialog();
// Checks the boxes of these channels in the channel dialog, then clicks "OK".
Harness::Answer CheckChannels(std::vector<int> channels);
// Records a message box's text, caption and icon, then presses OK.
struct SeenMessage {
    QString text;
    QString caption;
    int icon = 0;  // QMessageBox::Icon
};
Harness::Answer ReadMessage(SeenMessage& seen);

// Seconds from now to the time of day that the wait window's text shows.
int SecondsAhead(const QString& estimateText);

// The calls of the device library with this name, in order.
std::vector<praxensim::Call> CallsOf(const char* function);
