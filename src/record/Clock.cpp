#include "record/Clock.h"

#include "procedure/Backup.h"

namespace record {

std::string Now() {
    return procedure::LocalTimeNow();
}

}  // namespace record
