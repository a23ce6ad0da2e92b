#pragma once
// The two ways a part of the record fails. A request that cannot be: a meter the register
// lacks or that is overdue, a store that cannot be named, a paper that is none (praxen-cal:
// exit status 2, before the board is touched). And a step that failed: the meter not set
// up, no certificate number from the store (status 1). And a record that cannot be read.

#include <stdexcept>

namespace record {

class RequestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class StepFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A RUN.json that is no run record this build reads: not JSON, another format or version,
// a field that is wrong (named).
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace record
