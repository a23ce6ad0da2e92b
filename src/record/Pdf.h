#pragma once
// A record's certificate (or report) as PDF, drawn with Qt's PDF writer in A4 or Letter.
// Needs a QGuiApplication (praxen-cal makes one, on the offscreen platform unless told
// otherwise, when a command is asked for a PDF).

#include <string>

#include "record/RunRecord.h"

namespace record {

// The PDF's bytes. Throws std::runtime_error.
std::string DrawPdf(const Run& run, const std::string& recordSha256, const std::string& paper);
// Throws std::runtime_error (platform::FileError when the file cannot be written).
void WritePdf(const Run& run, const std::string& recordSha256, const std::string& path,
              const std::string& paper);

}  // namespace record
