/*
 * KindName gives each Kind a short lower-case label for messages, and "?" for a value that names
 * no enumerator.
 */
#include "MeterError.h"

namespace meter {

const char* KindName(MeterError::Kind kind) {
    switch (kind) {
        case MeterError::Kind::Timeout:
            return "timeout";
        case MeterError::Kind::LinkLost:
            return "link lost";
        case MeterError::Kind::Garbage:
            return "garbage reply";
        case MeterError::Kind::Overload:
            return "overload";
        case MeterError::Kind::Instrument:
            return "instrument error";
        case MeterError::Kind::Usage:
            return "usage";
    }
    return "?";
}

}  // namespace meter
