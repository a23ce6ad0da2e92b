/*
 * Writes and reads the run record. ToJson lays a Run out as RUN.json and adds the version 2 and
 * version 3 sections only when run.version reaches them, so an older record is written back in its
 * own layout. FromJson reads any version from 1 to kRunVersion into a Run, and most absent fields
 * come back empty, 0 or false. ToCsv renders one row per point, and RecordSha256 hashes a record's
 * bytes. Run's Passed, Undecided and MeasuredAsLeft judge a run from its channels and points, and
 * Undecided returns false whenever Passed is true.
 */
#include "record/RunRecord.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "calibration/Uncertainty.h"
#include "record/Errors.h"

namespace record {
namespace {

// S gives an empty string for any JSON value that is not a string, missing or null included,
// because QJsonValue::toString returns an empty string for those.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QJsonValue& value) {
    return value.toString().toStdString();
}
// An absent optional is written as JSON null rather than left out, so the key is always present.
QJsonValue Optional(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
// Any value that is not a number (null, missing or a string) reads back as absent, so the null
// written above round-trips to nullopt.
std::optional<double> Optional(const QJsonValue& value) {
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// The register entry's ten fields, shared by ToJson (under meter.register) and
// RegisteredMeterJson, so both spell the keys the same way.
QJsonObject RegisterObject(const RunRegisteredMeter& r) {
    return QJsonObject{{"name", Q(r.name)},
                       {"model", Q(r.model)},
                       {"serial", Q(r.serial)},
                       {"asset", Q(r.asset)},
                       {"certificate", Q(r.certificate)},
                       {"calibrated", Q(r.calibrated)},
                       {"due", Q(r.due)},
                       {"identity", Q(r.identity)},
                       {"daysToDue", r.daysToDue},
                       {"calibratedBy", Q(r.calibratedBy)}};
}

// The board's product ID as the writer writes it: "0x" and hex digits (four, as a rule).
constexpr size_t kMostProductIdDigits = 8;
// Accepts "0x" and then 1 to 8 hex digits in either case: "0x8074" gives 32884. A missing or
// non-string value reads as empty and is refused, as is an upper-case "0X" prefix. At most eight
// digits keep the value inside uint32_t, so the conversion below cannot overflow.
uint32_t ProductId(const QJsonValue& value) {
    const QString text = value.toString();
    const bool hex = text.size() > 2 &&
                     text.size() <= static_cast<qsizetype>(2 + kMostProductIdDigits) &&
                     text.startsWith(QLatin1String("0x")) &&
                     std::all_of(text.begin() + 2, text.end(), [](QChar c) {
                         return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                                (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
                     });
    if (!hex)
        throw RecordError("board.productId: \"" + text.toStdString() +
                          "\" is no product ID (0x and hex digits, as 0x8074)");
    // mid(2) drops the prefix; the digits were already checked, so the ok flag of toUInt is not
    // needed.
    return text.mid(2).toUInt(nullptr, 16);
}

// A text that records written before it was kept lack: empty when absent, and refused
// when it is there as anything but a string.
std::string Text(const QJsonObject& object, const char* key, const std::string& prefix) {
    // A JSON null is present but not a string, so it is refused. With prefix "item." the message
    // reads "item.customerAddress: not a string".
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return {};
    if (!value.isString()) throw RecordError(prefix + key + ": not a string");
    return S(value);
}

// Versions before the phases had one spelling wrote "as found" and "as left".
std::string Phase(const QJsonValue& value) {
    // Only the two old spellings are mapped; any other text, an empty phase included, is kept as
    // it stands.
    const std::string phase = S(value);
    if (phase == "as found") return kAsFound;
    if (phase == "as left") return kAsLeft;
    return phase;
}

}  // namespace

// QUuid::createUuid makes a random, version 4 UUID, and WithoutBraces leaves off the surrounding {
// }.
std::string NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string RegisteredMeterJson(const RunRegisteredMeter& meter) {
    return QJsonDocument(RegisterObject(meter)).toJson(QJsonDocument::Compact).toStdString();
}

// A run with no channels fails rather than passing vacuously; it must also be finished and not
// interrupted, and every channel must have passed.
bool Run::Passed() const {
    return Finished() && !interrupted && !channels.empty() &&
           std::all_of(channels.begin(), channels.end(),
                       [](const RunChannel& c) { return c.passed; });
}

bool Run::MeasuredAsLeft() const {
    // A verify run adjusts nothing, so its as-found points already show the board as the run left
    // it; an auto run needs as-left points. One matching point on any channel is enough.
    const char* left = command == "verify" ? kAsFound : kAsLeft;
    return std::any_of(points.begin(), points.end(),
                       [&](const RunPoint& p) { return p.phase == left; });
}

// Undecided is reached only by a finished, uninterrupted run with channels that did not pass. For
// example, one channel passed and one "conditional pass" gives undecided, but any "fail" or "not
// done" gives false, which makes it a failure. A version 1 record's channels carry no verdict, so
// such a run is never undecided.
bool Run::Undecided() const {
    if (!Finished() || interrupted || channels.empty() || Passed()) return false;
    return std::all_of(channels.begin(), channels.end(), [](const RunChannel& c) {
        return c.passed || c.verdict == "conditional pass" || c.verdict == "not stated";
    });
}

std::string ToJson(const Run& run) {
    QJsonArray channels;
    for (const RunChannel& c : run.channels) {
        // The fit's results are nested under "fit"; FromJson reads them from that same object.
        QJsonObject channel{
            {"channel", static_cast<int>(c.channel)},
            {"backupFile", Q(c.backupFile)},
            {"sha256Before", Q(c.sha256Before)},
            {"sha256After", Q(c.sha256After)},
            {"action", Q(c.action)},
            {"note", Q(c.note)},
            {"fit", QJsonObject{{"low", c.low},
                                {"high", c.high},
                                {"passes", c.fitPasses},
                                {"lastMoveCounts", c.fitLastMove},
                                {"converged", c.converged},
                                {"noiseLimited", c.noiseLimited},
                                {"readings", c.fitReadings}}},
            {"asFoundPass", c.asFoundPass},
            {"asLeftPass", c.asLeftPass},
            {"passed", c.passed},
        };
        // verdict and adjustment are left out of version 1 records, and FromJson reads their
        // absence as empty strings.
        if (run.version >= 2) {
            channel.insert("verdict", Q(c.verdict));
            channel.insert("adjustment", Q(c.adjustment));
        }
        // The straight-line fit has no map, so the key is left out; FromJson reads a missing map
        // as no points and a largest departure of 0.
        if (!c.map.empty()) {
            QJsonArray points;
            for (const RunMapPoint& p : c.map)
                points.append(QJsonObject{{"rawCode", p.raw},
                                          {"measuredV", p.measured},
                                          {"nominalCode", p.nominal},
                                          {"departureCounts", p.departureCounts}});
            channel.insert("map", QJsonObject{{"points", points},
                                              {"largestDepartureCounts", c.largestDeparture}});
        }
        channels.append(channel);
    }
    QJsonArray points;
    for (const RunPoint& p : run.points) {
        QJsonObject point{{"phase", Q(p.phase)},
                          {"channel", static_cast<int>(p.channel)},
                          {"code", p.code},
                          {"nominalV", p.nominal},
                          {"measuredV", p.measured},
                          {"errorV", p.errorVolts},
                          {"errorCounts", p.errorCounts},
                          {"limitCounts", p.limitCounts},
                          {"information", p.information}};
        // Version 1 kept one pass flag and counted information points as passing. Version 2 drops
        // pass for them and adds the verdict, the readings, their spread and the uncertainty.
        if (run.version < 2) {
            point.insert("pass", p.information || p.Passed());
        } else {
            // An information point is not judged: it has no pass, only its verdict.
            if (!p.information) point.insert("pass", p.Passed());
            point.insert("verdict", Q(p.verdict));
            QJsonArray budget;
            // A term with infinite degrees of freedom (type B) is written with a null dof.
            for (const RunBudgetTerm& t : p.budget)
                budget.append(QJsonObject{{"name", Q(t.name)},
                                          {"evaluation", Q(t.evaluation)},
                                          {"valueV", t.valueVolts},
                                          {"divisor", t.divisor},
                                          {"standardV", t.standardVolts},
                                          {"dof", Optional(t.dof)}});
            point.insert("readings", p.readings);
            point.insert("stddevV", p.stddevVolts);
            point.insert("uncertainty", QJsonObject{{"k", p.k},
                                                    {"dof", Optional(p.effectiveDof)},
                                                    {"expandedV", Optional(p.uncertaintyVolts)},
                                                    {"budget", budget}});
            // tur is null when no ratio could be formed.
            point.insert("tur", Optional(p.ratio));
        }
        points.append(point);
    }
    QJsonArray testPoints;
    for (double p : run.testPoints) testPoints.append(p);
    // "0x%04X" pads to at least four upper-case hex digits, as in 0x8074; a wider ID keeps all its
    // digits, and the 16-byte buffer holds the eight digits that ProductId accepts back.
    char productId[16];
    std::snprintf(productId, sizeof productId, "0x%04X", run.productId);
    const RunMeter& m = run.meter;
    // The root holds every version 1 field; the sections of later versions are added to it below.
    QJsonObject root{
        {"format", kRunFormat},
        {"version", run.version},
        {"command", Q(run.command)},
        {"tool", QJsonObject{{"name", "praxen-cal"}, {"version", Q(run.toolVersion)}}},
        {"board", QJsonObject{{"slot", static_cast<int>(run.slot)},
                              {"productId", productId},
                              {"name", Q(run.boardName)}}},
        {"range", Q(run.range)},
        {"meter", QJsonObject{{"resource", Q(m.resource)},
                              {"idn", Q(m.idn)},
                              {"family", Q(m.family)},
                              {"warning", Q(m.warning)},
                              {"rangeV", m.rangeVolts},
                              {"nplcAdjust", m.nplcAdjust},
                              {"nplcVerify", m.nplcVerify},
                              {"autozero", m.autozero},
                              {"impedance", Q(m.impedance)},
                              {"accuracyPpmReading", Optional(m.accuracyPpmReading)},
                              {"accuracyPpmRange", Optional(m.accuracyPpmRange)}}},
        {"settlingMs", static_cast<int>(run.settlingMs)},
        {"limitCounts", run.limitCounts},
        {"testPointsPercent", testPoints},
        {"technician", Q(run.technician)},
        {"temperatureC", Optional(run.temperatureC)},
        {"humidityPercent", Optional(run.humidityPercent)},
        {"started", Q(run.started)},
        {"ended", Q(run.ended)},
        {"backupFolder", Q(run.backupFolder)},
        {"interrupted", run.interrupted},
        {"passed", run.Passed()},
        {"channels", channels},
        {"points", points},
    };
    // value() hands back a copy of the meter object, so the extended meter has to be inserted
    // again to take the place of the version 1 one.
    if (run.version >= 2) {
        root.insert("decisionRule", Q(run.decisionRule));
        root.insert("readings", QJsonObject{{"most", run.maxReadings},
                                            {"noiseTargetCounts", run.noiseTargetCounts}});
        QJsonObject meter = root.value("meter").toObject();
        meter.insert("accuracy", QJsonObject{{"interval", Q(m.accuracyInterval)},
                                             {"conditions", Q(m.accuracyConditions)},
                                             {"notStated", Q(m.accuracyNotStated)},
                                             {"calibrated", Q(m.calibrated)},
                                             {"autoCalibrated", Q(m.autoCalibrated)}});
        meter.insert("modelWarning", Q(m.modelWarning));
        meter.insert("resolutionV", m.resolutionVolts);
        meter.insert("resolutionSource", Q(m.resolutionSource));
        meter.insert("addedUncertaintyV", m.addedUncertaintyVolts);
        root.insert("meter", meter);
    }
    // The technician appears twice in a version 3 record: at the top level and under
    // authorisation.
    if (run.version >= 3) {
        const RunCertificate& c = run.certificate;
        root.insert("certificate", QJsonObject{{"number", Q(c.number)},
                                               {"isCertificate", c.isCertificate},
                                               {"draft", c.draft},
                                               {"issued", Q(c.issued)},
                                               {"draftSha256", Q(c.draftSha256)},
                                               {"signer", Q(c.signer)},
                                               {"allowOverdue", c.allowOverdue},
                                               {"paper", Q(c.paper)}});
        root.insert("laboratory", QJsonObject{{"name", Q(run.laboratory.name)},
                                              {"address", Q(run.laboratory.address)},
                                              {"accreditation", Q(run.laboratory.accreditation)}});
        root.insert("procedure", QJsonObject{{"reference", Q(run.procedureReference)},
                                             {"version", Q(run.procedureVersion)}});
        root.insert("item", QJsonObject{{"asset", Q(run.item.asset)},
                                        {"customer", Q(run.item.customer)},
                                        {"customerAddress", Q(run.item.customerAddress)},
                                        {"location", Q(run.item.location)},
                                        {"description", Q(run.item.description)}});
        root.insert("limitSource", Q(run.limitSource));
        root.insert("authorisation",
                    QJsonObject{{"technician", Q(run.technician)},
                                {"approvedBy", QJsonObject{{"name", Q(run.approvedByName)},
                                                           {"role", Q(run.approvedByRole)}}}});
        // The register is written only for a registered meter; FromJson treats a missing key as no
        // registration.
        if (const auto& r = m.registered) {
            QJsonObject meter = root.value("meter").toObject();
            meter.insert("register", RegisterObject(*r));
            root.insert("meter", meter);
        }
    }
    // The id is left out when empty, as in records written before runs had one, and it reads back
    // as empty.
    if (!run.id.empty()) root.insert("id", Q(run.id));
    // The fit settings are written only for a run that fitted; when absent they read back as 0.
    if (run.fitPoints > 0) {
        root.insert("fitPoints", run.fitPoints);
        root.insert("departureLimitCounts", run.departureLimitCounts);
    }
    // RecordSha256 hashes bytes, so any change in this layout or in key order changes a record's
    // hash.
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

Run FromJson(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    // A parse failure leaves a null document, and Qt's error text goes into the message.
    if (doc.isNull()) throw RecordError("not JSON: " + error.errorString().toStdString());
    // A document that is valid JSON but not an object gives an empty object here, which then fails
    // the format check.
    const QJsonObject root = doc.object();
    if (root.value("format").toString() != QLatin1String(kRunFormat))
        throw RecordError(std::string("not a run record (format \"") + kRunFormat + "\")");
    const QJsonValue versionValue = root.value("version");
    const int version = versionValue.toInt();
    if (version < 1 || version > kRunVersion || versionValue.toDouble() != version)
        throw RecordError("version: " +
                          (versionValue.isDouble()
                               ? QString::number(versionValue.toDouble()).toStdString()
                               : std::string("none")) +
                          " is no run record version this build reads (1 to " +
                          std::to_string(kRunVersion) + ")");
    // From here on, absent fields take defaults (empty, 0 or false) without complaint; only the
    // product ID, customerAddress and limitSource are type-checked.
    Run run;
    run.version = version;
    run.id = S(root.value("id"));
    run.command = S(root.value("command"));
    run.toolVersion = S(root.value("tool").toObject().value("version"));
    const QJsonObject board = root.value("board").toObject();
    run.slot = static_cast<uint32_t>(board.value("slot").toInt());
    // This throws RecordError for a malformed product ID, so no Run is returned.
    run.productId = ProductId(board.value("productId"));
    run.boardName = S(board.value("name"));
    run.range = S(root.value("range"));
    const QJsonObject m = root.value("meter").toObject();
    // This brace list follows RunMeter's declaration order, resource through accuracyPpmRange;
    // reordering those fields would silently swap values here.
    run.meter = {S(m.value("resource")),
                 S(m.value("idn")),
                 S(m.value("family")),
                 S(m.value("warning")),
                 m.value("rangeV").toDouble(),
                 m.value("nplcAdjust").toDouble(),
                 m.value("nplcVerify").toDouble(),
                 m.value("autozero").toBool(),
                 S(m.value("impedance")),
                 Optional(m.value("accuracyPpmReading")),
                 Optional(m.value("accuracyPpmRange"))};
    // The version 2 meter fields are read whatever the version; an older record lacks them, so
    // they come out empty or 0.
    const QJsonObject accuracy = m.value("accuracy").toObject();
    run.meter.accuracyInterval = S(accuracy.value("interval"));
    run.meter.accuracyConditions = S(accuracy.value("conditions"));
    run.meter.accuracyNotStated = S(accuracy.value("notStated"));
    run.meter.calibrated = S(accuracy.value("calibrated"));
    run.meter.autoCalibrated = S(accuracy.value("autoCalibrated"));
    run.meter.modelWarning = S(m.value("modelWarning"));
    run.meter.resolutionVolts = m.value("resolutionV").toDouble();
    run.meter.resolutionSource = S(m.value("resolutionSource"));
    run.meter.addedUncertaintyVolts = m.value("addedUncertaintyV").toDouble();
    // contains() is checked so that a record without a register leaves registered as nullopt
    // rather than an empty entry.
    if (m.contains("register")) {
        const QJsonObject r = m.value("register").toObject();
        // The values follow RunRegisteredMeter's declaration order, with daysToDue the ninth.
        run.meter.registered = RunRegisteredMeter{
            S(r.value("name")),        S(r.value("model")),       S(r.value("serial")),
            S(r.value("asset")),       S(r.value("certificate")), S(r.value("calibrated")),
            S(r.value("due")),         S(r.value("identity")),    r.value("daysToDue").toInt(),
            S(r.value("calibratedBy"))};
    }
    const QJsonObject certificate = root.value("certificate").toObject();
    run.certificate.number = S(certificate.value("number"));
    run.certificate.isCertificate = certificate.value("isCertificate").toBool();
    run.certificate.draft = certificate.value("draft").toBool();
    run.certificate.issued = S(certificate.value("issued"));
    run.certificate.draftSha256 = S(certificate.value("draftSha256"));
    run.certificate.signer = S(certificate.value("signer"));
    run.certificate.allowOverdue = certificate.value("allowOverdue").toBool();
    run.certificate.paper = S(certificate.value("paper"));
    const QJsonObject laboratory = root.value("laboratory").toObject();
    // The values follow RunLaboratory's order: name, address, accreditation.
    run.laboratory = {S(laboratory.value("name")), S(laboratory.value("address")),
                      S(laboratory.value("accreditation"))};
    run.procedureReference = S(root.value("procedure").toObject().value("reference"));
    run.procedureVersion = S(root.value("procedure").toObject().value("version"));
    const QJsonObject item = root.value("item").toObject();
    // RunItem's order differs from the JSON's: customerAddress is declared last, so it comes fifth
    // here, after description.
    run.item = {S(item.value("asset")), S(item.value("customer")), S(item.value("location")),
                S(item.value("description")), Text(item, "customerAddress", "item.")};
    // With an empty prefix the error reads "limitSource: not a string".
    run.limitSource = Text(root, "limitSource", "");
    const QJsonObject approvedBy =
        root.value("authorisation").toObject().value("approvedBy").toObject();
    run.approvedByName = S(approvedBy.value("name"));
    run.approvedByRole = S(approvedBy.value("role"));
    run.decisionRule = S(root.value("decisionRule"));
    // A record without the readings object (version 1) gets 0 for both values.
    run.maxReadings = root.value("readings").toObject().value("most").toInt();
    run.noiseTargetCounts = root.value("readings").toObject().value("noiseTargetCounts").toDouble();
    run.settlingMs = static_cast<uint32_t>(root.value("settlingMs").toInt());
    run.limitCounts = root.value("limitCounts").toDouble();
    for (const QJsonValue& p : root.value("testPointsPercent").toArray())
        run.testPoints.push_back(p.toDouble());
    run.technician = S(root.value("technician"));
    // The certificate's authorisation names the technician where the record has no other.
    if (run.technician.empty())
        run.technician = S(root.value("authorisation").toObject().value("technician"));
    // A null or missing reading gives an absent optional, as ToJson writes for an unknown value.
    run.temperatureC = Optional(root.value("temperatureC"));
    run.humidityPercent = Optional(root.value("humidityPercent"));
    run.started = S(root.value("started"));
    run.ended = S(root.value("ended"));
    run.backupFolder = S(root.value("backupFolder"));
    run.interrupted = root.value("interrupted").toBool();
    run.fitPoints = root.value("fitPoints").toInt();
    run.departureLimitCounts = root.value("departureLimitCounts").toDouble();
    for (const QJsonValue& value : root.value("channels").toArray()) {
        const QJsonObject c = value.toObject();
        const QJsonObject fit = c.value("fit").toObject();
        RunChannel channel;
        channel.channel = static_cast<uint32_t>(c.value("channel").toInt());
        channel.backupFile = S(c.value("backupFile"));
        channel.sha256Before = S(c.value("sha256Before"));
        channel.sha256After = S(c.value("sha256After"));
        channel.action = S(c.value("action"));
        channel.note = S(c.value("note"));
        channel.low = fit.value("low").toDouble();
        channel.high = fit.value("high").toDouble();
        channel.fitPasses = fit.value("passes").toInt();
        channel.fitLastMove = fit.value("lastMoveCounts").toDouble();
        channel.converged = fit.value("converged").toBool();
        channel.noiseLimited = fit.value("noiseLimited").toBool();
        channel.fitReadings = fit.value("readings").toInt();
        channel.asFoundPass = c.value("asFoundPass").toBool();
        channel.asLeftPass = c.value("asLeftPass").toBool();
        channel.passed = c.value("passed").toBool();
        channel.verdict = S(c.value("verdict"));
        channel.adjustment = S(c.value("adjustment"));
        // A channel without a map yields no points and a largest departure of 0.
        const QJsonObject map = c.value("map").toObject();
        for (const QJsonValue& point : map.value("points").toArray()) {
            const QJsonObject p = point.toObject();
            channel.map.push_back(
                {static_cast<uint16_t>(p.value("rawCode").toInt()), p.value("measuredV").toDouble(),
                 p.value("nominalCode").toDouble(), p.value("departureCounts").toDouble()});
        }
        channel.largestDeparture = map.value("largestDepartureCounts").toDouble();
        run.channels.push_back(channel);
    }
    for (const QJsonValue& value : root.value("points").toArray()) {
        const QJsonObject p = value.toObject();
        // The nine values fill RunPoint's first nine fields in declaration order; phase goes
        // through Phase so that old spellings are normalised.
        RunPoint point{Phase(p.value("phase")),
                       static_cast<uint32_t>(p.value("channel").toInt()),
                       static_cast<uint16_t>(p.value("code").toInt()),
                       p.value("nominalV").toDouble(),
                       p.value("measuredV").toDouble(),
                       p.value("errorV").toDouble(),
                       p.value("errorCounts").toDouble(),
                       p.value("limitCounts").toDouble(),
                       p.value("information").toBool()};
        // For version 1 points, readings, spread and uncertainty keep their defaults: 0 readings,
        // no U and k of 2.
        if (version < 2) {
            // A version 1 record judged by the simple rule and kept only pass or fail.
            point.verdict = point.information          ? "information"
                            : p.value("pass").toBool() ? "pass"
                                                       : "fail";
        } else {
            point.verdict = S(p.value("verdict"));
            point.readings = p.value("readings").toInt();
            point.stddevVolts = p.value("stddevV").toDouble();
            const QJsonObject u = p.value("uncertainty").toObject();
            point.uncertaintyVolts = Optional(u.value("expandedV"));
            // When k is absent or not a number, calibration::kCoverageFactor is used.
            point.k = u.value("k").toDouble(calibration::kCoverageFactor);
            point.effectiveDof = Optional(u.value("dof"));
            for (const QJsonValue& t : u.value("budget").toArray()) {
                const QJsonObject term = t.toObject();
                point.budget.push_back(
                    {S(term.value("name")), S(term.value("evaluation")),
                     term.value("valueV").toDouble(), term.value("divisor").toDouble(),
                     term.value("standardV").toDouble(), Optional(term.value("dof"))});
            }
            point.ratio = Optional(p.value("tur"));
        }
        run.points.push_back(point);
    }
    return run;
}

namespace {
// A CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
    // Example: a"b,c becomes "a""b,c". A field without a comma, quote or line end, an empty one
    // included, is left bare.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
}  // namespace

// toHex gives lower-case hex digits, 64 of them for SHA-256.
std::string RecordSha256(const std::string& json) {
    return QCryptographicHash::hash(QByteArray::fromStdString(json), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string ToCsv(const Run& run) {
    // The seven version 3 columns are added to the header only for version 3 records, matching the
    // about text below.
    std::string csv =
        std::string(kCsvHeader) + (run.version >= 3 ? kCsvHeaderV3Columns : "") + "\n";
    // The version 3 columns are the same on every row, so they are built once. The meter column is
    // the register's name or else the VISA resource, and the serial is empty without a register.
    // approved_by is "name, role", or empty when no name is given.
    std::string about;
    if (run.version >= 3) {
        const auto& r = run.meter.registered;
        for (const std::string& field :
             {run.certificate.number, run.item.asset, run.item.customer,
              r ? r->name : run.meter.resource, r ? r->serial : std::string(), run.technician,
              run.approvedByName.empty() ? std::string()
                                         : run.approvedByName + ", " + run.approvedByRole})
            about += "," + CsvField(field);
    }
    for (const RunPoint& p : run.points) {
        char line[320];
        // The phase goes in unquoted. Volts get six decimals and counts three, and the trailing
        // comma leaves the verdict next.
        std::snprintf(line, sizeof line, "%s,%u,%u,%.6f,%.6f,%.6f,%.3f,%.3f,", p.phase.c_str(),
                      p.channel, p.code, p.nominal, p.measured, p.errorVolts, p.errorCounts,
                      p.limitCounts);
        // The verdict goes through CsvField; none of the six verdict words holds a comma, so they
        // stay bare.
        csv += line + CsvField(p.verdict);
        // The standard deviation gets nine decimals, so nanovolt steps show.
        std::snprintf(line, sizeof line, ",%d,%.9f,", p.readings, p.stddevVolts);
        csv += line;
        // With no stated U, or below with no ratio, the field stays empty between its commas, so
        // the columns stay aligned.
        if (p.uncertaintyVolts) {
            std::snprintf(line, sizeof line, "%.9f", *p.uncertaintyVolts);
            csv += line;
        }
        csv += ",";
        if (p.ratio) {
            std::snprintf(line, sizeof line, "%.2f", *p.ratio);
            csv += line;
        }
        // about is either empty (versions 1 and 2) or begins with a comma, so it follows the tur
        // field directly.
        csv += about + "\n";
    }
    return csv;
}

}  // namespace record
