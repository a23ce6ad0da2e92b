// approve: a reviewed draft certificate issued: numbered by the history, dated, approved by
// a named person and, with a signing certificate, signed.
#include <cstdio>
#include <filesystem>

#include "calibration/FreeText.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/History.h"
#include "cli/RecordFiles.h"
#include "cli/Session.h"
#include "lab/Lab.h"
#include "platform/Files.h"
#include "record/Clock.h"
#include "record/Filing.h"
#include "record/MeterRun.h"
#include "record/Pdf.h"
#include "record/PdfSignature.h"
#include "record/Registered.h"
#include "record/RunRecord.h"

namespace cli {
namespace {

using record::Run;

// The file name of the PDF in the run folder, written anew on each approval.
constexpr char kCertificatePdf[] = "certificate.pdf";
// A key's password is read from a file, never from the command line, where every user of
// the machine can read it.
constexpr size_t kMostPasswordBytes = 4096;

// The approval as typed: the part before the first comma is the name, the rest is the role, and
// both are trimmed of spaces.
struct Approver {
    std::string name, role;
};

Approver ReadApprover(const std::optional<std::string>& value) {
    const auto trim = [](std::string t) {
        t.erase(0, t.find_first_not_of(' '));
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    };
    Approver a;
    if (value) {
        // Only the first comma splits: "A. Person, Head, Lab" gives the role "Head, Lab". A value
        // without a comma leaves both parts empty, and it is refused below.
        const size_t comma = value->find(',');
        if (comma != std::string::npos) {
            a.name = trim(value->substr(0, comma));
            a.role = trim(value->substr(comma + 1));
        }
    }
    if (a.name.empty() || a.role.empty())
        throw UsageError(
            "--approved-by: give \"NAME, ROLE\" (for example \"A. Person, Quality Manager\")");
    // The check runs on the whole typed value, so a fault in either the name or the role refuses
    // the approval before anything is read or written.
    if (const std::string fault = calibration::FreeTextFault(*value); !fault.empty())
        throw UsageError("--approved-by: holds " + fault);
    return a;
}

std::optional<record::SigningKey> ReadSigningKey(const Parser& parser) {
    const auto dir = parser.Value("sign-nss-dir");
    const auto nick = parser.Value("sign-nick");
    // No signing options at all means an unsigned certificate. A password file given alone is
    // refused rather than silently ignored.
    if (!dir && !nick) {
        if (parser.Value("sign-password-file"))
            throw UsageError("--sign-password-file: needs --sign-nss-dir and --sign-nick");
        return std::nullopt;
    }
    // Giving only one of the directory and the nickname is a usage error, not an unsigned run.
    if (!dir || !nick) throw UsageError("signing needs both --sign-nss-dir and --sign-nick");
    record::SigningKey key{*dir, *nick, {}};
    if (const auto file = parser.Value("sign-password-file")) {
        try {
            // The file is read with a size cap, and a read failure becomes a usage error that
            // names the option.
            key.password = platform::ReadRegularFile(*file, kMostPasswordBytes);
        } catch (const platform::ReadError& e) {
            throw UsageError("--sign-password-file: " + e.Reason());
        }
        // Trailing CR and LF are stripped, so a password file saved with an LF or CRLF line ending
        // still gives the bare password. Any other whitespace stays part of it.
        while (!key.password.empty() &&
               (key.password.back() == '\n' || key.password.back() == '\r'))
            key.password.pop_back();
    }
    return key;
}

// What the reviewer approves, in a few lines.
void PrintSummary(const Run& run, const std::string& folder) {
    std::FILE* out = Results();
    std::fprintf(out, "draft in %s\n", folder.c_str());
    std::fprintf(out, "asset %s, %s (product ID 0x%04X, slot %u), %s\n", run.item.asset.c_str(),
                 run.boardName.c_str(), run.productId, run.slot, run.range.c_str());
    // Empty customer fields are printed as "not given", so the reviewer sees an absence rather
    // than a blank.
    std::fprintf(
        out, "customer %s (%s); performed by %s, %s to %s\n",
        run.item.customer.empty() ? "not given" : run.item.customer.c_str(),
        run.item.customerAddress.empty() ? "address not given" : run.item.customerAddress.c_str(),
        run.technician.c_str(), run.started.c_str(), run.ended.c_str());
    std::fprintf(out, "limit %g count, from %s\n", run.limitCounts,
                 run.limitSource.empty() ? "a source not stated" : run.limitSource.c_str());
    // A stored verdict text takes precedence over the pass flag. The note and its colon appear
    // only when a note exists.
    for (const record::RunChannel& c : run.channels)
        std::fprintf(out, "channel %2u: %s, %s%s%s\n", c.channel,
                     c.verdict.empty() ? (c.passed ? "pass" : "fail") : c.verdict.c_str(),
                     c.action.c_str(), c.note.empty() ? "" : ": ", c.note.c_str());
}

// Only a finished run's draft, measured as left, becomes a certificate.
void CheckApprovable(const Run& run, const std::string& path) {
    if (!run.certificate.isCertificate)
        throw Failure(kExitFailed, path +
                                       ": the record of a run without --certificate: a "
                                       "report, never a certificate");
    if (!run.certificate.draft)
        throw Failure(kExitFailed, path + ": approved already: certificate " +
                                       run.certificate.number + ", issued " +
                                       run.certificate.issued);
    if (run.ended.empty() || run.interrupted)
        throw Failure(kExitFailed,
                      path + ": the record of an unfinished run: it is no certificate");
    // A verify run certifies what it found, so its as-found points count; any other command must
    // have as-left points.
    const char* phase = run.command == "verify" ? "as-found" : "as-left";
    bool measured = false;
    for (const record::RunPoint& p : run.points) measured = measured || p.phase == phase;
    if (!measured)
        throw Failure(kExitFailed,
                      path + ": nothing was measured " +
                          (run.command == "verify" ? "" : "as left ") +
                          "in this run: its record is that of a failed attempt, no certificate");
}

}  // namespace

int ApproveCommand(const QStringList& arguments) {
    Parser parser(
        "approve",
        "Issue a reviewed draft certificate: number, date of issue, approval, signature.",
        "Reads the draft that auto or verify --certificate left in RUN_FOLDER (its RUN.json must "
        "match RUN.json.sha256), shows what it states, and issues it: the run stored in the "
        "history if it is not there yet, the next certificate number of the lab profile's prefix "
        "taken from the history, the date of issue now, the approval named. RUN.json, "
        "RUN.json.sha256, RUN.csv, report.html and certificate.pdf in the folder are written "
        "anew. With --sign-nss-dir and --sign-nick the PDF carries a PAdES signature of that "
        "certificate, and the certificate names its signer; without them it says it is "
        "unsigned.",
        false);
    AddHistoryOptions(parser, false);
    parser.Qt().addPositionalArgument(QStringLiteral("RUN_FOLDER"),
                                      QStringLiteral("The draft's run folder (or its RUN.json)."));
    parser.Qt().addOptions({
        {QStringLiteral("approved-by"),
         QStringLiteral("Who reviewed and authorises the certificate, as \"NAME, ROLE\" "
                        "(required)."),
         QStringLiteral("name, role")},
        {QStringLiteral("sign-nss-dir"),
         QStringLiteral("The NSS database that holds the signing certificate and its key (as "
                        "pdfsig -nssdir takes it)."),
         QStringLiteral("dir")},
        {QStringLiteral("sign-nick"),
         QStringLiteral("The signing certificate's nickname in that database."),
         QStringLiteral("nickname")},
        {QStringLiteral("sign-password-file"),
         QStringLiteral("A file that holds the key's password, when it has one."),
         QStringLiteral("file")},
        {QStringLiteral("paper"),
         QStringLiteral("The PDF's paper: A4 or Letter (default: the record's)."),
         QStringLiteral("size")},
    });
    if (parser.Parse(arguments, 1)) return kExitOk;
    const Approver approver = ReadApprover(parser.Value("approved-by"));
    const std::optional<record::SigningKey> key = ReadSigningKey(parser);
    HistoryOptions history = ReadHistoryOptions(parser, false);
    std::string folder = parser.Positionals().at(0);
    // Either the folder or its RUN.json may be given. The file name is stripped so that every
    // later path is built from the folder.
    if (std::filesystem::path(folder).filename() == record::kRunFile)
        folder = std::filesystem::path(folder).parent_path().string();
    const std::string path = folder + "/" + record::kRunFile;

    const CheckedRecord draft = ReadCheckedRecord(path);
    // An empty keptSha256 leaves no stored digest to compare the draft against, so approval stops
    // before anything is written.
    if (draft.keptSha256.empty())
        throw Failure(kExitFailed, path + ": a draft without " + path +
                                       ".sha256 cannot be shown unaltered; nothing approved");
    Run run = draft.run;
    CheckApprovable(run, path);
    // The paper comes from the record unless --paper overrides it; a record without one falls back
    // to A4.
    std::string paper = run.certificate.paper.empty() ? "A4" : run.certificate.paper;
    if (const auto v = parser.Value("paper")) paper = record::ParsePaper(v, std::nullopt);
    std::optional<lab::LabProfile> profile;
    try {
        profile = lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        throw UsageError(std::string("the lab profile: ") + e.what());
    }
    // Without a lab profile there is no certificate prefix, so the command stops before anything
    // is stored or numbered.
    if (!profile)
        throw UsageError("a certificate is numbered by the lab profile's prefix: there is no " +
                         std::string(lab::kProfileFile));
    if (!history.location) history.location = record::ProfileHistory();
    // The summary is printed before any refusal below, so the reviewer sees what was meant to be
    // approved even when approval then fails.
    PrintSummary(run, folder);

    // Everything that can be refused is, before a number is taken: the signer first.
    std::string signer;
    if (key) {
        try {
            // The signer's name is resolved now for two reasons: to refuse an unusable key early,
            // and because it is recorded in run.certificate.signer below.
            signer = record::SignerName(*key);
        } catch (const record::SignError& e) {
            throw Failure(kExitFailed, std::string("signing: ") + e.what() + "; nothing approved");
        }
    }
    // A number only for a run the history holds.
    if (const std::string failure = record::StoreFinishedRun(history, folder); !failure.empty())
        throw Failure(kExitFailed, "a certificate number is given only to a run in the history: " +
                                       failure + "; nothing approved");
    // The number is drawn only after StoreFinishedRun has succeeded, from the history and the
    // profile's prefix for this run's ID.
    run.certificate.number =
        record::NextCertificateNumber(history, profile->certificatePrefix, run.id);
    run.certificate.draft = false;
    run.certificate.issued = record::Now();
    // The draft's digest is kept in the issued record, which ties the certificate to the exact
    // draft that was reviewed.
    run.certificate.draftSha256 = draft.sha256;
    run.certificate.signer = signer;
    run.approvedByName = approver.name;
    run.approvedByRole = approver.role;

    std::string sha256;
    std::string pdfPath = folder + "/" + kCertificatePdf;
    try {
        // RUN.json is written first because its SHA-256 is printed in the PDF and named in the
        // signature reason.
        sha256 = record::WriteRunRecord(run, folder);
        std::string pdf = record::DrawPdf(run, sha256, paper);
        if (key)
            pdf = record::SignPdf(pdf, *key,
                                  {"Calibration certificate " + run.certificate.number +
                                       ", from RUN.json SHA-256 " + sha256,
                                   run.item.location, record::NowUtc()});
        platform::WriteFileAtomically(pdf, pdfPath, 0644);
    } catch (const record::SignError& e) {
        // RUN.json already says approved at this point. The message says so because the number is
        // spent but no signed PDF was written.
        throw Failure(kExitFailed,
                      "certificate " + run.certificate.number +
                          " is approved in RUN.json, but its PDF is not signed: " + e.what());
    } catch (const std::exception& e) {  // platform::FileError, a PDF not drawn
        // Any other failure, in writing the record or in drawing or saving the PDF, also leaves a
        // number spent. The message names that number so it can be traced.
        throw Failure(kExitFailed, "certificate " + run.certificate.number +
                                       " was numbered, but not written whole: " + e.what());
    }
    // A failure to file the approval into the history only raises a warning, because the
    // certificate is already issued and written and the command still succeeds.
    if (const std::string failure = record::FileApproval(history, folder); !failure.empty())
        std::fprintf(stderr, "warning: %s\n", failure.c_str());
    if (parser.IsSet("json")) std::fputs(record::ToJson(run).c_str(), stdout);
    // With no signer the line says unsigned. The temporary string built from "signed by " lives
    // until the end of the full expression, so its c_str stays valid for fprintf.
    std::fprintf(Results(), "certificate %s issued %s, approved by %s, %s; in %s\n",
                 run.certificate.number.c_str(), run.certificate.issued.c_str(),
                 (approver.name + ", " + approver.role).c_str(),
                 signer.empty() ? "unsigned" : ("signed by " + signer).c_str(), pdfPath.c_str());
    return kExitOk;
}

}  // namespace cli
