#include "history/RunEntry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace history {
namespace {

constexpr char kRunFormat[] = "praxen-abscal-run";

std::string S(const QJsonValue& value) {
    return value.toString().toStdString();
}
std::optional<double> Number(const QJsonValue& value) {
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}
uint32_t Whole(const QJsonValue& value) {
    return value.toDouble() > 0 ? static_cast<uint32_t>(value.toDouble()) : 0;
}
// "as found" and "as-found" are one phase.
std::string Phase(const QJsonValue& value) {
    std::string phase = S(value);
    for (char& c : phase)
        if (c == ' ') c = '-';
    return phase;
}

}  // namespace

RunEntry EntryFromRunJson(const QByteArray& json, const std::string& folderName,
                          const std::string& bench) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull()) throw RecordError("not JSON: " + error.errorString().toStdString());
    const QJsonObject root = doc.object();
    if (root.value("format").toString() != QLatin1String(kRunFormat))
        throw RecordError("not a run record (format \"" + std::string(kRunFormat) + "\")");
    RunEntry e;
    e.bench = bench;
    e.command = S(root.value("command"));
    e.toolVersion = S(root.value("tool").toObject().value("version"));
    e.started = S(root.value("started"));
    e.ended = S(root.value("ended"));
    if (e.started.empty()) throw RecordError("the run record has no start time");
    e.key = bench + "/" + folderName + "/" + e.started;
    const QJsonObject certificate = root.value("certificate").toObject();
    e.certificateNumber = S(certificate.value("number"));
    e.isCertificate = certificate.value("isCertificate").toBool();
    const QJsonObject item = root.value("item").toObject();
    e.asset = S(item.value("asset"));
    e.customer = S(item.value("customer"));
    e.location = S(item.value("location"));
    e.description = S(item.value("description"));
    const QJsonObject board = root.value("board").toObject();
    e.slot = Whole(board.value("slot"));
    bool ok = false;
    e.productId = board.value("productId").toString().toUInt(&ok, 16);
    if (!ok) e.productId = 0;
    e.boardName = S(board.value("name"));
    const QJsonObject meter = root.value("meter").toObject();
    e.meterResource = S(meter.value("resource"));
    e.meterIdn = S(meter.value("idn"));
    e.meterFamily = S(meter.value("family"));
    if (meter.value("register").isObject())
        e.meterRegister = QJsonDocument(meter.value("register").toObject())
                              .toJson(QJsonDocument::Compact)
                              .toStdString();
    // The certificate's authorisation names the technician where there is one.
    const std::string authorised = S(root.value("authorisation").toObject().value("technician"));
    e.technician = authorised.empty() ? S(root.value("technician")) : authorised;
    e.temperatureC = Number(root.value("temperatureC"));
    e.humidityPercent = Number(root.value("humidityPercent"));
    e.range = S(root.value("range"));
    e.decisionRule = S(root.value("decisionRule"));
    for (const QJsonValue& v : root.value("channels").toArray()) {
        const QJsonObject c = v.toObject();
        e.channels.push_back({Whole(c.value("channel")), S(c.value("verdict")),
                              S(c.value("action")), S(c.value("sha256Before")),
                              S(c.value("sha256After"))});
    }
    for (const QJsonValue& v : root.value("points").toArray()) {
        const QJsonObject p = v.toObject();
        StoredPoint point;
        point.channel = Whole(p.value("channel"));
        point.phase = Phase(p.value("phase"));
        point.code = Whole(p.value("code"));
        point.nominalVolts = p.value("nominalV").toDouble();
        point.measuredVolts = p.value("measuredV").toDouble();
        point.errorVolts = p.value("errorV").toDouble();
        point.errorCounts = p.value("errorCounts").toDouble();
        point.limitCounts = p.value("limitCounts").toDouble();
        point.uncertaintyVolts = Number(p.value("uncertainty").toObject().value("expandedV"));
        point.verdict = p.value("information").toBool() ? "information" : S(p.value("verdict"));
        if (point.verdict.empty() && p.value("pass").isBool())  // a version 1 record
            point.verdict = p.value("pass").toBool() ? "pass" : "fail";
        e.points.push_back(point);
    }
    e.record = json.toStdString();
    return e;
}

std::string ThisBench() {
    return QSysInfo::machineHostName().toStdString();
}

}  // namespace history
