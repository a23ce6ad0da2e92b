#pragma once
// The device selection window: lists the library's 32 device slots, says which hold a
// compatible board, scans again on "Redetect" and accepts "Go" only for a slot that held a
// compatible board at the last scan.

#include <array>
#include <cstdint>

#include "board/Protocol.h"
#include "toolkit/Form.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

// True where the last scan found a compatible board, by device index.
extern std::array<bool, board::kSlots> CompatibleSlots;

class TDetectForm : public toolkit::Form {
    Q_OBJECT
    Q_DISABLE_COPY(TDetectForm)

  public:
    // Builds the window and runs FormCreate: the first scan, line 0 selected.
    explicit TDetectForm(QWidget* owner);

    QWidget* Panel1 = nullptr;
    QListWidget* DeviceList = nullptr;
    QPushButton* GoButton = nullptr;
    QPushButton* DetectButton = nullptr;
    QPlainTextEdit* StatusMemo = nullptr;
    int32_t SelectedIndex = 0;

    void DetectButtonClick();
    void GoButtonClick();
    void FormCreate();
};
