#pragma once
// Errors that leave an event handler and reach the application's error box.

#include <stdexcept>
#include <string>

namespace toolkit {

// Message texts are UTF-8.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Bad text given to a text-to-number conversion.
class EConvertError : public Error {
  public:
    using Error::Error;
};

// A file that could not be created, written or replaced.
class EFileError : public Error {
  public:
    using Error::Error;
};

}  // namespace toolkit
