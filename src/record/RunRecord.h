#pragma once
// The record of a verify or auto run: RUN.json ("praxen-abscal-run", version 3; versions 1
// and 2 are read and rendered as they were), RUN.csv (one row per point) and, from them,
// report.html: from version 3 a certificate, or a report that says it is none. A record
// read back renders the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace record {

inline constexpr char kRunFormat[] = "praxen-abscal-run";
inline constexpr char kRunFile[] = "RUN.json";
inline constexpr int kRunVersion = 3;
// The two phases of a point, as the record spells them.
inline constexpr char kAsFound[] = "as-found";
inline constexpr char kAsLeft[] = "as-left";
// A point's verdict is one of the six in its own column: a pass/fail column would tell a
// conditional pass as a fail.
inline constexpr char kCsvHeader[] =
    "phase,channel,code,nominal_V,measured_V,error_V,error_counts,limit_counts,verdict,"
    "readings,stddev_V,U_V,tur";
// Version 3 adds to each row what the row is a result of.
inline constexpr char kCsvHeaderV3Columns[] =
    ",certificate,asset,customer,meter,meter_serial,technician,approved_by";

// A line of a point's uncertainty budget.
struct RunBudgetTerm {
    std::string name;
    std::string evaluation;
    double valueVolts = 0;
    double divisor = 1;
    double standardVolts = 0;
    std::optional<double> dof{};  // ν; absent: infinite (type B)
};

struct RunPoint {
    std::string phase;  // "as-found", "as-left"
    uint32_t channel = 0;
    uint16_t code = 0;
    double nominal = 0;
    double measured = 0;
    double errorVolts = 0;
    double errorCounts = 0;
    double limitCounts = 0;
    bool information = false;  // codes 0 and 65535: not judged
    // "pass", "fail", "conditional pass", "conditional fail", "not stated", "information"
    std::string verdict = "information";
    int readings = 0;  // 0 in a version 1 record
    double stddevVolts = 0;
    std::optional<double> uncertaintyVolts{};  // U = k u_c; absent when not stated
    std::optional<double> ratio{};             // limit / U
    std::vector<RunBudgetTerm> budget{};
    double k = 2;                          // the coverage factor of U
    std::optional<double> effectiveDof{};  // ν_eff; absent: infinite, k = 2
    bool Passed() const { return verdict == "pass"; }
};

// The register's entry of the meter used (version 3), and what *IDN? confirmed of it.
struct RunRegisteredMeter {
    std::string name, model, serial, asset, certificate, calibrated, due;
    std::string identity{};      // in words: model and serial confirmed, or what was not
    int daysToDue = 0;           // at the start of the run; negative: overdue
    std::string calibratedBy{};  // the issuer of its calibration certificate; empty: not given
};

struct RunMeter {
    std::string resource;
    std::string idn;
    std::string family;   // the row's title
    std::string warning;  // no row matched
    double rangeVolts = 0;
    double nplcAdjust = 0;  // 0 when nothing was adjusted (verify)
    double nplcVerify = 0;
    bool autozero = true;
    std::string impedance;  // "high", "10 MOhm" or "unknown"
    // The row's 1-year accuracy at the verify settings; absent when the row does not know it.
    std::optional<double> accuracyPpmReading;
    std::optional<double> accuracyPpmRange;
    // Version 2: which figure, under which conditions, or why none is stated.
    std::string accuracyInterval{};
    std::string accuracyConditions{};
    std::string accuracyNotStated{};
    std::string calibrated{};          // the meter's calibration date, when given
    std::string autoCalibrated{};      // when the meter's auto-calibration ran (--acal)
    std::string modelWarning{};        // a forced row that *IDN? does not name
    double resolutionVolts = 0;        // one step of the reading at the verify settings
    std::string resolutionSource{};    // "data sheet", "6 1/2 digits assumed", ...
    double addedUncertaintyVolts = 0;  // the technician's term (standard uncertainty)
    std::optional<RunRegisteredMeter> registered{};  // version 3, a registered meter
};

// Version 3: what makes the report a certificate, or says it is none.
struct RunCertificate {
    // The store's number of an approved certificate, the folder's name for a report; empty
    // for a draft.
    std::string number;
    bool isCertificate = false;
    // A certificate's record is a draft until it is approved (praxen-cal approve), which
    // numbers and dates it; a report is issued when the record is finished.
    bool draft = false;
    std::string issued;       // ISO 8601: a report's end, a certificate's approval
    std::string draftSha256;  // the SHA-256 of the draft that was approved
    std::string signer;       // who signed the PDF of an approved certificate, if anyone
    bool allowOverdue = false;
    std::string paper = "A4";  // of a PDF rendered from it, unless told otherwise
};
struct RunLaboratory {
    std::string name, address, accreditation;
};
struct RunItem {
    std::string asset, customer, location, description;
    std::string customerAddress{};  // the customer's address or contact; empty: not given
};

