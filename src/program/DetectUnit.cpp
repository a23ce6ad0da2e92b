#include "DetectUnit.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "Application.h"
#include "DesignFont.h"
#include "Karvolt.h"
#include "Layout.h"
#include "ListBox.h"
#include "Platform.h"
#include "ProductId.h"

std::array<bool, kDeviceSlots> CompatibleSlots{};

namespace {
constexpr int kClientWidth = 385;
constexpr int kClientHeight = 169;
constexpr int kMemoHeight = 57;
constexpr int kPanelWidth = 89;
constexpr int kItemHeight = 13;
constexpr uint32_t kNameBufferSize = 256;

const char* const kFoundText = "Select the device you want to work with and click Go.";
const char* const kNotFoundText =
    "No compatible devices found; your device may not be installed, or may not be installed "
    "properly. Click Redetect to check again.";

QString SlotText(uint32_t index, uint32_t mask, bool& compatible) {
    compatible = false;
    if ((mask & (1u << index)) == 0) return QStringLiteral("<no device at this index>");

    // Defined values first, so that a failed query shows no stale or undefined entry.
    uint32_t productId = 0;
    uint32_t nameSize = kNameBufferSize;
    std::array<char, kNameBufferSize> name{};
    QueryDeviceInfo(index, &productId, &nameSize, name.data(), nullptr, nullptr);
    // The name is what the library wrote: never past the buffer, never its unwritten zeros.
    const size_t length =
        std::min<size_t>({nameSize, kNameBufferSize, strnlen(name.data(), name.size())});

    QString text = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(length)) +
                   QStringLiteral("(%1)").arg(productId, 4, 16, QLatin1Char('0')).toUpper();
    compatible = calibration::IsCompatibleProductId(productId);
    if (!compatible) text += QStringLiteral(" <not for this sample>");
    return text;
}
}  // namespace

TDetectForm::TDetectForm(QWidget* owner) : toolkit::Form(owner) {
    setWindowTitle(QStringLiteral("USB Device Selection"));
    SetClientSize(kClientWidth, kClientHeight);
    SetPosition(toolkit::Position::ScreenCenter);
    setFont(toolkit::DesignFont());

    // Created in tab order: the buttons, the list, the memo.
    Panel1 = new QWidget(this);
    GoButton = new QPushButton(QStringLiteral("Go"), Panel1);
    toolkit::SetBounds(GoButton, 8, 8, 73, 25);
    DetectButton = new QPushButton(QStringLiteral("Redetect"), Panel1);
    toolkit::SetBounds(DetectButton, 8, 40, 73, 25);
    DeviceList = new QListWidget(this);
    DeviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    toolkit::SetItemHeight(DeviceList, kItemHeight);
    StatusMemo = new QPlainTextEdit(this);
    StatusMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    StatusMemo->resize(kClientWidth, kMemoHeight);
    toolkit::SetAlign(StatusMemo, toolkit::Align::Bottom);
    Panel1->resize(kPanelWidth, kClientHeight - kMemoHeight);
    toolkit::SetAlign(Panel1, toolkit::Align::Right);
    toolkit::SetAlign(DeviceList, toolkit::Align::Client);
    toolkit::Realign(this);

    for (QPushButton* button : {GoButton, DetectButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    toolkit::On(GoButton, &QPushButton::clicked, this, [this] { GoButtonClick(); });
    toolkit::On(DetectButton, &QPushButton::clicked, this, [this] { DetectButtonClick(); });

    FormCreate();
}

void TDetectForm::FormCreate() {
    DetectButton->click();
    DeviceList->setCurrentRow(0);
}

void TDetectForm::DetectButtonClick() {
    DeviceList->clear();
    bool found = false;
    const uint32_t mask = GetDevices();
    for (uint32_t i = 0; i < kDeviceSlots; ++i) {
        bool compatible = false;
        const QString text = SlotText(i, mask, compatible);
        CompatibleSlots[i] = compatible;
        found = found || compatible;
        DeviceList->addItem(QString::number(i) + QStringLiteral(": ") + text);
    }
    StatusMemo->setPlainText(QString::fromLatin1(found ? kFoundText : kNotFoundText));
}

void TDetectForm::GoButtonClick() {
    const QListWidgetItem* current = DeviceList->currentItem();
    const int index = current != nullptr && current->isSelected() ? DeviceList->currentRow() : -1;
    if (index != -1 && CompatibleSlots[static_cast<size_t>(index)]) {
        SelectedIndex = index;
        SetModalResult(toolkit::mrOk);
        return;
    }
    platform::Beep();
}
