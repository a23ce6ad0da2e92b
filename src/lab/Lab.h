#pragma once
// The laboratory's profile (lab.toml) and its meter register (meters.toml), looked for in
// ${XDG_CONFIG_HOME:-~/.config}/praxen-abscal/, else /etc/praxen-abscal/. Every error
// names the file, the line and the key; a key the reader does not know is an error too,
// so that a misspelt optional key is not silently left off a certificate.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lab {

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kProfileFile[] = "lab.toml";
inline constexpr char kRegisterFile[] = "meters.toml";
#ifdef _WIN32
// %ProgramData%\praxen-abscal where Windows keeps ProgramData, as it does unless moved.
inline constexpr char kSystemConfigFolder[] = "C:\\ProgramData\\praxen-abscal";
#else
inline constexpr char kSystemConfigFolder[] = "/etc/praxen-abscal";
#endif
inline constexpr int kDefaultIntervalMonths = 12;

// A customer of the profile's [customers] register, by the name --customer gives.
struct Customer {
    std::string name, address;
    std::string contact{};  // optional: a person, a telephone, an e-mail
};

struct LabProfile {
    std::string file, name, address, accreditation, location, certificatePrefix, procedureReference,
        procedureVersion, paper, history;
    // Where the limit comes from (procedure.limit_source); empty: the procedure's own.
    std::string limitSource{};
    int intervalMonths = kDefaultIntervalMonths;
    std::vector<Customer> customers{};
    const Customer* FindCustomer(std::string_view name) const;
};

// A meter's own accuracy from its certificate, ±(ppm of reading + ppm of range).
struct CertifiedFigure {
    double ppmReading = 0;
    double ppmRange = 0;
};
// The certificate's figures for one range ([meters.NAME.accuracy]): per interval since the
// calibration (the 1-year one always), the temperature they hold at, their bands and the
// coefficient outside them; what is left out, the meter's row gives.
struct CertifiedAccuracy {
    double rangeVolts = 0;
    std::optional<CertifiedFigure> hours24{}, days90{}, year1{}, years2{}, perDegree{};
    std::optional<double> temperatureC{}, bandC{}, band24HoursC{};
    int line = 0;
};

struct RegisteredMeter {
    std::string name, resource, model, serial, asset, certificate, calibrated, due;  // YYYY-MM-DD
    std::optional<int> scannerBase{};
    std::optional<double> accuracyPpmReading{};
    std::optional<double> accuracyPpmRange{};
    std::optional<CertifiedAccuracy> certified{};  // in place of the row's figures
    std::string calibratedBy{};  // who issued its calibration certificate; empty: not given
    std::string file{};
    int line = 0;  // of the entry's table, for messages about it
};

struct MeterRegister {
    std::string file;  // empty when there is none
    std::vector<RegisteredMeter> meters;
    const RegisteredMeter* Find(std::string_view name) const;
    std::string Names() const;  // "bench-dmm, spare-dmm" or "none"
};

// ${XDG_CONFIG_HOME:-~/.config}/praxen-abscal
std::string UserConfigFolder();
// The first of the two folders that holds `name`; nothing when neither does.
std::optional<std::string> FindConfigFile(const std::string& name);

// Throw ConfigError.
LabProfile ParseProfile(std::string_view text, const std::string& file);
MeterRegister ParseRegister(std::string_view text, const std::string& file);
// The files where FindConfigFile finds them: nothing / an empty register when absent.
std::optional<LabProfile> LoadProfile();
MeterRegister LoadRegister();

// A register name is never read as a resource string: those hold a ':' or are "manual".
bool LooksLikeRegisterName(std::string_view text);

// What *IDN? ("MAKER,MODEL,SERIAL,FIRMWARE") says against a register entry.
struct IdentityCheck {
    enum class Serial { Matches, Differs, NotAnswered };
    bool modelMatches = false;
    Serial serial = Serial::NotAnswered;
    std::string idnModel, idnSerial;
    // A meter of another model, or of another serial, is another meter.
    bool Refused() const { return !modelMatches || serial == Serial::Differs; }
    // In words, for the terminal and the certificate.
    std::string Describe(const RegisteredMeter& entry) const;
};
IdentityCheck CheckIdentity(const RegisteredMeter& entry, std::string_view idn);

// Days from `today` to the entry's due date, both YYYY-MM-DD (negative: overdue).
int DaysToDue(const RegisteredMeter& entry, const std::string& today);
// Today's local date, YYYY-MM-DD.
std::string Today();

}  // namespace lab
