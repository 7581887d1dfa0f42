/*
 * Carries calibration calls for the module and for its counter and DAC channels. Each request is a
 * table row pairing a code with its argument and reply formats. A typical call opens an ImpMethod,
 * traces, checks initialization, turns a channel name into an index where needed, sends, receives
 * and returns Report(). Raw DAC accessors share two helpers driven by rows, and the two flags go
 * through PutValue and GetValue to one CalibrationMode record in the state. The calibration object
 * owns the counter and DAC children and hands them the same session and state.
 */
#include "implementation/MultifunctionCalibration.h"

#include <cstring>
#include <string_view>

#include "implementation/ChannelNames.h"
#include "implementation/ImpStatus.h"
#include "implementation/RequestCodes.h"
#include "library/StatusCodes.h"

namespace zelk {

namespace {

// These names go into each ImpMethod and record target, so a call is attributed to the class whose
// method the caller used, even when a shared helper does the work.
constexpr std::string_view kCalibrationClass = "ImpMultifunctionCalibration";
constexpr std::string_view kCounterClass = "ImpMultifunctionCalibrationCounter";
constexpr std::string_view kDacClass = "ImpMultifunctionCalibrationDac";

// ---------------------------------------------------------------------------------------------
// The calibration requests: code, argument format, reply format (the reply status first).

struct CalibrationRequest {
    // Formats and pointers must agree in order, number and width. In the calls below "%4" goes
    // with an int32, "%8" with a double, and "%a1" takes two pointers, the count and then the
    // data. The leading "%4" of a reply is the status and gets no pointer from the caller: kRead's
    // "%4 %8" is received with just &value.
    std::uint32_t Code;
    const char* Arguments;
    const char* Reply;
};

// For the two flags, here and in the backplane pair, only the codes are taken from the table, by
// the property rows; the row helpers bring their own formats.
constexpr CalibrationRequest kPutMode{RequestCode::CalibrationPutMode, "%1", "%4"};
constexpr CalibrationRequest kGetMode{RequestCode::CalibrationGetMode, "", "%4 %1"};
constexpr CalibrationRequest kLoad{RequestCode::CalibrationLoad, "%4", "%4"};
constexpr CalibrationRequest kSave{RequestCode::CalibrationSave, "%4 %4", "%4"};
constexpr CalibrationRequest kReadFile{RequestCode::CalibrationReadFile, "%4", "%4 %a1"};
constexpr CalibrationRequest kWriteFile{RequestCode::CalibrationWriteFile, "%4 %4 %a1", "%4"};
// The range travels before the type, although the public Read and Write take the type first. Calls
// using these two rows must pass index, range, type, and for a write the value last.
constexpr CalibrationRequest kWrite{RequestCode::CalibrationWrite, "%4 %8 %4 %8", "%4"};
constexpr CalibrationRequest kRead{RequestCode::CalibrationRead, "%4 %8 %4", "%4 %8"};
constexpr CalibrationRequest kPutRawDacHi{RequestCode::CalibrationCounterPutRawDacHi, "%4 %4",
                                          "%4"};
constexpr CalibrationRequest kGetRawDacHi{RequestCode::CalibrationCounterGetRawDacHi, "%4",
                                          "%4 %4"};
constexpr CalibrationRequest kPutRawDacLo{RequestCode::CalibrationCounterPutRawDacLo, "%4 %4",
                                          "%4"};
constexpr CalibrationRequest kGetRawDacLo{RequestCode::CalibrationCounterGetRawDacLo, "%4",
                                          "%4 %4"};
constexpr CalibrationRequest kPutBackplaneEnabled{
    RequestCode::CalibrationCounterPutBackplaneConnectionEnabled, "%1", "%4"};
constexpr CalibrationRequest kGetBackplaneEnabled{
    RequestCode::CalibrationCounterGetBackplaneConnectionEnabled, "", "%4 %1"};
constexpr CalibrationRequest kConfigureBackplane{
    RequestCode::CalibrationCounterConfigureBackplaneConnection, "%4 %4", "%4"};
// One reply carries both the counter index and the item, so each of the two backplane getters
// receives both and hands on the one it was asked for.
constexpr CalibrationRequest kGetBackplane{RequestCode::CalibrationCounterGetBackplaneConnection,
                                           "", "%4 %4 %4"};
constexpr CalibrationRequest kPutRawDac{RequestCode::CalibrationDacPutRawDac, "%4 %4", "%4"};
constexpr CalibrationRequest kGetRawDac{RequestCode::CalibrationDacGetRawDac, "%4", "%4 %4"};

// Steps 5 and 6 of the method pattern for one request of the table.
template <class... Values>
bool SendRequest(ImpMethod& method, const ImpObject& object, const CalibrationRequest& request,
                 Values*... arguments) {
    // Arguments are passed by address, so each must be a variable that lives until Send returns;
    // callers therefore hold even a resolved index in a local.
    return method.Send(object.ModuleNode(), request.Code, request.Arguments, arguments...);
}

template <class... Values>
bool ReceiveReply(ImpMethod& method, const ImpObject& object, const CalibrationRequest& request,
                  Values*... values) {
    // Uses the same code as the send, so both halves of an exchange must be given the same table
    // row.
    return method.Receive(object.ModuleNode(), request.Code, request.Reply, values...);
}

// ---------------------------------------------------------------------------------------------
// The two cached flags (calibration mode, backplane connection enabled) in the state's
// CalibrationMode record, through the row helpers (which send a flag as "%1" and read "%4 %1", as
// the table above says). A getter copies the cached flag into the caller's variable before the
// reply.

constexpr ModuleRecordTarget<CalibrationModeCache> kCalibrationTarget{
    kCalibrationClass, &ImpMultifunctionState::CalibrationMode};
// Reaches the same record as kCalibrationTarget and differs only in the class name, so the mode
// and the backplane flag sit side by side in one cache record.
constexpr ModuleRecordTarget<CalibrationModeCache> kCounterTarget{
    kCounterClass, &ImpMultifunctionState::CalibrationMode};

// Codes come from the request table, so a changed code needs editing in one place only.
constexpr PropertyRow<CalibrationModeCache, bool> kMode{.Name = "Mode",
                                                        .PutCode = kPutMode.Code,
                                                        .GetCode = kGetMode.Code,
                                                        .Parameter = "mode",
                                                        .Field = &CalibrationModeCache::Mode,
                                                        .Output = GetterOutput::Preload};
constexpr PropertyRow<CalibrationModeCache, bool> kBackplaneConnectionEnabled{
    .Name = "BackplaneConnectionEnabled",
    .PutCode = kPutBackplaneEnabled.Code,
    .GetCode = kGetBackplaneEnabled.Code,
    .Parameter = "enable",
    .Field = &CalibrationModeCache::BackplaneConnectionEnabled,
    .Output = GetterOutput::Preload};

// ---------------------------------------------------------------------------------------------
// Raw DAC values, by counter or DAC channel name.

struct RawDacRow {
    // One row holds all that differs between the raw DAC properties. PutRawDac and GetRawDac
    // contain no case for a particular property, so another one of the same shape needs only a row
    // and two forwarding methods.
    std::string_view ClassName;
    // Given to ImpMethod after "put_" or "get_": "RawDacHi" yields put_RawDacHi, matching the
    // public method.
    std::string_view Name;
    CalibrationRequest Put;
    CalibrationRequest Get;
    // Must not be null, since both helpers dereference it; this differs from ConstantTypeRange,
    // where null has a meaning.
    const ChannelListSource* Channels;
    const char* Parameter;  // named by the getter's null-output error
};

constexpr RawDacRow kRawDacHi{.ClassName = kCounterClass,
                              .Name = "RawDacHi",
                              .Put = kPutRawDacHi,
                              .Get = kGetRawDacHi,
                              .Channels = &kCounterChannelSource,
                              .Parameter = "counter_data"};
constexpr RawDacRow kRawDacLo{.ClassName = kCounterClass,
                              .Name = "RawDacLo",
                              .Put = kPutRawDacLo,
                              .Get = kGetRawDacLo,
                              .Channels = &kCounterChannelSource,
                              .Parameter = "counter_data"};
// Names are looked up among the DAC channels here, not the counter channels, so the same text can
// be valid for this row and unknown to the two above.
constexpr RawDacRow kRawDac{.ClassName = kDacClass,
                            .Name = "RawDac",
                            .Put = kPutRawDac,
                            .Get = kGetRawDac,
                            .Channels = &kDacChannelSource,
                            .Parameter = "dac_data"};

// Sends the channel index and the value as two int32s, with no scaling or range check on the
// value. No step returns early: a failure stays in the method and comes out through Report().
std::int32_t PutRawDac(ImpObject& object, const RawDacRow& row, const std::string& channelName,
                       std::int32_t value) {
    ImpMethod method(*object.Session, *object.State, row.ClassName, "put_", row.Name);
    method.Trace();
    method.CheckInitialized();
    std::int32_t index = ResolveChannelName(method, *object.State, *row.Channels, channelName);
    SendRequest(method, object, row.Put, &index, &value);
    ReceiveReply(method, object, row.Put);
    return method.Report();
}

// The reply's value, when one arrives, is written into the output, which otherwise keeps what
// the caller passed in.
std::int32_t GetRawDac(ImpObject& object, const RawDacRow& row, const std::string& channelName,
                       std::int32_t* value) {
    ImpMethod method(*object.Session, *object.State, row.ClassName, "get_", row.Name);
    method.Trace();
    method.CheckInitialized();
    // The pointer is checked before the exchange because ReceiveReply writes straight through it.
    method.CheckOutput(value, row.Parameter);
    std::int32_t index = ResolveChannelName(method, *object.State, *row.Channels, channelName);
    SendRequest(method, object, row.Get, &index);
    ReceiveReply(method, object, row.Get, value);
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Constant types: which channel list a channel name is looked up in.

struct ConstantTypeRange {
    // Both ends are inclusive, and the test relies on the enum values between them belonging to
    // the same kind. A constant type numbered inside a range takes that row's channel list without
    // any change here.
    std::int32_t First;
    std::int32_t Last;
    const ChannelListSource* Channels;  // null: the name is not looked at, the index sent is 0
};

// Rows are tried from the top and the first that contains the type wins, so the ranges must not
// overlap. The counter gain type, for example, matches the first row and has its name looked up
// among the counter channels, while the date type matches the last row and needs no name.
constexpr ConstantTypeRange kConstantTypes[] = {
    {ZelkMultifunctionCalibrationConstantCounterGain,
     ZelkMultifunctionCalibrationConstantCounterRawDacLoOffset, &kCounterChannelSource},
    {ZelkMultifunctionCalibrationConstantDACVoltageGain,
     ZelkMultifunctionCalibrationConstantDACCurrentOffset, &kDacChannelSource},
    {ZelkMultifunctionCalibrationConstantDate, ZelkMultifunctionCalibrationConstantDueDate,
     nullptr},
};

// The channel index that a constant of `type` is read or written with; a type of no row fails
// with 0x80047065 ("Unknown name in selector.").
std::int32_t ResolveConstantChannel(ImpMethod& method, const ImpMultifunctionState& state,
                                    const std::string& channelName, std::int32_t type) {
    // After an earlier failure the table is not searched, so an unknown type does not raise a
    // second error on top of the first. The 0 returned is only a filler.
    if (!method.Ok()) {
        return 0;
    }
    for (const ConstantTypeRange& range : kConstantTypes) {
        if (type >= range.First && type <= range.Last) {
            // A row without a list gives 0 for whatever name was passed, even an empty or unknown
            // one; otherwise the lookup itself may fail the method.
            return range.Channels == nullptr
                       ? 0
                       : ResolveChannelName(method, state, *range.Channels, channelName);
        }
    }
    // Reached only when no range contains the type, so a bad type is refused here without being
    // offered to the module.
    method.Fail(status::kUnknownNameInSelector);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calibration

ImpMultifunctionCalibration::ImpMultifunctionCalibration(LibrarySession* session,
                                                         ImpMultifunctionState* state)
    : ImpObject(session, state),
      counter_(std::make_unique<ImpMultifunctionCalibrationCounter>(session, state)),
      dac_(std::make_unique<ImpMultifunctionCalibrationDac>(session, state)) {
    // Counter and Dac are plain pointers to the children that counter_ and dac_ own; callers use
    // them but must not delete them.
    Counter = counter_.get();
    Dac = dac_.get();
    // Binding goes through the virtual slots of the base class, so using the property runs the
    // overrides below, with the same checks and cache as a direct call. The base class cannot be
    // copied, which keeps the bound object address right for the property's lifetime.
    Mode.Bind(this, &LibMultifunctionCalibration::get_Mode, &LibMultifunctionCalibration::put_Mode);
}

// The public pointers are cleared before the children are destroyed, so at no point do they refer
// to a destroyed object.
ImpMultifunctionCalibration::~ImpMultifunctionCalibration() {
    Counter = nullptr;
    Dac = nullptr;
    counter_.reset();
    dac_.reset();
}

// Sends the flag and keeps the cached copy through PutValue; the row supplies the code and the
// field, the target supplies the record.
std::int32_t ImpMultifunctionCalibration::put_Mode(bool mode) {
    return PutValue(*this, kCalibrationTarget, kMode, mode);
}

std::int32_t ImpMultifunctionCalibration::get_Mode(bool* mode) {
    return GetValue(*this, kCalibrationTarget, kMode, mode);
}

// Only the set number is sent. The method itself does not touch the cached mode flag.
std::int32_t ImpMultifunctionCalibration::Load(std::int32_t calibrationSet) {
    ImpMethod method(*Session, *State, kCalibrationClass, "Load");
    method.Trace(TraceInt("CalibrationSet", calibrationSet));
    method.CheckInitialized();
    SendRequest(method, *this, kLoad, &calibrationSet);
    ReceiveReply(method, *this, kLoad);
    return method.Report();
}

// The password goes to the module, which decides on it; the log names the set only.
std::int32_t ImpMultifunctionCalibration::Save(std::int32_t calibrationSet, std::int32_t password) {
    ImpMethod method(*Session, *State, kCalibrationClass, "Save");
    method.Trace(TraceInt("CalibrationSet", calibrationSet));
    method.CheckInitialized();
    SendRequest(method, *this, kSave, &calibrationSet, &password);
    ReceiveReply(method, *this, kSave);
    return method.Report();
}

// The type decides how the name is read, so it is resolved before anything is sent. The reply is
// written directly into the caller's variable: if it held 1.5 and no value arrives, it still holds
// 1.5.
std::int32_t ImpMultifunctionCalibration::Read(const std::string& channelName, std::int32_t type,
                                               double range, double& value) {
    ImpMethod method(*Session, *State, kCalibrationClass, "Read");
    method.Trace();
    method.CheckInitialized();
    std::int32_t index = ResolveConstantChannel(method, *State, channelName, type);
    SendRequest(method, *this, kRead, &index, &range, &type);
    ReceiveReply(method, *this, kRead, &value);
    return method.Report();
}

// Resolves the name exactly as Read does, so a constant written with some name, type and range is
// addressed by the same index, range and type when read back.
std::int32_t ImpMultifunctionCalibration::Write(const std::string& channelName, std::int32_t type,
                                                double range, double value) {
    ImpMethod method(*Session, *State, kCalibrationClass, "Write");
    method.Trace(TraceText("ChannelName", channelName));
    method.CheckInitialized();
    std::int32_t index = ResolveConstantChannel(method, *State, channelName, type);
    SendRequest(method, *this, kWrite, &index, &range, &type, &value);
    ReceiveReply(method, *this, kWrite);
    return method.Report();
}

std::int32_t ImpMultifunctionCalibration::ReadFile(std::int32_t calibrationSet, std::string& text) {
    ImpMethod method(*Session, *State, kCalibrationClass, "ReadFile");
    method.Trace(TraceInt("CalibrationSet", calibrationSet));
    // The old text is dropped as soon as the session is known to be initialized, so a later
    // failure leaves an empty string and not stale content. An uninitialized call leaves the
    // caller's text alone.
    if (method.CheckInitialized()) {
        text.clear();
    }
    ReceivedArray<std::uint8_t> bytes;
    SendRequest(method, *this, kReadFile, &calibrationSet);
    // "%a1" fills the count and the data pointer of the received array, in that order.
    ReceiveReply(method, *this, kReadFile, &bytes.Count, &bytes.Data);
    // The caller's string is filled only after a successful exchange.
    if (method.Ok()) {
        text = bytes.Text();
    }
    return method.Report();
}

// The text travels as a counted byte array: its bytes up to the first NUL, then one NUL, the
// count including it. The password goes to the module only; the log names the set only.
std::int32_t ImpMultifunctionCalibration::WriteFile(std::int32_t calibrationSet,
                                                    std::int32_t password,
                                                    const std::string& data) {
    ImpMethod method(*Session, *State, kCalibrationClass, "WriteFile");
    method.Trace(TraceInt("CalibrationSet", calibrationSet));
    method.CheckInitialized();
    // A pointer variable is needed because the array is passed as the address of its data pointer.
    // It points into the caller's string, so no copy is made here and the string must stay
    // unchanged during the send.
    const char* bytes = data.c_str();
    // "ab" gives strlen 2 and count 3; an empty string gives count 1, the NUL alone. Text with a
    // NUL in the middle, such as "a", NUL, "b", is cut there and gives count 2.
    std::int32_t count = static_cast<std::int32_t>(std::strlen(bytes) + 1);
    SendRequest(method, *this, kWriteFile, &calibrationSet, &password, &count, &bytes);
    ReceiveReply(method, *this, kWriteFile);
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// Counter calibration

ImpMultifunctionCalibrationCounter::ImpMultifunctionCalibrationCounter(LibrarySession* session,
                                                                       ImpMultifunctionState* state)
    : ImpObject(session, state) {
    // The channel and item properties get a getter only, as the module reports them; they are
    // changed together through ConfigureBackplaneConnection. The enabled flag is bound with a
    // setter as well.
    BackplaneConnectionChannel.Bind(
        this, &LibMultifunctionCalibrationCounter::get_BackplaneConnectionChannel);
    BackplaneConnectionItem.Bind(this,
                                 &LibMultifunctionCalibrationCounter::get_BackplaneConnectionItem);
    BackplaneConnectionEnabled.Bind(
        this, &LibMultifunctionCalibrationCounter::get_BackplaneConnectionEnabled,
        &LibMultifunctionCalibrationCounter::put_BackplaneConnectionEnabled);
}

std::int32_t ImpMultifunctionCalibrationCounter::get_BackplaneConnectionChannel(
    std::string* channel) {
    ImpMethod method(*Session, *State, kCounterClass, "get_BackplaneConnectionChannel");
    method.Trace();
    method.CheckInitialized();
    // Returns at once because the next step clears the string through this pointer.
    if (!method.CheckOutput(channel, "channel")) {
        return method.Report();
    }
    // Cleared before the request, so if no channel list can be had the caller gets an empty name
    // and not an old one.
    channel->clear();
    if (method.Simulating()) {
        // A simulated module connects nothing: "CH0" is no channel's name.
        *channel = "CH0";
        return method.Report();
    }
    // Both locals are needed although the item is not used: the reply format has two values after
    // the status.
    std::int32_t counterIndex = 0;
    std::int32_t item = 0;
    SendRequest(method, *this, kGetBackplane);
    ReceiveReply(method, *this, kGetBackplane, &counterIndex, &item);
    // The index means something only against the counter channel list, which is fetched after the
    // reply; without a list the index is dropped.
    if (const ChannelList* counters = RequireChannelList(method, *State, kCounterChannelSource)) {
        *channel = ChannelNameOf(method, *counters, counterIndex);
    }
    return method.Report();
}

// Sends the same request as the channel getter and keeps the other half of the reply. It needs no
// channel list, so it can answer where the name could not be resolved.
std::int32_t ImpMultifunctionCalibrationCounter::get_BackplaneConnectionItem(std::int32_t* item) {
    ImpMethod method(*Session, *State, kCounterClass, "get_BackplaneConnectionItem");
    method.Trace();
    method.CheckInitialized();
    if (!method.CheckOutput(item, "item")) {
        return method.Report();
    }
    // A simulated session gets the fixed signal item and sends no request.
    if (method.Simulating()) {
        *item = ZelkMultifunctionCalibrationCounterBackplaneConnectionItemSignal;
        return method.Report();
    }
    std::int32_t counterIndex = 0;
    // Starts from the caller's value, so a successful exchange that delivers no item writes back
    // what was there.
    std::int32_t received = *item;
    SendRequest(method, *this, kGetBackplane);
    ReceiveReply(method, *this, kGetBackplane, &counterIndex, &received);
    // Receiving into a local and copying only on success keeps a failed exchange from changing the
    // caller's variable.
    if (method.Ok()) {
        *item = received;
    }
    return method.Report();
}

// Also called by ConfigureBackplaneConnection, so changes to its status or caching affect that
// operation too.
std::int32_t ImpMultifunctionCalibrationCounter::put_BackplaneConnectionEnabled(bool enable) {
    return PutValue(*this, kCounterTarget, kBackplaneConnectionEnabled, enable);
}

std::int32_t ImpMultifunctionCalibrationCounter::get_BackplaneConnectionEnabled(bool* enable) {
    return GetValue(*this, kCounterTarget, kBackplaneConnectionEnabled, enable);
}

// The Hi and Lo accessors run the same code with the same counter channel names; the row alone
// selects which of the two levels is addressed.
std::int32_t ImpMultifunctionCalibrationCounter::put_RawDacHi(const std::string& channelName,
                                                              std::int32_t value) {
    return PutRawDac(*this, kRawDacHi, channelName, value);
}

// When the reply brings no value, the output keeps its old number: 100 passed in is still 100
// afterwards.
std::int32_t ImpMultifunctionCalibrationCounter::get_RawDacHi(const std::string& channelName,
                                                              std::int32_t* value) {
    return GetRawDac(*this, kRawDacHi, channelName, value);
}

std::int32_t ImpMultifunctionCalibrationCounter::put_RawDacLo(const std::string& channelName,
                                                              std::int32_t value) {
    return PutRawDac(*this, kRawDacLo, channelName, value);
}

std::int32_t ImpMultifunctionCalibrationCounter::get_RawDacLo(const std::string& channelName,
                                                              std::int32_t* value) {
    return GetRawDac(*this, kRawDacLo, channelName, value);
}

// The enable setting goes first, through the virtual setter; an unknown channel name then fails
// with the setting already sent and cached. The setter has reported its own status: only an error
// ends the operation, whose status is otherwise the connection request's.
std::int32_t ImpMultifunctionCalibrationCounter::ConfigureBackplaneConnection(
    bool enabled, const std::string& channelName, std::int32_t item) {
    ImpMethod method(*Session, *State, kCounterClass, "ConfigureBackplaneConnection");
    method.Trace(TraceBool("Enabled", enabled), TraceText("ChannelName", channelName),
                 TraceInt("Item", item));
    method.CheckInitialized();
    // Fetched before the setter runs, so when the list cannot be had the enable setting is not
    // changed either.
    const ChannelList* counters = RequireChannelList(method, *State, kCounterChannelSource);
    if (counters != nullptr) {
        const std::int32_t enableStatus = put_BackplaneConnectionEnabled(enabled);
        // A positive status, such as 5, does not stop the sequence and is not copied into this
        // method; a negative one is stored and skips the name lookup.
        if (enableStatus < 0) {
            method.SetStatus(enableStatus);
        }
    }
    std::int32_t index = 0;
    // The name is looked up only after the setter has succeeded. In the other cases index stays 0
    // as a filler.
    if (counters != nullptr && method.Ok()) {
        index = FindChannelIndex(method, *counters, channelName);
    }
    // Carries only the channel index and the item, since the enabled flag has already travelled in
    // its own request.
    SendRequest(method, *this, kConfigureBackplane, &index, &item);
    ReceiveReply(method, *this, kConfigureBackplane);
    return method.Report();
}

// ---------------------------------------------------------------------------------------------
// DAC calibration

ImpMultifunctionCalibrationDac::ImpMultifunctionCalibrationDac(LibrarySession* session,
                                                               ImpMultifunctionState* state)
    : ImpObject(session, state) {}

// The DAC child holds no data of its own; it picks the row that looks names up among the DAC
// channels and leaves the exchange to the shared helper.
std::int32_t ImpMultifunctionCalibrationDac::put_RawDac(const std::string& channelName,
                                                        std::int32_t value) {
    return PutRawDac(*this, kRawDac, channelName, value);
}

// Follows the counter getters in its handling of the output: null is refused by the shared helper,
// and without a reply value the caller's number stays.
std::int32_t ImpMultifunctionCalibrationDac::get_RawDac(const std::string& channelName,
                                                        std::int32_t* value) {
    return GetRawDac(*this, kRawDac, channelName, value);
}

}  // namespace zelk
