#include "Harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTime>

#include "board/Library.h"
#include "platform/Platform.h"
#include "program/MainUnit.h"
#include "program/WaitUnit.h"
#include "toolkit/RadioGroup.h"

namespace {
// Period of the answering timer and of the checks in WaitUntil.
constexpr int kPollMs = 5;
// Used by SecondsAhead to move a time of day that lies more than half a day behind to the next
// day.
constexpr int kSecondsPerDay = 86400;
}  // namespace

// The environment variables below move the program's temporary, state, lock and config folders
// into this case's temporary directory.
Harness::Harness(bool withApplication) {
    if (withApplication) {
        app_ = std::make_unique<toolkit::Application>();
        app_->SetTitle(QStringLiteral("Praxen Absolute Calibration"));
    }
    QDir().mkpath(TempDir());
    qputenv("TMPDIR", TempDir().toLocal8Bit());
    // Backups, runs and board locks of this case alone.
    qputenv("XDG_STATE_HOME", StateDir().toLocal8Bit());
    qputenv("PRAXEN_LOCK_DIR", dir_.path().toLocal8Bit());
    // The remembered defaults of this case alone.
    qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toLocal8Bit());
    // The device library is opened once and then kept, while the simulated bench and the run state
    // are reset for every case.
    if (!board::HasLibrary()) board::UseLibrary(board::Library::Open(PRAXEN_SIM_LIBRARY));
    praxensim::FreshBench(BenchDir().toStdString());
    ResetRunState();
    // The hooks capture this harness, and the destructor clears them.
    platform::SetSleepHook([this](uint32_t ms) {
        sleeps.push_back(ms);
        if (onSleep) onSleep();
    });
    platform::SetBeepHook([this] { ++beeps; });
    // The timer also fires inside a modal dialog's own event loop, so a dialog opened by a
    // blocking call still gets its answer.
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start(kPollMs);
}

// The timer is stopped first so that no answer is given during teardown.
Harness::~Harness() {
    poll_.stop();
    if (app_) app_->SetOnIdle({});
    // Dialogs left open by a failed test would outlive their answers.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        QCoreApplication::processEvents();
        // A dialog that stays modal after close ends the loop, which otherwise could spin forever.
        if (QApplication::activeModalWidget() == modal) break;
    }
    // The wait window is a child of the main form and is destroyed with it, so its global pointer
    // is cleared before the form goes.
    WaitForm = nullptr;
    form_.reset();
    MainForm = nullptr;
    platform::SetSleepHook({});
    platform::SetBeepHook({});
}

// Replaces any form made earlier by this harness.
TMainForm* Harness::CreateMainForm() {
    form_ = std::make_unique<TMainForm>();
    WaitForm = new TWaitForm(form_.get());
    return form_.get();
}

// Needs a harness made with its own application, since app_ is dereferenced.
TMainForm* Harness::StartRun() {
    TMainForm* form = CreateMainForm();
    if (app_->Terminated()) return form;
    form->show();
    WaitUntil([&] { return form->DACRadios->ItemIndex() >= 0 || app_->Terminated(); });
    return form;
}

// The answers are queued in the order the two dialogs open: first the range button, then the
// channel check boxes.
TMainForm* Harness::StartTrimming(const QString& range, std::vector<int> channels) {
    AnswerNext(ClickButton(range));
    AnswerNext(CheckChannels(std::move(channels)));
    TMainForm* form = StartRun();
    app_->SetOnIdle({});
    return form;
}

void Harness::AnswerNext(Answer answer) {
    answers_.push_back(std::move(answer));
}

bool Harness::WaitAnswered(int timeoutMs) {
    return WaitUntil([this] { return answers_.empty(); }, timeoutMs);
}

// The result is read once more when the loop ends, so it is false only if done still fails after
// the timeout.
bool Harness::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // QTest's own waits never block, so the program's idle handler would never run.
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs) loop.quit();
    });
    check.start(kPollMs);
    loop.exec();
    return done();
}

// A modal widget is answered only once, since lastDialog_ remembers it; the answer is taken off
// the queue and counted before it runs, because running it can open the next dialog and call Poll
// again from that dialog's loop.
void Harness::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == lastDialog_ || answers_.empty()) return;
    lastDialog_ = modal;
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    ++answered_;
    answer(modal);
}

// The caption must match the button text exactly, and only the first match is clicked; with no
// match the test fails.
Harness::Answer ClickButton(const QString& caption) {
    return [caption](QWidget* dialog) {
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            if (button->text() == caption) return button->click();
        QFAIL(qPrintable(QStringLiteral("no button %1 in %2").arg(caption, dialog->windowTitle())));
    };
}

Harness::Answer CloseDialog() {
    return [](QWidget* dialog) { dialog->close(); };
}

// A channel number is a position among all the dialog's check boxes, in findChildren order.
Harness::Answer CheckChannels(std::vector<int> channels) {
    return [channels](QWidget* dialog) {
        const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
        for (int channel : channels) boxes.at(channel)->setChecked(true);
        ClickButton(QStringLiteral("OK"))(dialog);
    };
}

// The SeenMessage is captured by reference, so it must outlive the dialog that this answer reads.
Harness::Answer ReadMessage(SeenMessage& seen) {
    return [&seen](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        seen.text = box->text();
        seen.caption = box->windowTitle();
        seen.icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    };
}

// For example, at 23:59:50 a shown time of 0:00:10 gives -86380 seconds, which becomes 20 after a
// day is added.
int SecondsAhead(const QString& estimateText) {
    const QString time = estimateText.mid(QStringLiteral("Estimated Done: ").size());
    int seconds = QTime::currentTime().secsTo(QTime::fromString(time, QStringLiteral("H:mm:ss")));
    if (seconds < -kSecondsPerDay / 2) seconds += kSecondsPerDay;
    return seconds;
}

std::vector<praxensim::Call> CallsOf(const char* function) {
    std::vector<praxensim::Call> calls;
    for (const praxensim::Call& call : praxensim::CallLog())
        if (call.function == function) calls.push_back(call);
    return calls;
}
