// Root of the run-time exception hierarchy used throughout the engine.
#pragma once

#include <exception>
#include <string>

namespace veskar {

// Base of every exception the engine and its run-time layer raise. The message
// is an 8-bit string (the engine's own text encoding).
class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    ~Exception() override;

    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

private:
    std::string FMessage;
};

// Database errors of the data framework; the engine exception derives from it.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A text or value that could not be converted.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A silent abort: the operation was cancelled on purpose.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};

// Misuse of a string list: an index out of range, a duplicate refused, or a
// positional change of a sorted list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace veskar
