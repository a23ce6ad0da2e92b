// meters: the lab's meter register listed, shown, and checked against the meter itself.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <optional>
#include <utility>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/Session.h"
#include "lab/Lab.h"
#include "meter/Meter.h"
#include "record/Registered.h"

namespace cli {

using record::RegisteredMeterNamed;
using record::RegisteredResource;
namespace {

// lab::DaysToDue gives a negative count once the due date has passed, and its magnitude is shown
// as the days overdue. For example, -3 gives "OVERDUE since <due> (3 days)". A count of 0 gives
// "due <due> (in 0 days)", so the due day itself does not count as overdue.
std::string DueText(const lab::RegisteredMeter& e) {
    const int days = lab::DaysToDue(e, lab::Today());
    if (days < 0) return "OVERDUE since " + e.due + " (" + std::to_string(-days) + " days)";
    return "due " + e.due + " (in " + std::to_string(days) + " days)";
}

// A short converter that keeps EntryJson's long initializer readable; QString::fromStdString reads
// the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// An entry as meters list --json and show --json give it.
QJsonObject EntryJson(const lab::RegisteredMeter& e) {
    // daysToDue is worked out against lab::Today() each time an entry is rendered, so the same
    // entry gives another value on a later day. file and line say where the entry stands in the
    // register.
    QJsonObject o{{"name", Q(e.name)},
                  {"resource", Q(e.resource)},
                  {"model", Q(e.model)},
                  {"serial", Q(e.serial)},
                  {"asset", Q(e.asset)},
                  {"certificate", Q(e.certificate)},
                  {"calibrated", Q(e.calibrated)},
                  {"due", Q(e.due)},
                  {"daysToDue", lab::DaysToDue(e, lab::Today())},
                  {"file", Q(e.file)},
                  {"line", e.line}};
    // An absent optional becomes JSON null rather than a missing key, so every entry of list
    // --json and show --json carries the same keys.
    o["scannerBase"] = e.scannerBase ? QJsonValue(*e.scannerBase) : QJsonValue();
    o["accuracyPpmReading"] =
        e.accuracyPpmReading ? QJsonValue(*e.accuracyPpmReading) : QJsonValue();
    o["accuracyPpmRange"] = e.accuracyPpmRange ? QJsonValue(*e.accuracyPpmRange) : QJsonValue();
    return o;
}

void PrintJson(const QJsonDocument& doc) {
    std::fputs(doc.toJson(QJsonDocument::Indented).constData(), stdout);
}

// The fixed-width labels keep the values in one column. The scanner base, the accuracy and the
// certified figures are printed only when the entry holds them.
void Show(const lab::RegisteredMeter& e) {
    std::printf(
        "name         %s\nresource     %s\nmodel        %s\nserial       %s\n"
        "asset        %s\ncertificate  %s\ncalibrated   %s\ndue          %s\n",
        e.name.c_str(), e.resource.c_str(), e.model.c_str(), e.serial.c_str(), e.asset.c_str(),
        e.certificate.c_str(), e.calibrated.c_str(), DueText(e).c_str());
    if (e.scannerBase) std::printf("scanner base %d\n", *e.scannerBase);
    // The accuracy line needs both halves; an entry with only one of the two ppm figures prints no
    // accuracy line.
    if (e.accuracyPpmReading && e.accuracyPpmRange)
        std::printf("accuracy     ±(%g ppm of reading + %g ppm of range)\n", *e.accuracyPpmReading,
                    *e.accuracyPpmRange);
    if (const auto& c = e.certified) {
        // Each label is paired with a pointer to its optional figure, so one loop prints the
        // figures that are present in this fixed order and skips the empty ones. The pointers
        // refer into *c, which outlives the loop.
        const std::pair<const char*, const std::optional<lab::CertifiedFigure>*> figures[] = {
            {"24 hours", &c->hours24},
            {"90 days", &c->days90},
            {"1 year", &c->year1},
            {"2 years", &c->years2},
            {"per °C", &c->perDegree}};
        // Everything up to the newline below makes one line: the range, each stated figure, then
        // the temperature and its bands when they are given.
        std::printf("accuracy     its own, %g V range:", c->rangeVolts);
        for (const auto& [name, f] : figures)
            if (*f) std::printf(" %s ±(%g + %g ppm)", name, (*f)->ppmReading, (*f)->ppmRange);
        if (c->temperatureC) std::printf(", at %g °C", *c->temperatureC);
        if (c->bandC) std::printf(" ± %g °C", *c->bandC);
        if (c->band24HoursC) std::printf(" (24 hours: ± %g °C)", *c->band24HoursC);
        std::printf("\n");
    }
    std::printf("entry        %s:%d\n", e.file.c_str(), e.line);
}

// Connects, compares *IDN? with the entry and says the days to due: 0 when both hold, 1
// when the meter is another or overdue, 4 when its serial cannot be checked.
int Check(const lab::RegisteredMeter& e, bool json) {
    // The resource and the overdue flag are settled once, before anything is opened, so the
    // printed text, the JSON and the status all rest on the same values.
    const meter::Resource resource = RegisteredResource(e);
    const bool overdue = lab::DaysToDue(e, lab::Today()) < 0;
    // The check's document: the entry, what the meter answered and the verdict's status.
    const auto document = [&](const std::string& idn, const std::string& identity, int status) {
        // The check's JSON is EntryJson plus idn, identity, overdue and status. An empty idn
        // becomes null, which is what a hand-read meter that was never asked gives. The lambda
        // prints and returns the status, so each branch can return through it.
        QJsonObject o = EntryJson(e);
        o["idn"] = idn.empty() ? QJsonValue() : QJsonValue(Q(idn));
        o["identity"] = Q(identity);
        o["overdue"] = overdue;
        o["status"] = status;
        PrintJson(QJsonDocument(o));
        return status;
    };
    // A hand-read meter has no *IDN? to ask, so this path never gives kExitOk. It gives
    // kExitFailed when the meter is overdue, else kExitUndecided.
    if (resource.kind == meter::Resource::Kind::Manual) {
        const int status = overdue ? kExitFailed : kExitUndecided;
        const std::string identity = "read by hand, its identity cannot be checked by *IDN?";
        if (json) return document("", identity, status);
        std::printf("%s: %s; %s\n", e.name.c_str(), identity.c_str(), DueText(e).c_str());
        return status;
    }
    std::string idn;
    try {
        // A meter::MeterError from opening or asking becomes a Failure with kExitFailed, prefixed
        // by the meter's name. Other exceptions pass on unchanged. The name e2 keeps the entry e
        // in reach.
        idn = meter::Open(resource)->Identity().idn;
    } catch (const meter::MeterError& e2) {
        throw Failure(kExitFailed, e.name + ": " + e2.what());
    }
    const lab::IdentityCheck check = lab::CheckIdentity(e, idn);
    // Precedence: a refused identity or an overdue date fails first; then a serial the meter did
    // not answer leaves the result undecided; only a match within its due date gives kExitOk. For
    // example, a matching model, an unanswered serial and 5 days to due give kExitUndecided.
    const int status = check.Refused() || overdue                                ? kExitFailed
                       : check.serial == lab::IdentityCheck::Serial::NotAnswered ? kExitUndecided
                                                                                 : kExitOk;
    if (json) return document(idn, check.Describe(e), status);
    std::printf("%s: *IDN? \"%s\"\n%s: %s\n%s: %s\n", e.name.c_str(), idn.c_str(), e.name.c_str(),
                check.Describe(e).c_str(), e.name.c_str(), DueText(e).c_str());
    return status;
}

}  // namespace

int MetersCommand(const QStringList& arguments) {
    Parser parser(
        "meters", "The lab's meter register: list, show NAME, check NAME.",
        "Lists the meters of meters.toml (in ${XDG_CONFIG_HOME:-~/.config}/praxen-abscal, "
        "else /etc/praxen-abscal), shows one, or checks one: connects to it, compares "
        "its *IDN? model and serial with the register and says the days to its due "
        "date. check ends with 0 when both hold, 1 when the meter is another or "
        "overdue, 4 when the meter answers no serial to compare.",
        false);
    parser.Qt().addPositionalArgument(QStringLiteral("action"),
                                      QStringLiteral("list, show or check."));
    parser.Qt().addPositionalArgument(QStringLiteral("NAME"), QStringLiteral("A meter's name."));
    // When Parse returns true the command ends at once with kExitOk and does nothing. The 1 and 2
    // bound the count of positional words.
    if (parser.Parse(arguments, 1, 2)) return kExitOk;
    const bool json = parser.IsSet("json");
    const std::vector<std::string> words = parser.Positionals();
    const std::string& action = words.at(0);
    // The checks run in this order: an unknown action, then an extra word after list, then a
    // missing name for show or check. So "meters show" with no name fails on the last check.
    if (action != "list" && action != "show" && action != "check")
        throw UsageError("meters: '" + action + "' is not list, show or check");
    if (action == "list" && words.size() != 1)
        throw UsageError("meters list: unexpected argument '" + words.at(1) + "'");
    if (action != "list" && words.size() != 2)
        throw UsageError("meters " + action + ": name a meter (praxen-cal meters list)");
    if (action != "list") {
        // show and check read a single entry through RegisteredMeterNamed; only list loads the
        // whole register below.
        const lab::RegisteredMeter entry = RegisteredMeterNamed(words.at(1));
        if (action == "show") {
            if (json)
                PrintJson(QJsonDocument(EntryJson(entry)));
            else
                Show(entry);
            return kExitOk;
        }
        return Check(entry, json);
    }
    lab::MeterRegister reg;
    try {
        // A lab::ConfigError from a malformed register is turned into a UsageError, so it ends
        // with the usage status, prefixed by what was being read.
        reg = lab::LoadRegister();
    } catch (const lab::ConfigError& e) {
        throw UsageError(std::string("the meter register: ") + e.what());
    }
    // An empty file means no register was found. The note goes to standard error so that the list,
    // or the JSON, on standard output stays whole, and the command still ends with kExitOk.
    if (reg.file.empty())
        std::fprintf(stderr, "no %s in %s or %s\n", lab::kRegisterFile,
                     lab::UserConfigFolder().c_str(), lab::kSystemConfigFolder);
    // With --json the list is one JSON array, empty when the register holds no meters.
    if (json) {
        QJsonArray list;
        for (const lab::RegisteredMeter& e : reg.meters) list.append(EntryJson(e));
        PrintJson(QJsonDocument(list));
        return kExitOk;
    }
    // The widths pad short values; a longer value is not cut but pushes the later columns to the
    // right.
    for (const lab::RegisteredMeter& e : reg.meters)
        std::printf("%-16s %-10s %-14s %-24s %s\n", e.name.c_str(), e.model.c_str(),
                    e.serial.c_str(), e.resource.c_str(), DueText(e).c_str());
    return kExitOk;
}

}  // namespace cli
