#pragma once
// The record of a verify or auto run: RUN.json ("praxen-abscal-run", version 1), RUN.csv
// (one row per point) and, from them, report.html. A record read back renders the same.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr char kRunFormat[] = "praxen-abscal-run";
inline constexpr int kRunVersion = 1;
inline constexpr char kCsvHeader[] =
    "phase,channel,code,nominal_V,measured_V,error_V,error_counts,limit_counts,pass";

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
    bool pass = false;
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
};

struct Run {
    std::string command;  // "verify" or "auto"
    std::string toolVersion;
    uint32_t slot = 0;
    uint32_t productId = 0;
    std::string boardName;
    std::string range;  // the caption, "±10V"
    RunMeter meter;
    uint32_t settlingMs = 0;
    double limitCounts = 0;
    std::vector<double> testPoints;  // percentages
    int fitPoints = 0;               // auto: 2 for the straight line, more for a map
    double departureLimitCounts = 0;
    std::string technician;
    std::optional<double> temperatureC;
    std::optional<double> humidityPercent;
    std::string started;  // ISO 8601 with offset
    std::string ended;
    std::string backupFolder;
    bool interrupted = false;
    std::vector<RunChannel> channels;
    std::vector<RunPoint> points;

    bool Passed() const;
};

std::string ToJson(const Run& run);
// Throws std::runtime_error naming what is wrong.
Run FromJson(const std::string& text);
std::string ToCsv(const Run& run);
// One self-contained page: summary, meter, a table and a chart per channel.
std::string ToHtml(const Run& run);

}  // namespace cli
