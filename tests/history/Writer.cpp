// One bench writing to the history: takes COUNT certificate numbers of PREFIX and stores a
// run with each, printing the numbers; what two of these at once must not lose or repeat.
// argv: LOCATION PREFIX COUNT NAME
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "history/Location.h"
#include "history/Store.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 5) return 2;
    try {
        const auto store = history::OpenStore(history::ParseLocation(argv[1], ""));
        const int count = std::stoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            history::RunEntry run;
            run.key = std::string(argv[4]) + "/" + std::to_string(i);
            run.certificateNumber = store->NextCertificateNumber(argv[2], run.key);
            run.command = "auto";
            run.asset = "SHARED-1";
            run.started = "2026-12-01T10:00:00+01:00";
            run.bench = argv[4];
            run.points.push_back({0, "as-found", 0x8000, 0, 0, 0, 0.1 * i, 1, {}, "pass"});
            store->StoreRun(run);
            std::printf("%s\n", run.certificateNumber.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
