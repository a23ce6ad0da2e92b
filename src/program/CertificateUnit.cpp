/*
 * Collects and checks the details a run needs for a draft certificate. Check is the one validator
 * behind both the dialog's OK button and TakeCertificateEntry. It reads the lab files, checks and
 * trims the text fields, parses the numbers, asks what is still missing and checks the asset. Only
 * when all of that passes does it write into the MeterChoice. A Fault names its field so the form
 * can put the focus there, and CheckCertificateChoice runs the lab-file part alone before any
 * dialog.
 */
#include "program/CertificateUnit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cstdio>
#include <vector>

#include "calibration/Decimal.h"
#include "calibration/FreeText.h"
#include "record/Filing.h"
#include "record/MeterRun.h"
#include "toolkit/Application.h"
#include "toolkit/Layout.h"
#include "toolkit/ModalResult.h"

namespace {

constexpr int kMargin = 8;
constexpr int kLabelWidth = 150;
constexpr int kEditWidth = 230;
constexpr int kRowHeight = 21;
constexpr int kRowStep = 28;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kRows = 6;

// The order matters: a value minus one indexes the edits array in OkButtonClick, so Asset picks
// AssetEdit at 0 and Humidity picks HumidityEdit at 5.
enum class Field { None, Asset, Customer, Address, Technician, Temperature, Humidity };

// A fault with Field::None names no single field, as for an error in the lab profile or the
// register.
struct Fault {
    std::string text;  // empty when the entry is taken
    Field field = Field::None;
};

// The fields' names, as their labels say them (without the accelerator).
const char* FieldName(Field field) {
    switch (field) {
        case Field::Asset:
            return "Asset";
        case Field::Customer:
            return "Customer";
        case Field::Address:
            return "Address or contact";
        case Field::Technician:
            return "Technician";
        case Field::Temperature:
            return "Temperature";
        case Field::Humidity:
            return "Humidity";
        case Field::None:
            break;
    }
    return "";
}

// Only spaces are trimmed. A text of nothing but spaces is emptied by the first erase, and the
// second then erases from npos + 1, which wraps to 0.
std::string Trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The profile and the register as praxen-cal reads them; `settings` gets what they hold.
std::string ReadLabFiles(const std::string& meter, record::RunSettings& settings) {
    // Returns the first failure as a sentence and nothing on success. The register is consulted
    // only after the profile has loaded.
    try {
        settings.profile = lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        return std::string("the lab profile: ") + e.what();
    }
    // The program's own simulated meter is of no register.
    if (meter == kSimulatedMeter) return {};
    try {
        settings.registered = record::ChooseMeter(meter).registered;
    } catch (const std::exception& e) {  // record::RequestError, lab::ConfigError
        return e.what();
    }
    return {};
}

// What a certificate lacks, named as the program's user gives it: "A, B, C".
std::string MissingText(const record::CertificateNeeds& needs) {
    std::vector<std::string> missing;
    if (needs.profile)
        missing.push_back("the lab profile (" + lab::UserConfigFolder() + "/" + lab::kProfileFile +
                          " or " + lab::kSystemConfigFolder + "/" + lab::kProfileFile + ")");
    if (needs.registeredMeter)
        missing.push_back("a meter of the register (--meter NAME of " +
                          std::string(lab::kRegisterFile) + ")");
    if (needs.asset) missing.push_back(FieldName(Field::Asset));
    if (needs.technician) missing.push_back(FieldName(Field::Technician));
    if (needs.temperature) missing.push_back("Temperature (the ambient, °C)");
    std::string text;
    for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
    return text;
}

// Returns the first fault in a fixed order: lab files, text-field characters, number ranges,
// missing needs, then the asset's own fault. `choice` is written only after every check passes, so
// a rejected entry leaves it as it was.
Fault Check(const CertificateEntry& entry, MeterChoice& choice) {
    record::RunSettings settings;
    if (std::string wrong = ReadLabFiles(choice.meter, settings); !wrong.empty())
        return {std::move(wrong), Field::None};
    const struct {
        Field field;
        const std::string& text;
    } texts[] = {{Field::Asset, entry.asset},
                 {Field::Customer, entry.customer},
                 {Field::Address, entry.address},
                 {Field::Technician, entry.technician}};
    // Each text field is checked as typed, with its surrounding spaces, before it is trimmed for
    // the settings.
    for (const auto& t : texts)
        if (const std::string fault = calibration::FreeTextFault(t.text); !fault.empty())
            return {std::string(FieldName(t.field)) + ": holds " + fault, t.field};
    settings.asset = Trimmed(entry.asset);
    settings.customer = Trimmed(entry.customer);
    settings.customerAddress = Trimmed(entry.address);
    settings.technician = Trimmed(entry.technician);
    // An empty field gives neither a value nor a fault, so whether a temperature is required is
    // left to MissingForCertificate. Typing "abc" gives "Temperature: 'abc' is not a number from 0
    // to …", with `most` printed by %g.
    const auto number = [](Field field, const std::string& text, double most,
                           const char* unit) -> std::pair<std::optional<double>, Fault> {
        const std::string typed = Trimmed(text);
        if (typed.empty()) return {std::nullopt, {}};
        const std::optional<double> value = calibration::ParseDecimal(typed);
        if (value && *value <= most) return {value, {}};
        char range[64];
        std::snprintf(range, sizeof range, "0 to %g %s", most, unit);
        return {std::nullopt,
                {std::string(FieldName(field)) + ": '" + typed + "' is not a number from " + range,
                 field}};
    };
    auto [temperature, temperatureFault] =
        number(Field::Temperature, entry.temperature, record::kMostAmbientC, "°C");
    if (!temperatureFault.text.empty()) return temperatureFault;
    auto [humidity, humidityFault] =
        number(Field::Humidity, entry.humidity, record::kMostHumidityPercent, "%");
    if (!humidityFault.text.empty()) return humidityFault;
    // Only the temperature enters the settings that MissingForCertificate judges; the humidity
    // goes straight into the certificate details.
    settings.temperatureC = temperature;
    const record::CertificateNeeds needs = record::MissingForCertificate(settings);
    // The field to focus is the first missing one of asset, technician and temperature. A missing
    // profile or meter names no field.
    if (needs.Any())
        return {"A certificate needs " + MissingText(needs), needs.asset        ? Field::Asset
                                                             : needs.technician ? Field::Technician
                                                             : needs.temperature
                                                                 ? Field::Temperature
                                                                 : Field::None};
    if (const std::string fault = record::AssetFault(settings.asset); !fault.empty())
        return {std::string(FieldName(Field::Asset)) + ": " + fault, Field::Asset};
    choice.history.asset = settings.asset;
    choice.certificate =
        CertificateDetails{settings.profile,    settings.customer, settings.customerAddress,
                           settings.technician, temperature,       humidity};
    return {};
}

QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Returns the same first failure as ReadLabFiles, or else a sentence listing what the lab files
// lack.
std::string CheckCertificateChoice(const std::string& meter) {
    record::RunSettings settings;
    if (std::string wrong = ReadLabFiles(meter, settings); !wrong.empty()) return wrong;
    record::CertificateNeeds needs = record::MissingForCertificate(settings);
    // The dialog asks for the rest.
    needs.asset = needs.technician = needs.temperature = false;
    if (!needs.Any()) return {};
    return "--certificate needs " + MissingText(needs);
}

// Only the fault's text leaves here; the field it names matters to the dialog alone.
std::string TakeCertificateEntry(const CertificateEntry& entry, MeterChoice& choice) {
    return Check(entry, choice).text;
}

// Each row ties a caption, the member pointer to fill and the starting text. Temperature and
// humidity start empty and are filled from the stored numbers below.
TCertificateForm::TCertificateForm(const MeterChoice& choice, QWidget* parent)
    : toolkit::Form(parent) {
    setWindowTitle(QStringLiteral("Certificate"));
    SetPosition(toolkit::Position::MainFormCenter);
    // For six rows the client area is 8 + 150 + 230 + 8 = 396 wide and 8 + 6 × 28 + 8 + 25 + 8 =
    // 217 high.
    SetClientSize(kMargin + kLabelWidth + kEditWidth + kMargin,
                  kMargin + kRows * kRowStep + kMargin + kButtonHeight + kMargin);
    const CertificateDetails details = choice.certificate.value_or(CertificateDetails{});
    const struct {
        const char* caption;
        QLineEdit** edit;
        std::string text;
    } rows[kRows] = {
        {"&Asset:", &AssetEdit, choice.history.asset},
        {"C&ustomer:", &CustomerEdit, details.customer},
        {"A&ddress or contact:", &AddressEdit, details.customerAddress},
        {"&Technician:", &TechnicianEdit, details.technician},
        {"Te&mperature (°C):", &TemperatureEdit, ""},
        {"&Humidity (%, optional):", &HumidityEdit, ""},
    };
    for (int i = 0; i < kRows; ++i) {
        auto* label = new QLabel(QString::fromUtf8(rows[i].caption), this);
        toolkit::SetBounds(label, kMargin, kMargin + i * kRowStep, kLabelWidth, kRowHeight);
        auto* edit = new QLineEdit(FromUtf8(rows[i].text), this);
        toolkit::SetBounds(edit, kMargin + kLabelWidth, kMargin + i * kRowStep, kEditWidth,
                           kRowHeight);
        // The buddy lets a caption's & accelerator move the focus to its edit.
        label->setBuddy(edit);
        *rows[i].edit = edit;
    }
    if (details.temperatureC) TemperatureEdit->setText(QString::number(*details.temperatureC));
    if (details.humidityPercent) HumidityEdit->setText(QString::number(*details.humidityPercent));
    const int buttonsTop = kMargin + kRows * kRowStep + kMargin;
    const int right = kMargin + kLabelWidth + kEditWidth;
    OkButton = new QPushButton(QStringLiteral("OK"), this);
    // With right at 8 + 150 + 230 = 388, OK starts at 388 − 150 − 8 = 230 and Cancel at 313, so
    // Cancel ends flush with the edits.
    toolkit::SetBounds(OkButton, right - 2 * kButtonWidth - kMargin, buttonsTop, kButtonWidth,
                       kButtonHeight);
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    toolkit::SetBounds(CancelButton, right - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight);
    // Cancel ends the dialog at once. OK goes through OkButtonClick, which ends it only on a taken
    // entry.
    SetButtonModalResult(CancelButton, toolkit::mrCancel);
    toolkit::On(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
    (choice.history.asset.empty() ? AssetEdit : CustomerEdit)->setFocus();
}

// The braces follow CertificateEntry's member order, so the technician comes before the
// temperature and the address comes last.
CertificateEntry TCertificateForm::Entry() const {
    return {AssetEdit->text().toStdString(),      CustomerEdit->text().toStdString(),
            TechnicianEdit->text().toStdString(), TemperatureEdit->text().toStdString(),
            HumidityEdit->text().toStdString(),   AddressEdit->text().toStdString()};
}

void TCertificateForm::OkButtonClick() {
    // AskCertificate opens the form only when MeterOption holds a choice, which this dereference
    // relies on.
    const Fault fault = Check(Entry(), *MeterOption);
    if (fault.text.empty()) {
        SetModalResult(toolkit::mrOk);
        return;
    }
    toolkit::Application::Instance()->ShowException(FromUtf8(fault.text));
    // The edits are listed in Field order from Asset, for the index below.
    const std::array<QLineEdit*, 6> edits{AssetEdit,      CustomerEdit,    AddressEdit,
                                          TechnicianEdit, TemperatureEdit, HumidityEdit};
    if (fault.field != Field::None) {
        QLineEdit* edit = edits.at(static_cast<size_t>(fault.field) - 1);
        edit->setFocus();
        edit->selectAll();
    }
}

void TCertificateForm::keyPressEvent(QKeyEvent* event) {
    // The form has a Cancel button: Escape is its key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        SetModalResult(toolkit::mrCancel);
        return;
    }
    toolkit::Form::keyPressEvent(event);
}

// Returns true without any dialog when there is no meter choice or no certificate was asked for.
bool AskCertificate(QWidget* parent) {
    if (!MeterOption || !MeterOption->certificate) return true;
    TCertificateForm dialog(*MeterOption, parent);
    return dialog.ShowModal() == toolkit::mrOk;
}
