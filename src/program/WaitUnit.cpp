#include "program/WaitUnit.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QThread>
#include <QTime>
#include <QWindow>

#include "program/Texts.h"
#include "toolkit/Application.h"
#include "toolkit/DesignFont.h"
#include "toolkit/Form.h"
#include "toolkit/Layout.h"

TWaitForm* WaitForm = nullptr;

namespace {
constexpr int kClientWidth = 256;
constexpr int kClientHeight = 48;
constexpr int kEstimatePointSize = 16;
constexpr int kTextMargin = 16;
constexpr int kExposeWaitMs = 500;
constexpr unsigned long kExposePollMs = 5;
}  // namespace

TWaitForm::TWaitForm(QWidget* mainForm) : QWidget(mainForm, Qt::Tool) {
    setWindowTitle(QStringLiteral("Waiting\u2026"));
    resize(kClientWidth, kClientHeight);
    setFont(toolkit::DesignFont());
    // Showing the estimate must not take the focus from what the user was editing.
    setAttribute(Qt::WA_ShowWithoutActivating);

    BlurbLabel = new QLabel(this);
    BlurbLabel->setAlignment(Qt::AlignCenter);
    toolkit::SetAlign(BlurbLabel, toolkit::Align::Client);
}

void TWaitForm::ShowEstimate(int32_t count) {
    const int64_t now = QTime::currentTime().msecsSinceStartOfDay();
    BlurbLabel->setText(QString::fromStdString(program::EstimateText(now, count)));
    QFont labelFont = font();
    labelFont.setPointSize(kEstimatePointSize);
    BlurbLabel->setFont(labelFont);
    // The design size fits the text in the font it was drawn with; a wider face gets a
    // wider window rather than a clipped time.
    const int needed = QFontMetrics(labelFont).horizontalAdvance(BlurbLabel->text()) + kTextMargin;
    if (needed > width()) resize(needed, height());

    if (!placed_) {
        toolkit::CenterWindow(this, parentWidget());
        placed_ = true;
    }
    show();
    raise();
    toolkit::Application* app = toolkit::Application::Instance();
    if (app == nullptr) return;
    app->ProcessMessages();
    // A window that was only just shown is painted once the window system has exposed it,
    // which can take a few passes; the caller blocks right after this, so wait for it.
    QElapsedTimer waited;
    waited.start();
    while (windowHandle() != nullptr && !windowHandle()->isExposed() &&
           waited.elapsed() < kExposeWaitMs) {
        QThread::msleep(kExposePollMs);
        app->ProcessMessages();
    }
    BlurbLabel->repaint();
}

void TWaitForm::hideEvent(QHideEvent* event) {
    // As an owned window does: when it goes, its owner gets the focus back.
    if (QGuiApplication::focusWindow() == windowHandle() && parentWidget() != nullptr)
        parentWidget()->activateWindow();
    QWidget::hideEvent(event);
}
