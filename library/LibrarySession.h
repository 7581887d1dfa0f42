// The communication library's state for one driver instance: error queue, slot manager, log
// files, settings and simulate flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/ErrorQueue.h"
#include "library/LogFile.h"
#include "library/SessionOptions.h"
#include "library/SlotInfo.h"
#include "library/SlotManager.h"

namespace zelk {

class LibrarySession {
public:
    // Builds the options, the error queue, the slot manager (which starts the socket library)
    // and both log files, in this order; opens no file and no socket. Throws ZelkException
    // 0x80047056 when the parts cannot be allocated.
    LibrarySession();
    // Tears down the options, the log file, the slot manager (close-slot requests, clients
    // freed), the error queue and the self-test log file, in this order.
    ~LibrarySession();

    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    ErrorQueue& GetErrorQueue() { return *errorQueue_; }
    SlotManager& GetSlotManager() { return *slotManager_; }
    const SlotManager& GetSlotManager() const { return *slotManager_; }
    LogFile& GetLogFile() { return *logFile_; }
    SelfTestLogFile& GetSelfTestLogFile() { return *selfTestLogFile_; }
    SessionOptions& GetOptions() { return *options_; }
    const SessionOptions& GetOptions() const { return *options_; }

    // Reads the option string, its DriverSetup part and the resource list, opens the log files
    // asked for, and fills `slots` with the addressed slots. On success the options are reset
    // and refilled and the simulate state applied; on failure `slots` comes back empty, options
    // and flags are unchanged, and a log file opened by this call is closed again.
    std::int32_t Initialize(std::int32_t moduleType, const std::string& resourceName,
                            const std::string& optionString, std::vector<SlotInfo>& slots,
                            bool simulateDefaultSlot);

    bool GetSimulate() const { return simulate_; }
    // A session initialised with Simulate stays simulated (false gives 0x80047062); otherwise
    // sets the state and switches the simulate flag of every network client.
    std::int32_t SetSimulate(bool value);
    bool GetSimulateAtInit() const { return simulateAtInit_; }
    std::int32_t SetSimulateAtInit(bool value) {
        simulateAtInit_ = value;
        return 0;
    }
    bool GetDebugPrint() const { return debugPrint_; }
    void SetDebugPrint(bool value) { debugPrint_ = value; }

    // The host of every resource string of a comma-separated list, in order; an item that is not
    // "TCPIP...::host::...INSTR" gives an empty host.
    static std::vector<std::string> ParseResourceList(std::string_view resourceName);

    // Option items of a normalised part ("key=value" items separated by ","). A key matches an
    // item whose name (the text before its "=") is exactly the key; an item ends at the next ","
    // (only the slot list "slots=(...)" holds commas up to its ")"). A recognised item is removed
    // from the part; an absent key leaves the value alone. ParseBoolOption refuses a value that is
    // no boolean form with 0x8004704C (pushed) and leaves the item in place.
    std::int32_t ParseBoolOption(std::string_view key, std::string& part, bool& value);
    static std::int32_t ParseStringOption(std::string_view key, std::string& part,
                                          std::string& value);
    static std::int32_t ParseIntOption(std::string_view key, std::string& part,
                                       std::int32_t& value);
    // The "slots=(...)" item, or a search of every host for modules of the type.
    std::int32_t ParseSlotsOption(std::string& driverSetup, const std::vector<std::string>& hosts,
                                  std::int32_t moduleType, bool simulate, bool simulateDefaultSlot,
                                  std::vector<SlotInfo>& slots);

private:
    struct ParsedOptions;
    std::int32_t ParseParts(std::int32_t moduleType, const std::string& resourceName,
                            std::string& initPart, std::string& setupPart,
                            const std::string& initCopy, const std::string& setupCopy,
                            bool simulateDefaultSlot, ParsedOptions& parsed,
                            std::vector<SlotInfo>& slots);
    std::int32_t OpenLogFiles(std::string& setupPart, ParsedOptions& parsed);
    std::int32_t AddSlotItem(std::string_view item, const std::vector<std::string>& hosts,
                             std::int32_t moduleType, bool simulate, std::vector<SlotInfo>& slots);
    std::int32_t SearchHosts(const std::vector<std::string>& hosts, std::int32_t moduleType,
                             std::vector<SlotInfo>& slots);

    std::unique_ptr<ErrorQueue> errorQueue_;
    std::unique_ptr<SlotManager> slotManager_;
    std::unique_ptr<LogFile> logFile_;
    std::unique_ptr<SelfTestLogFile> selfTestLogFile_;
    std::unique_ptr<SessionOptions> options_;
    bool simulate_ = false;
    bool simulateAtInit_ = false;
    bool debugPrint_ = false;
};

}  // namespace zelk