// A point of the nonlinearity map: the raw code driven, what the meter read there, where
// that lies as a nominal code, and the map's departure from the straight line (table counts).
struct RunMapPoint {
    uint16_t raw = 0;
    double measured = 0;
    double nominal = 0;
    double departureCounts = 0;
};

struct RunChannel {
    uint32_t channel = 0;
    std::string backupFile;  // the table file in the backup folder
    std::string sha256Before;
    std::string sha256After;
    // "none" (verify), "calibrated", "restored", "kept", "uncalibrated", "not done"
    std::string action = "none";
    std::string note;          // what went wrong, in words
    double low = 0, high = 0;  // the fitted end points
    int fitPasses = 0;
    double fitLastMove = 0;
    bool converged = false;
    bool noiseLimited = false;  // converged as far as the readings' noise allows
    int fitReadings = 0;
    std::vector<RunMapPoint> map;  // empty for the straight line
    double largestDeparture = 0;   // the map's, table counts
    bool asFoundPass = false;
    bool asLeftPass = false;
    bool passed = false;  // what the channel counts as in the exit status
    // Version 2: "pass", "fail", "conditional pass" (none fails; some conditional or not
    // stated) or "not done".
    std::string verdict{};
    std::string adjustment{};  // "kept", "rolled back", or empty when none was attempted
};

struct Run {
    int version = kRunVersion;  // of the record as read
    // A random identifier (UUID v4) made when the run starts; the history's key. Empty in a
    // record written before runs had one.
    std::string id;
    std::string command;  // "verify" or "auto"
    std::string toolVersion;
    uint32_t slot = 0;
    uint32_t productId = 0;
    std::string boardName;
    std::string range;  // the caption, "±10V"
    RunMeter meter;
    uint32_t settlingMs = 0;
    double limitCounts = 0;
    // Where the limit comes from (version 3; empty in records before it was kept).
    std::string limitSource{};
    std::vector<double> testPoints;  // percentages
    std::string decisionRule;        // "guarded", "simple" (version 2)
    int maxReadings = 0;
    double noiseTargetCounts = 0;
    int fitPoints = 0;  // auto: 2 for the straight line, more for a map
    double departureLimitCounts = 0;
    std::string technician;
    // Version 3.
    RunCertificate certificate{};
    RunLaboratory laboratory{};
    std::string procedureReference{}, procedureVersion{};
    RunItem item{};
    std::string approvedByName{}, approvedByRole{};
    std::optional<double> temperatureC;
    std::optional<double> humidityPercent;
    std::string started;  // ISO 8601 with offset
    std::string ended;
    std::string backupFolder;
    bool interrupted = false;
    std::vector<RunChannel> channels;
    std::vector<RunPoint> points;

    // A record without an end is the record of a run that did not finish (killed, or still
    // running): it neither passes nor is undecided, and is never a certificate.
    bool Finished() const { return !ended.empty(); }
    bool Passed() const;
    // 0 pass, 1 fail, 2 undecided: what the exit status follows.
    bool Undecided() const;
    // Some channel measured as the run left it (a verification's as found is as left); a
    // run that measured none is the record of a failed attempt, and no certificate.
    bool MeasuredAsLeft() const;
};

// A new run's identifier: a random UUID v4, without braces.
std::string NewRunId();

std::string ToJson(const Run& run);
// The one reader of RUN.json: versions 1 to kRunVersion, the product ID as hex, the phases
// as the record spells them ("as found" read as "as-found"), a version 1 point's verdict
// from its pass. Throws RecordError with a sentence naming the field that is wrong.
Run FromJson(const std::string& text);
// The register's entry of a record's meter as one JSON object, compact.
std::string RegisteredMeterJson(const RunRegisteredMeter& meter);
std::string ToCsv(const Run& run);
// One self-contained page. Versions 1 and 2: summary, meter, a table and a chart per
// channel. Version 3: the certificate (Certificate.h), with the SHA-256 of the RUN.json
// it is rendered from when given.
std::string ToHtml(const Run& run, const std::string& recordSha256 = {});
// The SHA-256 of a record's bytes, in hex: kept beside RUN.json as RUN.json.sha256.
std::string RecordSha256(const std::string& json);

}  // namespace record
