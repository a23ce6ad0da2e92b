#include "cli/RecordFiles.h"

#include <filesystem>

#include "cli/Session.h"
#include "platform/Files.h"

namespace cli {
namespace {

// The SHA-256 that RUN.json.sha256 beside the record holds; empty when there is none.
std::string KeptSha256(const std::string& path) {
    const std::string kept = path + ".sha256";
    std::error_code error;
    if (!std::filesystem::exists(platform::FsPath(kept), error)) return {};
    std::string text;
    try {
        text = ReadWhole(kept);
    } catch (const Failure& e) {
        throw Failure(e.Status(), kept + ": " + e.what());
    }
    const std::string hash = text.substr(0, text.find_first_of(" \n"));
    if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw Failure(kExitFailed, kept + ": holds no SHA-256");
    return hash;
}

}  // namespace

std::string ReadWhole(const std::string& path) {
    // Never waits on a FIFO or reads a device. A whole board at the most test points and
    // fit points makes under 2 MB; the caller puts the path before the reason.
    constexpr size_t kMostRecordBytes = size_t{8} << 20;
    try {
        return platform::ReadRegularFile(path, kMostRecordBytes);
    } catch (const platform::ReadError& e) {
        throw Failure(kExitFailed, e.Reason());
    }
}

CheckedRecord ReadCheckedRecord(const std::string& path) {
    std::string json;
    try {
        json = ReadWhole(path);
    } catch (const Failure& e) {
        throw Failure(e.Status(), path + ": " + e.what());
    }
    CheckedRecord checked;
    checked.keptSha256 = KeptSha256(path);
    checked.sha256 = record::RecordSha256(json);
    if (!checked.keptSha256.empty() && checked.keptSha256 != checked.sha256)
        throw Failure(kExitFailed, path + ": altered after issue: its SHA-256 is " +
                                       checked.sha256 + ", the one kept in " + path +
                                       ".sha256 is " + checked.keptSha256 + "; nothing rendered");
    try {
        checked.run = record::FromJson(json);
    } catch (const std::exception& e) {  // not a record, or a value in it is not a number
        throw Failure(kExitFailed, path + ": " + e.what());
    }
    return checked;
}

}  // namespace cli
