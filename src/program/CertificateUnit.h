#pragma once
// The "Certificate" dialog (--certificate): the asset, the customer (and its address or
// contact, else the lab profile's customer register gives it), the technician and the
// ambient temperature (the humidity if known) of the run whose record becomes a draft
// certificate, asked once when the run begins, before the board is touched. The lab profile
// and the meter of the register are praxen-cal's; `praxen-cal approve` issues the draft.

#include <QString>
#include <string>

#include "program/MeterUnit.h"
#include "toolkit/Form.h"

class QLineEdit;
class QPushButton;

// What a certificate needs besides the dialog's fields: the lab profile and a meter of the
// register named by `meter`. Empty when both are there, else what is missing as a sentence.
std::string CheckCertificateChoice(const std::string& meter);

// The dialog's texts as typed.
struct CertificateEntry {
    std::string asset, customer, technician, temperature, humidity;
    std::string address{};  // the customer's address or contact
};
// The entry checked, the first fault a sentence that names its field (and nothing set);
// empty when `choice`'s asset and certificate details now hold it.
std::string TakeCertificateEntry(const CertificateEntry& entry, MeterChoice& choice);

class TCertificateForm : public toolkit::Form {
    Q_OBJECT
    Q_DISABLE_COPY(TCertificateForm)

  public:
    // Its fields filled in from `choice` (--asset, a dialog answered before).
    TCertificateForm(const MeterChoice& choice, QWidget* parent);

    QLineEdit* AssetEdit = nullptr;
    QLineEdit* CustomerEdit = nullptr;
    QLineEdit* AddressEdit = nullptr;
    QLineEdit* TechnicianEdit = nullptr;
    QLineEdit* TemperatureEdit = nullptr;
    QLineEdit* HumidityEdit = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    CertificateEntry Entry() const;
    // Ends the dialog only when its entry is taken; otherwise the fault is shown and the
    // field it names has the focus.
    void OkButtonClick();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// With --certificate, asks for the run's details; false when the dialog was cancelled or
// closed (nothing has been touched).
bool AskCertificate(QWidget* parent);
