// Platform capability: the module's serial number, and opening and closing the session's text
// log file.
#pragma once

#include <cstdint>
#include <string>

#include "implementation/ImpExchange.h"
#include "implementation/Property.h"

namespace zelk {

class LibrarySession;
class ImpMultifunctionState;

class LibMultifunctionPlatform {
public:
    virtual ~LibMultifunctionPlatform() = default;
    virtual std::int32_t get_SerialNumber(std::string* serial) = 0;
    virtual std::int32_t CloseLogFile() = 0;
    virtual std::int32_t OpenLogFile(const std::string& fileName,
                                     const std::string& accessMode) = 0;

    ReadOnlyProperty<std::string> SerialNumber;
};

class ImpMultifunctionPlatform : public LibMultifunctionPlatform, public ImpObject {
public:
    ImpMultifunctionPlatform(LibrarySession* session, ImpMultifunctionState* state);

    // The first text of the module's serial-number reply; a fixed text while simulating.
    std::int32_t get_SerialNumber(std::string* serial) override;
    // Flushes and closes the library log; 0 also when none is open.
    std::int32_t CloseLogFile() override;
    // Opens the library log ("w" new file, "a" append); its first line is this call's own trace
    // line, written only after the file opened.
    std::int32_t OpenLogFile(const std::string& fileName, const std::string& accessMode) override;
};

}  // namespace zelk
