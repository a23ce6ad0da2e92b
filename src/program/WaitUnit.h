#pragma once
// The wait window: tells at what time of day a blocking run of device operations is
// expected to be done. One instance, created hidden at start-up, owned by the main window.

#include <QWidget>
#include <cstdint>

class QLabel;

class TWaitForm : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(TWaitForm)

  public:
    // `mainForm` owns the window; it stays in front of it.
    explicit TWaitForm(QWidget* mainForm);

    // Shows "Estimated Done: H:MM:SS" for now plus `count` quarter seconds, brings the
    // window to the front and lets pending messages (not user input) be handled once, so
    // that it is painted before the caller blocks.
    void ShowEstimate(int32_t count);

    QLabel* BlurbLabel = nullptr;

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    bool placed_ = false;
};

extern TWaitForm* WaitForm;
